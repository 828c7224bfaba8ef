// Records of the json-read table on every route: the first byte picks the
// type, the second the route. A record that reads is written, and the
// writing reads back on the plain route to the same writing. A plain-route
// success on valid UTF-8 (only whitespace may follow the value there) is a
// tracked-route success with the same writing: the two routes of one body
// never disagree. What the buffered route reads from valid UTF-8, the plain
// route reads the same (the plain route may also read more: it checks the
// members it skips for syntax only).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/text/utf8.hpp"
#include "types.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const auto table = json_read::types();
  const auto& type = table[data[0] % table.size()];
  const auto route = static_cast<json_read::Route>(data[1] % 3);
  const std::string_view input(reinterpret_cast<const char*>(data + 2), size - 2);
  const auto first = type.read(route, input);
  if (route == json_read::Route::buffered && first.ok && common::text::is_valid_utf8(input)) {
    const auto plain = type.read(json_read::Route::plain, input);
    if (!plain.ok || plain.text != first.text) std::abort();
  }
  if (!first.ok) return 0;
  const auto second = type.read(json_read::Route::plain, first.text);
  if (!second.ok || second.text != first.text) std::abort();
  if (route == json_read::Route::plain && common::text::is_valid_utf8(input)) {
    const auto tracked = type.read(json_read::Route::tracked, input);
    if (!tracked.ok || tracked.text != first.text) std::abort();
  }
  return 0;
}
