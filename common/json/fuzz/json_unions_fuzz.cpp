// "$type" unions read straight from the text against the buffered reading
// of the same text, on both text routes: the same writing, or the same
// failure text, position and path. The first byte picks the type. Lists of
// a large record (looked through for their length first) are compared the
// same way with lists of a small record of the same description.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/json.hpp"
#include "common/json/testing/sample_types.hpp"

namespace {

template <class T, bool Track>
std::string read_with(std::string_view text, bool in_place) {
  namespace json = common::json;
  json::detail::TextSource<Track> src(text, Track ? json::FloatStyle::exponent : json::FloatStyle::plain);
  src.read_unions_in_place(in_place);
  T value{};
  if (json::read_value(src, value)) {
    if (src.peek_ws() == -1) return "ok " + json::to_json(value);
    src.fail_peek(json::msg::trailing_characters);
  }
  const json::ReadError& e = src.sink().err;
  return "error " + e.text() + " [" + e.path_text() + "] " + std::to_string(e.line) + ":" + std::to_string(e.column);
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
  switch (data[0] % 4) {
    case 0: compare<std::vector<jt::Zeek>>(input); break;
    case 1: compare<jt::Finding>(input); break;
    case 2: compare<std::vector<jt::Tagged>>(input); break;
    default: compare_sizes<std::vector<jt::LargeRoomy>, std::vector<jt::SmallRoomy>>(input); break;
  }
  return 0;
}
