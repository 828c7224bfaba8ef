// A buffered JSON value: a tree read whole, objects kept as their members in
// text order with duplicates included (unions, flatten and the YAML document
// layer read through it).
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace common::json {

struct Member;
namespace detail {
struct ValueBuild;
}

class Value {
 public:
  enum class Kind : std::uint8_t { null, boolean, u64, i64, f64, string, array, object };

  Value() = default;
  Value(const Value& other);
  Value(Value&& other) noexcept;
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;
  ~Value();

  static Value make_null();
  static Value make_bool(bool b);
  static Value make_u64(std::uint64_t u);
  static Value make_i64(std::int64_t i);
  static Value make_f64(double f);
  static Value make_string(std::string s);
  // A YAML scalar written without quotes: its type is resolved only when a
  // reader needs it (see BufferedOptions in json.hpp).
  static Value make_plain_scalar(std::string s);
  static Value make_array();
  static Value make_array(std::vector<Value> items);
  static Value make_object();
  static Value make_object(std::vector<Member> members);

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::null; }
  bool as_bool() const { return kind_ == Kind::boolean && st_.b; }
  std::uint64_t as_u64() const { return kind_ == Kind::u64 ? st_.u : 0; }
  std::int64_t as_i64() const { return kind_ == Kind::i64 ? st_.i : 0; }
  double as_f64() const { return kind_ == Kind::f64 ? st_.f : 0; }
  // Of another kind, the const accessors give an empty text or container and
  // the others first turn the value into an empty one of their kind.
  const std::string& as_string() const;
  std::string& as_string();
  const std::vector<Value>& items() const;
  std::vector<Value>& items();
  const std::vector<Member>& members() const;
  std::vector<Member>& members();

  // Plain (unquoted) YAML scalar; always false for values read from JSON.
  bool plain() const { return plain_; }
  void set_plain(bool p) { plain_ = p; }
  // Position in the source document where known (the YAML layer sets it).
  std::uint32_t line() const { return extra_ ? extra_->line : 0; }
  std::uint32_t column() const { return extra_ ? extra_->column : 0; }
  void set_position(std::uint32_t line, std::uint32_t column) {
    if (!extra_) {
      if (line == 0 && column == 0) return;
      extra_ = std::make_unique<Extra>();
    }
    extra_->line = line;
    extra_->column = column;
  }
  // The YAML tag written on the node (such as "!value"), empty when none; a
  // Codec may read it (ValueSource::tag()). Values read from JSON have none.
  std::string_view tag() const { return extra_ ? std::string_view(extra_->tag) : std::string_view(); }
  void set_tag(std::string t) {
    if (!extra_) {
      if (t.empty()) return;
      extra_ = std::make_unique<Extra>();
    }
    extra_->tag = std::move(t);
  }

  friend bool operator==(const Value& a, const Value& b);

 private:
  // The text reader builds values in place through it.
  friend struct detail::ValueBuild;

  void destroy();
  void become(Kind k);
  void copy_from(const Value& other);
  void move_from(Value& other) noexcept;

  // Set only by the YAML layer: kept out of line so values read from JSON
  // stay small and cost nothing for them.
  struct Extra {
    std::uint32_t line = 0;
    std::uint32_t column = 0;
    std::string tag;
  };

  Kind kind_ = Kind::null;
  bool plain_ = false;
  std::unique_ptr<Extra> extra_;
  union Storage {
    bool b;
    std::uint64_t u;
    std::int64_t i;
    double f;
    std::string s;
    std::vector<Value> a;
    std::vector<Member> o;
    Storage() : u(0) {}
    ~Storage() {}
  } st_;
};

struct Member {
  std::string key;
  Value value;
  // A YAML key written without quotes or tag: on the buffered route an
  // integer key such as `0` names the record's member by its index.
  bool key_plain = false;
  friend bool operator==(const Member&, const Member&) = default;
};

inline void Value::destroy() {
  switch (kind_) {
    case Kind::string: st_.s.~basic_string(); break;
    case Kind::array: st_.a.~vector(); break;
    case Kind::object: st_.o.~vector(); break;
    default: break;
  }
  kind_ = Kind::null;
  st_.u = 0;
}

inline void Value::become(Kind k) {
  if (kind_ == k) return;
  destroy();
  switch (k) {
    case Kind::string: new (&st_.s) std::string(); break;
    case Kind::array: new (&st_.a) std::vector<Value>(); break;
    case Kind::object: new (&st_.o) std::vector<Member>(); break;
    default: break;
  }
  kind_ = k;
}

