/*
 * Turns bytes into Base64 text and back, with 6-bit symbol values as the step between. Each
 * decoder first walks the text, maps characters through a lookup table and settles its own rules
 * on whitespace and padding. What remains is a plain list of symbol values, which the shared
 * packing step joins into bytes, so that step never sees "=" or skipped characters. Two of the
 * decoders report failure as an empty optional, the third as an error result with a fixed message.
 * The tables are built at compile time and are read-only.
 */
#include "common/text/base64.hpp"

#include <array>

namespace common::text {

namespace {

constexpr char kStd[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::int8_t kInvalid = -1;

// Symbol values; `url_too` adds "-" and "_".
constexpr std::array<std::int8_t, 256> make_table(bool url_too) {
    // Every byte outside the alphabet, "=" included, stays at kInvalid. The decoders must
    // therefore deal with padding and whitespace before the lookup, and index with an unsigned
    // char so that bytes from 0x80 up stay in range.
    std::array<std::int8_t, 256> t{};
    for (auto& v : t) v = kInvalid;
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kStd[i])] = static_cast<std::int8_t>(i);
    if (url_too) {
        t['-'] = 62;
        t['_'] = 63;
    }
    return t;
}

constexpr auto kStdTable = make_table(false);
constexpr auto kMixedTable = make_table(true);

// Packs symbol values into bytes. Fails on a last group of one symbol, and,
// when `strict_bits`, on non-zero unused bits.
std::optional<std::vector<std::uint8_t>> pack(const std::vector<std::uint8_t>& sym, bool strict_bits) {
    // One leftover symbol carries only 6 bits, too few for a byte. An empty list passes and gives
    // an empty result.
    if (sym.size() % 4 == 1) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(sym.size() / 4 * 3 + 2);
    std::size_t i = 0;
    for (; i + 4 <= sym.size(); i += 4) {
        const std::uint32_t v = (std::uint32_t{sym[i]} << 18) | (std::uint32_t{sym[i + 1]} << 12) |
                                (std::uint32_t{sym[i + 2]} << 6) | sym[i + 3];
        out.push_back(static_cast<std::uint8_t>(v >> 16));
        out.push_back(static_cast<std::uint8_t>(v >> 8));
        out.push_back(static_cast<std::uint8_t>(v));
    }
    const std::size_t rest = sym.size() - i;
    // Two symbols hold 12 bits: one byte and 4 unused bits. "TQ" is 19, 16 and gives (19 << 2) |
    // (16 >> 4) = 77, "M". "TR" ends in 17, whose low bits are not zero, so it is refused when
    // strict and gives the same "M" otherwise.
    if (rest == 2) {
        if (strict_bits && (sym[i + 1] & 0x0F) != 0) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>((sym[i] << 2) | (sym[i + 1] >> 4)));
    } else if (rest == 3) {
        // Three symbols hold 18 bits, which make two bytes with 2 bits unused. "TWE" is 19, 22, 4
        // and gives 77 and 97, "Ma"; the cast drops the bits shifted above the low eight.
        if (strict_bits && (sym[i + 2] & 0x03) != 0) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>((sym[i] << 2) | (sym[i + 1] >> 4)));
        out.push_back(static_cast<std::uint8_t>((sym[i + 1] << 4) | (sym[i + 2] >> 2)));
    }
    return out;
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> in, Base64Alphabet alphabet, bool padding) {
    const char* a = alphabet == Base64Alphabet::Standard ? kStd : kUrl;
    std::string out;
    // Rounds up to whole groups of three: 4 bytes reserve (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((in.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= in.size(); i += 3) {
        const std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
        out += a[(v >> 18) & 63];
        out += a[(v >> 12) & 63];
        out += a[(v >> 6) & 63];
        out += a[v & 63];
    }
    const std::size_t rest = in.size() - i;
    if (rest == 1) {
        // The missing bytes count as zero, so the unused low bits of the last symbol are zero, as
        // base64_decode_strict demands.
        const std::uint32_t v = std::uint32_t{in[i]} << 16;
        out += a[(v >> 18) & 63];
        out += a[(v >> 12) & 63];
        if (padding) out += "==";
    } else if (rest == 2) {
        const std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8);
        out += a[(v >> 18) & 63];
        out += a[(v >> 12) & 63];
        out += a[(v >> 6) & 63];
        if (padding) out += '=';
    }
    return out;
}

std::string base64_encode(std::string_view bytes, Base64Alphabet alphabet, bool padding) {
    return base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), alphabet,
                         padding);
}

std::optional<std::vector<std::uint8_t>> base64_decode_strict(std::string_view text) {
    std::vector<std::uint8_t> sym;
    sym.reserve(text.size());
    std::size_t i = 0;
    for (; i < text.size() && text[i] != '='; ++i) {
        const std::int8_t v = kStdTable[static_cast<unsigned char>(text[i])];
        if (v == kInvalid) return std::nullopt;
        sym.push_back(static_cast<std::uint8_t>(v));
    }
    const std::size_t pad = text.size() - i;
    if (pad > 0) {
        // Only "=" may follow, exactly as many as complete the group.
        for (std::size_t k = i; k < text.size(); ++k) {
            if (text[k] != '=') return std::nullopt;
        }
        const std::size_t rest = sym.size() % 4;
        // Padding is valid only after two symbols ("==") or three ("="). "TQ=" fails because 1 is
        // not 4 - 2, and "TWFu====" fails because the last group is already full.
        if (rest < 2 || pad != 4 - rest) return std::nullopt;
    }
    return pack(sym, true);
}

std::optional<std::vector<std::uint8_t>> base64_decode_lenient(std::string_view text) {
    std::vector<std::uint8_t> sym;
    sym.reserve(text.size());
    bool padded = false;
    for (const char ch : text) {
        if (ch == '\r' || ch == '\n') continue;
        if (ch == '=') {
            padded = true;
            continue;
        }
        // Only the position of "=" matters here, not the number, so "TQ=" and "TWFu====" both
        // decode.
        if (padded) return std::nullopt;
        const std::int8_t v = kMixedTable[static_cast<unsigned char>(ch)];
        if (v == kInvalid) return std::nullopt;
        sym.push_back(static_cast<std::uint8_t>(v));
    }
    return pack(sym, false);
}

common::Result<std::vector<std::uint8_t>> base64_decode_setting(std::string_view text) {
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; };
    std::vector<std::uint8_t> sym;
    sym.reserve(text.size());
    std::size_t pad = 0;
    for (const char ch : text) {
        if (is_space(ch)) continue;
        if (ch == '=') {
            ++pad;
            continue;
        }
        if (pad > 0) return common::fail(std::string(kBase64SettingError));
        const std::int8_t v = kMixedTable[static_cast<unsigned char>(ch)];
        if (v == kInvalid) return common::fail(std::string(kBase64SettingError));
        sym.push_back(static_cast<std::uint8_t>(v));
    }
    // The limit of two is needed beside the sum: "TWFu====" has 4 + 4 = 8, a multiple of four, yet
    // must fail. Text without "=" skips the sum, so "TQ" is accepted.
    if (pad > 2 || (pad > 0 && (sym.size() + pad) % 4 != 0)) return common::fail(std::string(kBase64SettingError));
    auto out = pack(sym, false);
    if (!out) return common::fail(std::string(kBase64SettingError));
    return std::move(*out);
}

}  // namespace common::text
