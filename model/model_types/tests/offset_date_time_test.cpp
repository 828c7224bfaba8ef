/*
 * Checks the reader for RFC 3339 date/times, which yields seconds since the epoch in UTC, a
 * nanosecond part and the offset as written. The last test passes such values on to time_of, which
 * has a narrower range than the parser: it refuses instants before 1970 and after the year 9999.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "model_types/time.hpp"

namespace {

using model_types::time::OffsetDateTime;
using model_types::time::ParseErrorKind;

TEST(OffsetDateTime, ReadsTheInstantAndKeepsTheOffset) {
    struct Case {
        const char* text;
        std::int64_t unix_seconds;
        std::uint32_t nanosecond;
        std::int32_t offset;
    };
    // The offset is subtracted to get the instant: 12:00 at +01:30 is 10:30 UTC, hence the minus
    // 5400. Nanoseconds count forward from the whole second below, so 0.1 s before the epoch is -1
    // with 900000000. Digits past the ninth do not change the nanoseconds.
    const std::vector<Case> cases = {
        {"1970-01-01T00:00:00Z", 0, 0, 0},
        {"1970-01-01t00:00:00z", 0, 0, 0},
        {"1970-01-01 00:00:00+00:00", 0, 0, 0},
        {"2024-02-29T12:00:00.5+01:30", 1'709'208'000 - 5400, 500'000'000, 5400},
        {"1996-12-19T16:39:57-08:00", 851'042'397, 0, -28800},
        {"2024-01-01T00:00:00.123456789123Z", 1'704'067'200, 123'456'789, 0},
        {"1969-12-31T23:59:59.9Z", -1, 900'000'000, 0},
        {"1970-01-01T00:30:00+01:00", -1800, 0, 3600},
        {"9999-12-31T23:59:59-01:00", 253'402'300'799 + 3600, 0, -3600},
        // Leap seconds: the instant of second 59 of that minute.
        {"2016-12-31T23:59:60Z", 1'483'228'799, 0, 0},
        {"2016-12-31T15:59:60.25-08:00", 1'483'228'799, 250'000'000, -28800},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto t = OffsetDateTime::parse_rfc3339(c.text);
        ASSERT_TRUE(t) << t.error().text();
        EXPECT_EQ(t->unix_seconds, c.unix_seconds);
        EXPECT_EQ(t->nanosecond, c.nanosecond);
        EXPECT_EQ(t->offset_seconds, c.offset);
    }
}

TEST(OffsetDateTime, RefusesWhatIsNotOneRfc3339DateTime) {
    // OutOfRange means one field exceeds its own limit; Impossible means each field is in range
    // but the date does not exist, as with 29 February 2023.
    const std::vector<std::pair<const char*, ParseErrorKind>> cases = {
        {"2024-01-01T00:00:00", ParseErrorKind::TooShort},       // no offset
        {"2024-13-01T00:00:00Z", ParseErrorKind::OutOfRange},    // month 13
        {"2023-02-29T00:00:00Z", ParseErrorKind::Impossible},
        {"2024-01-01T24:00:00Z", ParseErrorKind::OutOfRange},
        {"2024-01-01T23:59:61Z", ParseErrorKind::OutOfRange},
        {"2024-01-01T00:00:00+24:00", ParseErrorKind::OutOfRange},
        {"2024-01-01T00:00:00Z ", ParseErrorKind::TooLong},
        {"2024-01-01T00:00:00Zx", ParseErrorKind::TooLong},
        {"2024-01-01T00:00:00.Z", ParseErrorKind::Invalid},
        {"2024-01-01X00:00:00Z", ParseErrorKind::Invalid},
        {"20240101T000000Z", ParseErrorKind::Invalid},
        {"", ParseErrorKind::TooShort},
    };
    for (const auto& [text, kind] : cases) {
        SCOPED_TRACE(text);
        auto t = OffsetDateTime::parse_rfc3339(text);
        ASSERT_FALSE(t);
        EXPECT_EQ(t.error().kind, kind);
    }
}

TEST(OffsetDateTime, TimeOfTheInstantHasItsLimits) {
    using model_types::time::time_of;
    // Dereferences the result unchecked, so use it only with texts the parser accepts.
    auto at = [](const char* text) { return *OffsetDateTime::parse_rfc3339(text); };
    EXPECT_EQ(time_of(at("2024-02-29T13:00:00.999+01:00"))->seconds(), 1'709'208'000u);
    EXPECT_EQ(time_of(at("9999-12-31T23:59:59Z"))->seconds(), 253'402'300'799u);
    EXPECT_EQ(time_of(at("1969-12-31T23:59:59Z")).error(),
              "date/time values before 1970-01-01 00:00:00 UTC are not accepted");
    // The limit applies to the instant and not to the written date: 00:30 at +01:00 is 23:30 UTC
    // on the day before, or -1800 seconds.
    EXPECT_EQ(time_of(at("1970-01-01T00:30:00+01:00")).error(),
              "date/time values before 1970-01-01 00:00:00 UTC are not accepted");
    // The parser accepts this text, but in UTC it is 00:59:59 on the first day of the year 10000.
    EXPECT_EQ(time_of(at("9999-12-31T23:59:59-01:00")).error(), "date/time value too far into the future");
}

}  // namespace
