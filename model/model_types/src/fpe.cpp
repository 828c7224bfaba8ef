/*
 * Turns a loosely filled FPE options record into one with both lengths settled, writes it as JSON,
 * and parses subpart indexes from text. A missing minimum length is derived from the radix, and
 * the reader templates for the options are instantiated here for two JSON sources.
 */
#include "model_types/public_/fpe.hpp"

#include <cmath>
#include <limits>

namespace model_types::public_ {

std::optional<std::uint64_t> parse_subpart_index(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto d = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, since unsigned overflow would wrap unnoticed: after
        // 1844674407370955161 a digit 5 still fits, a 6 does not.
        if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

// Meant for text that parse_subpart_index refused: it repeats the same checks in the same order,
// so when none of them matches, overflow is the one cause left.
std::string subpart_index_error(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return "cannot parse integer from empty string";
    for (char c : text)
        if (c < '0' || c > '9') return "invalid digit found in string";
    return "number too large to fit in target type";
}

std::uint32_t default_min_length(std::uint32_t radix) {
    // ceil(2 / log10(radix)) saturated into 32 bits: radix 1 divides by zero
    // (+infinity, the maximum) and radix 0 gives negative zero (0).
    const double v = std::ceil(2.0 / std::log10(static_cast<double>(radix)));
    if (std::isnan(v) || v <= 0) return 0;
    // The bound is tested before the cast because converting an out-of-range double to an integer
    // is undefined. Radix 2 gives 2 / 0.301 = 6.64, so 7.
    if (v >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
        return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(v);
}

FpeOptionsBasic to_basic(FpeOptionsRepr repr) {
    FpeOptionsBasic b;
    b.radix = repr.radix;
    // Presence decides, not value, so an explicit 0 is kept.
    b.min_length = repr.min_length ? *repr.min_length : default_min_length(repr.radix);
    b.max_length = repr.max_length ? *repr.max_length : default_max_length;
    if (repr.preserve) b.preserve = std::move(*repr.preserve);
    b.mask = std::move(repr.mask);
    b.luhn_check = repr.luhn_check;
    b.name = std::move(repr.name);
    return b;
}

}  // namespace model_types::public_

void common::json::Codec<model_types::public_::FpeOptionsBasic>::write(
    std::string& out, const model_types::public_::FpeOptionsBasic& v) {
    out.append("{\"radix\":");
    write_integer(out, v.radix);
    out.append(",\"min_length\":");
    write_integer(out, v.min_length);
    out.append(",\"max_length\":");
    write_integer(out, v.max_length);
    out.append(",\"preserve\":");
    write_value(out, v.preserve);
    out.append(",\"mask\":");
    write_value(out, v.mask);
    out.append(",\"luhn_check\":");
    write_value(out, v.luhn_check);
    out.append(",\"name\":");
    write_value(out, v.name);
    out.push_back('}');
}

template bool common::json::read_value(common::json::detail::TextSource<false>&, model_types::public_::FpeOptions&);
template bool common::json::read_value(common::json::detail::ValueSource<false>&, model_types::public_::FpeOptions&);
