/*
 * Converts between counts since the Unix epoch and calendar text, in a compact form such as
 * 19700102T000001Z and in RFC 3339 form. Parsing runs a Scanner from left to right over the text,
 * checks the ranges of the fields, then turns the date into days and seconds; formatting goes the
 * other way through civil_from_days and append_digits. The compact types refuse instants before
 * 1970, while UtcTime reaches back to the year 0. JSON writing checks the upper bound of what can
 * be formatted before it touches the output.
 */
#include "model_types/time.hpp"

#include <array>

namespace model_types::time {

namespace {

constexpr std::int64_t seconds_per_day = 86'400;

// Days since 1970-01-01 of a proleptic Gregorian date.
constexpr std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so a leap day falls at the end of its year; 2024-02-29 belongs
    // to year 2023 here.
    y -= m <= 2;
    // Division truncates toward zero, so a negative year is shifted first to round down: -1 gives
    // era -1 and year 399 of it.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // With March as month 0, (153 * month + 2) / 5 is the number of days before it: 31 for April,
    // 61 for May.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 400 years hold 146097 days, and 719468 days lie between 0000-03-01 and the epoch, so
    // 1970-01-01 comes out as 0.
    return era * 146'097 + static_cast<std::int64_t>(doe) - 719'468;
}

struct Civil {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

// Inverse of days_from_civil. A day before the epoch can also come in cast to unsigned: adding the
// shift wraps it back, so -1 becomes 719467, and the result holds as long as the shifted day is
// not negative.
constexpr Civil civil_from_days(std::uint64_t days_since_epoch) {
    // Unsigned arithmetic: every input here is at or after the epoch.
    const std::uint64_t z = days_since_epoch + 719'468;
    const std::uint64_t era = z / 146'097;
    const auto doe = static_cast<unsigned>(z - era * 146'097);
    // Takes out the leap days before dividing by 365. The last term matters for the final day of
    // an era: 146096 gives 145999 / 365 = 399, where 146000 would give 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146'096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    // January and February were counted to the year before, so they add one back.
    const std::int64_t y = static_cast<std::int64_t>(yoe) + static_cast<std::int64_t>(era) * 400 + (m <= 2);
    return {y, m, d};
}

constexpr bool is_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

constexpr unsigned days_in_month(std::int64_t y, unsigned m) {
    constexpr std::array<unsigned, 12> days = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && is_leap(y) ? 29 : days[m - 1];
}

// Cursor over text it does not own. Reads report TooShort when the text has run out and Invalid at
// a character that does not fit, and leave the position there.
class Scanner {
public:
    explicit Scanner(std::string_view s) : s_(s) {}

    // Reads exactly n digits. Calls here ask for four at most, so the value cannot overflow; after
    // a failure the digits read so far remain in out.
    std::optional<ParseErrorKind> digits(std::size_t n, unsigned& out) {
        out = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (pos_ >= s_.size()) return ParseErrorKind::TooShort;
            const char c = s_[pos_];
            if (c < '0' || c > '9') return ParseErrorKind::Invalid;
            out = out * 10 + static_cast<unsigned>(c - '0');
            ++pos_;
        }
        return std::nullopt;
    }
    std::optional<ParseErrorKind> literal(char expected) {
        if (pos_ >= s_.size()) return ParseErrorKind::TooShort;
        if (s_[pos_] != expected) return ParseErrorKind::Invalid;
        ++pos_;
        return std::nullopt;
    }
    bool at(char c) const { return pos_ < s_.size() && s_[pos_] == c; }
    // Does not check the end, so it may follow only a successful at().
    void skip() { ++pos_; }
    // Despite the name, a digit that is found is also consumed, which is what ends the caller's
    // loop.
    bool peek_digit(unsigned& digit) {
        if (pos_ >= s_.size() || s_[pos_] < '0' || s_[pos_] > '9') return false;
        digit = static_cast<unsigned>(s_[pos_++] - '0');
        return true;
    }
    bool at_end() const { return pos_ == s_.size(); }

private:
    std::string_view s_;
    std::size_t pos_ = 0;
};

// parse() refuses negative seconds before returning, so its callers can cast them to unsigned.
struct Parsed {
    std::int64_t seconds;  // may be negative
    unsigned millis;
};

// Parses the compact form; `with_fraction` allows an optional ".mmm".
common::Result<Parsed, InvalidTime> parse(std::string_view text, bool with_fraction) {
    auto fail = [](ParseErrorKind k) { return common::make_unexpected(InvalidTime(ParseError{k})); };
    Scanner sc(text);
    unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millis = 0;
    if (auto e = sc.digits(4, year)) return fail(*e);
    if (auto e = sc.digits(2, month)) return fail(*e);
    if (auto e = sc.digits(2, day)) return fail(*e);
    if (auto e = sc.literal('T')) return fail(*e);
    if (auto e = sc.digits(2, hour)) return fail(*e);
    if (auto e = sc.digits(2, minute)) return fail(*e);
    if (auto e = sc.digits(2, second)) return fail(*e);
    // Without this branch a dot meets the check for 'Z' and is Invalid. The fraction has exactly
    // three digits: both .5Z and .1234Z are refused.
    if (with_fraction && sc.at('.')) {
        (void)sc.literal('.');
        if (auto e = sc.digits(3, millis)) return fail(*e);
    }
    if (auto e = sc.literal('Z')) return fail(*e);
    if (!sc.at_end()) return fail(ParseErrorKind::TooLong);

    // A leap second (60) is refused: a count of seconds cannot hold it.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59)
        return fail(ParseErrorKind::OutOfRange);
    // Has to come after the range test, because days_in_month indexes its table by month
    // unchecked. 20230229T000000Z passes the ranges and fails here.
    if (day > days_in_month(year, month)) return fail(ParseErrorKind::Impossible);

    const std::int64_t days = days_from_civil(year, month, day);
    const std::int64_t secs = days * seconds_per_day + hour * 3600 + minute * 60 + second;
    if (secs < 0) return common::make_unexpected(InvalidTime(InvalidTime::BeforeUnixEpoch{}));
    return Parsed{secs, millis};
}

// Pads to at least width digits and never cuts: 7 at width 2 gives 07, 12345 at width 4 stays
// whole. The digits come out last first, and the buffer has room for the 20 of the largest value.
void append_digits(std::string& out, std::uint64_t v, int width) {
    char buf[24];
    int n = 0;
    do {
        buf[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    for (int i = n; i < width; ++i) out.push_back('0');
    while (n > 0) out.push_back(buf[--n]);
}

void append_compact(std::string& out, const DateTime& dt) {
    if (dt.year > 9999) out.push_back('+');
    append_digits(out, static_cast<std::uint64_t>(dt.year), 4);
    append_digits(out, dt.month, 2);
    append_digits(out, dt.day, 2);
    out.push_back('T');
    append_digits(out, dt.hour, 2);
    append_digits(out, dt.minute, 2);
    append_digits(out, dt.second, 2);
}

DateTime datetime_from_seconds(std::uint64_t secs, std::uint32_t nanos) {
    const Civil c = civil_from_days(secs / seconds_per_day);
    const auto sod = static_cast<std::uint32_t>(secs % seconds_per_day);
    return {c.year, c.month, c.day, sod / 3600, sod / 60 % 60, sod % 60, nanos};
}

}  // namespace

std::string ParseError::text() const {
    switch (kind) {
        case ParseErrorKind::OutOfRange: return "a field is out of range";
        case ParseErrorKind::Impossible: return "no such date";
        case ParseErrorKind::NotEnough: return "not enough fields for a date and time";
        case ParseErrorKind::Invalid: return "unexpected character";
        case ParseErrorKind::TooShort: return "text ends too early";
        case ParseErrorKind::TooLong: return "text continues after the end";
        case ParseErrorKind::BadFormat: return "unsupported pattern";
    }
    return "unknown parse error";
}

std::string ParseError::debug() const {
    const char* name = "BadFormat";
    switch (kind) {
        case ParseErrorKind::OutOfRange: name = "OutOfRange"; break;
        case ParseErrorKind::Impossible: name = "Impossible"; break;
        case ParseErrorKind::NotEnough: name = "NotEnough"; break;
        case ParseErrorKind::Invalid: name = "Invalid"; break;
        case ParseErrorKind::TooShort: name = "TooShort"; break;
        case ParseErrorKind::TooLong: name = "TooLong"; break;
        case ParseErrorKind::BadFormat: break;
    }
    return std::string("ParseError(") + name + ")";
}

std::string InvalidTime::text() const {
    // The numbers follow the order of the alternatives in v_, here and in debug(), so reordering
    // them would swap the messages.
    switch (v_.index()) {
        case 0: return std::get<0>(v_).text();
        case 1: return "date/time values before 1970-01-01 00:00:00 UTC are not accepted";
        default: return "date/time value lies too far into the future";
    }
}

std::string InvalidTime::debug() const {
    switch (v_.index()) {
        case 0: return "ParseError(" + std::get<0>(v_).debug() + ")";
        case 1: return "BeforeUnixEpoch";
        default: return "TooFarIntoFuture";
    }
}

common::Result<Time, InvalidTime> Time::from_iso8601(std::string_view text) {
    auto p = parse(text, false);
    if (!p) return common::make_unexpected(std::move(p).error());
    return Time(static_cast<std::uint64_t>(p->seconds));
}

std::optional<std::string> Time::to_iso8601() const {
    // A time past the bound gives no text at all; write_json turns that into an error.
    if (seconds_ > max_formattable) return std::nullopt;
    std::string out;
    out.reserve(16);
    append_compact(out, datetime_from_seconds(seconds_, 0));
    out.push_back('Z');
    return out;
}

common::Result<MilliTime, InvalidTime> MilliTime::from_iso8601(std::string_view text) {
    auto p = parse(text, true);
    if (!p) return common::make_unexpected(std::move(p).error());
    return MilliTime(static_cast<std::uint64_t>(p->seconds) * 1000 + p->millis);
}

DateTime MilliTime::to_datetime() const {
    return datetime_from_seconds(millis_ / 1000, static_cast<std::uint32_t>(millis_ % 1000) * 1'000'000);
}

// Writes three fraction digits even when they are zero. The bound on formattable times is not
// tested here; write_json tests it before calling.
std::string MilliTime::to_iso8601() const {
    const DateTime dt = to_datetime();
    std::string out;
    out.reserve(20);
    append_compact(out, dt);
    out.push_back('.');
    append_digits(out, dt.nanosecond / 1'000'000, 3);
    out.push_back('Z');
    return out;
}

// The text is built first, so a failure leaves out untouched.
common::Result<void> write_json(std::string& out, Time t) {
    auto text = t.to_iso8601();
    if (!text) return common::fail(std::string(too_far_into_future_write_error));
    out.push_back('"');
    out += *text;
    out.push_back('"');
    return {};
}

common::Result<void> write_json(std::string& out, const std::optional<Time>& t) {
    if (!t) {
        out += "null";
        return {};
    }
    return write_json(out, *t);
}

common::Result<void> write_json(std::string& out, MilliTime t) {
    if (t.millis() > MilliTime::max_formattable) return common::fail(std::string(too_far_into_future_write_error));
    out.push_back('"');
    out += t.to_iso8601();
    out.push_back('"');
    return {};
}

// Reads a date, a separator, a time, an optional fraction and a required offset, and returns the
// UTC instant. Date and time ranges are checked after all the syntax, so an impossible date with
// trailing text reports TooLong.
common::Result<UtcTime, ParseError> UtcTime::parse_rfc3339(std::string_view text) {
    auto fail = [](ParseErrorKind k) { return common::make_unexpected(ParseError{k}); };
    Scanner sc(text);
    unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (auto e = sc.digits(4, year)) return fail(*e);
    if (auto e = sc.literal('-')) return fail(*e);
    if (auto e = sc.digits(2, month)) return fail(*e);
    if (auto e = sc.literal('-')) return fail(*e);
    if (auto e = sc.digits(2, day)) return fail(*e);
    if (sc.at('T') || sc.at('t') || sc.at(' ')) {
        sc.skip();
    } else if (sc.at_end()) {
        return fail(ParseErrorKind::TooShort);
    } else {
        return fail(ParseErrorKind::Invalid);
    }
    if (auto e = sc.digits(2, hour)) return fail(*e);
    if (auto e = sc.literal(':')) return fail(*e);
    if (auto e = sc.digits(2, minute)) return fail(*e);
    if (auto e = sc.literal(':')) return fail(*e);
    if (auto e = sc.digits(2, second)) return fail(*e);
    std::uint32_t nanos = 0;
    if (sc.at('.')) {
        sc.skip();
        unsigned digit = 0;
        int count = 0;
        // Digits after the ninth are read but dropped, so the fraction is cut, not rounded;
        // shorter ones are scaled up, .5 becoming 500000000.
        while (sc.peek_digit(digit)) {
            if (count < 9) nanos = nanos * 10 + digit;
            ++count;
        }
        if (count == 0) return fail(sc.at_end() ? ParseErrorKind::TooShort : ParseErrorKind::Invalid);
        for (int i = count; i < 9; ++i) nanos *= 10;
    }
    std::int64_t offset = 0;
    if (sc.at('Z') || sc.at('z')) {
        sc.skip();
    } else if (sc.at('+') || sc.at('-')) {
        const bool negative = sc.at('-');
        sc.skip();
        unsigned oh = 0, om = 0;
        if (auto e = sc.digits(2, oh)) return fail(*e);
        if (auto e = sc.literal(':')) return fail(*e);
        if (auto e = sc.digits(2, om)) return fail(*e);
        if (oh > 23 || om > 59) return fail(ParseErrorKind::OutOfRange);
        // The offset is how far local time is ahead of UTC, hence subtracted below: 12:00:00+02:00
        // is 10:00:00Z.
        offset = (static_cast<std::int64_t>(oh) * 3600 + om * 60) * (negative ? -1 : 1);
    } else if (sc.at_end()) {
        return fail(ParseErrorKind::TooShort);
    } else {
        return fail(ParseErrorKind::Invalid);
    }
    if (!sc.at_end()) return fail(ParseErrorKind::TooLong);
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return fail(ParseErrorKind::OutOfRange);
    if (day > days_in_month(year, month)) return fail(ParseErrorKind::Impossible);
    // A leap second has no count of its own: it is the instant of second 59
    // (its fraction kept), as a count of seconds without leap seconds has it.
    if (second == 60) second = 59;
    const std::int64_t days = days_from_civil(year, month, day);
    const std::int64_t secs = days * seconds_per_day + hour * 3600 + minute * 60 + second - offset;
    // The calendar arithmetic below holds from 0000-03-01 on.
    if (secs < -62'162'035'200 + 86'400) return fail(ParseErrorKind::OutOfRange);
    // The bound lies one day above -719468 days, so the earliest instant accepted is
    // 0000-03-02T00:00:00Z, after the offset is applied.
    return UtcTime(secs, nanos);
}

void UtcTime::append_rfc3339(std::string& out) const {
    // Rounds down, also below zero, so the second of the day is not negative: -1 gives day -1 and
    // second 86399, which is 23:59:59.
    const std::int64_t days = seconds_ >= 0 ? seconds_ / seconds_per_day : -((-seconds_ + seconds_per_day - 1) / seconds_per_day);
    const auto sod = static_cast<std::uint32_t>(seconds_ - days * seconds_per_day);
    // Modular arithmetic: correct for every day from 0000-03-01.
    const Civil c = civil_from_days(static_cast<std::uint64_t>(days));
    if (c.year > 9999) out.push_back('+');
    append_digits(out, static_cast<std::uint64_t>(c.year), 4);
    out.push_back('-');
    append_digits(out, c.month, 2);
    out.push_back('-');
    append_digits(out, c.day, 2);
    out.push_back('T');
    append_digits(out, sod / 3600, 2);
    out.push_back(':');
    append_digits(out, sod / 60 % 60, 2);
    out.push_back(':');
    append_digits(out, sod % 60, 2);
    // Uses the shortest of 3, 6 or 9 digits that loses nothing: 500000000 gives .500, 120000 gives
    // .000120; a zero fraction is omitted.
    if (nanos_ != 0) {
        out.push_back('.');
        if (nanos_ % 1'000'000 == 0) append_digits(out, nanos_ / 1'000'000, 3);
        else if (nanos_ % 1'000 == 0) append_digits(out, nanos_ / 1'000, 6);
        else append_digits(out, nanos_, 9);
    }
    out.push_back('Z');
}

std::string UtcTime::to_rfc3339() const {
    std::string out;
    out.reserve(32);
    append_rfc3339(out);
    return out;
}

// UtcTime does all the checking and keeps only the instant, so the offset is read again from the
// end of the text.
common::Result<OffsetDateTime, ParseError> OffsetDateTime::parse_rfc3339(std::string_view text) {
    auto instant = UtcTime::parse_rfc3339(text);
    if (!instant) return common::make_unexpected(instant.error());
    // The parse succeeded, so the text ends in "Z", "z" or "+hh:mm"/"-hh:mm".
    std::int32_t offset = 0;
    const char last = text.back();
    if (last != 'Z' && last != 'z') {
        const std::string_view o = text.substr(text.size() - 6);
        offset = ((o[1] - '0') * 10 + (o[2] - '0')) * 3600 + ((o[4] - '0') * 10 + (o[5] - '0')) * 60;
        if (o[0] == '-') offset = -offset;
    }
    return OffsetDateTime{instant->seconds(), instant->nanoseconds(), offset};
}

// Drops the fraction and the offset; the instant itself is already in UTC. The sign is tested
// first, since the cast below would turn a negative count into a huge one.
common::Result<Time, std::string> time_of(const OffsetDateTime& t) {
    if (t.unix_seconds < 0) return common::make_unexpected(InvalidTime(InvalidTime::BeforeUnixEpoch{}).text());
    if (static_cast<std::uint64_t>(t.unix_seconds) > Time::max_formattable)
        return common::make_unexpected(std::string(too_far_into_future_write_error));
    return Time(static_cast<std::uint64_t>(t.unix_seconds));
}

std::string parse_error_message(std::string_view text) {
    std::string m = "invalid value \"";
    m.append(text);
    m += "\", expected date/time in ISO 8601 format";
    return m;
}

std::string range_error_message(std::string_view text, const InvalidTime& e) {
    std::string m = "invalid date/time \"";
    m.append(text);
    m += "\": ";
    m += e.text();
    return m;
}

}  // namespace model_types::time