inline void Value::copy_from(const Value& other) {
  plain_ = other.plain_;
  extra_ = other.extra_ ? std::make_unique<Extra>(*other.extra_) : nullptr;
  switch (other.kind_) {
    case Kind::string: new (&st_.s) std::string(other.st_.s); break;
    case Kind::array: new (&st_.a) std::vector<Value>(other.st_.a); break;
    case Kind::object: new (&st_.o) std::vector<Member>(other.st_.o); break;
    default: st_.u = other.st_.u; break;
  }
  kind_ = other.kind_;
}

inline void Value::move_from(Value& other) noexcept {
  plain_ = other.plain_;
  extra_ = std::move(other.extra_);
  switch (other.kind_) {
    case Kind::string: new (&st_.s) std::string(std::move(other.st_.s)); break;
    case Kind::array: new (&st_.a) std::vector<Value>(std::move(other.st_.a)); break;
    case Kind::object: new (&st_.o) std::vector<Member>(std::move(other.st_.o)); break;
    default: st_.u = other.st_.u; break;
  }
  kind_ = other.kind_;
}

inline Value::Value(const Value& other) { copy_from(other); }
inline Value::Value(Value&& other) noexcept { move_from(other); }
inline Value& Value::operator=(const Value& other) {
  if (this != &other) {
    Value copy(other);
    destroy();
    move_from(copy);
  }
  return *this;
}
inline Value& Value::operator=(Value&& other) noexcept {
  if (this != &other) {
    destroy();
    move_from(other);
  }
  return *this;
}
inline Value::~Value() { destroy(); }

// The empty text or list for a value of another kind is declared after the
// check, so a value of the kind asked for passes no guard check.
inline const std::string& Value::as_string() const {
  if (kind_ == Kind::string) return st_.s;
  static const std::string empty;
  return empty;
}
inline std::string& Value::as_string() {
  become(Kind::string);
  return st_.s;
}
inline const std::vector<Value>& Value::items() const {
  if (kind_ == Kind::array) return st_.a;
  static const std::vector<Value> empty;
  return empty;
}
inline std::vector<Value>& Value::items() {
  become(Kind::array);
  return st_.a;
}
inline const std::vector<Member>& Value::members() const {
  if (kind_ == Kind::object) return st_.o;
  static const std::vector<Member> empty;
  return empty;
}
inline std::vector<Member>& Value::members() {
  become(Kind::object);
  return st_.o;
}

inline Value Value::make_null() { return Value(); }
inline Value Value::make_bool(bool b) {
  Value v;
  v.kind_ = Kind::boolean;
  v.st_.b = b;
  return v;
}
inline Value Value::make_u64(std::uint64_t u) {
  Value v;
  v.kind_ = Kind::u64;
  v.st_.u = u;
  return v;
}
inline Value Value::make_i64(std::int64_t i) {
  Value v;
  v.kind_ = Kind::i64;
  v.st_.i = i;
  return v;
}
inline Value Value::make_f64(double f) {
  Value v;
  v.kind_ = Kind::f64;
  v.st_.f = f;
  return v;
}
inline Value Value::make_string(std::string s) {
  Value v;
  v.as_string() = std::move(s);
  return v;
}
inline Value Value::make_plain_scalar(std::string s) {
  Value v = make_string(std::move(s));
  v.plain_ = true;
  return v;
}
inline Value Value::make_array() {
  Value v;
  v.become(Kind::array);
  return v;
}
inline Value Value::make_object() {
  Value v;
  v.become(Kind::object);
  return v;
}
inline Value Value::make_array(std::vector<Value> items) {
  Value v;
  v.items() = std::move(items);
  return v;
}
inline Value Value::make_object(std::vector<Member> members) {
  Value v;
  v.members() = std::move(members);
  return v;
}

inline bool operator==(const Value& a, const Value& b) {
  if (a.kind_ != b.kind_ || a.tag() != b.tag()) return false;
  switch (a.kind_) {
    case Value::Kind::null: return true;
    case Value::Kind::boolean: return a.st_.b == b.st_.b;
    case Value::Kind::u64: return a.st_.u == b.st_.u;
    case Value::Kind::i64: return a.st_.i == b.st_.i;
    case Value::Kind::f64: return a.st_.f == b.st_.f;
    case Value::Kind::string: return a.st_.s == b.st_.s && a.plain_ == b.plain_;
    case Value::Kind::array: return a.st_.a == b.st_.a;
    case Value::Kind::object: return a.st_.o == b.st_.o;
  }
  return false;
}

}  // namespace common::json

namespace common::json {

// Writes a buffered value compactly (members in order, duplicates included).
void write_buffered(std::string& out, const Value& v);

}  // namespace common::json
