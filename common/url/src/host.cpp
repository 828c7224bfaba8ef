// Host parsing: IPv6, IPv4 (every number form), domains (IDNA) and opaque hosts.

#include <idn2.h>

#include <array>
#include <cstdlib>
#include <memory>

#include "url_internal.hpp"

namespace common::url::detail {
namespace {

using Err = std::optional<ParseError>;

bool is_forbidden_host_char(unsigned char c) {
    switch (c) {
        case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
        case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
            return true;
        default:
            return false;
    }
}

bool is_forbidden_domain_char(unsigned char c) {
    return is_forbidden_host_char(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// ---- IPv6 ----

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view in) {
    std::array<std::uint16_t, 8> address{};
    std::size_t piece = 0;
    std::optional<std::size_t> compress;
    std::size_t p = 0;
    const std::size_t n = in.size();
    auto at = [&](std::size_t i) -> int { return i < n ? static_cast<unsigned char>(in[i]) : -1; };

    if (at(p) == ':') {
        if (at(p + 1) != ':') return std::nullopt;
        p += 2;
        compress = ++piece;
    }
    while (at(p) != -1) {
        if (piece == 8) return std::nullopt;
        if (at(p) == ':') {
            if (compress) return std::nullopt;
            ++p;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        while (length < 4 && p < n && is_ascii_hex(in[p])) {
            value = value * 16 + static_cast<unsigned>(hex_value(in[p]));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            // Trailing dotted IPv4 part, four strict decimal numbers.
            if (length == 0) return std::nullopt;
            p -= length;
            if (piece > 6) return std::nullopt;
            int numbers_seen = 0;
            while (at(p) != -1) {
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4) ++p;
                    else return std::nullopt;
                }
                if (p >= n || !is_ascii_digit(in[p])) return std::nullopt;
                int ipv4_piece = -1;
                while (p < n && is_ascii_digit(in[p])) {
                    int digit = in[p] - '0';
                    if (ipv4_piece == -1) ipv4_piece = digit;
                    else if (ipv4_piece == 0) return std::nullopt;
                    else ipv4_piece = ipv4_piece * 10 + digit;
                    if (ipv4_piece > 255) return std::nullopt;
                    ++p;
                }
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece;
            }
            if (numbers_seen != 4) return std::nullopt;
            break;
        }
        if (at(p) == ':') {
            ++p;
            if (at(p) == -1) return std::nullopt;
        } else if (at(p) != -1) {
            return std::nullopt;
        }
        address[piece++] = static_cast<std::uint16_t>(value);
    }
    if (compress) {
        std::size_t swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return std::nullopt;
    }
    return address;
}

void serialize_ipv6(std::string& out, const std::array<std::uint16_t, 8>& a) {
    // The first longest run of two or more zero pieces becomes "::".
    int compress = -1, best = 1;
    for (int i = 0; i < 8;) {
        if (a[i] != 0) { ++i; continue; }
        int j = i;
        while (j < 8 && a[j] == 0) ++j;
        if (j - i > best) { best = j - i; compress = i; }
        i = j;
    }
    static constexpr char HEX[] = "0123456789abcdef";
    bool ignore0 = false;
    for (int i = 0; i < 8; ++i) {
        if (ignore0 && a[i] == 0) continue;
        ignore0 = false;
        if (compress == i) {
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            unsigned d = (a[i] >> shift) & 15;
            if (d || started || shift == 0) {
                out.push_back(HEX[d]);
                started = true;
            }
        }
        if (i != 7) out.push_back(':');
    }
}

// ---- IPv4 ----

// Values above 2^32 saturate; they are refused by the caller anyway.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view in) {
    if (in.empty()) return std::nullopt;
    unsigned radix = 10;
    if (in.size() >= 2 && in[0] == '0' && (in[1] | 0x20) == 'x') {
        in.remove_prefix(2);
        radix = 16;
    } else if (in.size() >= 2 && in[0] == '0') {
        in.remove_prefix(1);
        radix = 8;
    }
    std::uint64_t value = 0;
    for (char c : in) {
        unsigned d;
        if (radix == 16 && is_ascii_hex(c)) d = static_cast<unsigned>(hex_value(c));
        else if (is_ascii_digit(c) && static_cast<unsigned>(c - '0') < radix) d = static_cast<unsigned>(c - '0');
        else return std::nullopt;
        value = value * radix + d;
        if (value > (std::uint64_t{1} << 33)) value = std::uint64_t{1} << 33;
    }
    return value;
}

bool ends_in_a_number(std::string_view host) {
    std::string_view last = host;
    if (!last.empty() && last.back() == '.') {
        last.remove_suffix(1);
        if (last.empty()) return false;
    }
    if (auto dot = last.rfind('.'); dot != std::string_view::npos) last = last.substr(dot + 1);
    if (last.empty()) return false;
    bool digits = true;
    for (char c : last) digits = digits && is_ascii_digit(c);
    return digits || parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view host) {
    if (host.size() > 1 && host.back() == '.') host.remove_suffix(1);
    std::array<std::string_view, 4> parts;
    std::size_t count = 0;
    for (std::size_t start = 0;;) {
        if (count == 4) return std::nullopt;
        std::size_t dot = host.find('.', start);
        parts[count++] = host.substr(start, dot == std::string_view::npos ? dot : dot - start);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    std::array<std::uint64_t, 4> numbers{};
    for (std::size_t i = 0; i < count; ++i) {
        auto n = parse_ipv4_number(parts[i]);
        if (!n) return std::nullopt;
        numbers[i] = *n;
    }
    for (std::size_t i = 0; i + 1 < count; ++i)
        if (numbers[i] > 255) return std::nullopt;
    std::uint64_t last = numbers[count - 1];
    if (last >= (std::uint64_t{1} << (8 * (5 - count)))) return std::nullopt;
    std::uint64_t ipv4 = last;
    for (std::size_t i = 0; i + 1 < count; ++i) ipv4 += numbers[i] << (8 * (3 - i));
    return static_cast<std::uint32_t>(ipv4);
}

void serialize_ipv4(std::string& out, std::uint32_t v) {
    for (int i = 3; i >= 0; --i) {
        out += std::to_string((v >> (8 * i)) & 255);
        if (i) out.push_back('.');
    }
}

// ---- Domains ----

struct Idn2Free {
    void operator()(char* p) const { idn2_free(p); }
};
using Idn2String = std::unique_ptr<char, Idn2Free>;

bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        std::size_t len;
        std::uint32_t cp;
        if (c < 0x80) { ++i; continue; }
        if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; }
        else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; }
        else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; }
        else return false;
        if (i + len > s.size()) return false;
        for (std::size_t k = 1; k < len; ++k) {
            auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

bool is_ascii(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// An "xn--" label is kept as written (lower-cased) when its Punycode part
// decodes; browsers, and so the conformance cases, do not re-validate the
// decoded label, and accept a bare "xn--".
bool valid_a_label(std::string_view label) {
    if (label.size() == 4) return true;
    std::string z(label);
    char* raw = nullptr;
    const int rc = idn2_to_unicode_8z8z(z.c_str(), &raw, 0);
    Idn2String unicode(raw);
    return rc == IDN2_OK;
}

bool starts_with_xn(std::string_view label) {
    return label.size() >= 4 && (label[0] | 0x20) == 'x' && (label[1] | 0x20) == 'n' && label[2] == '-' &&
           label[3] == '-';
}

// Lower-cases an ASCII label into `out`, checking "xn--" labels.
bool append_ascii_label(std::string& out, std::string_view label) {
    std::size_t start = out.size();
    out.append(label);
    for (std::size_t i = start; i < out.size(); ++i) out[i] = to_lower(out[i]);
    return !starts_with_xn(label) || valid_a_label(std::string_view(out).substr(start));
}

// Length of a label separator at s[i]: '.', U+3002, U+FF0E, U+FF61.
std::size_t separator_at(std::string_view s, std::size_t i) {
    if (s[i] == '.') return 1;
    if (i + 3 <= s.size()) {
        auto sub = s.substr(i, 3);
        if (sub == "\xE3\x80\x82" || sub == "\xEF\xBC\x8E" || sub == "\xEF\xBD\xA1") return 3;
    }
    return 0;
}

// Domain to ASCII. ASCII labels take the fast path: libidn2 refuses labels
// (leading hyphens, "--" in the third position) that URLs allow.
Err domain_to_ascii(std::string& out, std::string_view domain) {
    if (is_ascii(domain)) {
        std::size_t start = 0;
        for (;;) {
            std::size_t dot = domain.find('.', start);
            auto label = domain.substr(start, dot == std::string_view::npos ? dot : dot - start);
            if (!append_ascii_label(out, label)) return ParseError::IdnaError;
            if (dot == std::string_view::npos) return std::nullopt;
            out.push_back('.');
            start = dot + 1;
        }
    }
    if (!valid_utf8(domain)) return ParseError::IdnaError;
    std::size_t start = 0;
    for (std::size_t i = 0;; ++i) {
        std::size_t sep = i < domain.size() ? separator_at(domain, i) : 0;
        if (i < domain.size() && sep == 0) continue;
        auto label = domain.substr(start, i - start);
        if (is_ascii(label)) {
            if (!append_ascii_label(out, label)) return ParseError::IdnaError;
        } else {
            std::string z(label);
            char* raw = nullptr;
            if (idn2_to_ascii_8z(z.c_str(), &raw, IDN2_NONTRANSITIONAL) != IDN2_OK) return ParseError::IdnaError;
            Idn2String ascii(raw);
            for (const char* p = ascii.get(); *p; ++p) out.push_back(to_lower(*p));
        }
        if (i >= domain.size()) return std::nullopt;
        out.push_back('.');
        i += sep - 1;
        start = i + 1;
    }
}

std::string percent_decode(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '%' && i + 2 < in.size() && is_ascii_hex(in[i + 1]) && is_ascii_hex(in[i + 2])) {
            out.push_back(static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2])));
            i += 2;
        } else {
            out.push_back(in[i]);
        }
    }
    return out;
}

}  // namespace

