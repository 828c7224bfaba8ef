/*
 * Checks how times and UUIDs pass through JSON: which texts are read, which error and column a
 * refused one gives, and what is written back. Reads go through read_both, apart from one on the
 * path-tracking route; it feeds the same text to the plain reader and to a parsed value, compares
 * the outcomes and hands the plain result to the test. The time tests share the record Stamped,
 * while the UUID tests read bare values and map keys. The case tables compare error texts whole,
 * position included, so a change in wording or in where reading stops shows up here.
 */
#include "model_types/json.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using model_types::time::MilliTime;
using model_types::time::Time;
using time_uuid::TimeUuid;

struct Stamped {
    Time at;
    // Null reads as nullopt and nullopt is written as null. The bodies in ReadingErrors leave this
    // key out, and no case there expects a complaint about it.
    std::optional<Time> ended;
    MilliTime precise;
};

// Nothing here calls this directly: the JSON templates can reach it through the Tag<Stamped>
// argument by argument-dependent lookup, so it has to stay in the namespace of Stamped. The
// expected outputs list the keys in the order of the fields given here.
constexpr auto json_meta(common::json::Tag<Stamped>) {
    using namespace common::json;
    return record<Stamped>("Stamped", field("at", &Stamped::at), field("ended", &Stamped::ended),
                           field("precise", &Stamped::precise));
}

// Reads on the text route and on the buffered route; both must agree.
template <class T>
common::Result<T, std::string> read_both(const std::string& text) {
    auto plain = common::json::read_plain<T>(text);
    // The buffered route starts from this parsed value, so the text must be well-formed JSON even
    // when the test expects the read to fail.
    auto value = common::json::parse_value(text);
    EXPECT_TRUE(value) << text;
    auto buffered = common::json::read_buffered<T>(*value);
    EXPECT_EQ(plain.has_value(), buffered.has_value()) << text;
    if (!plain) {
        // Only the message is compared, without the position. If the buffered read succeeded where
        // the plain one failed, the empty string stands in for its message and the mismatch is
        // reported.
        EXPECT_EQ(buffered ? std::string() : buffered.error().message, plain.error().message) << text;
        return common::make_unexpected(plain.error().text());
    }
    return std::move(plain).value();
}

TEST(TimeJson, ReadsCompactTextsOnEveryRoute) {
    auto s = read_both<Stamped>(R"({"at":"19700101T000000Z","ended":null,"precise":"20240131T235959Z"})");
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(s->at.seconds(), 0u);
    EXPECT_EQ(s->ended, std::nullopt);
    EXPECT_EQ(s->precise.millis(), 1'706'745'599'000u);
    // The fraction is optional on reading a MilliTime but written with three digits, so the text
    // that comes back is longer than the one read.
    EXPECT_EQ(common::json::to_json(*s),
              R"({"at":"19700101T000000Z","ended":null,"precise":"20240131T235959.000Z"})");
}

TEST(TimeJson, ReadingErrors) {
    struct Case {
        const char* name;
        std::string json;
        std::string error;
    };
    // A refused string is reported at its closing quote: `{"at":` takes 6 columns and the quoted
    // 20-character text 22, which gives column 28 in the first case. A missing field is noticed
    // only at the closing brace, column 30 in the last case.
    const std::vector<Case> cases = {
        {"fraction in a Time", R"({"at":"20240131T235959.123Z","precise":"20240131T235959Z"})",
         R"(invalid value "20240131T235959.123Z", expected date/time in ISO 8601 format at line 1 column 28)"},
        {"before the epoch", R"({"at":"19691231T235959Z","precise":"20240131T235959Z"})",
         R"(invalid date/time "19691231T235959Z": date/time values before 1970-01-01 00:00:00 UTC are not accepted at line 1 column 24)"},
        {"milli fraction of one digit", R"({"at":"20240131T235959Z","precise":"20240131T235959.1Z"})",
         R"(invalid value "20240131T235959.1Z", expected date/time in ISO 8601 format at line 1 column 55)"},
        {"milli before the epoch", R"({"at":"20240131T235959Z","precise":"19691231T235959.999Z"})",
         R"(invalid date/time "19691231T235959.999Z": date/time values before 1970-01-01 00:00:00 UTC are not accepted at line 1 column 57)"},
        {"number", R"({"at":17,"precise":"20240131T235959Z"})",
         "invalid type: integer `17`, expected a string at line 1 column 8"},
        {"null for a required time", R"({"at":null,"precise":"20240131T235959Z"})",
         "invalid type: null, expected a string at line 1 column 10"},
        {"missing", R"({"precise":"20240131T235959Z"})", "missing field `at` at line 1 column 30"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = read_both<Stamped>(c.json);
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error(), c.error);
    }
}

