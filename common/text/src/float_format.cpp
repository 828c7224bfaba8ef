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

void append_fixed(std::string& out, double v) {
    // The longest fixed form (the smallest subnormal) is about 330 characters.
    char buf[400];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
    out += text;
    if (text.find('.') == std::string_view::npos) out += ".0";
}

}  // namespace

void append_float_plain(std::string& out, double v) {
    if (append_non_finite(out, v)) return;
    append_fixed(out, v);
}

void append_float_exponent(std::string& out, double v) {
    if (append_non_finite(out, v)) return;
    const double mag = std::fabs(v);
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
