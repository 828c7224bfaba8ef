#pragma once
// The Unicode White_Space property, used both to trim decoded settings and to
// tell a blank URL or access token.

#include <string_view>

#include "common/text/utf8.hpp"

namespace qnlscnr::config::detail {

constexpr bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Nothing but white space (invalid UTF-8 counts as text).
inline bool is_blank(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const auto step = common::text::decode_utf8_step(text, pos);
        if (step.code_point < 0 || !is_white_space(static_cast<char32_t>(step.code_point))) return false;
        pos += step.length;
    }
    return true;
}

}  // namespace qnlscnr::config::detail
