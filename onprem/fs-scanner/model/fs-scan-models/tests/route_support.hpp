#pragma once
// Reads a value on each of the three reading routes.

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "common/json/json.hpp"

#if __has_include(<nlohmann/json.hpp>)
#include <nlohmann/json.hpp>
#define FS_SCAN_MODELS_TEST_NLOHMANN 1
#endif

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

namespace vocabulary_test {

// What a route makes of a text: the value written back, or the error text
// prefixed "error: ".
template <class T>
std::string outcome(Route route, std::string_view text) {
    auto r = read_on<T>(route, text);
    if (!r) return "error: " + r.error().text();
    return common::json::to_json(*r);
}

// One row of a table: input, the routes it is read on, and what each gives
// (the plain text's expectation stands for the tracked route unless that
// route has its own, which then carries the path).
struct Row {
    std::string name;
    std::string input;
    std::string plain;        // written form, or "error: ..."
    std::string tracked = "=";  // "=": same as plain
};

// A written form is one JSON value that an independent reader takes in and
// writes back the same (members in the order written), and that reads back
// on both routes to itself.
template <class T>
void check_written(const std::string& written) {
#ifdef FS_SCAN_MODELS_TEST_NLOHMANN
    const auto parsed = nlohmann::ordered_json::parse(written, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << written;
    EXPECT_EQ(parsed.dump(), written);
#endif
    EXPECT_EQ(outcome<T>(Route::Plain, written), written);
    EXPECT_EQ(outcome<T>(Route::Tracked, written), written);
}

template <class T>
void check_rows(const std::vector<Row>& rows) {
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name + ": " + row.input);
        EXPECT_EQ(outcome<T>(Route::Plain, row.input), row.plain);
        EXPECT_EQ(outcome<T>(Route::Tracked, row.input), row.tracked == "=" ? row.plain : row.tracked);
        if (row.plain.rfind("error: ", 0) != 0) check_written<T>(row.plain);
    }
}

}  // namespace vocabulary_test
