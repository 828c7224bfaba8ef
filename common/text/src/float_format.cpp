/*
 * Writes doubles as text by letting std::to_chars find the shortest round-trip digits in
 * scientific form, then rearranging that text. NaN and the infinities are handled first, since the
 * later steps expect a mantissa and an exponent. The plain form always moves the decimal point
 * into place; the exponent form does so only for a middle range and otherwise just tidies the
 * exponent. The format functions wrap the append functions.
 */
#include "common/text/float_format.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

namespace common::text {

namespace {

bool append_non_finite(std::string& out, double v) {
    if (std::isnan(v)) {
        out += "NaN";
        return true;
    }
    if (std::isinf(v)) {
        out += v < 0 ? "-inf" : "inf";
        return true;
    }
    return false;
}

// Shortest round-trip digits written out in decimal notation: digits past the
// shortest ones are zeros (2^64 is 18446744073709552000.0, not its exact value).
void append_fixed(std::string& out, double v) {
    // The longest shortest-form double takes 24 characters, so the buffer cannot run out and the
    // result code needs no check.
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
    if (!text.empty() && text.front() == '-') {
        out += '-';
        text.remove_prefix(1);
    }
    const std::size_t e = text.find('e');
    std::string digits;
    for (char c : text.substr(0, e)) {
        if (c != '.') digits += c;
    }
    int exponent = 0;
    std::string_view exp = text.substr(e + 1);
    // std::from_chars does not accept a leading "+", which std::to_chars writes for exponents of
    // zero and up.
    if (!exp.empty() && exp.front() == '+') exp.remove_prefix(1);
    std::from_chars(exp.data(), exp.data() + exp.size(), exponent);
    // Number of digits before the decimal point.
    const long point = static_cast<long>(exponent) + 1;
    const long count = static_cast<long>(digits.size());
    // 1.5e-7 has digits "15" and point -6, giving "0.", six zeros and "15". 1e+02 has point 3 and
    // one digit, giving "100.0". 1.2345e+02 has point 3 and five digits, giving "123.45".
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else if (point >= count) {
        out += digits;
        out.append(static_cast<std::size_t>(point - count), '0');
        out += ".0";
    } else {
        out.append(digits, 0, static_cast<std::size_t>(point));
        out += '.';
        out.append(digits, static_cast<std::size_t>(point), std::string::npos);
    }
}

}  // namespace

void append_float_plain(std::string& out, double v) {
    if (append_non_finite(out, v)) return;
    append_fixed(out, v);
}

void append_float_exponent(std::string& out, double v) {
    if (append_non_finite(out, v)) return;
    const double mag = std::fabs(v);
    // Zero needs its own test because it lies below 1e-5. Negative zero passes too, and
    // append_fixed keeps its sign.
    if (mag == 0.0 || (mag >= 1e-5 && mag < 1e16)) {
        append_fixed(out, v);
        return;
    }
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
    const std::size_t e = text.find('e');
    out += text.substr(0, e);
    out += 'e';
    std::string_view exp = text.substr(e + 1);
    if (!exp.empty() && exp.front() == '+') exp.remove_prefix(1);
    bool negative = false;
    // std::to_chars pads the exponent to two digits. The sign comes off first so that the zeros
    // behind it can be removed: "-07" becomes "-7".
    if (!exp.empty() && exp.front() == '-') {
        negative = true;
        exp.remove_prefix(1);
    }
    while (exp.size() > 1 && exp.front() == '0') exp.remove_prefix(1);
    if (negative) out += '-';
    out += exp;
}

std::string format_float_plain(double v) {
    std::string out;
    append_float_plain(out, v);
    return out;
}

std::string format_float_exponent(double v) {
    std::string out;
    append_float_exponent(out, v);
    return out;
}

}  // namespace common::text