TEST(TimeJson, UnwritableTimeFailsTheCheck) {
    // Past 9999-12-31 a time has no text its reader accepts: the checked
    // writing refuses the whole body and leaves the output as it was.
    struct Case {
        const char* name;
        Stamped value;
        const char* written;  // nullptr: refused
    };
    // 253402300799 is 9999-12-31 23:59:59 UTC, so one second more falls in the year 10000. In the
    // second row `at` is still writable and only `ended` is not, yet nothing of the record may
    // remain in the output.
    const std::vector<Case> cases = {
        {"last writable times", {Time(253'402'300'799), std::nullopt, MilliTime(253'402'300'799'999)},
         R"({"at":"99991231T235959Z","ended":null,"precise":"99991231T235959.999Z"})"},
        {"a Time in year 10000", {Time(0), Time(253'402'300'800), MilliTime(0)}, nullptr},
        {"a MilliTime in year 10000", {Time(0), std::nullopt, MilliTime(253'402'300'800'000)}, nullptr},
        {"the largest MilliTime", {Time(0), std::nullopt, MilliTime(UINT64_MAX)}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The check is not handed to write_checked, yet it reports that call's failure, so it must
        // be alive before the write. A new one for each case keeps an earlier refusal from
        // counting against a later row.
        model_types::time::TimeWriteCheck check;
        // The leading bracket stands for text already in the buffer: a refused write must leave
        // exactly this, and a successful one must append after it.
        std::string out = "[";
        auto r = model_types::time::write_checked(out, c.value);
        if (c.written) {
            ASSERT_TRUE(r) << r.error().message();
            EXPECT_FALSE(check.failed());
            EXPECT_EQ(out, "[" + std::string(c.written));
            // Drops the bracket again, since only the rest is a complete JSON value, and shows
            // that what the writer accepts can also be read.
            EXPECT_TRUE(read_both<Stamped>(out.substr(1)));
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().message(), "date/time value too far into the future");
            EXPECT_EQ(out, "[");
            EXPECT_TRUE(check.failed());
            EXPECT_EQ(check.result().error().message(), "date/time value too far into the future");
        }
    }
}

TEST(TimeUuidJson, AcceptsTheFourTextFormsOfVersionOne) {
    // Whatever the input form, the value is written in lower case with hyphens and without braces
    // or prefix.
    const std::string expected = "c232ab00-9414-11ec-b3c8-9f6bdeced846";
    for (const std::string text : {"\"c232ab00-9414-11ec-b3c8-9f6bdeced846\"", "\"C232AB00-9414-11EC-B3C8-9F6BDECED846\"",
                                   "\"c232ab00941411ecb3c89f6bdeced846\"", "\"{c232ab00-9414-11ec-b3c8-9f6bdeced846}\"",
                                   "\"urn:uuid:c232ab00-9414-11ec-b3c8-9f6bdeced846\""}) {
        SCOPED_TRACE(text);
        auto t = read_both<TimeUuid>(text);
        ASSERT_TRUE(t) << t.error();
        EXPECT_EQ(t->to_string(), expected);
        EXPECT_EQ(common::json::to_json(*t), "\"" + expected + "\"");
    }
}

TEST(TimeUuidJson, RefusesOtherValues) {
    struct Case {
        const char* name;
        std::string json;
        std::string error;
    };
    // The version is the first digit of the third group, 4 instead of 1 in the first row. The
    // variant sits in the top bits of the fourth group: b is 1011 and starts with 10, as required,
    // while c is 1100 and starts with 110.
    const std::vector<Case> cases = {
        {"version 4", R"("c232ab00-9414-41ec-b3c8-9f6bdeced846")",
         "input UUID has version 4, expected version 1 at line 1 column 38"},
        {"variant 110", R"("c232ab00-9414-11ec-c3c8-9f6bdeced846")",
         "input UUID has variant 2, expected variant 1 at line 1 column 38"},
        {"number", "12", "invalid type: integer `12`, expected a UUID string at line 1 column 2"},
        {"null", "null", "invalid type: null, expected a UUID string at line 1 column 4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = read_both<TimeUuid>(c.json);
        ASSERT_FALSE(t);
        EXPECT_EQ(t.error(), c.error);
    }
    // Malformed texts are refused with the UUID parser's message.
    for (const std::string bad : {R"("c232ab00-9414-11ec-b3c8")", R"("{c232ab00-9414-11ec-b3c8-9f6bdeced846")",
                                  R"("c232ab00-9414-11ec-b3c8-9f6bdeced84g")", R"("")"}) {
        SCOPED_TRACE(bad);
        auto t = read_both<TimeUuid>(bad);
        ASSERT_FALSE(t);
        // rfind with position 0 can match only at the very start, so this tests the prefix and
        // leaves the parser's details open.
        EXPECT_EQ(t.error().rfind("UUID parsing failed: ", 0), 0u) << t.error();
    }
}

TEST(UuidJson, MapKeysAreUuids) {
    using ById = std::map<common::text::Uuid, int>;
    // One UUID written in two cases is one key; the later value wins.
    auto m = read_both<ById>(
        R"({"C232AB00-9414-11EC-B3C8-9F6BDECED846":1,"0e6b5a1c-3e4a-4bd2-9d7a-0d4c3e2f1a00":2,)"
        R"("c232ab00-9414-11ec-b3c8-9f6bdeced846":3})");
    ASSERT_TRUE(m) << m.error();
    // The map writes its keys in sorted order, so 0e6b… comes first although it was read second,
    // and the upper-case spelling is gone.
    EXPECT_EQ(common::json::to_json(*m),
              R"({"0e6b5a1c-3e4a-4bd2-9d7a-0d4c3e2f1a00":2,"c232ab00-9414-11ec-b3c8-9f6bdeced846":3})");

    struct Case {
        const char* name;
        std::string json;
        std::string error;
    };
    // The position inside the UUID message counts characters of the key from 1: in `admins`, a and
    // d are hex digits and m is the third character. The column after it belongs to the whole body
    // and points at the key's closing quote.
    const std::vector<Case> cases = {
        {"name", R"({"c232ab00-9414-11ec-b3c8-9f6bdeced846":1,"admins":2})",
         "UUID parsing failed: invalid character: expected an optional prefix of `urn:uuid:` followed by "
         "[0-9a-fA-F-], found `m` at 3 at line 1 column 50"},
        {"too short", R"({"c232ab00":1})",
         "UUID parsing failed: invalid length: expected length 32 for simple format, found 8 at line 1 column 11"},
        {"bad character", R"({"c232ab00-9414-11ec-b3c8-9f6bdeced84g":1})",
         "UUID parsing failed: invalid character: expected an optional prefix of `urn:uuid:` followed by "
         "[0-9a-fA-F-], found `g` at 36 at line 1 column 39"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = read_both<ById>(c.json);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
    }
    // The path-tracking route names the key that failed.
    auto tracked = common::json::read_tracked<ById>(R"({"admins":2})");
    ASSERT_FALSE(tracked);
    EXPECT_EQ(tracked.error().text(),
              "admins: UUID parsing failed: invalid character: expected an optional prefix of `urn:uuid:` followed by "
              "[0-9a-fA-F-], found `m` at 3 at line 1 column 9");
}

}  // namespace
