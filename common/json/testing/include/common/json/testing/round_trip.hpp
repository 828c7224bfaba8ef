#pragma once
// Table checks for record types in tests: a text is read on the plain route,
// what was read is written back, must parse as JSON elsewhere and must read
// again to an equal value.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/json/json.hpp"

namespace common::json::testing {

struct RoundTripCase {
    std::string input;
    // The text written back after reading; "!" and the refusal's text for a
    // refusal; "!" alone when only the refusal counts.
    std::string expected;
};

// What a refusal is shown as: its whole text (position included) or its
// message alone.
enum class Refusal { text, message };

// The text written back, or "!" and the refusal.
template <class T, Refusal shown = Refusal::text>
std::string round_trip(const std::string& text) {
    auto r = read_plain<T>(text);
    if (!r) return "!" + (shown == Refusal::text ? r.error().text() : r.error().message);
    const std::string out = to_json(*r);
    EXPECT_TRUE(nlohmann::json::accept(out)) << out;
    auto again = read_plain<T>(out);
    EXPECT_TRUE(again) << out << ": " << (again ? "" : again.error().text());
    if (again) {
        EXPECT_TRUE(*again == *r) << out;
    }
    return out;
}

template <class T, Refusal shown = Refusal::text>
void check_round_trips(const std::vector<RoundTripCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const std::string got = round_trip<T, shown>(c.input);
        if (c.expected == "!") {
            EXPECT_EQ(got.substr(0, 1), "!") << got;
        } else {
            EXPECT_EQ(got, c.expected);
        }
    }
}

}  // namespace common::json::testing
