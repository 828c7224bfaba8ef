/*
 * Fixes the exact text of debug output: quoted strings, wrapped values, I/O and JSON errors, and
 * durations. The comparisons are on whole strings, so a changed space or letter case in a form
 * fails here. Quoting matters beyond its own test, because the directory entry and error forms
 * embed quoted text and are checked with quotes inside it.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "common/text/debug.hpp"

namespace {

using namespace common::text;

struct Case {
    std::string name;
    std::string input;
    std::string expected;
};

// Code points are escaped as lower-case hex in braces, while bytes that are not UTF-8 appear as \x
// with two upper-case digits. Printable non-ASCII text stays as it is.
TEST(DebugQuote, EscapesQuotesControlsAndInvisibleCharacters) {
    // The row with a NUL passes its length of 5, since a string built from the bare literal would
    // stop at the NUL. Some literals are split in two because a \x escape swallows all hex digits
    // that follow: \x8B and then b would otherwise be read as one number.
    const std::vector<Case> cases = {
        {"plain", "abc", "\"abc\""},
        {"empty", "", "\"\""},
        {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
        {"single quote kept", "it's", "\"it's\""},
        {"named controls", std::string("\t\r\n\0x", 5), "\"\\t\\r\\n\\0x\""},
        {"other C0 and DEL", "\x01\x1f\x7f", "\"\\u{1}\\u{1f}\\u{7f}\""},
        {"C1 control", "\xC2\x85", "\"\\u{85}\""},
        {"line and paragraph separators", "\xE2\x80\xA8\xE2\x80\xA9", "\"\\u{2028}\\u{2029}\""},
        {"byte order mark", "\xEF\xBB\xBF" "x", "\"\\u{feff}x\""},
        {"bidi controls", "\xE2\x80\xAE\xE2\x81\xA6", "\"\\u{202e}\\u{2066}\""},
        {"zero width space", "a\xE2\x80\x8B" "b", "\"a\\u{200b}b\""},
        {"tag character", "\xF3\xA0\x80\x81", "\"\\u{e0001}\""},
        {"printable non-ASCII kept", "gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x94\x91", "\"gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x94\x91\""},
        {"spaces other than the ASCII one", "a b\xC2\xA0\xE3\x80\x80", "\"a b\\u{a0}\\u{3000}\""},
        {"private use", "\xEE\x80\x80\xF3\xB0\x80\x80", "\"\\u{e000}\\u{f0000}\""},
        {"unassigned and noncharacters", "\xCD\xB8\xEF\xBF\xBF\xF4\x8F\xBF\xBF", "\"\\u{378}\\u{ffff}\\u{10ffff}\""},
        {"marks that extend a grapheme", "e\xCC\x81\xE2\x83\x9D", "\"e\\u{301}\\u{20dd}\""},
        {"spacing marks and letters kept", "\xE0\xA4\x95\xE0\xA4\xBE", "\"\xE0\xA4\x95\xE0\xA4\xBE\""},
        {"invalid bytes", "a\xFF\xC3", "\"a\\xFF\\xC3\""},
        {"maximal subpart bytes", "\xE2\x82x", "\"\\xE2\\x82x\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(debug_quote(c.input), c.expected);
    }
}

// debug_some inserts its argument unquoted, so a caller must pass text that is already in debug
// form. The other forms quote and escape their message or path themselves. EIO shows the kind
// reported for a code without a more specific name.
TEST(DebugForms, OptionalDirEntryAndIoErrors) {
    EXPECT_EQ(debug_some("3"), "Some(3)");
    EXPECT_EQ(debug_dir_entry("/data/a\"b"), "DirEntry(\"/data/a\\\"b\")");
    EXPECT_EQ(debug_os_error(ENOENT), "Os { code: 2, kind: NotFound, message: \"No such file or directory\" }");
    EXPECT_EQ(debug_os_error(EACCES), "Os { code: 13, kind: PermissionDenied, message: \"Permission denied\" }");
    EXPECT_EQ(debug_os_error(EIO), "Os { code: 5, kind: Uncategorized, message: \"Input/output error\" }");
    EXPECT_EQ(debug_io_error("InvalidData", "stream did not contain valid UTF-8"),
              "Error { kind: InvalidData, message: \"stream did not contain valid UTF-8\" }");
    EXPECT_EQ(debug_custom_io_error("AlreadyExists", "/srv/a\"b"), "Custom { kind: AlreadyExists, error: \"/srv/a\\\"b\" }");
    EXPECT_EQ(debug_json_error("missing field `id`", 1, 2), "Error(\"missing field `id`\", line: 1, column: 2)");
    EXPECT_EQ(debug_json_error("a \"q\"", 0, 0), "Error(\"a \\\"q\\\"\", line: 0, column: 0)");
}

// The unit is the largest one with a non-zero whole part, and the rest follows as a fraction
// without trailing zeros: 1'500'000 ns gives 1.5ms, and 90 s with 500'000'000 ns gives 90.5s. Zero
// is written in ns.
TEST(DebugForms, Durations) {
    struct D {
        std::uint64_t s;
        std::uint32_t ns;
        std::string expected;
    };
    // The last row hands over a full second in the nanosecond part, which must carry into the
    // seconds. The bytes C2 B5 are the micro sign.
    const std::vector<D> cases = {
        {3600, 0, "3600s"},
        {90, 500'000'000, "90.5s"},
        {1, 1, "1.000000001s"},
        {0, 1'500'000, "1.5ms"},
        {0, 250'000, "250\xC2\xB5s"},
        {0, 1'001, "1.001\xC2\xB5s"},
        {0, 7, "7ns"},
        {0, 0, "0ns"},
        {0, 1'000'000'000, "1s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(debug_duration(c.s, c.ns), c.expected);
    }
}

}  // namespace
