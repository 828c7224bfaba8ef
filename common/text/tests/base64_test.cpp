/*
 * Pins down the base64 encoder and three decoders that differ in what they forgive. Tables of
 * named inputs go through one shared runner, where an absent result means the decoder refused the
 * input. A separate round trip feeds encoder output of many lengths back through the decoders.
 * Several inputs appear in more than one table with different outcomes, so a change to one decoder
 * should not be copied to the others unthinkingly.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/text/base64.hpp"

namespace {

using namespace common::text;
using Bytes = std::vector<std::uint8_t>;

// An empty byte vector and nullopt are different outcomes here: the empty input decodes to no
// bytes, and that is a success.
struct Case {
    std::string name;
    std::string input;
    std::optional<Bytes> expected;  // nullopt: refused
};

// Takes any callable whose result converts to std::optional<Bytes>, so plain functions and the
// adapting lambda below share it. The trace adds the row's name and input to a failure.
void run(const std::vector<Case>& cases, auto decode) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " [" + c.input + "]");
        const std::optional<Bytes> got = decode(c.input);
        EXPECT_EQ(got, c.expected);
    }
}

TEST(Base64, EncodesWithAndWithoutPadding) {
    EXPECT_EQ(base64_encode(std::string_view("")), "");
    EXPECT_EQ(base64_encode(std::string_view("f")), "Zg==");
    EXPECT_EQ(base64_encode(std::string_view("fo")), "Zm8=");
    EXPECT_EQ(base64_encode(std::string_view("foobar")), "Zm9vYmFy");
    EXPECT_EQ(base64_encode(std::string_view("fo"), Base64Alphabet::Standard, false), "Zm8");
    // These 24 bits split into the symbol values 62, 63, 62, 63, the only two on which the
    // alphabets differ.
    const Bytes b = {0xfb, 0xff, 0xbf};
    EXPECT_EQ(base64_encode(b), "+/+/");
    EXPECT_EQ(base64_encode(b, Base64Alphabet::UrlSafe), "-_-_");
    EXPECT_EQ(base64_encode(std::string_view("6f1c2e5a-0000-4000-8000-000000000001:")),
              "NmYxYzJlNWEtMDAwMC00MDAwLTgwMDAtMDAwMDAwMDAwMDAxOg==");
}

// Every encoder output reads back through every decoder that accepts its alphabet.
TEST(Base64, EncodedBytesDecodeBackOnEveryVariant) {
    // Lengths 0 to 40 pass many times through the three remainders modulo 3, and so through zero,
    // one and two padding characters.
    for (std::size_t len = 0; len <= 40; ++len) {
        Bytes data(len);
        // The factor 37 is odd, so no byte value repeats within one buffer, and a swapped or lost
        // byte shows up.
        for (std::size_t i = 0; i < len; ++i) data[i] = static_cast<std::uint8_t>(i * 37 + len * 11 + 0xF0);
        SCOPED_TRACE(len);
        for (const bool pad : {true, false}) {
            const std::string standard = base64_encode(data, Base64Alphabet::Standard, pad);
            const std::string url = base64_encode(data, Base64Alphabet::UrlSafe, pad);
            // Without padding the size is a multiple of four only if the data fills whole groups:
            // 4 bytes give 8 symbols padded but 6 unpadded.
            EXPECT_EQ(standard.size() % 4 == 0, pad || len % 3 == 0);
            EXPECT_EQ(base64_decode_strict(standard), data);
            EXPECT_EQ(base64_decode_lenient(standard), data);
            EXPECT_EQ(base64_decode_lenient(url), data);
            auto setting = base64_decode_setting(url);
            // Must be an ASSERT, because the next line dereferences the result.
            ASSERT_TRUE(setting);
            EXPECT_EQ(*setting, data);
        }
    }
}

// Padding may be left out, but if present it must complete the group exactly. Leftover bits must
// be zero: in AQJ= the J is 9, binary 001001, and its last two bits belong to no byte, so the text
// is refused.
TEST(Base64, StrictDecoder) {
    run({
            {"full group", "AQID", Bytes{1, 2, 3}},
            {"unpadded tail", "AQI", Bytes{1, 2}},
            {"padded tail", "AQI=", Bytes{1, 2}},
            {"two padding", "AQ==", Bytes{1}},
            {"empty", "", Bytes{}},
            {"non-zero unused bits", "AQJ=", std::nullopt},
            {"non-zero unused bits two symbols", "AR==", std::nullopt},
            {"url-safe symbols", "AQ-_", std::nullopt},
            {"one symbol group", "AQIDB", std::nullopt},
            {"partial padding", "AQ=", std::nullopt},
            {"too much padding", "AQI==", std::nullopt},
            {"padding after full group", "AQID=", std::nullopt},
            {"data after padding", "AQ==AQID", std::nullopt},
            {"line feed", "AQ\nID", std::nullopt},
            {"space", "AQ ID", std::nullopt},
        },
        base64_decode_strict);
}

// Takes both alphabets, skips CR and LF but not space or tab, and drops leftover bits. The first =
// ends the data; after it further = and line breaks pass, while another symbol is refused.
TEST(Base64, LenientDecoder) {
    run({
            {"both alphabets give the same bytes", "AQ-_", Bytes{1, 15, 191}},
            {"standard", "AQ+/", Bytes{1, 15, 191}},
            {"line breaks anywhere", "A\r\nQ\nI\nD\r", Bytes{1, 2, 3}},
            {"unused bits ignored", "AQJ", Bytes{1, 2}},
            {"first = ends data", "AQ=====\n", Bytes{1}},
            {"empty", "", Bytes{}},
            {"only padding", "==", Bytes{}},
            {"data after padding", "AQ=I", std::nullopt},
            {"one symbol group", "AQIDB", std::nullopt},
            {"space", "AQ ID", std::nullopt},
            {"tab", "AQ\tID", std::nullopt},
        },
        base64_decode_lenient);
}

TEST(Base64, SettingDecoder) {
    // Turns the Result into the optional that run() compares, and on the way checks that each
    // refusal carries the same message.
    auto decode = [](std::string_view s) -> std::optional<Bytes> {
        auto r = base64_decode_setting(s);
        if (!r) {
            EXPECT_EQ(r.error().message(), "Unable to parse Base64 value");
            return std::nullopt;
        }
        return *r;
    };
    // Skips space, tab, CR, LF and form feed, even between padding characters, but not vertical
    // tab. Padding is either absent or exact: aA and aA== would both be one byte, while aA= and
    // aA=== are refused.
    run({
            {"plain", "aGVsbG8=", Bytes{'h', 'e', 'l', 'l', 'o'}},
            {"padding optional", "aGVsbG8", Bytes{'h', 'e', 'l', 'l', 'o'}},
            {"split over lines", "aGVs\nbG8=\r\n", Bytes{'h', 'e', 'l', 'l', 'o'}},
            {"whitespace between padding", "aGk= \t", Bytes{'h', 'i'}},
            {"spaced padding", "aA= =", Bytes{'h'}},
            {"form feed skipped", "aA\f==", Bytes{'h'}},
            {"mixed alphabets", "+_-/", Bytes{0xfb, 0xff, 0xbf}},
            {"empty", "", Bytes{}},
            {"one = after two symbols", "aA=", std::nullopt},
            {"three =", "aA===", std::nullopt},
            {"= after full group", "aGVs=", std::nullopt},
            {"lone =", "=", std::nullopt},
            {"one symbol left over", "aGVsb", std::nullopt},
            {"one symbol left over padded", "aGVsb===", std::nullopt},
            {"data after padding", "aA==aA==", std::nullopt},
            {"vertical tab", "aGk\v=", std::nullopt},
            {"other byte", "aG*k", std::nullopt},
        },
        decode);
}

}  // namespace
