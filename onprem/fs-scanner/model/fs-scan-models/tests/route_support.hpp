#pragma once
// Reads a value on each of the three reading routes.

#include <string>
#include <string_view>

#include "common/json/json.hpp"

namespace vocabulary_test {

enum class Route { Plain, Tracked, Buffered };

inline const char* route_name(Route r) {
    switch (r) {
        case Route::Plain: return "plain";
        case Route::Tracked: return "tracked";
        case Route::Buffered: return "buffered";
    }
    return "";
}

// The value read, or the route's error text in `error`.
template <class T>
common::json::ReadResult<T> read_on(Route route, std::string_view text) {
    using namespace common::json;
    switch (route) {
        case Route::Plain: return read_plain<T>(text);
        case Route::Tracked: return read_tracked<T>(text);
        case Route::Buffered: break;
    }
    auto v = parse_value(text);
    if (!v) return common::make_unexpected(std::move(v).error());
    return read_buffered<T>(*v);
}

}  // namespace vocabulary_test
