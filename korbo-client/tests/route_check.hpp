#pragma once
// Tables of inputs read as one type on the plain text route and on the
// buffered route (the text parsed whole first), with the expected outcomes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/json/json.hpp"

namespace route_check {

template <class T>
std::string outcome(const common::json::ReadResult<T>& r) {
    if (r) return "ok " + common::json::to_json(*r);
    return r.error().text();
}

struct Case {
    std::string input;
    std::string plain;     // "ok <written back>", the error text with its position, or "!" and a part of it
    std::string buffered;  // "=": as plain; the buffered route has no positions
};

inline void expect_outcome(const std::string& got, const std::string& expected) {
    if (!expected.empty() && expected[0] == '!') {
        EXPECT_NE(got.find(expected.substr(1)), std::string::npos) << got;
        EXPECT_NE(got.substr(0, 3), "ok ") << got;
    } else {
        EXPECT_EQ(got, expected);
    }
}

template <class T>
void check(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        expect_outcome(outcome(common::json::read_plain<T>(c.input)), c.plain);
        auto v = common::json::parse_value(c.input);
        ASSERT_TRUE(v) << v.error().text();
        expect_outcome(outcome(common::json::read_buffered<T>(*v)), c.buffered == "=" ? c.plain : c.buffered);
    }
}

}  // namespace route_check
