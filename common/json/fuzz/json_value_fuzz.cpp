// Any text read as a buffered value on the plain and path-tracking routes:
// no crash, what is written reads back to the same writing, and the tree
// writes what the compact reading of the same text gives, or fails as it
// does (same text, position and path).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/json/json.hpp"
#include "common/json/raw.hpp"

namespace {

template <class A, class B>
void same_reading(const A& value, const B& raw) {
  if (bool(value) != bool(raw)) std::abort();
  if (value) {
    if (common::json::to_json(*value) != raw->text()) std::abort();
  } else if (value.error().text() != raw.error().text() || value.error().path_text() != raw.error().path_text()) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto tracked = common::json::read_tracked<common::json::Value>(text);
  auto value = common::json::parse_value(text);
  if (value && !tracked) std::abort();  // the plain route is the stricter one
  same_reading(value, common::json::read_plain<common::json::RawJson>(text));
  same_reading(tracked, common::json::read_tracked<common::json::RawJson>(text));
  if (!value) {
    (void)value.error().text();
    return 0;
  }
  const std::string written = common::json::to_json(*value);
  auto again = common::json::parse_value(written);
  if (!again || common::json::to_json(*again) != written) std::abort();
  auto pretty = common::json::parse_value(common::json::pretty(written));
  if (!pretty || common::json::to_json(*pretty) != written) std::abort();
  return 0;
}
