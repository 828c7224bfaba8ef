#pragma once
// Reading helpers of the API-model tests: the text route against the
// buffered route (a parsed value), which must agree.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/json/json.hpp"

namespace model_reading {

namespace json = common::json;

// "ok" or the text route's error, position included.
template <class T>
std::string text_route(const std::string& in) {
    auto r = json::read_plain<T>(in);
    return r ? std::string("ok") : r.error().text();
}

// "ok" or the buffered route's error.
template <class T>
std::string buffered_route(const std::string& in) {
    auto v = json::parse_value(in);
    if (!v) return "parse: " + v.error().text();
    auto r = json::read_buffered<T>(*v);
    return r ? std::string("ok") : r.error().text();
}

inline std::string without_position(const std::string& text) {
    const auto at = text.rfind(" at line ");
    return at == std::string::npos ? text : text.substr(0, at);
}

// The text route's outcome, after checking that the buffered route reads
// an equal record or fails with the same message.
template <class T>
std::string both_routes(const std::string& in) {
    auto r = json::read_plain<T>(in);
    auto v = json::parse_value(in);
    EXPECT_TRUE(v) << in;
    if (!v) return "parse failed";
    auto b = json::read_buffered<T>(*v);
    EXPECT_EQ(r.has_value(), b.has_value()) << in << "\ntext: " << (r ? "ok" : r.error().text())
                                            << "\nbuffered: " << (b ? "ok" : b.error().text());
    if (r && b) {
        EXPECT_TRUE(*r == *b) << in;
        return "ok";
    }
    if (!r && !b) {
        EXPECT_EQ(b.error().text(), without_position(r.error().text())) << in;
    }
    return r ? std::string("ok") : r.error().text();
}

// Reads or fails; the test fails with the reason otherwise.
template <class T>
T read_ok(const std::string& in) {
    auto r = json::read_plain<T>(in);
    EXPECT_TRUE(r) << in << "\n" << (r ? "" : r.error().text());
    return r ? std::move(*r) : T{};
}

struct Case {
    const char* name;
    std::string input;
    std::string expected;  // "ok", the error text, or "!" for any refusal
};

inline void expect_outcome(const std::string& got, const Case& c) {
    if (c.expected == "!") {
        EXPECT_NE(got, "ok") << c.input;
    } else {
        EXPECT_EQ(got, c.expected) << c.input;
    }
}

template <class T>
void check_both(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_outcome(both_routes<T>(c.input), c);
    }
}

template <class T>
void check_text(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_outcome(text_route<T>(c.input), c);
    }
}

}  // namespace model_reading
