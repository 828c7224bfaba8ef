/*
 * Feeds hand-built byte streams to the token decoder and the text converters, with no server or
 * socket involved. Streams are put together from shared pieces: column metadata for an integer or
 * a long text column, then rows, then a closing DONE token. Malformed streams must give an exact
 * error text, and good ones are read back through the same Row getters that callers use.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/tds/decoder.hpp"

namespace {

using namespace common::tds;

// Takes ints so that values above 0x7F can be listed without a narrowing error, and keeps zero
// bytes, which a plain string literal would end at.
std::string bytes(std::initializer_list<int> b) {
    std::string s;
    for (int c : b) s.push_back(static_cast<char>(c));
    return s;
}

// COLMETADATA with one INTN(4) column "i".
const std::string intn_meta = bytes({0x81, 0x01, 0x00, 0, 0, 0, 0, 0x09, 0x00, 0x26, 0x04, 0x01, 'i', 0x00});
// COLMETADATA with one NVARCHAR(max) column "t".
const std::string plp_meta =
    bytes({0x81, 0x01, 0x00, 0, 0, 0, 0, 0x09, 0x00, 0xE7, 0xFF, 0xFF, 0x09, 0x04, 0xD0, 0x00, 0x34, 0x01, 't', 0x00});
// Status 0x0010 lacks the lowest bit, which would announce more results, so this token ends the
// stream.
const std::string done_final = bytes({0xFD, 0x10, 0x00, 0xC1, 0x00, 1, 0, 0, 0, 0, 0, 0, 0});

TEST(DecodeTokens, BadStreamsAreProtocolErrorsNeverCrashes) {
    struct Case {
        const char* name;
        std::string stream;
        std::string text;
    };
    // Most cases break one length or type byte. The huge column count claims 65534 columns with
    // two bytes behind it, the odd name is a lone high surrogate, and the short PLP value
    // announces 4 bytes but ends after one chunk of 2.
    const std::vector<Case> cases = {
        {"empty", "", "Protocol error: token stream ended without a final DONE"},
        {"unknown token", bytes({0x42}), "Protocol error: invalid token type 0x42"},
        {"row before metadata", bytes({0xD1, 0x04, 1, 0, 0, 0}), "Protocol error: row before column metadata"},
        {"truncated DONE", bytes({0xFD, 0x00}), "Protocol error: DONE status past the end of the data"},
        {"INTN of length 3", intn_meta + bytes({0xD1, 0x03, 1, 2, 3}) + done_final,
         "Protocol error: invalid data length 3 for INTN"},
        {"value past the data", intn_meta + bytes({0xD1, 0x04, 1}), "Protocol error: value past the end of the data"},
        {"unknown column type",
         bytes({0x81, 0x01, 0x00, 0, 0, 0, 0, 0x09, 0x00, 0x99, 0x01, 'x'}) + done_final,
         "Protocol error: invalid column type 0x99"},
        {"huge column count", bytes({0x81, 0xFE, 0xFF, 0, 0}), "Protocol error: column metadata past the end of the data"},
        {"odd UTF-16 name", bytes({0x81, 0x01, 0x00, 0, 0, 0, 0, 0x09, 0x00, 0x38, 0x01, 0x00, 0xD8}) + done_final,
         "Protocol error: invalid UTF-16 in column name"},
        {"PLP shorter than announced",
         plp_meta + bytes({0xD1, 4, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 'a', 0, 0, 0, 0, 0}) + done_final,
         "Protocol error: PLP value of 2 bytes announced as 4"},
        {"PLP chunk past the data", plp_meta + bytes({0xD1, 4, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F, 'a'}),
         "Protocol error: PLP chunk past the end of the data"},
        {"routing not over TCP", bytes({0xE3, 0x0A, 0x00, 20, 0x05, 0x00, 0x01, 0x99, 0x05, 0x00, 0x00, 0, 0}),
         "Protocol error: routing over protocol 1 instead of TCP"},
        {"ENVCHANGE longer than the data", bytes({0xE3, 0xFF, 0x00, 0x04}), "Protocol error: ENVCHANGE past the end of the data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto d = decode_tokens(c.stream);
        // Must stop the test on failure, as the lines below dereference the error.
        ASSERT_TRUE(d.error);
        EXPECT_EQ(d.error->text(), c.text);
        EXPECT_EQ(d.error->kind(), ErrorKind::protocol);
    }
}

TEST(DecodeTokens, RowsOfTheFirstSetOnlyAndPlpJoined) {
    // Same as done_final but with the lowest status bit set, so a further result set follows.
    const std::string done_more = bytes({0xFD, 0x11, 0x00, 0xC1, 0x00, 1, 0, 0, 0, 0, 0, 0, 0});
    // The first row's value is announced as 4 bytes and comes in two chunks of 2, ended by a chunk
    // of length zero, which join to "ab". The second row starts with 0xD2 and a bitmap whose bit 0
    // marks the only column as NULL, so no value bytes follow. The integer set after it must be
    // decoded but not kept.
    const auto d = decode_tokens(plp_meta + bytes({0xD1, 4, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 'a', 0, 2, 0, 0, 0, 'b', 0, 0, 0, 0, 0}) +
                                 bytes({0xD2, 0x01}) + done_more + intn_meta + bytes({0xD1, 0x04, 9, 0, 0, 0}) + done_final);
    ASSERT_FALSE(d.error) << d.error->text();
    ASSERT_EQ(d.first.size(), 2u);
    EXPECT_EQ(*d.first.row(0).text("t"), std::optional<std::string>("ab"));
    EXPECT_EQ(*d.first.row(1).text("t"), std::nullopt);
    EXPECT_TRUE(d.complete);
}

// Covers both converters that Row::text relies on. Byte 0x80 tells code page 1252 from Latin-1, as
// it is the euro sign only in the former.
TEST(TextDecoding, Utf16AndCodePage1252) {
    std::string out;
    // One byte is half a UTF-16 unit, so an odd length is refused.
    EXPECT_FALSE(utf16le_to_utf8(bytes({0x41}), out));
    EXPECT_FALSE(utf16le_to_utf8(bytes({0x00, 0xDC}), out));        // lone low surrogate
    EXPECT_FALSE(utf16le_to_utf8(bytes({0x00, 0xD8, 0x41, 0x00}), out));  // high without low
    // Drops whatever the failed calls left behind, so that the comparison sees this conversion
    // alone.
    out.clear();
    // The pair D83D DD11 combines to 0x10000 + (0x3D << 10) + 0x111 = 0x1F511, which takes four
    // bytes in UTF-8.
    ASSERT_TRUE(utf16le_to_utf8(bytes({0x3D, 0xD8, 0x11, 0xDD, 0xAC, 0x20}), out));
    EXPECT_EQ(out, "\xF0\x9F\x94\x91\xE2\x82\xAC");
    // SQL_Latin1_General_CP1_CI_AS (sort id 52), a Windows Latin-1 collation, UTF-8, and Japanese.
    EXPECT_EQ(*collation_text(bytes({0x80, 0xE9, 0x41}), 0x00D00409, 52), "\xE2\x82\xAC\xC3\xA9" "A");
    EXPECT_EQ(*collation_text(bytes({0xE9}), 0x00D00407, 0), "\xC3\xA9");
    // The bit 0x04000000 marks the collation as UTF-8, so the two bytes come back as they are
    // instead of turning into two characters.
    EXPECT_EQ(*collation_text("\xC3\xA9", 0x04000409, 0), "\xC3\xA9");
    // 0xC3 opens a two-byte sequence whose second byte is absent.
    EXPECT_EQ(collation_text(bytes({0xC3}), 0x04000409, 0).error().text(), "UTF-8 error");
    // The collation is refused even though the text is plain ASCII, so the outcome does not depend
    // on the data.
    EXPECT_EQ(collation_text("x", 0x00D00411, 0).error().kind(), ErrorKind::encoding);
}

}  // namespace
