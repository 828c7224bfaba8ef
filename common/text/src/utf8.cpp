/*
 * Steps through UTF-8 one sequence at a time, and builds strict validation and lossy decoding on
 * that single step. Because both loops advance by the length the step reports, they agree on where
 * a faulty sequence ends. Validation stops at the first fault and returns its position, while
 * lossy decoding replaces it and goes on. Encoding a code point is separate and shares nothing
 * with them.
 */
#include "common/text/utf8.hpp"

#include <cstring>

namespace common::text {

namespace {

constexpr bool is_cont(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

// The caller must pass pos < s.size(), since the first byte is read without a check. On failure
// code_point is -1 and length is the number of bytes to skip, at least 1, so a loop that adds it
// moves forward.
Utf8Step decode_utf8_step(std::string_view s, std::size_t pos) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + pos;
    const std::size_t avail = s.size() - pos;
    const unsigned char b0 = p[0];
    if (b0 < 0x80) return {b0, 1, false};

    std::size_t need;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    std::int32_t cp;
    // C0 and C1 are left out because two bytes led by them could only spell values below 0x80,
    // which have a one-byte form.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 2;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 3;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;       // overlong
        else if (b0 == 0xED) hi = 0x9F;  // surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 4;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;       // overlong
        else if (b0 == 0xF4) hi = 0x8F;  // beyond U+10FFFF
    } else {
        return {-1, 1, false};
    }

    for (std::size_t i = 1; i < need; ++i) {
        // The input ended inside a sequence that was well formed so far: E2 82 at the end gives
        // length 2 and truncated set.
        if (i >= avail) return {-1, i, true};
        const unsigned char b = p[i];
        const bool ok = (i == 1) ? (b >= lo && b <= hi) : is_cont(b);
        if (!ok) return {-1, i, false};
        // Six payload bits per continuation byte: E2 82 AC goes 0x2, 0x82, 0x20AC.
        cp = (cp << 6) | (b & 0x3F);
    }
    return {cp, need, false};
}

std::optional<Utf8Error> validate_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        // ASCII runs are the common case: skip them 16 bytes at a time.
        while (i + 16 <= s.size()) {
            std::uint64_t a = 0, b = 0;
            std::memcpy(&a, s.data() + i, 8);
            std::memcpy(&b, s.data() + i + 8, 8);
            // A high bit in either word means a non-ASCII byte somewhere in the block, so the
            // outer loop takes over byte by byte until it is passed.
            if (((a | b) & 0x8080808080808080ULL) != 0) break;
            i += 16;
        }
        if (i >= s.size()) break;
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        const Utf8Step st = decode_utf8_step(s, i);
        if (st.code_point < 0) {
            Utf8Error e;
            e.valid_up_to = i;
            // An absent error_len marks input that merely stopped early, and message() words the
            // two cases differently.
            if (!st.truncated) e.error_len = static_cast<std::uint8_t>(st.length);
            return e;
        }
        i += st.length;
    }
    return std::nullopt;
}

std::string Utf8Error::message() const {
    if (error_len) {
        return "invalid utf-8 sequence of " + std::to_string(*error_len) + " bytes from index " +
               std::to_string(valid_up_to);
    }
    return "incomplete utf-8 byte sequence from index " + std::to_string(valid_up_to);
}

// Picks the length by range and does not check for surrogates or values above 0x10FFFF, so the
// caller must pass a scalar value.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string decode_utf8_lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const Utf8Step st = decode_utf8_step(s, i);
        if (st.code_point < 0) {
            // U+FFFD stands in once per failed step, not once per byte: F0 9F 94 before a letter
            // yields one, E0 80 AF yields three.
            out += "\xEF\xBF\xBD";
        } else {
            out.append(s.substr(i, st.length));
        }
        i += st.length;
    }
    return out;
}

}  // namespace common::text
