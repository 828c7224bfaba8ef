// Host parsing: IPv6, IPv4 (every number form), domains (IDNA) and opaque hosts.

#include <unicode/uidna.h>
#include <unicode/unorm2.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "common/text/utf8.hpp"
#include "url_internal.hpp"

namespace common::url::detail {
namespace {

using Err = std::optional<ParseError>;

// "%" is not on this list, so an opaque host, which parse_host checks before encoding, may keep
// its escapes. is_forbidden_domain_char adds "%" for domains, where decoding is already done.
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
    // The zeros matter: pieces skipped by "::" are not written later, and the dotted IPv4 part
    // builds its pieces by multiplying what is already there.
    std::array<std::uint16_t, 8> address{};
    std::size_t piece = 0;
    std::optional<std::size_t> compress;
    std::size_t p = 0;
    const std::size_t n = in.size();
    auto at = [&](std::size_t i) -> int { return i < n ? static_cast<unsigned char>(in[i]) : -1; };

    if (at(p) == ':') {
        if (at(p + 1) != ':') return std::nullopt;
        p += 2;
        // compress is the index of the first piece after the gap, the gap itself counting as one
        // piece. For "::1" it becomes 1, so the 1 is stored at address[1] until the swaps below
        // move it to address[7].
        compress = ++piece;
    }
    while (at(p) != -1) {
        if (piece == 8) return std::nullopt;
        // The piece before has already taken its own ":", so another one here completes a "::". A
        // second gap would leave the length of both undecided and is refused.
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
            // The digits were read as hex but belong to a decimal number, so reading goes back to
            // the first of them. The dotted part takes two pieces, hence no start beyond piece 6.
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
                // Two numbers share a piece, the first in the high byte: 192.168 gives 0 * 256 +
                // 192, then 192 * 256 + 168 = 49320, which is 0xC0A8.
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
        // Moves the pieces read after the gap to the end, last one first, and leaves zeros in
        // their place. For "1::2" compress is 2 and piece 3, so a single swap exchanges address[7]
        // with address[2]. When piece is already 8, the swaps hit equal indexes and change
        // nothing.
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
        // best starts at 1, so a lone zero is written as "0", and the strict comparison keeps the
        // earlier of two equal runs. In 1:0:0:2:0:0:0:3 the run at index 4 wins with length 3,
        // giving "1:0:0:2::3".
        if (j - i > best) { best = j - i; compress = i; }
        i = j;
    }
    static constexpr char HEX[] = "0123456789abcdef";
    bool ignore0 = false;
    for (int i = 0; i < 8; ++i) {
        if (ignore0 && a[i] == 0) continue;
        ignore0 = false;
        if (compress == i) {
            // The piece before the run has already written its ":", so one more makes "::"; at
            // index 0 nothing came before and both are needed.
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
    // An empty part is no number, which refuses "1..2". A bare "0x" passes as 0, because the
    // prefix is removed and the loop then has nothing to read.
    if (in.empty()) return std::nullopt;
    unsigned radix = 10;
    if (in.size() >= 2 && in[0] == '0' && (in[1] | 0x20) == 'x') {
        in.remove_prefix(2);
        radix = 16;
    } else if (in.size() >= 2 && in[0] == '0') {
        // A leading zero means octal: "010" is 8 and "08" is no number. A lone "0" is too short
        // for this branch and is read as decimal.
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
        // The cap keeps the next multiplication, by 16 at most, far inside 64 bits however long
        // the text is, and it still exceeds 2^32, the largest limit parse_ipv4 checks against.
        if (value > (std::uint64_t{1} << 33)) value = std::uint64_t{1} << 33;
    }
    return value;
}

// Decides whether a host has to be an IPv4 address. Once this says yes, parse_host treats a failed
// parse_ipv4 as an error and does not fall back to a domain, so "foo.1" is refused.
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
        // Reached with four parts stored when yet another dot followed, so a fifth part is refused
        // before it could be written past the array.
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
    // The last part fills the bytes that the others leave, 5 - count of them. In "192.168.257" it
    // may go up to 65535, so 257 becomes the bytes 1 and 1 and the address is 192.168.1.1.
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

bool is_ascii(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

bool starts_with_xn(std::string_view label) {
    return label.size() >= 4 && (label[0] | 0x20) == 'x' && (label[1] | 0x20) == 'n' && label[2] == '-' &&
           label[3] == '-';
}

// Lower-cased as it is when no label starts with "xn--": UTS #46 maps such
// a domain to itself, and it is the common case.
bool ascii_fast_path(std::string_view domain) {
    // The caller must have found the text to be ASCII, as only label starts are looked at here.
    // One A-label anywhere sends the whole domain through ICU.
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = domain.find('.', start);
        if (starts_with_xn(domain.substr(start, dot == std::string_view::npos ? dot : dot - start))) return false;
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

// UTS #46 as URLs use it: nontransitional, CheckBidi and CheckJoiners on,
// UseSTD3ASCIIRules off. The object is immutable and safe to share.
const UIDNA* uts46() {
    struct Closer {
        void operator()(UIDNA* p) const { uidna_close(p); }
    };
    // Built on first use, and once even when several threads arrive together. If ICU cannot open
    // it, the null stays and domain_to_ascii answers IdnaError for whatever misses its fast path.
    static const std::unique_ptr<UIDNA, Closer> idna = [] {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* p = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                       UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                   &status);
        return std::unique_ptr<UIDNA, Closer>(U_SUCCESS(status) ? p : nullptr);
    }();
    return idna.get();
}

// CheckHyphens and VerifyDnsLength are off: these are not failures.
constexpr std::uint32_t kIgnoredIdnaErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                             UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                             UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Punycode decoding (RFC 3492) of what follows "xn--"; ICU keeps its own
// decoder private.
std::optional<std::u32string> punycode_decode(std::string_view in) {
    constexpr std::uint32_t base = 36, tmin = 1, tmax = 26, skew = 38, damp = 700;
    constexpr std::uint32_t max = 0x7FFFFFFF;
    std::u32string out;
    // The last "-" parts the plain ASCII characters from the encoded digits. "mnchen-3ya" gives
    // "mnchen" and the digits 29, 24 and 0, which the loop below reads as 29 + 24 * 35 + 0 = 869.
    const std::size_t dash = in.rfind('-');
    std::size_t pos = 0;
    if (dash != std::string_view::npos) {
        for (std::size_t k = 0; k < dash; ++k) {
            if (static_cast<unsigned char>(in[k]) >= 0x80) return std::nullopt;
            out.push_back(static_cast<unsigned char>(in[k]));
        }
        pos = dash + 1;
    }
    auto adapt = [&](std::uint32_t delta, std::uint32_t points, bool first) {
        delta = first ? delta / damp : delta / 2;
        delta += delta / points;
        std::uint32_t k = 0;
        while (delta > ((base - tmin) * tmax) / 2) {
            delta /= base - tmin;
            k += base;
        }
        return k + (base - tmin + 1) * delta / (delta + skew);
    };
    std::uint32_t n = 128, i = 0, bias = 72;
    while (pos < in.size()) {
        const std::uint32_t old_i = i;
        std::uint32_t w = 1;
        for (std::uint32_t k = base;; k += base) {
            if (pos >= in.size()) return std::nullopt;
            const char c = in[pos++];
            std::uint32_t digit;
            if (c >= '0' && c <= '9') digit = static_cast<std::uint32_t>(c - '0') + 26;
            else if (c >= 'a' && c <= 'z') digit = static_cast<std::uint32_t>(c - 'a');
            else if (c >= 'A' && c <= 'Z') digit = static_cast<std::uint32_t>(c - 'A');
            else return std::nullopt;
            // Checked by division before multiplying, so i stays at or below max and cannot wrap
            // around; w is guarded the same way further down.
            if (digit > (max - i) / w) return std::nullopt;
            i += digit * w;
            const std::uint32_t t = k <= bias ? tmin : (k >= bias + tmax ? tmax : k - bias);
            if (digit < t) break;
            if (w > max / (base - t)) return std::nullopt;
            w *= base - t;
        }
        const auto points = static_cast<std::uint32_t>(out.size() + 1);
        bias = adapt(i - old_i, points, old_i == 0);
        // The number holds a code point step and an insert position together. For 869 with 7
        // points, 869 / 7 = 124 steps up from 128 give U+00FC, and the remainder 1 is its index,
        // so "mnchen" becomes "münchen".
        if (i / points > max - n) return std::nullopt;
        n += i / points;
        i %= points;
        if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return std::nullopt;
        out.insert(out.begin() + i, static_cast<char32_t>(n));
        ++i;
    }
    return out;
}

// ICU refuses an A-label whose decoded text UTS #46 would map (it compares
// the text with its mapped form). The URL conformance cases keep such a
// label as written, so it stands when its text is in NFC and, mapped, is a
// valid label; a bare "xn--" decodes to an empty label, which URLs accept.
bool tolerated_a_label(const UIDNA* idna, std::string_view label) {
    if (label.size() == 4) return true;
    auto decoded = punycode_decode(label.substr(4));
    // An all-ASCII text is another spelling of an ASCII label, not an A-label.
    if (!decoded || std::all_of(decoded->begin(), decoded->end(), [](char32_t c) { return c < 0x80; })) return false;
    std::u16string utf16;
    std::string utf8;
    for (char32_t cp : *decoded) {
        common::text::append_utf8(utf8, cp);
        if (cp < 0x10000) {
            utf16.push_back(static_cast<char16_t>(cp));
        } else {
            // Code points from 0x10000 up take two units: U+1F600 leaves 0xF600, whose upper bits
            // give 0xD83D and whose lower ten bits give 0xDE00.
            utf16.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            utf16.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        }
    }
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* nfc = unorm2_getNFCInstance(&status);
    if (U_FAILURE(status)) return false;
    const UBool normalized = unorm2_isNormalized(nfc, reinterpret_cast<const UChar*>(utf16.data()),
                                                 static_cast<int32_t>(utf16.size()), &status);
    if (U_FAILURE(status) || !normalized) return false;
    std::string mapped(utf8.size() * 4 + 16, '\0');
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t n = uidna_labelToASCII_UTF8(idna, utf8.data(), static_cast<int32_t>(utf8.size()), mapped.data(),
                                              static_cast<int32_t>(mapped.size()), &info, &status);
    // The mapped text is dropped; it is the errors that count, as the label stays as written. A
    // buffer that proves too small shows up as a failure status and so refuses the label.
    return U_SUCCESS(status) && n >= 0 && (info.errors & ~kIgnoredIdnaErrors) == 0;
}

// ICU marks each refused label with U+FFFD after it. The name stands when
// every marked label is an A-label tolerated above; the marks are removed.
bool accept_refused_a_labels(const UIDNA* idna, std::string& name) {
    std::string kept;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = name.find('.', start);
        std::string_view label =
            std::string_view(name).substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (label.find(kReplacement) != std::string_view::npos) {
            if (!label.ends_with(kReplacement)) return false;
            label.remove_suffix(kReplacement.size());
            if (!is_ascii(label) || !starts_with_xn(label) || !tolerated_a_label(idna, label)) return false;
        }
        const std::size_t at = kept.size();
        kept.append(label);
        for (std::size_t i = at; i < kept.size(); ++i) kept[i] = to_lower(kept[i]);
        if (dot == std::string::npos) break;
        kept.push_back('.');
        start = dot + 1;
    }
    // Written back after the last label has passed. On a refusal name still holds its marks, and
    // domain_to_ascii returns an error without using it.
    name = std::move(kept);
    return true;
}

// Domain to ASCII.
Err domain_to_ascii(std::string& out, std::string_view domain) {
    if (is_ascii(domain) && ascii_fast_path(domain)) {
        // out already holds the scheme and perhaps user-info, whose case must stay, so
        // lower-casing begins where this domain was appended.
        const std::size_t start = out.size();
        out.append(domain);
        for (std::size_t i = start; i < out.size(); ++i) out[i] = to_lower(out[i]);
        return std::nullopt;
    }
    // The size bound keeps the casts to int32_t and the doubled buffer below within range. Bytes
    // that came from percent-decoding are checked as UTF-8 here for the first time.
    if (!common::text::is_valid_utf8(domain) || domain.size() > static_cast<std::size_t>(INT32_MAX / 4))
        return ParseError::IdnaError;
    const UIDNA* idna = uts46();
    if (idna == nullptr) return ParseError::IdnaError;
    std::string ascii(domain.size() * 2 + 16, '\0');
    for (;;) {
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        UErrorCode status = U_ZERO_ERROR;
        const int32_t n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), ascii.data(),
                                                 static_cast<int32_t>(ascii.size()), &info, &status);
        // On overflow ICU returns the length it needs, so the second round runs with a buffer of
        // that size.
        if (status == U_BUFFER_OVERFLOW_ERROR && static_cast<std::size_t>(n) > ascii.size()) {
            ascii.assign(static_cast<std::size_t>(n), '\0');
            continue;
        }
        if (U_FAILURE(status) || n < 0) return ParseError::IdnaError;
        ascii.resize(static_cast<std::size_t>(n));
        const std::uint32_t errors = info.errors & ~kIgnoredIdnaErrors;
        // Tolerance applies when a refused A-label is the sole remaining error; combined with any
        // other error bit the name fails.
        if (errors == UIDNA_ERROR_INVALID_ACE_LABEL) {
            if (!accept_refused_a_labels(idna, ascii)) return ParseError::IdnaError;
        } else if (errors != 0) {
            return ParseError::IdnaError;
        }
        out += ascii;
        return std::nullopt;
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

// Appends the serialised host to out and sets kind on success. After an error out may hold part of
// a host, so the caller has to give up the whole parse, as the parser does.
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
    // Hosts of non-special URLs are neither decoded, lower-cased nor read as IPv4: "1.2" stays as
    // it is here, while a special URL turns it into 1.0.0.2.
    if (!special) {
        for (char c : input)
            if (is_forbidden_host_char(static_cast<unsigned char>(c))) return ParseError::InvalidDomainCharacter;
        percent_encode_into(out, input, C0_CONTROL_SET);
        kind = HostKind::Opaque;
        return std::nullopt;
    }

    // Declared outside the branch because domain may point into it until domain_to_ascii is done.
    std::string decoded;
    std::string_view domain = input;
    if (input.find('%') != std::string_view::npos) {
        decoded = percent_decode(input);
        domain = decoded;
    }
    const std::size_t start = out.size();
    if (auto e = domain_to_ascii(out, domain)) return e;
    std::string_view ascii = std::string_view(out).substr(start);
    // The input was not necessarily empty: IDNA mapping removes some characters, such as the soft
    // hyphen, and can leave nothing.
    if (ascii.empty()) return ParseError::IdnaError;
    // Checked after decoding and mapping because both can produce delimiters: "%2F" turns into
    // "/", which would end the host when the href is parsed again.
    for (char c : ascii)
        if (is_forbidden_domain_char(static_cast<unsigned char>(c))) return ParseError::InvalidDomainCharacter;
    if (ends_in_a_number(ascii)) {
        // ascii is a view into out, so the address has to be read before out is cut back and the
        // dotted form written in its place.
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
