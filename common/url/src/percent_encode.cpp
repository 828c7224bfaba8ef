/*
 * Encodes bytes as %XX, decodes them again, and lists the spellings in which a value may show up
 * in a URL. percent_encode_component is the base of the path segment variant and of
 * url_encoded_forms, which adds the parser's own user-info encoding. The functions work byte by
 * byte and keep no state.
 */
#include "common/url/percent_encode.hpp"

#include <algorithm>

#include "url_internal.hpp"

namespace common::url {

std::string percent_encode_component(std::string_view value) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '.' ||
            b == '_' || b == '~') {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(digits[b >> 4]);
            out.push_back(digits[b & 0xF]);
        }
    }
    return out;
}

std::string percent_encode_path_segment(std::string_view value) {
    if (value == ".") return "%2E";
    if (value == "..") return "%2E%2E";
    return percent_encode_component(value);
}

std::string percent_decode(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        // One pass from left to right, with decoded bytes not looked at again: "%2541" gives
        // "%41", not "A".
        if (value[i] == '%' && i + 2 < value.size() && detail::is_ascii_hex(value[i + 1]) &&
            detail::is_ascii_hex(value[i + 2])) {
            out.push_back(static_cast<char>(detail::hex_value(value[i + 1]) * 16 + detail::hex_value(value[i + 2])));
            i += 2;
        } else {
            out.push_back(value[i]);
        }
    }
    return out;
}

namespace {

// The escapes of an encoded text with lower-case hex.
std::string lower_hex(std::string text) {
    for (std::size_t i = 0; i + 2 < text.size(); ++i) {
        if (text[i] != '%') continue;
        text[i + 1] = detail::to_lower(text[i + 1]);
        text[i + 2] = detail::to_lower(text[i + 2]);
        i += 2;
    }
    return text;
}

}  // namespace

std::vector<std::string> url_encoded_forms(std::string_view value) {
    std::string userinfo;
    detail::percent_encode_into(userinfo, value, detail::USERINFO_SET);
    std::string component = percent_encode_component(value);
    // The elements of a braced list are evaluated in order, so lower_hex copies each text before
    // the next element moves it away.
    std::vector<std::string> out{std::string(value), lower_hex(component), std::move(component), lower_hex(userinfo),
                                 std::move(userinfo)};
    // unique drops equal neighbours only, hence the sort; a component without hex letters, such as
    // "a%20b", is the same in both cases.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

}  // namespace common::url
