// Any text read as a buffered value on the plain and path-tracking routes:
// no crash, and what is written reads back to the same writing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/json/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto tracked = common::json::read_tracked<common::json::Value>(text);
  auto value = common::json::parse_value(text);
  if (value && !tracked) std::abort();  // the plain route is the stricter one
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
