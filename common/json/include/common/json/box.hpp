// An owning pointer that copies what it holds: for records that hold a record
// of their own kind (a tree), or one too large to sit inline in a union.
// Declarable with an incomplete type; T must be complete where a box is
// made, copied or destroyed. A box always holds a value; absence is an
// std::optional around it. Read and written as the value it holds.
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
  Box(const Box& o) : p_(std::make_unique<T>(*o.p_)) {}
  // The moved-from box may only be assigned to or destroyed.
  Box(Box&& o) noexcept : p_(o.p_.release()) {}
  Box& operator=(const Box& o) {
    if (this != &o) p_ = std::make_unique<T>(*o.p_);
    return *this;
  }
  Box& operator=(Box&& o) noexcept {
    p_.swap(o.p_);
    return *this;
  }
  ~Box() = default;

  T& operator*() { return *p_; }
  const T& operator*() const { return *p_; }
  T* operator->() { return p_.get(); }
  const T* operator->() const { return p_.get(); }
  T* get() { return p_.get(); }
  const T* get() const { return p_.get(); }

  friend bool operator==(const Box& a, const Box& b) { return *a.p_ == *b.p_; }

 private:
  std::unique_ptr<T> p_;
};

namespace detail {
template <class T>
struct is_box : std::false_type {};
template <class T>
struct is_box<Box<T>> : std::true_type {};
}  // namespace detail

}  // namespace common::json
