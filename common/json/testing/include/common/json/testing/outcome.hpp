#pragma once
// What a reading gives, as one text a table can hold: "ok " and the value
// written back, or the failure's whole text.

#include <string>
#include <string_view>

#include "common/json/json.hpp"

namespace common::json::testing {

template <class T>
std::string outcome(const ReadResult<T>& r) {
  if (r) return "ok " + to_json(*r);
  return r.error().text();
}

}  // namespace common::json::testing

namespace common::json::testing {

// A whole text read on a text route, with unions read in place or buffered
// first: "ok " and the value written back, or "error ", the failure's text,
// its path and its line:column.
template <class T, bool Track>
std::string read_on_text_route(std::string_view text, bool unions_in_place) {
  detail::TextSource<Track> src(text, Track ? FloatStyle::exponent : FloatStyle::plain);
  src.read_unions_in_place(unions_in_place);
  T value{};
  if (read_value(src, value)) {
    if (src.peek_ws() == -1) return "ok " + to_json(value);
    src.fail_peek(msg::trailing_characters);
  }
  const ReadError& e = src.sink().err;
  return "error " + e.text() + " [" + e.path_text() + "] " + std::to_string(e.line) + ":" +
         std::to_string(e.column);
}

}  // namespace common::json::testing
