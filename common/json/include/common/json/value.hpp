// A buffered JSON value: a tree read whole, objects kept as their members in
// text order with duplicates included (unions, flatten and the YAML document
// layer read through it).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace common::json {

struct Member;

class Value {
 public:
  enum class Kind : std::uint8_t { null, boolean, u64, i64, f64, string, array, object };

  Value() = default;
  static Value make_null();
  static Value make_bool(bool b);
  static Value make_u64(std::uint64_t u);
  static Value make_i64(std::int64_t i);
  static Value make_f64(double f);
  static Value make_string(std::string s);
  // A YAML scalar written without quotes: its type is resolved only when a
  // reader needs it (see ReadOptions in reader.hpp).
  static Value make_plain_scalar(std::string s);
  static Value make_array();
  static Value make_array(std::vector<Value> items);
  static Value make_object();
  static Value make_object(std::vector<Member> members);

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::null; }
  bool as_bool() const { return num_.b; }
  std::uint64_t as_u64() const { return num_.u; }
  std::int64_t as_i64() const { return num_.i; }
  double as_f64() const { return num_.f; }
  const std::string& as_string() const { return str_; }
  std::string& as_string() { return str_; }
  const std::vector<Value>& items() const { return items_; }
  std::vector<Value>& items() { return items_; }
  const std::vector<Member>& members() const { return members_; }
  std::vector<Member>& members() { return members_; }

  // Plain (unquoted) YAML scalar; always false for values read from JSON.
  bool plain() const { return plain_; }
  void set_plain(bool p) { plain_ = p; }
  // Position in the source document where known (the YAML layer sets it).
  std::uint32_t line() const { return line_; }
  std::uint32_t column() const { return column_; }
  void set_position(std::uint32_t line, std::uint32_t column) { line_ = line; column_ = column; }

  friend bool operator==(const Value& a, const Value& b);

 private:
  Kind kind_ = Kind::null;
  bool plain_ = false;
  std::uint32_t line_ = 0;
  std::uint32_t column_ = 0;
  union {
    bool b;
    std::uint64_t u;
    std::int64_t i;
    double f;
  } num_{.u = 0};
  std::string str_;
  std::vector<Value> items_;
  std::vector<Member> members_;
};

struct Member {
  std::string key;
  Value value;
  friend bool operator==(const Member&, const Member&) = default;
};

inline Value Value::make_null() { return Value(); }
inline Value Value::make_bool(bool b) { Value v; v.kind_ = Kind::boolean; v.num_.b = b; return v; }
inline Value Value::make_u64(std::uint64_t u) { Value v; v.kind_ = Kind::u64; v.num_.u = u; return v; }
inline Value Value::make_i64(std::int64_t i) { Value v; v.kind_ = Kind::i64; v.num_.i = i; return v; }
inline Value Value::make_f64(double f) { Value v; v.kind_ = Kind::f64; v.num_.f = f; return v; }
inline Value Value::make_string(std::string s) { Value v; v.kind_ = Kind::string; v.str_ = std::move(s); return v; }
inline Value Value::make_plain_scalar(std::string s) {
  Value v = make_string(std::move(s));
  v.plain_ = true;
  return v;
}

inline Value Value::make_array() { return make_array(std::vector<Value>{}); }
inline Value Value::make_object() { return make_object(std::vector<Member>{}); }

inline Value Value::make_array(std::vector<Value> items) {
  Value v;
  v.kind_ = Kind::array;
  v.items_ = std::move(items);
  return v;
}

inline Value Value::make_object(std::vector<Member> members) {
  Value v;
  v.kind_ = Kind::object;
  v.members_ = std::move(members);
  return v;
}

inline bool operator==(const Value& a, const Value& b) {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case Value::Kind::null: return true;
    case Value::Kind::boolean: return a.num_.b == b.num_.b;
    case Value::Kind::u64: return a.num_.u == b.num_.u;
    case Value::Kind::i64: return a.num_.i == b.num_.i;
    case Value::Kind::f64: return a.num_.f == b.num_.f;
    case Value::Kind::string: return a.str_ == b.str_ && a.plain_ == b.plain_;
    case Value::Kind::array: return a.items_ == b.items_;
    case Value::Kind::object: return a.members_ == b.members_;
  }
  return false;
}

}  // namespace common::json

namespace common::json {

// Writes a buffered value compactly (members in order, duplicates included).
void write_buffered(std::string& out, const Value& v);

}  // namespace common::json
