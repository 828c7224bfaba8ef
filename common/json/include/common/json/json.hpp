// JSON reading and writing through record descriptions.
//
// Describe each type once, next to it, with a `json_meta` function found by
// argument-dependent lookup; the same description drives reading on every
// route and writing:
//
//   struct Nested { std::string name; };
//   constexpr auto json_meta(common::json::Tag<Nested>) {
//     using namespace common::json;
//     return record<Nested>("Nested", field("name", &Nested::name));
//   }
//
//   struct Circle {};                       // variant without payload
//   struct Square { std::uint32_t side; };  // variant with members
//   constexpr auto json_meta(common::json::Tag<Square>) {
//     using namespace common::json;
//     return record<Square>("Square", field("side", &Square::side));
//   }
//   using Shape = std::variant<Circle, Square, std::string>;
//   // A std::variant alias has no namespace of its own: wrap it in a struct
//   // deriving from the variant, or describe it in the namespace of one of
//   // its alternatives.
//   struct ShapeU : Shape { using Shape::Shape; };
//   constexpr auto json_meta(common::json::Tag<ShapeU>) {
//     using namespace common::json;
//     return external_union<ShapeU>("Shape", unit<Circle>("circle"),
//                                   struct_variant<Square>("square", "Square"),
//                                   newtype<std::string>("named"));
//   }
//
//   enum class Mode { gcm, cbc };
//   constexpr auto json_meta(common::json::Tag<Mode>) {
//     return common::json::enumeration<Mode>("Mode", "Gcm", "Cbc");
//   }
//
//   struct Example {
//     std::string text;                      // required
//     std::optional<std::uint32_t> size;     // optional: null or absent
//     std::vector<std::string> items;        // list
//     Nested nested;                         // nested record
//     ShapeU shape;                          // externally tagged union
//   };
//   constexpr auto json_meta(common::json::Tag<Example>) {
//     using namespace common::json;
//     return record<Example>("Example",
//         field("text", &Example::text),
//         field("size", &Example::size).skip_if_none(),  // left out when absent
//         field("items", &Example::items).defaulted(),   // absent: empty list
//         field("nested", &Example::nested).alias("inner"),
//         field("shape", &Example::shape));
//   }
//
// Reading:
//   read_plain<Example>(line)     one value, only whitespace may follow; errors
//                                 "message at line L column C"
//   read_tracked<Example>(body)   bytes after the first value are ignored;
//                                 errors also carry the member path
//   read_buffered<Example>(value) from a buffered Value (YAML documents, or a
//                                 value already parsed with parse_value); a
//                                 plain YAML key that is an unsigned integer
//                                 names a record member by its index
// Each returns common::Result<T, ReadError>; ReadError::text() is the text
// the route shows, ReadError::to_error() a common::Error with it.
//
// Member options: .alias("other") (also read under that name), .defaulted()
// or .default_to([] { return ...; }) (absent, or left off at the end of the
// array form), .skip_if_none(), .expecting("usize") (an integer's name in
// messages), .secret(), .flatten(), .write_only() (written, never read: a
// second name for a member, listed last). common::json::Usize is a u64 named
// "usize" in messages wherever it stands, list elements included.
// Record options: record<T>("Union", ...).objects_only("Form") for a form of
// an untagged union with named members (no array form; messages name it
// "struct variant Union::Form").
//
// Writing: to_json(v) / write(out, v) append compact JSON: members in
// declaration order, optional members as null unless skip_if_none();
// pretty(text) re-indents it. write_checked(out, v) refuses a value that holds
// something without a JSON form (a union value that is none of its variants,
// or what a Codec refuses with write_unwritable).
//
// Credentials: .secret() keeps the texts and numbers found inside the member
// out of every message (only their kind is named).
//
// Trees: common::json::Box<T> (box.hpp) owns and deep-copies a record and
// reads and writes as it; std::optional<Box<T>> for an absent one.
// Opaque JSON: common::json::RawJson (raw.hpp) holds any value as its compact
// text, one buffer instead of a Value tree.
// Variants sharing a payload type: newtype_at<P, A>("name") (and unit_at,
// struct_variant_at) name the std::variant alternative by position.
//
// Other shapes: internal_union<T>("Name", "$type", variants...) for unions
// tagged by a member; untagged_union<T>("Name") for std::variant forms tried in
// order (std::monostate matches null); field(...).flatten() for members whose
// fields stand in the enclosing object; std::map / std::unordered_map with
// text or enumeration keys (or keys whose Codec has static bool
// from_key(std::string_view, K&, std::string& error) and static std::string
// to_key(const K&); such a Codec wins over a description of K);
// std::vector<std::uint8_t> for byte sequences; std::pair<A, B> as an array of exactly two values; char32_t as a text of
// exactly one character;
// unit_value<E>("name", E::x) for enumeration alternatives of a union.
// A variant without payload of an internal_union given in the array form
// takes nothing after its tag: ["quiet", 1] fails with "invalid length 1,
// expected 0 elements in sequence" (a struct variant without fields too).
// Types that read themselves define common::json::Codec<T> with
//   template <class Src> static bool read(Src& src, T& out);  // src.read_string(...),
//                                                             // src.fail_value(message),
//                                                             // src.tag() (YAML tag or "")
//   static void write(std::string& out, const T& v);
#pragma once

