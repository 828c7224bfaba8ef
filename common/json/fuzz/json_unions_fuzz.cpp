// "$type" unions read straight from the text against the buffered reading
// of the same text, on both text routes: the same writing, or the same
// failure text, position and path. The first byte picks the type. Lists of
// a large record (looked through for their length first) are compared the
// same way with lists of a small record of the same description, and the
// forms of untagged unions tried quietly with trying them as any reading,
// on the text routes and from a buffered value. Untagged unions are also
// read from the text as they stand against the buffered reading.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/json.hpp"
#include "common/json/testing/sample_types.hpp"

namespace {

std::string failure(const common::json::ReadError& e) {
  return "error " + e.text() + " [" + e.path_text() + "] " + std::to_string(e.line) + ":" + std::to_string(e.column);
}

template <class T, bool Track>
std::string read_with(std::string_view text, bool in_place, bool quiet_trials = true) {
  namespace json = common::json;
  json::detail::TextSource<Track> src(text, Track ? json::FloatStyle::exponent : json::FloatStyle::plain);
  src.read_unions_in_place(in_place);
  src.quiet_trials(quiet_trials);
  T value{};
  if (json::read_value(src, value)) {
    if (src.peek_ws() == -1) return "ok " + json::to_json(value);
    src.fail_peek(json::msg::trailing_characters);
  }
  return failure(src.sink().err);
}

template <class T>
std::string read_buffered_with(const common::json::Value& v, bool quiet_trials) {
  namespace json = common::json;
  json::detail::ErrorSink sink;
  json::detail::ValueSourceOptions o;
  o.quiet_trials = quiet_trials;
  json::detail::ValueSource<false> src(v, sink, o);
  T value{};
  if (json::read_value(src, value)) return "ok " + json::to_json(value);
  return failure(sink.err);
}

template <class T>
void compare_trials(std::string_view text) {
  if (read_with<T, false>(text, true, true) != read_with<T, false>(text, true, false)) std::abort();
  if (read_with<T, true>(text, true, true) != read_with<T, true>(text, true, false)) std::abort();
  if (auto v = common::json::parse_value(text)) {
    if (read_buffered_with<T>(*v, true) != read_buffered_with<T>(*v, false)) std::abort();
  }
}

template <class Large, class Small>
void compare_sizes(std::string_view text) {
  if (read_with<Large, false>(text, true) != read_with<Small, false>(text, true)) std::abort();
  if (read_with<Large, true>(text, true) != read_with<Small, true>(text, true)) std::abort();
}

template <class T>
void compare(std::string_view text) {
  if (read_with<T, false>(text, true) != read_with<T, false>(text, false)) std::abort();
  if (read_with<T, true>(text, true) != read_with<T, true>(text, false)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  // A first byte from 0xC0 on: untagged forms (the others keep their types).
  if (data[0] >= 0xC0) {
    compare_trials<std::vector<jt::Either>>(input);
    if (data[0] & 1) {
      compare<jt::Parts>(input);
    } else {
      compare<std::vector<jt::Either>>(input);
    }
    return 0;
  }
  switch (data[0] % 4) {
    case 0: compare<std::vector<jt::Zeek>>(input); break;
    case 1: compare<jt::Finding>(input); break;
    case 2: compare<std::vector<jt::Tagged>>(input); break;
    default: compare_sizes<std::vector<jt::LargeRoomy>, std::vector<jt::SmallRoomy>>(input); break;
  }
  return 0;
}
