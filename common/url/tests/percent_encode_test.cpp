#include <gtest/gtest.h>

#include <string>
#include <vector>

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

TEST(PercentEncodedForms, EveryWayAValueMayAppearInAUrl) {
    struct Case {
        const char* value;
        std::vector<std::string> forms;
    };
    const std::vector<Case> cases = {
        {"plain", {"plain"}},
        {"pa|ss word", {"pa%7Css%20word", "pa%7css%20word", "pa|ss word"}},
        {"a:b/c", {"a%3Ab%2Fc", "a%3ab%2fc", "a:b/c"}},
        {"p\xC3\xA4!", {"p%C3%A4!", "p%C3%A4%21", "p%c3%a4!", "p%c3%a4%21", "p\xC3\xA4!"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(common::url::url_encoded_forms(c.value), c.forms);
    }
}

TEST(PercentDecode, DecodesEitherCaseAndKeepsWhatIsNoEscape) {
    EXPECT_EQ(common::url::percent_decode("pa%7Css%7c%20x"), "pa|ss| x");
    EXPECT_EQ(common::url::percent_decode("100%"), "100%");
    EXPECT_EQ(common::url::percent_decode("%4g%41"), "%4gA");
    EXPECT_EQ(common::url::percent_decode("%C3%A4"), "\xC3\xA4");
}
