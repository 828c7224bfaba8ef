/*
 * Checks the log renderer by comparing whole output strings: a Record and a time go in, and one
 * JSON object, or the bare message of a plain record, is appended to a string. Most tests go
 * through the local helper, which fills a Record and renders it at the fixed kTime; the many-field
 * and plain tests build their own Record. The expected strings spell out the text of kTime, so
 * changing that constant breaks them. The escaping test takes its expected text from the JSON
 * writer instead, which ties the two escapers together. The timestamp formatter is also tested
 * alone, with times around the epoch and far from it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "common/json/writer.hpp"
#include "common/logging/render.hpp"

namespace {

using namespace std::chrono_literals;
using common::logging::Field;
using common::logging::Level;
using common::logging::Record;
using common::logging::Value;
using TimePoint = std::chrono::system_clock::time_point;

// 2024-02-29 13:04:05.678 UTC
const TimePoint kTime = std::chrono::sys_days{std::chrono::year{2024} / 2 / 29} + 13h + 4min + 5s + 678ms;

// The fields are borrowed, not copied: the span points into the caller's braced list, which lives
// until the end of the calling expression, and rendering is done by then.
std::string render(Level level, std::string_view message, std::initializer_list<Field> fields) {
    Record r;
    r.level = level;
    // Set here but found in no expected string, so a target appearing in the JSON output would
    // fail these tests.
    r.target = "qnlscnr";
    r.message = message;
    r.fields = std::span<const Field>(fields.begin(), fields.size());
    std::string out;
    common::logging::render(out, r, kTime);
    return out;
}

TEST(Render, KeysInByteOrderWhateverOrderTheSiteGives) {
    // The built-in keys are sorted together with the site's: "region" goes before "timestamp" and
    // "url" after it. A null field is written as null, not dropped.
    EXPECT_EQ(render(Level::info, "Ostra Platform details", {{"url", "https://eu.example"}, {"region", nullptr}}),
              R"({"level":"INFO","message":"Ostra Platform details","region":null,)"
              R"("timestamp":"2024-02-29 13:04:05.678","url":"https://eu.example"})");
    // With no fields the object still holds its three built-in keys.
    EXPECT_EQ(render(Level::warn, "A Scanner/Heartbeat service exited.", {}),
              R"({"level":"WARN","message":"A Scanner/Heartbeat service exited.","timestamp":"2024-02-29 13:04:05.678"})");
    // Upper-case keys sort before lower-case ones, "count" and "error" before "level".
    EXPECT_EQ(render(Level::error, "m", {{"error", "boom"}, {"count", 3}, {"Zed", true}, {"proxy_Url", "p"}}),
              R"({"Zed":true,"count":3,"error":"boom","level":"ERROR","message":"m","proxy_Url":"p",)"
              R"("timestamp":"2024-02-29 13:04:05.678"})");
}

// The built-in level and message count as earlier keys, so a site field of the same name replaces
// them: the record is at debug, yet "custom" is written. Of k=1 and k=2 the second stays.
TEST(Render, LaterKeyReplacesEarlierOne) {
    EXPECT_EQ(render(Level::debug, "fixed", {{"message", "from site"}, {"k", 1}, {"k", 2}, {"level", "custom"}}),
              R"({"k":2,"level":"custom","message":"from site","timestamp":"2024-02-29 13:04:05.678"})");
}

TEST(Render, ManyFieldsStaySortedAndUnique) {
    std::vector<std::string> keys;
    // Keys run from k139 down to k100, the reverse of the expected order. Adding 100 keeps three
    // digits in each number, so byte order equals number order.
    for (int i = 39; i >= 0; --i) keys.push_back("k" + std::to_string(100 + i));
    std::vector<Field> fields;
    // The key strings are complete before the first field is made, so no growth of that vector can
    // move text a field refers to.
    for (const auto& k : keys) fields.push_back({k, 1});
    // Repeats the key added last in the loop, with a new value; the output must hold k100 once, as
    // 2.
    fields.push_back({"k100", 2});
    // The level is left unset, and the expected "INFO" below pins the default.
    Record r;
    r.message = "m";
    r.fields = fields;
    std::string out;
    common::logging::render(out, r, kTime);
    std::string expected = "{";
    for (int i = 0; i < 40; ++i) expected += "\"k" + std::to_string(100 + i) + "\":" + (i == 0 ? "2" : "1") + ",";
    expected += R"("level":"INFO","message":"m","timestamp":"2024-02-29 13:04:05.678"})";
    EXPECT_EQ(out, expected);
}

TEST(Render, ValueForms) {
    // These are named locals, not temporaries, so that text a Value may refer to is still there
    // when the cases are rendered.
    const std::optional<std::string> none;
    const std::optional<std::string> some = "x";
    const std::optional<std::uint32_t> some_number = 7u;
    const common::Error error = common::Error("inner").context("outer");
    const std::string owned = "owned";
    const char* null_text = nullptr;
    struct Case {
        const char* name;
        Value value;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"text with escapes", Value("q\"b\\n\n\x01/é"), R"("q\"b\\n\n\u0001/é")"},
        {"std::string", Value(owned), R"("owned")"},
        {"null pointer text", Value(null_text), "null"},
        {"negative", Value(-42), "-42"},
        {"int64 min", Value(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
        {"uint64 max", Value(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
        {"size_t", Value(std::size_t{12}), "12"},
        {"double", Value(1.5), "1.5"},
        {"integral double", Value(2.0), "2.0"},
        {"float", Value(0.25f), "0.25"},
        {"nan", Value(std::nan("")), "null"},
        {"infinity", Value(std::numeric_limits<double>::infinity()), "null"},
        {"true", Value(true), "true"},
        {"false", Value(false), "false"},
        {"nullptr", Value(nullptr), "null"},
        {"nullopt", Value(std::nullopt), "null"},
        {"absent optional", Value(none), "null"},
        {"present optional", Value(some), R"("x")"},
        {"present optional number", Value(some_number), "7"},
        {"error shows its outermost message", Value(error), R"("outer")"},
        {"raw json", Value(common::logging::RawJson{R"({"a":[1,2]})"}), R"({"a":[1,2]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // "v" sorts after "timestamp", so the value under test comes last, just before the closing
        // brace.
        EXPECT_EQ(render(Level::trace, "m", {{"v", c.value}}),
                  R"({"level":"TRACE","message":"m","timestamp":"2024-02-29 13:04:05.678","v":)" + c.expected + "}");
    }
}

TEST(Render, MessageAndKeysAreEscaped) {
    EXPECT_EQ(render(Level::info, "line\tbreak\r\n\"", {{"we\"ird", 1}}),
              R"({"level":"INFO","message":"line\tbreak\r\n\"","timestamp":"2024-02-29 13:04:05.678","we\"ird":1})");
}

// Text is checked for bytes that need escaping eight at a time: each such
// byte, at every place around those steps, is escaped as the JSON writer
// escapes it, and bytes that need none (0x7F, UTF-8) pass unchanged.
TEST(Render, EveryByteThatNeedsEscapingIsFoundWhereverItStands) {
    // The NUL needs the count constructor, since a "\0" literal would give an empty string. 0x1F
    // is the highest control byte that must be escaped.
    const std::string specials[] = {"\"", "\\", std::string(1, '\0'), "\x01", "\n", "\x1f"};
    // Mostly near misses: space follows 0x1F, "!" and "#" surround the quote, and "[" and "]"
    // surround the backslash. A range check off by one would escape one of them.
    const std::string quiet[] = {" ", "\x7f", "\xc3\xa9", "!", "#", "[", "]"};
    // Lengths up to 19 cover texts shorter than one step of eight, exact steps, and two steps with
    // three bytes left over.
    for (std::size_t length = 1; length <= 19; ++length) {
        for (std::size_t at = 0; at < length; ++at) {
            for (const auto& special : specials) {
                std::string text(length, 'a');
                text.replace(at, 1, special);
                std::string expected;
                common::json::write_string(expected, text);
                SCOPED_TRACE("length " + std::to_string(length) + ", byte " + std::to_string(at));
                // The text serves as key, message and value at once. It starts with "a" or a
                // special byte, all below "l", so its key precedes "level".
                EXPECT_EQ(render(Level::info, text, {{text, text}}),
                          "{" + expected + ":" + expected + R"(,"level":"INFO","message":)" + expected +
                              R"(,"timestamp":"2024-02-29 13:04:05.678"})");
            }
            for (const auto& plain : quiet) {
                std::string text(length, 'a');
                text.replace(at, 1, plain);
                EXPECT_EQ(render(Level::info, "m", {{"v", text}}),
                          R"({"level":"INFO","message":"m","timestamp":"2024-02-29 13:04:05.678","v":")" + text + "\"}");
            }
        }
    }
}

// A plain record gets no braces, timestamp or escaping: the quotes in the message come out
// unchanged. The prefix shows that rendering appends and does not clear the string.
TEST(Render, PlainRecordIsItsText) {
    Record r;
    r.level = Level::debug;
    r.message = "connected to host {\"not\": json}";
    r.plain = true;
    std::string out = "prefix:";
    common::logging::render(out, r, kTime);
    EXPECT_EQ(out, "prefix:connected to host {\"not\": json}");
}

// Times round down to the millisecond, not towards zero: 999999us gives .999, and 1us before the
// epoch gives .999 of the previous second. The 5ms case checks padding to three digits.
TEST(Timestamp, UtcWithTruncatedMilliseconds) {
    using std::chrono::sys_days;
    using std::chrono::year;
    struct Case {
        const char* name;
        TimePoint time;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"epoch", TimePoint{}, "1970-01-01 00:00:00.000"},
        {"truncated, not rounded", TimePoint{} + 999999us, "1970-01-01 00:00:00.999"},
        {"before the epoch", TimePoint{} - 1us, "1969-12-31 23:59:59.999"},
        {"leap day", kTime, "2024-02-29 13:04:05.678"},
        {"end of year", sys_days{year{1999} / 12 / 31} + 23h + 59min + 59s + 5ms, "1999-12-31 23:59:59.005"},
        {"far future", sys_days{year{2200} / 1 / 2} + 7h, "2200-01-02 07:00:00.000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out;
        common::logging::append_timestamp(out, c.time);
        EXPECT_EQ(out, c.expected);
    }
}

}  // namespace
