#pragma once
// Pieces shared by the URL parser's translation units.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/url/url.hpp"

namespace common::url::detail {

// A set of bytes to percent-encode; every byte >= 0x7F is always in it.
class EncodeSet {
public:
    constexpr EncodeSet(std::string_view extra) {
        for (unsigned c = 0; c < 256; ++c) bits_[c] = c < 0x20 || c > 0x7E;
        for (char c : extra) bits_[static_cast<unsigned char>(c)] = true;
    }
    constexpr bool contains(unsigned char c) const { return bits_[c]; }

private:
    std::array<bool, 256> bits_{};
};

inline constexpr EncodeSet C0_CONTROL_SET{""};
inline constexpr EncodeSet FRAGMENT_SET{" \"<>`"};
inline constexpr EncodeSet QUERY_SET{" \"#<>"};
inline constexpr EncodeSet SPECIAL_QUERY_SET{" \"#<>'"};
inline constexpr EncodeSet PATH_SET{" \"#<>?^`{}"};
inline constexpr EncodeSet USERINFO_SET{" \"#<>?^`{}/:;=@[\\]|"};

inline void percent_encode_into(std::string& out, std::string_view in, const EncodeSet& set) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::size_t run = 0;  // start of the pending run of bytes kept as they are
    for (std::size_t i = 0; i < in.size(); ++i) {
        auto c = static_cast<unsigned char>(in[i]);
        if (!set.contains(c)) continue;
        out.append(in.data() + run, i - run);
        const char esc[3] = {'%', HEX[c >> 4], HEX[c & 15]};
        out.append(esc, 3);
        run = i + 1;
    }
    out.append(in.data() + run, in.size() - run);
}

constexpr bool is_ascii_alpha(char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_hex(char c) { return is_ascii_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }
constexpr char to_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
inline int hex_value(char c) { return is_ascii_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }

// Writes the host of a URL into `out` and reports its kind. `special` selects
// the domain route (IDNA, IPv4) over the opaque-host route.
std::optional<ParseError> parse_host(std::string& out, std::string_view input, bool special, HostKind& kind);

}  // namespace common::url::detail
