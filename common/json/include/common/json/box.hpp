// An owning pointer that copies what it holds: for records that hold a record
// of their own kind (a tree), or one too large to sit inline in a union.
// Declarable with an incomplete type; T must be complete where a box is
// made, copied or destroyed. A box always holds a value (a moved-from box a
// value-initialised one); absence is an std::optional around it. Read and
// written as the value it holds.
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

namespace common::json {

template <class T>
class Box {
 public:
  Box() : p_(std::make_unique<T>()) {}
  Box(const T& v) : p_(std::make_unique<T>(v)) {}
  Box(T&& v) : p_(std::make_unique<T>(std::move(v))) {}
  Box(const Box& o) : p_(std::make_unique<T>(*o)) {}
  // Moving takes the value without allocating; the moved-from box then reads,
  // writes, copies and compares as a value-initialised T.
  Box(Box&& o) noexcept : p_(std::move(o.p_)) {}
  Box& operator=(const Box& o) {
    if (this != &o) p_ = std::make_unique<T>(*o);
    return *this;
  }
  Box& operator=(Box&& o) noexcept {
    p_.swap(o.p_);
    return *this;
  }
  ~Box() = default;

  T& operator*() { return *get(); }
  const T& operator*() const { return *get(); }
  T* operator->() { return get(); }
  const T* operator->() const { return get(); }
  T* get() {
    if (!p_) p_ = std::make_unique<T>();
    return p_.get();
  }
  const T* get() const { return p_ ? p_.get() : &empty(); }

  friend bool operator==(const Box& a, const Box& b) { return *a == *b; }

 private:
  static const T& empty() {
    static const T value{};
    return value;
  }
  std::unique_ptr<T> p_;
};

namespace detail {
template <class T>
struct is_box : std::false_type {};
template <class T>
struct is_box<Box<T>> : std::true_type {};
}  // namespace detail

}  // namespace common::json
