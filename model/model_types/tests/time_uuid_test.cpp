/*
 * Checks the conversion between a Uuid and a TimeUuid: which UUIDs are taken, how the value is
 * packed into two 64-bit halves, and how two values compare. Test data is written as UUID text,
 * which bytes_of turns into bytes and make into a TimeUuid; the refusal test calls try_from itself
 * because it needs the error. Node bytes are chosen to tell signed from unsigned comparison.
 */
#include "model_types/time_uuid.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using time_uuid::Error;
using time_uuid::TimeUuid;
using time_uuid::Uuid;

// Takes the text by value because the hyphens are erased from it. After that byte i is the digit
// pair at 2*i: in "c232ab00-9414-11ec-..." byte 6 is "11", whose high digit is the version. Text
// with too few digits throws from substr or stoul.
Uuid bytes_of(std::string hex) {
    std::erase(hex, '-');
    std::array<std::uint8_t, 16> b{};
    for (std::size_t i = 0; i < 16; ++i) b[i] = static_cast<std::uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
    return Uuid(b);
}

// EXPECT_TRUE rather than ASSERT_TRUE, since an ASSERT needs a function returning void. On a
// refused UUID the failure is recorded with its text and a default TimeUuid lets the test go on.
TimeUuid make(const std::string& text) {
    auto t = TimeUuid::try_from(bytes_of(text));
    EXPECT_TRUE(t) << text;
    return t ? *t : TimeUuid{};
}

TEST(TimeUuid, RoundTripsAndWritesLowerCaseHyphenated) {
    // The second and third texts have all free bits clear and all set, with only version 1 and the
    // variant bits fixed.
    for (const std::string text : {"c232ab00-9414-11ec-b3c8-9f6bdeced846", "00000000-0000-1000-8000-000000000000",
                                   "ffffffff-ffff-1fff-bfff-ffffffffffff", "6ba7b810-9dad-11d1-80b4-00c04fd430c8"}) {
        SCOPED_TRACE(text);
        const TimeUuid t = make(text);
        EXPECT_EQ(t.into_uuid(), bytes_of(text));
        EXPECT_EQ(t.to_string(), text);
    }
    EXPECT_EQ(make("C232AB00-9414-11EC-B3C8-9F6BDECED846").to_string(), "c232ab00-9414-11ec-b3c8-9f6bdeced846");
}

TEST(TimeUuid, ValueLayout) {
    // time_low 0x01234567, time_mid 0x89ab, time_hi 0x0cde; clock seq byte 8 = 0x80|0x3f.
    const TimeUuid t = make("01234567-89ab-1cde-bf00-000000000000");
    // The version digit 1 is masked off, so 0x1cde becomes 0x0cde and the most significant time
    // field leads.
    EXPECT_EQ(t.high(), 0x0cde'89ab'0123'4567ULL);
    // Byte 8 low six bits 0x3f at the top, node bytes 0x00 inverted to 0x80, two zero bits at the end.
    EXPECT_EQ(t.low(), ((0xbfULL << 56 | 0x0080808080808080ULL) << 2));
}

TEST(TimeUuid, OrdersByTimestampThenClockSequenceThenSignedNodeBytes) {
    struct Case {
        const char* name;
        const char* smaller;
        const char* larger;
    };
    const std::vector<Case> cases = {
        // The earlier timestamp is smaller even with a larger clock sequence and node.
        {"time_low", "00000001-0000-1000-bfff-ffffffffffff", "00000002-0000-1000-8000-000000000000"},
        {"time_mid beats time_low", "ffffffff-0001-1000-8000-000000000000", "00000000-0002-1000-8000-000000000000"},
        {"time_hi beats time_mid", "00000000-ffff-1001-8000-000000000000", "00000000-0000-1002-8000-000000000000"},
        {"clock sequence", "00000000-0000-1000-8001-ffffffffffff", "00000000-0000-1000-8002-000000000000"},
        {"node byte signed", "00000000-0000-1000-8000-800000000000", "00000000-0000-1000-8000-7f0000000000"},
        {"last node byte signed", "00000000-0000-1000-8000-0000000000ff", "00000000-0000-1000-8000-000000000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_LT(make(c.smaller), make(c.larger));
    }
    EXPECT_EQ(make("c232ab00-9414-11ec-b3c8-9f6bdeced846"), make("c232ab00-9414-11ec-b3c8-9f6bdeced846"));
}

// The expected variants match the count of leading one bits in byte 8: 0xc3 is 1100'0011 and gives
// 2, 0xe0 gives 3, 0x00 gives 0.
TEST(TimeUuid, RefusesOtherVersionsAndVariants) {
    struct Case {
        const char* name;
        const char* text;
        Error expected;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"version 4", "c232ab00-9414-41ec-b3c8-9f6bdeced846", Error(Error::Version{4}),
         "input UUID has version 4, expected version 1"},
        {"version 0", "c232ab00-9414-01ec-b3c8-9f6bdeced846", Error(Error::Version{0}),
         "input UUID has version 0, expected version 1"},
        {"variant bits 110", "c232ab00-9414-11ec-c3c8-9f6bdeced846", Error(Error::Variant{2}),
         "input UUID has variant 2, expected variant 1"},
        {"byte 8 zero", "c232ab00-9414-11ec-00c8-9f6bdeced846", Error(Error::Variant{0}),
         "input UUID has variant 0, expected variant 1"},
        {"byte 8 0xe0", "c232ab00-9414-11ec-e0c8-9f6bdeced846", Error(Error::Variant{3}),
         "input UUID has variant 3, expected variant 1"},
        {"version checked first", "c232ab00-9414-41ec-00c8-9f6bdeced846", Error(Error::Version{4}),
         "input UUID has version 4, expected version 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = TimeUuid::try_from(bytes_of(c.text));
        // Must stop the test here, as error() is read next and exists only on a refusal.
        ASSERT_FALSE(t);
        EXPECT_EQ(t.error(), c.expected);
        EXPECT_EQ(t.error().text(), c.message);
    }
    // A Uuid has 16 bytes by construction, so this error is built directly to check its text.
    EXPECT_EQ(Error(Error::Length{15}).text(), "input has length 15, expected 16 bytes");
}

}  // namespace
