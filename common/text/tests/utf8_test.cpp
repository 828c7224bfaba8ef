/*
 * Runs each input through validation and lossy decoding side by side, so the reported fault and
 * the replacement characters can be compared in one row. Inputs range from well-formed text over
 * the kinds of malformed sequence to faults placed around the 16-byte blocks that validation
 * skips. Encoding is tested apart, with one string built from several code points.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/text/utf8.hpp"

namespace {

using namespace common::text;

struct Case {
    std::string name;
    std::string input;
    std::optional<std::string> error;  // nullopt: valid
    std::string lossy;
};

// The UTF-8 bytes of U+FFFD, expected once for each failed decoding step.
const std::string R = "\xEF\xBF\xBD";

TEST(Utf8, ValidationAndLossyDecoding) {
    // The error gives only the first fault, while the lossy text shows them all. For E0 80 AF the
    // second byte is out of range for E0, so E0 fails alone with length 1, and 80 and AF then fail
    // as stray continuations: three replacements. In the block rows, 37 letters are passed as two
    // blocks up to 32, and the third block is left at its high bit and walked singly to index 37.
    const std::vector<Case> cases = {
        {"ascii", "abc", std::nullopt, "abc"},
        {"empty", "", std::nullopt, ""},
        {"two three four byte", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x94\x91", std::nullopt,
         "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x94\x91"},
        {"max code point", "\xF4\x8F\xBF\xBF", std::nullopt, "\xF4\x8F\xBF\xBF"},
        {"lone continuation", "a\x80" "b", "invalid utf-8 sequence of 1 bytes from index 1", "a" + R + "b"},
        {"invalid lead", "\xFF", "invalid utf-8 sequence of 1 bytes from index 0", R},
        {"overlong two byte", "\xC0\xAF", "invalid utf-8 sequence of 1 bytes from index 0", R + R},
        {"overlong three byte", "\xE0\x80\xAF", "invalid utf-8 sequence of 1 bytes from index 0", R + R + R},
        {"surrogate", "\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0", R + R + R},
        {"beyond 10FFFF", "\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0", R + R + R + R},
        {"broken after two", "x\xE2\x82y", "invalid utf-8 sequence of 2 bytes from index 1", "x" + R + "y"},
        {"broken after three", "\xF0\x9F\x94y", "invalid utf-8 sequence of 3 bytes from index 0", R + "y"},
        {"truncated at end", "ab\xE2\x82", "incomplete utf-8 byte sequence from index 2", "ab" + R},
        {"truncated lead at end", "\xF0", "incomplete utf-8 byte sequence from index 0", R},
        // Long ASCII runs are skipped in blocks: a fault is still found at its own byte.
        {"fault at a block's end", std::string(15, 'a') + "\x80", "invalid utf-8 sequence of 1 bytes from index 15",
         std::string(15, 'a') + R},
        {"fault after whole blocks", std::string(37, 'a') + "\xFF" + std::string(20, 'b'),
         "invalid utf-8 sequence of 1 bytes from index 37", std::string(37, 'a') + R + std::string(20, 'b')},
        {"sequences between runs", std::string(20, 'a') + "\xC3\xA9" + std::string(30, 'b') + "\xE2\x82\xAC", std::nullopt,
         std::string(20, 'a') + "\xC3\xA9" + std::string(30, 'b') + "\xE2\x82\xAC"},
        {"truncated after a run", std::string(32, 'a') + "\xE2\x82", "incomplete utf-8 byte sequence from index 32",
         std::string(32, 'a') + R},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto err = validate_utf8(c.input);
        if (c.error) {
            // Stops the test here, because the next line dereferences err.
            ASSERT_TRUE(err);
            EXPECT_EQ(err->message(), *c.error);
        } else {
            // The streamed message is evaluated only on failure, when err does hold a value.
            EXPECT_FALSE(err) << err->message();
        }
        EXPECT_EQ(decode_utf8_lossy(c.input), c.lossy);
        // Lossy output must itself be valid, whatever the input was.
        EXPECT_TRUE(is_valid_utf8(decode_utf8_lossy(c.input)));
    }
}

TEST(Utf8, EncodesScalarValues) {
    std::string out;
    // Covers the encoded lengths 1, 2, 3 and 4, and then the highest code point.
    for (char32_t c : {U'a', U'\u00e9', U'\u20ac', U'\U0001f511', U'\U0010ffff'}) append_utf8(out, c);
    EXPECT_EQ(out, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x94\x91\xF4\x8F\xBF\xBF");
}

}  // namespace
