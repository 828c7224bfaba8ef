// "$type" unions read straight from the text against the buffered reading
// of the same text, on both text routes: the same writing, or the same
// failure text, position and path. The first byte picks the type.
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

template <class T>
void compare(std::string_view text) {
  if (read_with<T, false>(text, true) != read_with<T, false>(text, false)) std::abort();
  if (read_with<T, true>(text, true) != read_with<T, true>(text, false)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 3) {
    case 0: compare<std::vector<jt::Zeek>>(input); break;
    case 1: compare<jt::Finding>(input); break;
    default: compare<std::vector<jt::Tagged>>(input); break;
  }
  return 0;
}
