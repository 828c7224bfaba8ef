// Buffering a value read from text: the tree behind parse_value, untagged
// unions and flatten. Each container's elements gather in a block on the
// stack and move once into a list of their exact length, so a container
// costs one allocation; values are built in place rather than assigned.
#include <cstdint>
#include <iterator>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "common/json/detail/text_source.hpp"

namespace common::json::detail {

struct ValueBuild {
  static bool fresh(const Value& v) {
    return v.kind_ == Value::Kind::null && !v.plain_ && !v.extra_;
  }
  static void set_bool(Value& v, bool b) {
    v.kind_ = Value::Kind::boolean;
    v.st_.b = b;
  }
  static void set_number(Value& v, const Number& n) {
    switch (n.kind) {
      case Number::Kind::u64: v.kind_ = Value::Kind::u64; v.st_.u = n.u; break;
      case Number::Kind::i64: v.kind_ = Value::Kind::i64; v.st_.i = n.i; break;
      case Number::Kind::f64: v.kind_ = Value::Kind::f64; v.st_.f = n.f; break;
    }
  }
  static void set_string(Value& v, std::string_view s) {
    new (&v.st_.s) std::string(s.data(), s.size());
    v.kind_ = Value::Kind::string;
  }
  template <class T>
  static void set_list(Value& v, std::vector<T>&& list) {
    if constexpr (std::is_same_v<T, Value>) {
      new (&v.st_.a) std::vector<Value>(std::move(list));
      v.kind_ = Value::Kind::array;
    } else {
      new (&v.st_.o) std::vector<Member>(std::move(list));
      v.kind_ = Value::Kind::object;
    }
  }
};

namespace {

// A container's elements while it is read: the first N in raw storage on
// the stack (nothing is constructed that is not used), the rest in a list
// that grows. take() gives them as one list, of the exact length when they
// all fit the block.
template <class T, std::size_t N>
class Gather {
 public:
  Gather() = default;
  Gather(const Gather&) = delete;
  Gather& operator=(const Gather&) = delete;
  ~Gather() { clear_block(); }

  // A new element, constructed by `make(place)`.
  template <class Make>
  T& add(Make&& make) {
    if (n_ < N) return *make(static_cast<void*>(block() + n_++));
    if (n_ == N) {
      more_.reserve(2 * N);
      more_.insert(more_.end(), std::make_move_iterator(block()), std::make_move_iterator(block() + N));
      clear_block();
      n_ = N + 1;
    }
    alignas(T) unsigned char tmp[sizeof(T)];
    T* t = make(static_cast<void*>(tmp));
    more_.push_back(std::move(*t));
    t->~T();
    return more_.back();
  }

  std::vector<T> take() {
    if (n_ > N) return std::move(more_);
    std::vector<T> out(std::make_move_iterator(block()), std::make_move_iterator(block() + n_));
    clear_block();
    return out;
  }

 private:
  T* block() { return std::launder(reinterpret_cast<T*>(raw_)); }
  void clear_block() {
    if (n_ > N) return;
    for (std::size_t k = 0; k < n_; ++k) block()[k].~T();
    n_ = 0;
  }

  alignas(T) unsigned char raw_[N * sizeof(T)];
  // Elements so far; N + 1 once they moved to more_.
  std::size_t n_ = 0;
  std::vector<T> more_;
};

constexpr std::size_t block_elements = 16;

}  // namespace

template <bool Track>
bool TextSource<Track>::buffer(Value& out) {
  if (!ValueBuild::fresh(out)) out = Value();
  return buffer_into(out);
}

template <bool Track>
bool TextSource<Track>::buffer_into(Value& out) {
  const int c = peek_ws();
  switch (c) {
    case -1: return fail_peek(msg::eof_value);
    case 'n': eat(); return parse_ident("ull");
    case 't': eat(); ValueBuild::set_bool(out, true); return parse_ident("rue");
    case 'f': eat(); ValueBuild::set_bool(out, false); return parse_ident("alse");
    case '"': {
      eat();
      std::string_view s;
      if (!parse_string(s)) return false;
      ValueBuild::set_string(out, s);
      return true;
    }
    case '[': return buffer_array(out);
    case '{': return buffer_object(out);
    default:
      if (c >= '1' && c <= '9') {
        // Up to 19 digits that end the number fit 64 bits unclassified.
        const char* q = p_ + 1;
        std::uint64_t v = static_cast<std::uint64_t>(c - '0');
        for (const char* stop = q + 18; q != end_ && q != stop && *q >= '0' && *q <= '9'; ++q)
          v = v * 10 + static_cast<std::uint64_t>(*q - '0');
        if (q == end_ || !(*q == '.' || *q == 'e' || *q == 'E' || (*q >= '0' && *q <= '9'))) {
          p_ = q;
          Number n;
          n.u = v;
          ValueBuild::set_number(out, n);
          return true;
        }
      }
      if (c == '-' || (c >= '0' && c <= '9')) {
        Number n;
        if (!parse_number(n)) return false;
        ValueBuild::set_number(out, n);
        return true;
      }
      return fail_peek(msg::expected_value);
  }
}

template <bool Track>
bool TextSource<Track>::buffer_array(Value& out) {
  if (!enter_peek()) return false;
  eat();
  first_ = true;
  Gather<Value, block_elements> items;
  for (std::size_t i = 0;; ++i) {
    const int r = seq_next(i);
    if (r < 0) return seq_end(false);
    if (r == 0) break;
    // Default-initialised: value-initialising would zero the whole node first.
    Value& v = items.add([](void* place) { return new (place) Value; });
    push_index(i);
    const bool ok = buffer_into(v);
    pop();
    if (!ok) return seq_end(false);
  }
  ValueBuild::set_list(out, items.take());
  return seq_end(true);
}

template <bool Track>
bool TextSource<Track>::buffer_object(Value& out) {
  if (!enter_peek()) return false;
  eat();
  first_ = true;
  Gather<Member, block_elements> members;
  for (;;) {
    std::string_view key;
    const int r = map_next_key(key);
    if (r < 0) return map_end(false);
    if (r == 0) break;
    Member& m = members.add([&](void* place) {
      Member* made = new (place) Member;
      made->key.assign(key.data(), key.size());
      return made;
    });
    if (!map_colon()) return map_end(false);
    push_member(m.key);
    const bool ok = buffer_into(m.value);
    pop();
    if (!ok) return map_end(false);
  }
  ValueBuild::set_list(out, members.take());
  return map_end(true);
}

template bool TextSource<false>::buffer(Value&);
template bool TextSource<true>::buffer(Value&);

}  // namespace common::json::detail