Err parse_host(std::string& out, std::string_view input, bool special, HostKind& kind) {
    if (!input.empty() && input[0] == '[') {
        if (input.size() < 2 || input.back() != ']') return ParseError::InvalidIpv6Address;
        auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address) return ParseError::InvalidIpv6Address;
        out.push_back('[');
        serialize_ipv6(out, *address);
        out.push_back(']');
        kind = HostKind::Ipv6;
        return std::nullopt;
    }
    if (!special) {
        for (char c : input)
            if (is_forbidden_host_char(static_cast<unsigned char>(c))) return ParseError::InvalidDomainCharacter;
        percent_encode_into(out, input, C0_CONTROL_SET);
        kind = HostKind::Opaque;
        return std::nullopt;
    }

    std::string decoded;
    std::string_view domain = input;
    if (input.find('%') != std::string_view::npos) {
        decoded = percent_decode(input);
        domain = decoded;
    }
    const std::size_t start = out.size();
    if (auto e = domain_to_ascii(out, domain)) return e;
    std::string_view ascii = std::string_view(out).substr(start);
    if (ascii.empty()) return ParseError::IdnaError;
    for (char c : ascii)
        if (is_forbidden_domain_char(static_cast<unsigned char>(c))) return ParseError::InvalidDomainCharacter;
    if (ends_in_a_number(ascii)) {
        auto v = parse_ipv4(ascii);
        if (!v) return ParseError::InvalidIpv4Address;
        out.resize(start);
        serialize_ipv4(out, *v);
        kind = HostKind::Ipv4;
        return std::nullopt;
    }
    kind = HostKind::Domain;
    return std::nullopt;
}

}  // namespace common::url::detail
