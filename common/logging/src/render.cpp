#include "common/logging/render.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/json/writer.hpp"

namespace common::logging {

namespace {

void put2(char* p, unsigned v) {
    p[0] = static_cast<char>('0' + v / 10);
    p[1] = static_cast<char>('0' + v % 10);
}

// Shortest text that reads back as the same double; integral values keep a
// ".0" so they stay visibly floating. JSON has no NaN or infinity: null.
void write_double(std::string& out, double v) {
    if (!std::isfinite(v)) {
        common::json::write_null(out);
        return;
    }
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    std::string_view text(buf, static_cast<std::size_t>(r.ptr - buf));
    out.append(text);
    if (text.find_first_of(".e") == std::string_view::npos) out.append(".0");
}

// True when no byte of s needs escaping in a JSON string (a control
// character, '"' or '\\'), checked eight bytes at a time. It may answer
// false for text that needs none; the writer's own escaping then runs.
bool plain_json_text(std::string_view s) {
    constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    auto any_zero = [&](std::uint64_t v) { return ((v - ones) & ~v & highs) != 0; };
    const char* p = s.data();
    std::size_t n = s.size();
    for (; n >= 8; p += 8, n -= 8) {
        std::uint64_t v;
        std::memcpy(&v, p, 8);
        const bool control = ((v - 0x20 * ones) & ~v & highs) != 0;
        if (control || any_zero(v ^ ('"' * ones)) || any_zero(v ^ ('\\' * ones))) return false;
    }
    for (; n > 0; ++p, --n) {
        const auto c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == '"' || c == '\\') return false;
    }
    return true;
}

void write_text(std::string& out, std::string_view s) {
    if (!plain_json_text(s)) {
        common::json::write_string(out, s);
        return;
    }
    out.push_back('"');
    out.append(s);
    out.push_back('"');
}

void write_value(std::string& out, const Value& v) {
    switch (v.kind()) {
        case Value::Kind::null: common::json::write_null(out); break;
        case Value::Kind::string: write_text(out, v.str()); break;
        case Value::Kind::i64: common::json::write_i64(out, v.i64()); break;
        case Value::Kind::u64: common::json::write_u64(out, v.u64()); break;
        case Value::Kind::f64: write_double(out, v.f64()); break;
        case Value::Kind::boolean: common::json::write_bool(out, v.boolean()); break;
        case Value::Kind::json: out.append(v.str()); break;
    }
}

struct Entry {
    std::string_view key;
    const Value* value;
};

// The 23 characters of the timestamp into buf.
void format_timestamp(char* buf, std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    const auto ms = floor<milliseconds>(t);
    const auto day = floor<days>(ms);
    const year_month_day ymd{day};
    const hh_mm_ss hms{ms - day};
    const int y = static_cast<int>(ymd.year());
    // Four digits as the format asks; years outside 0..9999 cannot come from
    // a real clock, so they are clamped rather than widened.
    const unsigned year = static_cast<unsigned>(std::clamp(y, 0, 9999));
    buf[0] = static_cast<char>('0' + year / 1000);
    buf[1] = static_cast<char>('0' + year / 100 % 10);
    buf[2] = static_cast<char>('0' + year / 10 % 10);
    buf[3] = static_cast<char>('0' + year % 10);
    buf[4] = '-';
    put2(buf + 5, static_cast<unsigned>(ymd.month()));
    buf[7] = '-';
    put2(buf + 8, static_cast<unsigned>(ymd.day()));
    buf[10] = ' ';
    put2(buf + 11, static_cast<unsigned>(hms.hours().count()));
    buf[13] = ':';
    put2(buf + 14, static_cast<unsigned>(hms.minutes().count()));
    buf[16] = ':';
    put2(buf + 17, static_cast<unsigned>(hms.seconds().count()));
    buf[19] = '.';
    const auto millis = static_cast<unsigned>(hms.subseconds().count());
    buf[20] = static_cast<char>('0' + millis / 100);
    buf[21] = static_cast<char>('0' + millis / 10 % 10);
    buf[22] = static_cast<char>('0' + millis % 10);
}

}  // namespace

void append_timestamp(std::string& out, std::chrono::system_clock::time_point t) {
    char buf[23];
    format_timestamp(buf, t);
    out.append(buf, sizeof buf);
}

void render(std::string& out, const Record& record, std::chrono::system_clock::time_point t) {
    if (record.plain) {
        out.append(record.message);
        return;
    }
    char stamp[23];
    format_timestamp(stamp, t);
    const Value timestamp_value(std::string_view(stamp, sizeof stamp));
    const Value level_value(level_text(record.level));
    const Value message_value(record.message);

    const std::size_t count = record.fields.size() + 3;
    std::array<Entry, 24> small;
    std::vector<Entry> large;
    Entry* entries = small.data();
    if (count > small.size()) {
        large.resize(count);
        entries = large.data();
    }
    // Fixed keys first so that a field of the same name, coming later, wins.
    entries[0] = {"timestamp", &timestamp_value};
    entries[1] = {"level", &level_value};
    entries[2] = {"message", &message_value};
    for (std::size_t i = 0; i < record.fields.size(); ++i)
        entries[i + 3] = {record.fields[i].key, &record.fields[i].value};
    if (count <= small.size()) {
        // A record has a handful of keys: a stable insertion sort, no buffer.
        for (std::size_t i = 1; i < count; ++i) {
            const Entry e = entries[i];
            std::size_t j = i;
            for (; j > 0 && e.key < entries[j - 1].key; --j) entries[j] = entries[j - 1];
            entries[j] = e;
        }
    } else {
        std::stable_sort(entries, entries + count, [](const Entry& a, const Entry& b) { return a.key < b.key; });
    }

    out.push_back('{');
    bool first = true;
    for (std::size_t i = 0; i < count; ++i) {
        if (i + 1 < count && entries[i + 1].key == entries[i].key) continue;  // the last of equal keys
        if (!first) out.push_back(',');
        first = false;
        write_text(out, entries[i].key);
        out.push_back(':');
        write_value(out, *entries[i].value);
    }
    out.push_back('}');
}

}  // namespace common::logging
