// Compact JSON writing primitives shared by every record writer and the log
// appenders. Escaping: '"' and '\\' escaped, \b \t \n \f \r short forms, other
// control characters below 0x20 as \u00xx (lower-case hex), everything else
// (0x7F, non-ASCII, '/') copied unchanged.
#pragma once

#include <charconv>
#include <cstring>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "common/json/detail/byte_scan.hpp"

namespace common::json {

namespace detail {

inline constexpr char hex_digits[] = "0123456789abcdef";

// 0: copy; 1: escape with the short form in the second table; 2: \u00xx.
struct EscapeTable {
  unsigned char kind[256]{};
  char short_form[256]{};
  constexpr EscapeTable() {
    for (int c = 0; c < 0x20; ++c) kind[c] = 2;
    auto set = [this](unsigned char c, char s) {
      kind[c] = 1;
      short_form[c] = s;
    };
    set('"', '"');
    set('\\', '\\');
    set('\b', 'b');
    set('\t', 't');
    set('\n', 'n');
    set('\f', 'f');
    set('\r', 'r');
  }
};

inline constexpr EscapeTable escape_table{};

}  // namespace detail

// The next byte at or after p that needs an escape, or end.
inline const char* next_escape(const char* p, const char* end) { return detail::scan_string_run<false>(p, end); }

// Appends the string's content without the surrounding quotation marks.
inline void write_escaped(std::string& out, std::string_view s) {
  const char* p = s.data();
  const char* const end = p + s.size();
  for (;;) {
    const char* q = next_escape(p, end);
    out.append(p, static_cast<std::size_t>(q - p));
    if (q == end) return;
    const unsigned char c = static_cast<unsigned char>(*q);
    if (detail::escape_table.kind[c] == 1) {
      const char esc[2] = {'\\', detail::escape_table.short_form[c]};
      out.append(esc, 2);
    } else {
      const char esc[6] = {'\\', 'u', '0', '0', detail::hex_digits[c >> 4], detail::hex_digits[c & 0xF]};
      out.append(esc, 6);
    }
    p = q + 1;
  }
}

// Appends s as a quoted JSON string.
inline void write_string(std::string& out, std::string_view s) {
  out.push_back('"');
  write_escaped(out, s);
  out.push_back('"');
}

template <typename T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>)
inline void write_integer(std::string& out, T value) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, static_cast<std::size_t>(r.ptr - buf));
}

inline void write_u64(std::string& out, std::uint64_t v) { write_integer(out, v); }
inline void write_i64(std::string& out, std::int64_t v) { write_integer(out, v); }

inline void write_bool(std::string& out, bool v) { out.append(v ? "true" : "false"); }

inline void write_null(std::string& out) { out.append("null"); }

namespace detail {
struct Unwritable {
  unsigned count = 0;
  std::string_view reason;  // the first since the innermost check began
};
inline thread_local Unwritable unwritable{};
}  // namespace detail

// A value that has no JSON form its own reader accepts (a date past year
// 9999, a union value that is none of its variants): written as null and
// noted on this thread, so that a checked writing (WriteCheck, write_checked
// in json.hpp) refuses the whole body. `reason` is a text of static duration.
inline void write_unwritable(std::string& out, std::string_view reason) {
  if (detail::unwritable.reason.empty()) detail::unwritable.reason = reason;
  ++detail::unwritable.count;
  write_null(out);
}

// Notes whether a value without JSON form was written on this thread while it lived.
class WriteCheck {
 public:
  WriteCheck() : start_(detail::unwritable.count), saved_(detail::unwritable.reason) {
    detail::unwritable.reason = {};
  }
  ~WriteCheck() {
    if (!saved_.empty()) detail::unwritable.reason = saved_;
  }
  WriteCheck(const WriteCheck&) = delete;
  WriteCheck& operator=(const WriteCheck&) = delete;

  bool failed() const { return detail::unwritable.count != start_; }
  // The first such value's reason (when failed()).
  std::string_view reason() const { return detail::unwritable.reason; }

 private:
  unsigned start_;
  std::string_view saved_;
};

}  // namespace common::json

namespace common::json {

// Shortest round-trip digits; decimal for 1e-5 <= |v| < 1e16 (at least one
// fractional digit), exponent form otherwise; NaN and infinities as null.
void write_f64(std::string& out, double v);

}  // namespace common::json
