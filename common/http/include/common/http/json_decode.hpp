#pragma once
// The one reader of JSON reply bodies, shared by every client.

#include <string_view>

#include "common/json/json.hpp"

namespace common::http {

// Reads exactly one JSON value of type T; only white space may follow it. An
// entirely empty body reads as null (so its error, if any, has no position);
// a body of blanks alone is not empty.
template <class T>
common::json::ReadResult<T> json_decode_reader(std::string_view body) {
    if (body.empty()) return common::json::read_buffered<T>(common::json::Value());
    return common::json::read_plain<T>(body);
}

}  // namespace common::http
