#pragma once
// UTC timestamps carried by the system's JSON records, always as compact
// ISO 8601 text: `Time` to the second ("%Y%m%dT%H%M%SZ"), `MilliTime` to the
// millisecond ("%Y%m%dT%H%M%S%.3fZ").

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/utils/result.hpp"

namespace model_types::time {

// Why a text did not fit the pattern.
enum class ParseErrorKind : std::uint8_t {
    OutOfRange,  // a field holds a value outside its range (month 13, hour 24)
    Impossible,  // fields in range but no such date (30 February)
    NotEnough,
    Invalid,  // a character where another was expected
    TooShort,
    TooLong,
    BadFormat,
};

struct ParseError {
    ParseErrorKind kind;
    std::string text() const;
    std::string debug() const;  // "ParseError(Invalid)"
    friend bool operator==(const ParseError&, const ParseError&) = default;
};

class InvalidTime {
public:
    struct BeforeUnixEpoch {
        friend bool operator==(const BeforeUnixEpoch&, const BeforeUnixEpoch&) = default;
    };
    struct TooFarIntoFuture {
        friend bool operator==(const TooFarIntoFuture&, const TooFarIntoFuture&) = default;
    };
    using Variant = std::variant<ParseError, BeforeUnixEpoch, TooFarIntoFuture>;

    InvalidTime(Variant v) : v_(v) {}
    const Variant& variant() const { return v_; }
    bool is_parse_error() const { return v_.index() == 0; }

    std::string text() const;
    std::string debug() const;
    friend bool operator==(const InvalidTime&, const InvalidTime&) = default;

private:
    Variant v_;
};

// A UTC calendar date and time of day.
struct DateTime {
    std::int64_t year;
    std::uint32_t month;   // 1..12
    std::uint32_t day;     // 1..31
    std::uint32_t hour;    // 0..23
    std::uint32_t minute;  // 0..59
    std::uint32_t second;  // 0..59
    std::uint32_t nanosecond;
    friend bool operator==(const DateTime&, const DateTime&) = default;
};

// The writer's text when a `Time` has no text form.
inline constexpr std::string_view too_far_into_future_write_error = "date/time value too far into the future";

class Time {
public:
    // 9999-12-31T23:59:59Z, the last value with a text form.
    static constexpr std::uint64_t max_formattable = 253'402'300'799;

    constexpr Time() = default;
    constexpr explicit Time(std::uint64_t seconds) : seconds_(seconds) {}

    static common::Result<Time, InvalidTime> from_iso8601(std::string_view text);
    // Whole seconds since the epoch, the fraction dropped (floor).
    template <class Duration>
    static common::Result<Time, InvalidTime> from_sys_time(std::chrono::sys_time<Duration> t) {
        const auto s = std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
        if (s < 0) return common::make_unexpected(InvalidTime(InvalidTime::BeforeUnixEpoch{}));
        return Time(static_cast<std::uint64_t>(s));
    }

    std::optional<std::string> to_iso8601() const;
    constexpr std::uint64_t seconds() const { return seconds_; }

    friend constexpr auto operator<=>(const Time&, const Time&) = default;

private:
    std::uint64_t seconds_ = 0;
};

class MilliTime {
public:
    // 9999-12-31T23:59:59.999Z, the last value whose text form its reader accepts.
    static constexpr std::uint64_t max_formattable = 253'402'300'799'999;

    constexpr MilliTime() = default;
    constexpr explicit MilliTime(std::uint64_t millis) : millis_(millis) {}

    static common::Result<MilliTime, InvalidTime> from_iso8601(std::string_view text);

    DateTime to_datetime() const;
    // Years past 9999 get a leading "+", a text no reader accepts: the JSON
    // writer refuses such a value (write_json).
    std::string to_iso8601() const;
    constexpr std::uint64_t millis() const { return millis_; }

    friend constexpr auto operator<=>(const MilliTime&, const MilliTime&) = default;

private:
    std::uint64_t millis_ = 0;
};

// A UTC point in time to the nanosecond, read from RFC 3339 text with any
// offset and written as RFC 3339 in UTC: "2024-05-01T12:00:00Z", with a
// fraction only when there is one, in the shortest of 3, 6 or 9 digits that
// is exact (".120Z", ".000001Z", ".000000005Z").
class UtcTime {
public:
    constexpr UtcTime() = default;
    constexpr UtcTime(std::int64_t seconds, std::uint32_t nanoseconds) : seconds_(seconds), nanos_(nanoseconds) {}

    template <class Duration>
    static UtcTime from_sys_time(std::chrono::sys_time<Duration> t) {
        const auto ns = std::chrono::time_point_cast<std::chrono::nanoseconds>(t).time_since_epoch().count();
        std::int64_t s = ns / 1'000'000'000;
        std::int64_t rem = ns % 1'000'000'000;
        if (rem < 0) {
            rem += 1'000'000'000;
            --s;
        }
        return UtcTime(s, static_cast<std::uint32_t>(rem));
    }
    std::chrono::sys_time<std::chrono::nanoseconds> to_sys_time() const {
        return std::chrono::sys_time<std::chrono::nanoseconds>(std::chrono::seconds(seconds_) +
                                                               std::chrono::nanoseconds(nanos_));
    }

    // "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)"; "t"/"z" and a space
    // for the "T" are accepted too; fraction digits past the ninth are dropped.
    static common::Result<UtcTime, ParseError> parse_rfc3339(std::string_view text);
    std::string to_rfc3339() const;
    void append_rfc3339(std::string& out) const;

    constexpr std::int64_t seconds() const { return seconds_; }
    constexpr std::uint32_t nanoseconds() const { return nanos_; }

    friend constexpr auto operator<=>(const UtcTime&, const UtcTime&) = default;

private:
    std::int64_t seconds_ = 0;
    std::uint32_t nanos_ = 0;
};

// An RFC 3339 date and time ("1996-12-19T16:39:57.5-08:00") with its UTC
// offset kept as written.
struct OffsetDateTime {
    std::int64_t unix_seconds = 0;  // the instant, whole seconds since the epoch (floor)
    std::uint32_t nanosecond = 0;   // within that second
    std::int32_t offset_seconds = 0;  // east of UTC, as written

    // Exactly one date-time: "YYYY-MM-DD", "T" (or "t" or a space),
    // "hh:mm:ss", an optional fraction, then "Z", "z" or "+hh:mm"/"-hh:mm".
    static common::Result<OffsetDateTime, ParseError> parse_rfc3339(std::string_view text);
    friend bool operator==(const OffsetDateTime&, const OffsetDateTime&) = default;
};

// The `Time` of the same instant: fails before the epoch, and past the last
// instant that has a text form (`too_far_into_future_write_error`).
common::Result<Time, std::string> time_of(const OffsetDateTime& t);

// JSON writing: a string of the text form. A `Time` or `MilliTime` past
// 9999-12-31 fails with `too_far_into_future_write_error`; an absent optional is null.
common::Result<void> write_json(std::string& out, Time t);
common::Result<void> write_json(std::string& out, const std::optional<Time>& t);
common::Result<void> write_json(std::string& out, MilliTime t);

// Reading-error texts shared by every JSON route.
std::string parse_error_message(std::string_view text);
std::string range_error_message(std::string_view text, const InvalidTime& e);
inline std::string read_error_message(std::string_view text, const InvalidTime& e) {
    return e.is_parse_error() ? parse_error_message(text) : range_error_message(text, e);
}

}  // namespace model_types::time
