// Reading errors: one value per failed reading, with the message, the position
// in the text and, on the path-tracking route, the path of the failing member.
// Every message text of the readers is built here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/utils/error.hpp"

namespace common::json {

struct PathSegment {
  enum class Kind : std::uint8_t { member, index, variant, unknown_key };
  Kind kind = Kind::member;
  std::string name;        // member or variant name (unescaped)
  std::size_t index = 0;   // element index

  static PathSegment member(std::string_view n) { return {Kind::member, std::string(n), 0}; }
  static PathSegment variant(std::string_view n) { return {Kind::variant, std::string(n), 0}; }
  static PathSegment element(std::size_t i) { return {Kind::index, {}, i}; }
  static PathSegment unknown() { return {Kind::unknown_key, {}, 0}; }
  friend bool operator==(const PathSegment&, const PathSegment&) = default;
};

class ReadError {
 public:
  std::string message;
  std::size_t line = 0;    // 1-based; 0 while no position is known
  std::size_t column = 0;  // bytes of the line up to and including the character
  std::vector<PathSegment> path;
  bool tracked = false;    // read on the path-tracking route: the text carries the path
  bool path_set = false;   // the innermost path has been recorded

  ReadError() = default;
  explicit ReadError(std::string m) : message(std::move(m)) {}

  bool has_position() const { return line != 0; }
  // "." for an empty path; names joined by ".", indexes as "[i]", unreadable keys "?".
  std::string path_text() const;
  // The route's display text: "[path: ]message[ at line L column C]".
  std::string text() const;
  // The same for a value read inside a larger document: the member path
  // follows `base` ("connections[0].kvx"), which stands alone when empty.
  std::string text_under(std::string_view base) const;
  common::Error to_error() const { return common::Error(text()); }
};

// How floating-point numbers are quoted in messages.
enum class FloatStyle : std::uint8_t { plain, exponent };

std::string format_float(double v, FloatStyle style);

// Descriptions of what was found ("null", "integer `5`", "string \"x\"", ...).
namespace found {
std::string null();
std::string boolean(bool v);
std::string integer(std::uint64_t v);
std::string integer(std::int64_t v);
std::string floating(double v, FloatStyle style);
std::string string(std::string_view s);
// A text or number found inside a credential: its kind only.
std::string hidden_string();
std::string hidden_integer();
std::string hidden_floating();
std::string sequence();
std::string map();
std::string unit_variant();
}  // namespace found

// Message frames.
namespace msg {
std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string invalid_length(std::size_t n, std::string_view expected);
std::string missing_field(std::string_view name);
std::string duplicate_field(std::string_view name);
std::string unknown_variant(std::string_view name, std::span<const std::string_view> names);
std::string unknown_field(std::string_view name, std::span<const std::string_view> names);
std::string untagged_no_match(std::string_view type_name);
std::string flatten_no_variant(std::string_view type_name);
// "invalid length {n}, expected {expected} element(s) in sequence"
std::string too_many_elements(std::size_t n, std::size_t expected);
std::string variant_index(std::uint64_t i, std::size_t count);

// Texts that name what a reader expects.
std::string struct_text(std::string_view name);
std::string struct_array_text(std::string_view name, std::size_t fields);
std::string struct_variant_text(std::string_view type_name, std::string_view variant);
std::string struct_variant_array_text(std::string_view type_name, std::string_view variant,
                                      std::size_t fields);
std::string internally_tagged_text(std::string_view type_name);

// Syntax messages of the text reader.
inline constexpr std::string_view eof_list = "EOF while parsing a list";
inline constexpr std::string_view eof_object = "EOF while parsing an object";
inline constexpr std::string_view eof_string = "EOF while parsing a string";
inline constexpr std::string_view eof_value = "EOF while parsing a value";
inline constexpr std::string_view expected_colon = "expected `:`";
inline constexpr std::string_view expected_list_comma = "expected `,` or `]`";
inline constexpr std::string_view expected_object_comma = "expected `,` or `}`";
inline constexpr std::string_view expected_ident = "expected ident";
inline constexpr std::string_view expected_value = "expected value";
inline constexpr std::string_view invalid_escape = "invalid escape";
inline constexpr std::string_view invalid_number = "invalid number";
inline constexpr std::string_view number_out_of_range = "number out of range";
inline constexpr std::string_view invalid_code_point = "invalid unicode code point";
inline constexpr std::string_view control_character =
    "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr std::string_view key_must_be_string = "key must be a string";
inline constexpr std::string_view lone_surrogate = "lone leading surrogate in hex escape";
inline constexpr std::string_view trailing_comma = "trailing comma";
inline constexpr std::string_view trailing_characters = "trailing characters";
inline constexpr std::string_view end_of_hex_escape = "unexpected end of hex escape";
inline constexpr std::string_view recursion_limit = "recursion limit exceeded";

// Expecting texts of the value readers.
inline constexpr std::string_view a_string = "a string";
inline constexpr std::string_view a_boolean = "a boolean";
inline constexpr std::string_view a_sequence = "a sequence";
inline constexpr std::string_view a_map = "a map";
inline constexpr std::string_view a_character = "a character";
inline constexpr std::string_view a_pair = "a tuple of size 2";
inline constexpr std::string_view unit = "unit";
inline constexpr std::string_view variant_identifier = "variant identifier";
inline constexpr std::string_view field_name_or_index = "a field name or index";
inline constexpr std::string_view field_identifier = "field identifier";
inline constexpr std::string_view newtype_variant = "newtype variant";
inline constexpr std::string_view struct_variant = "struct variant";
inline constexpr std::string_view string_or_map = "string or map";
inline constexpr std::string_view map_single_key = "map with a single key";
inline constexpr std::string_view flatten_unsupported = "can only flatten structs and maps";
}  // namespace msg

}  // namespace common::json
