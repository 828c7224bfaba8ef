/*
 * Turns doubles and byte strings into message text. Both float functions take their digits from
 * one helper, which finds the shortest decimal that reads back to the same double, and then lay
 * them out with or without an exponent. The exponent form hands mid-range numbers over to the
 * plain form, so the two agree there. Quoting is separate and works byte by byte, and no state is
 * kept between calls.
 */
#include "text_helpers.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace common::json::detail {

namespace {
// Shortest round-trip digits and decimal exponent: value = 0.d1d2... * 10^point.
void shortest(double v, std::string& digits, int& point) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
  const auto e = s.find('e');
  std::string_view mant = s.substr(0, e);
  int exp = 0;
  // from_chars takes a minus but refuses a leading plus, so a plus is stepped over first.
  std::from_chars(s.data() + e + 1 + (s[e + 1] == '+' ? 1 : 0), s.data() + s.size(), exp);
  digits.clear();
  for (char c : mant) {
    if (c >= '0' && c <= '9') digits.push_back(c);
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  // Scientific form has one digit before the point, while 0.d1d2 has none, hence the extra one:
  // 1500 is 1.5e+03, giving digits 15 and point 4.
  point = exp + 1;
}
}  // namespace

std::string float_plain(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  std::string out;
  if (std::signbit(v)) out.push_back('-');
  v = std::fabs(v);
  // The sign is already in out, so negative zero gives -0.0. Zero must leave here, as it has no
  // leading nonzero digit to place.
  if (v == 0) return out + "0.0";
  std::string digits;
  int point;
  shortest(v, digits, point);
  const int n = static_cast<int>(digits.size());
  // The number is below 0.1: 0.00015 has digits 15 and point -3, so three zeros go between the
  // point and the digits.
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point >= n) {
    // A whole number: digits 15 with point 4 need two more zeros, giving 1500.0.
    out += digits;
    out.append(static_cast<std::size_t>(point - n), '0');
    out += ".0";
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

std::string float_exponent(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  const double a = std::fabs(v);
  // Passes v and not a, since float_plain writes the sign itself.
  if (a == 0 || (a >= 1e-5 && a < 1e16)) return float_plain(v);
  std::string out;
  if (std::signbit(v)) out.push_back('-');
  std::string digits;
  int point;
  shortest(a, digits, point);
  out += digits[0];
  if (digits.size() > 1) {
    out += '.';
    out += digits.substr(1);
  }
  out += 'e';
  // Back to one digit before the point: digits 15 with point 17 give 1.5e16.
  out += std::to_string(point - 1);
  return out;
}

std::string debug_quote(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Unsigned, so that bytes from 0x80 up compare as large values and pass through unchanged,
    // which keeps UTF-8 sequences whole.
    const auto c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace common::json::detail
