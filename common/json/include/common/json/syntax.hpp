#pragma once
// Request bodies: the path-tracking route over a whole text, and telling a
// text that is not JSON (or ends early, or goes on after the value) from
// JSON that does not fit the record.

#include <string_view>

#include "common/json/json.hpp"

namespace common::json {

// Path-tracking route; only whitespace may follow the value.
template <class T>
ReadResult<T> read_tracked_whole(std::string_view text) {
  return detail::read_text<T, true>(text, true);
}

// The text itself failed: a syntax or end-of-input message of the reader.
bool is_syntax_error(const ReadError& error);

}  // namespace common::json