#include <string>
#include <string_view>

#include "common/json/codec.hpp"
#include "common/json/describe.hpp"
#include "common/json/error.hpp"
#include "common/json/raw.hpp"
#include "common/json/usize.hpp"
#include "common/json/value.hpp"
#include "common/json/writer.hpp"
#include "common/utils/result.hpp"

namespace common::json {

template <class T>
using ReadResult = common::Result<T, ReadError>;

// Reading from a buffered value.
struct BufferedOptions {
  FloatStyle float_style = FloatStyle::plain;
  // Plain (unquoted) YAML scalars are read as whatever the reader asks for
  // (the direct mode); unions and flattened members still type them first.
  bool direct_plain_scalars = false;
  // Failures take the position of the value that failed where it has one.
  bool positions = false;
  // Failures carry the member path (the error text shows it).
  bool track_path = false;
  // Every member is read as .secret(): failures name the kind of a value
  // found, never its text or number (documents full of credentials).
  bool secret = false;
};

namespace detail {
template <class T, bool Track>
ReadResult<T> read_text(std::string_view text, bool trailing_whitespace_only) {
  TextSource<Track> src(text, Track ? FloatStyle::exponent : FloatStyle::plain);
  // Read in place and returned by name: no move of the record on the way out.
  ReadResult<T> result;
  if (read_value(src, *result)) {
    if (!trailing_whitespace_only || src.peek_ws() == -1) return result;
    src.fail_peek(msg::trailing_characters);
  }
  result = common::make_unexpected(std::move(src.sink().err));
  return result;
}
}  // namespace detail

// Plain route: a datastore line; only whitespace may follow the value.
template <class T>
ReadResult<T> read_plain(std::string_view text) {
  return detail::read_text<T, false>(text, true);
}

// Path-tracking route: a request body; reading stops after the first value.
template <class T>
ReadResult<T> read_tracked(std::string_view text) {
  return detail::read_text<T, true>(text, false);
}

template <class T>
ReadResult<T> read_buffered(const Value& v, const BufferedOptions& options = {}) {
  detail::ErrorSink sink;
  detail::ValueSourceOptions o;
  o.float_style = options.float_style;
  o.typed_scalars = !options.direct_plain_scalars;
  o.positions = options.positions;
  T value{};
  bool ok;
  if (options.track_path) {
    detail::ValueSource<true> src(v, sink, o);
    if (options.secret) src.begin_secret();
    ok = read_value(src, value);
  } else {
    detail::ValueSource<false> src(v, sink, o);
    if (options.secret) src.begin_secret();
    ok = read_value(src, value);
  }
  if (ok) return value;
  return common::make_unexpected(std::move(sink.err));
}

// A whole text as a buffered value (plain-route rules).
ReadResult<Value> parse_value(std::string_view text);

template <class T>
void write(std::string& out, const T& v) {
  write_value(out, v);
}

template <class T>
std::string to_json(const T& v) {
  std::string out;
  write_value(out, v);
  return out;
}

// Appends v; when it holds a value without a JSON form its reader accepts
// (write_unwritable), fails with that value's reason and leaves `out` as it was.
template <class T>
common::Result<void> write_checked(std::string& out, const T& v) {
  const std::size_t start = out.size();
  const WriteCheck check;
  write_value(out, v);
  if (!check.failed()) return {};
  out.resize(start);
  return common::fail(std::string(check.reason()));
}

// Re-indents compact JSON: two spaces per level, ": " after names, empty
// arrays and objects kept as [] and {}.
std::string pretty(std::string_view compact);

}  // namespace common::json
