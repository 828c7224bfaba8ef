/*
 * Checks the compact date/time text forms of Time, in whole seconds, and MilliTime, in
 * milliseconds, along with their errors, conversions and JSON writing. Reading has two stages that
 * fail differently: a text that breaks the pattern or the calendar gives a parse error with a
 * kind, while a valid date before 1970 gives BeforeUnixEpoch. Values from the year 10000 on can be
 * held in a Time but not written as text. The wall-clock helpers are covered as well.
 */
#include "model_types/time.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "common/utils/insecure_time.hpp"

namespace {

using model_types::time::InvalidTime;
using model_types::time::MilliTime;
using model_types::time::ParseErrorKind;
using model_types::time::Time;

TEST(Time, ReadsAndWritesBackTheCompactForm) {
    struct Case {
        const char* name;
        const char* text;
        std::uint64_t seconds;
    };
    // The numbers can be checked by days: 1706745600 is 19754 × 86400, midnight after 31 January
    // 2024, so the second before it is 1706745599. Noon on 29 February is 28.5 days after that
    // midnight, 1709208000.
    const std::vector<Case> cases = {
        {"epoch", "19700101T000000Z", 0},
        {"last second of a year", "20240131T235959Z", 1'706'745'599},
        {"leap day", "20240229T120000Z", 1'709'208'000},
        {"year 2000 is a leap year", "20000229T000000Z", 951'782'400},
        {"last writable second", "99991231T235959Z", 253'402'300'799},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = Time::from_iso8601(c.text);
        ASSERT_TRUE(t) << t.error().text();
        EXPECT_EQ(t->seconds(), c.seconds);
        EXPECT_EQ(t->to_iso8601(), std::optional<std::string>(c.text));
    }
}

TEST(Time, RefusesTextsThatDoNotFitThePattern) {
    struct Case {
        const char* name;
        const char* text;
        ParseErrorKind kind;
    };
    // This form is stricter than the one OffsetDateTime reads: lower-case letters and second 60
    // are refused. The 1900 row also shows the order of the checks, because that date lies before
    // the epoch too and still has to be reported as Impossible.
    const std::vector<Case> cases = {
        {"fraction", "20240131T235959.123Z", ParseErrorKind::Invalid},
        {"lower-case t", "20240131t235959Z", ParseErrorKind::Invalid},
        {"lower-case z", "20240131T235959z", ParseErrorKind::Invalid},
        {"30 February", "20240230T000000Z", ParseErrorKind::Impossible},
        {"29 February of a common year", "20230229T000000Z", ParseErrorKind::Impossible},
        {"1900 is no leap year", "19000229T000000Z", ParseErrorKind::Impossible},
        {"month 13", "20241301T000000Z", ParseErrorKind::OutOfRange},
        {"day 0", "20240100T000000Z", ParseErrorKind::OutOfRange},
        {"hour 24", "20240101T240000Z", ParseErrorKind::OutOfRange},
        {"leap second", "20161231T235960Z", ParseErrorKind::OutOfRange},
        {"no Z", "20240131T235959", ParseErrorKind::TooShort},
        {"empty", "", ParseErrorKind::TooShort},
        {"text after Z", "20240131T235959Z ", ParseErrorKind::TooLong},
        {"offset instead of Z", "20240131T235959+0000", ParseErrorKind::Invalid},
        {"extended form", "2024-01-31T23:59:59Z", ParseErrorKind::Invalid},
        {"sign", "+20240131T235959Z", ParseErrorKind::Invalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = Time::from_iso8601(c.text);
        ASSERT_FALSE(t);
        // Must come before the std::get below, which throws if the variant holds one of the other
        // errors.
        ASSERT_TRUE(t.error().is_parse_error());
        EXPECT_EQ(std::get<model_types::time::ParseError>(t.error().variant()).kind, c.kind);
    }
}

TEST(Time, RefusesInstantsBeforeTheEpoch) {
    // Both texts fit the pattern, year 0 included, so the refusal comes from the range of the
    // value and not from parsing.
    for (const char* text : {"19691231T235959Z", "00000101T000000Z"}) {
        SCOPED_TRACE(text);
        auto t = Time::from_iso8601(text);
        ASSERT_FALSE(t);
        EXPECT_EQ(t.error(), InvalidTime(InvalidTime::BeforeUnixEpoch{}));
        EXPECT_EQ(model_types::time::read_error_message(text, t.error()),
                  std::string("invalid date/time \"") + text +
                      "\": date/time values before 1970-01-01 00:00:00 UTC are not accepted");
    }
}

TEST(Time, HasNoTextFormFromTheYear10000) {
    // The first second past the last writable one. The constructor takes it without complaint;
    // only the conversion to text gives nullopt.
    EXPECT_EQ(Time(253'402'300'800).to_iso8601(), std::nullopt);
    EXPECT_EQ(Time(UINT64_MAX).to_iso8601(), std::nullopt);
}

TEST(Time, FromSysTimeDropsTheFractionAndRefusesThePast) {
    using namespace std::chrono;
    auto t = Time::from_sys_time(sys_time<milliseconds>(milliseconds(1'706'745'599'999)));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->seconds(), 1'706'745'599u);
    // Half a second before the epoch is still before it.
    auto before = Time::from_sys_time(sys_time<milliseconds>(milliseconds(-500)));
    ASSERT_FALSE(before);
    EXPECT_EQ(before.error(), InvalidTime(InvalidTime::BeforeUnixEpoch{}));
}

TEST(MilliTime, ReadsWithOrWithoutAFraction) {
    struct Case {
        const char* name;
        const char* text;
        std::uint64_t millis;
        const char* written;
    };
    // The fraction is read as a count of milliseconds with its leading zeros significant: .007 is
    // 7 ms, not 700. A text without a fraction comes back with .000 added.
    const std::vector<Case> cases = {
        {"fraction", "20240131T235959.123Z", 1'706'745'599'123, "20240131T235959.123Z"},
        {"no fraction", "20240131T235959Z", 1'706'745'599'000, "20240131T235959.000Z"},
        {"zero fraction", "19700101T000000.000Z", 0, "19700101T000000.000Z"},
        {"fraction with leading zero", "19700101T000000.007Z", 7, "19700101T000000.007Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = MilliTime::from_iso8601(c.text);
        ASSERT_TRUE(t) << t.error().text();
        EXPECT_EQ(t->millis(), c.millis);
        EXPECT_EQ(t->to_iso8601(), c.written);
    }
}

TEST(MilliTime, RefusesBadFractionsAndThePast) {
    struct Case {
        const char* name;
        const char* text;
        bool parse_error;
    };
    // A fraction needs exactly three digits. The last row is well formed but lies 1 ms before the
    // epoch, so it must fail with an error that is not a parse error.
    const std::vector<Case> cases = {
        {"one digit", "20240131T235959.1Z", true},
        {"four digits", "20240131T235959.1234Z", true},
        {"dot without digits", "20240131T235959.Z", true},
        {"comma", "20240131T235959,123Z", true},
        {"lower-case z", "20240131T235959.123z", true},
        {"last millisecond before the epoch", "19691231T235959.999Z", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = MilliTime::from_iso8601(c.text);
        ASSERT_FALSE(t);
        EXPECT_EQ(t.error().is_parse_error(), c.parse_error);
    }
}

TEST(MilliTime, ToDatetimeSplitsTheValue) {
    const auto dt = MilliTime(1'709'208'000'250).to_datetime();
    // 1709208000250 ms splits into 1709208000 s, which is noon on 29 February 2024, and 250 ms,
    // stored as 250000000 ns in the last field.
    EXPECT_EQ(dt, (model_types::time::DateTime{2024, 2, 29, 12, 0, 0, 250'000'000}));
}

TEST(InvalidTime, TextsAndDebugForms) {
    // In the debug form of this one, the outer ParseError names the alternative held by
    // InvalidTime and the inner one the struct with the kind.
    const InvalidTime parse(model_types::time::ParseError{ParseErrorKind::Invalid});
    const InvalidTime before(InvalidTime::BeforeUnixEpoch{});
    const InvalidTime future(InvalidTime::TooFarIntoFuture{});
    EXPECT_EQ(before.text(), "date/time values before 1970-01-01 00:00:00 UTC are not accepted");
    // This wording has "lies", while the write error checked in TimeWriter does not; both texts
    // are compared exactly.
    EXPECT_EQ(future.text(), "date/time value lies too far into the future");
    EXPECT_EQ(before.debug(), "BeforeUnixEpoch");
    EXPECT_EQ(future.debug(), "TooFarIntoFuture");
    EXPECT_EQ(parse.debug(), "ParseError(ParseError(Invalid))");
    // A parse error quotes the input and names the expected format without its kind. The other
    // errors quote the input and append their own text.
    EXPECT_EQ(model_types::time::read_error_message("2024x", parse),
              "invalid value \"2024x\", expected date/time in ISO 8601 format");
    EXPECT_EQ(model_types::time::read_error_message("x", future),
              "invalid date/time \"x\": date/time value lies too far into the future");
}

TEST(InsecureTime, WholeSecondsOfTheWallClock) {
    using namespace std::chrono;
    using common::utils::time::seconds_since_epoch;
    EXPECT_EQ(seconds_since_epoch(system_clock::time_point(milliseconds(1'706'745'599'999))), 1'706'745'599u);
    // Times before the epoch become 0 here, whereas Time::from_sys_time reports an error for them.
    EXPECT_EQ(seconds_since_epoch(system_clock::time_point(seconds(-5))), 0u);
    // 1700000000 is in November 2023, so this needs a machine whose clock is set later than that.
    EXPECT_GT(common::utils::time::insecure_time(), 1'700'000'000u);
}

TEST(TimeWriter, FailsPastTheYear9999) {
    std::string out;
    ASSERT_TRUE(model_types::time::write_json(out, model_types::time::Time(253'402'300'799)));
    EXPECT_EQ(out, R"("99991231T235959Z")");
    auto r = model_types::time::write_json(out, model_types::time::Time(253'402'300'800));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "date/time value too far into the future");
    // Nothing is asserted about the buffer after the refused write, so it is emptied before the
    // null case is compared.
    out.clear();
    ASSERT_TRUE(model_types::time::write_json(out, std::optional<model_types::time::Time>{}));
    EXPECT_EQ(out, "null");
}

}  // namespace
