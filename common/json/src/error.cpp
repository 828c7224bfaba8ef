/*
 * Renders read errors as text and builds the wording of their messages. A ReadError carries a
 * path, a message and a position, and its three text functions join them in the order path,
 * message, line and column. The message builders take ready-made pieces: a description of what the
 * text held, from the found functions, goes in front of an expectation, which may itself come from
 * one of the struct or variant builders. Nothing here keeps state, so the calls may come in any
 * order.
 */
#include "common/json/error.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/text/debug.hpp"
#include "common/text/float_format.hpp"

namespace common::json {

// An index attaches directly in brackets while a name or a `?` takes a dot unless it comes first:
// member items, index 2, member id gives `items[2].id`. An empty path is a single dot.
std::string ReadError::path_text() const {
  if (path.empty()) return ".";
  std::string out;
  bool first = true;
  for (const auto& seg : path) {
    switch (seg.kind) {
      case PathSegment::Kind::index:
        out += '[';
        out += std::to_string(seg.index);
        out += ']';
        break;
      case PathSegment::Kind::member:
      case PathSegment::Kind::variant:
        if (!first) out += '.';
        out += seg.name;
        break;
      case PathSegment::Kind::unknown_key:
        if (!first) out += '.';
        out += '?';
        break;
    }
    // Cleared after an index too, so a name that follows a leading index still gets its dot, as in
    // `[0].name`.
    first = false;
  }
  return out;
}

// The path goes in front only when the error was tracked and some segment says where it stands. An
// empty path or one made of unknown keys alone leaves only_unknown true, and the message then
// starts the text.
std::string ReadError::text() const {
  std::string out;
  if (tracked) {
    bool only_unknown = true;
    for (const auto& seg : path) {
      if (seg.kind != PathSegment::Kind::unknown_key) only_unknown = false;
    }
    if (!only_unknown) {
      out = path_text();
      out += ": ";
    }
  }
  out += message;
  if (line != 0) {
    out += " at line ";
    out += std::to_string(line);
    out += " column ";
    out += std::to_string(column);
  }
  return out;
}

// Like text(), but below a path the caller already has, and without looking at tracked. Base
// `config` with member port gives `config.port: ` before the message, and with index 0 it gives
// `config[0]: `.
std::string ReadError::text_under(std::string_view base) const {
  std::string out(base);
  bool only_unknown = true;
  for (const auto& seg : path) {
    if (seg.kind != PathSegment::Kind::unknown_key) only_unknown = false;
  }
  if (!only_unknown) {
    const std::string inner = path_text();
    if (!out.empty() && inner.front() != '[') out += '.';
    out += inner;
  }
  // With an empty base and no path worth showing, the message stands alone without a stray colon.
  if (!out.empty()) out += ": ";
  out += message;
  if (line != 0) {
    out += " at line ";
    out += std::to_string(line);
    out += " column ";
    out += std::to_string(column);
  }
  return out;
}

// Any style other than plain takes the exponent form.
std::string format_float(double v, FloatStyle style) {
  return style == FloatStyle::plain ? common::text::format_float_plain(v) : common::text::format_float_exponent(v);
}

namespace found {
std::string null() { return "null"; }
std::string boolean(bool v) { return v ? "boolean `true`" : "boolean `false`"; }
std::string integer(std::uint64_t v) { return "integer `" + std::to_string(v) + "`"; }
std::string integer(std::int64_t v) { return "integer `" + std::to_string(v) + "`"; }
std::string floating(double v, FloatStyle style) { return "floating point `" + format_float(v, style) + "`"; }
std::string string(std::string_view s) { return "string " + common::text::debug_quote(s); }
// The hidden forms name the type without its value, so that a member read as secret does not end
// up quoted in an error; the secret_ checks in TextCore choose them.
std::string hidden_string() { return "string"; }
std::string hidden_integer() { return "integer"; }
std::string hidden_floating() { return "floating point"; }
std::string sequence() { return "sequence"; }
std::string map() { return "map"; }
std::string unit_variant() { return "unit variant"; }
}  // namespace found

namespace msg {

std::string invalid_type(std::string_view found, std::string_view expected) {
  std::string out = "invalid type: ";
  out += found;
  out += ", expected ";
  out += expected;
  return out;
}

std::string invalid_value(std::string_view found, std::string_view expected) {
  std::string out = "invalid value: ";
  out += found;
  out += ", expected ";
  out += expected;
  return out;
}

std::string invalid_length(std::size_t n, std::string_view expected) {
  std::string out = "invalid length ";
  out += std::to_string(n);
  out += ", expected ";
  out += expected;
  return out;
}

std::string missing_field(std::string_view name) {
  std::string out = "missing field `";
  out += name;
  out += '`';
  return out;
}

std::string duplicate_field(std::string_view name) {
  std::string out = "duplicate field `";
  out += name;
  out += '`';
  return out;
}

namespace {
// One name gives `a`, two give `a` or `b`, and three give one of `a`, `b`, `c`, each in
// backquotes. Both callers deal with an empty list before they come here.
std::string name_list(std::span<const std::string_view> names) {
  std::string out;
  if (names.size() == 1) {
    out += '`';
    out += names[0];
    out += '`';
  } else if (names.size() == 2) {
    out += '`';
    out += names[0];
    out += "` or `";
    out += names[1];
    out += '`';
  } else {
    out += "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i) out += ", ";
      out += '`';
      out += names[i];
      out += '`';
    }
  }
  return out;
}
}  // namespace

std::string unknown_variant(std::string_view name, std::span<const std::string_view> names) {
  std::string out = "unknown variant `";
  out += name;
  if (names.empty()) {
    out += "`, there are no variants";
    return out;
  }
  out += "`, expected ";
  out += name_list(names);
  return out;
}

std::string unknown_field(std::string_view name, std::span<const std::string_view> names) {
  std::string out = "unknown field `";
  out += name;
  if (names.empty()) {
    out += "`, there are no fields";
    return out;
  }
  out += "`, expected ";
  out += name_list(names);
  return out;
}

std::string untagged_no_match(std::string_view type_name) {
  std::string out = "data did not match any variant of untagged enum ";
  out += type_name;
  return out;
}

std::string flatten_no_variant(std::string_view type_name) {
  std::string out = "no variant of enum ";
  out += type_name;
  out += " found in flattened data";
  return out;
}

// The number follows the expected count, not the found one: 3 found where 1 is expected ends in
// "expected 1 element in sequence".
std::string too_many_elements(std::size_t n, std::size_t expected) {
  std::string out = "invalid length ";
  out += std::to_string(n);
  out += ", expected ";
  out += std::to_string(expected);
  out += expected == 1 ? " element in sequence" : " elements in sequence";
  return out;
}

// The bound is exclusive: index 5 among 3 variants reads "invalid value: integer `5`, expected
// variant index 0 <= i < 3".
std::string variant_index(std::uint64_t i, std::size_t count) {
  return invalid_value(found::integer(i), "variant index 0 <= i < " + std::to_string(count));
}

std::string struct_text(std::string_view name) {
  std::string out = "struct ";
  out += name;
  return out;
}

namespace {
// Takes its text by value and extends it, so callers can hand over a freshly built name: struct
// Point and 2 fields give "struct Point with 2 elements".
std::string with_elements(std::string out, std::size_t fields) {
  out += " with ";
  out += std::to_string(fields);
  out += fields == 1 ? " element" : " elements";
  return out;
}
}  // namespace

std::string struct_array_text(std::string_view name, std::size_t fields) {
  return with_elements(struct_text(name), fields);
}

std::string struct_variant_text(std::string_view type_name, std::string_view variant) {
  std::string out = "struct variant ";
  out += type_name;
  out += "::";
  out += variant;
  return out;
}

std::string struct_variant_array_text(std::string_view type_name, std::string_view variant, std::size_t fields) {
  return with_elements(struct_variant_text(type_name, variant), fields);
}

std::string internally_tagged_text(std::string_view type_name) {
  std::string out = "internally tagged enum ";
  out += type_name;
  return out;
}

}  // namespace msg
}  // namespace common::json
