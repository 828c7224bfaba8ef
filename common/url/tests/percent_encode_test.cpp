#include <gtest/gtest.h>

#include "common/url/percent_encode.hpp"

TEST(PercentEncodeComponent, OnlyUnreservedBytesPassUnchanged) {
    EXPECT_EQ(common::url::percent_encode_component("AZaz09-._~"), "AZaz09-._~");
    EXPECT_EQ(common::url::percent_encode_component("a b&c=d+e/f?g#h%"), "a%20b%26c%3Dd%2Be%2Ff%3Fg%23h%25");
    EXPECT_EQ(common::url::percent_encode_component("\xC3\xA9\x01"), "%C3%A9%01");
    EXPECT_EQ(common::url::percent_encode_component(""), "");
}

TEST(PercentEncodePathSegment, DotSegmentsCannotNameAnotherPath) {
    struct Case {
        const char* name;
        std::string value, expected;
    };
    const Case cases[] = {
        {"one dot", ".", "%2E"},
        {"two dots", "..", "%2E%2E"},
        {"three dots are a name", "...", "..."},
        {"dots within a name", "a.b..", "a.b.."},
        {"escaped dots stay escaped", "%2e", "%252e"},
        {"slash", "../x", "..%2Fx"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(common::url::percent_encode_path_segment(c.value), c.expected);
    }
}
