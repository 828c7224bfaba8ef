/*
 * Parses, prints, generates and classifies UUIDs held as 16 bytes in text order. Parsing has a
 * fast path that chooses the form by length and converts digits through a table. Only when that
 * fails is the text walked a second time, slowly, to word the error, so the two paths must accept
 * the same forms. Printing yields the lower-case hyphenated form whatever form was read.
 */
#include "common/text/uuid.hpp"

#include <openssl/rand.h>

#include <stdexcept>

#include "common/text/utf8.hpp"

namespace common::text {

namespace {

constexpr std::string_view kUrn = "urn:uuid:";
// Hex digits per group, 32 in total; used only to explain a failure, as parse_hyphenated has the
// same layout in its offsets.
constexpr std::size_t kGroupLen[5] = {8, 4, 4, 4, 12};

// Being constexpr, it can fill kHexTable at compile time; describe_failure also calls it directly.
constexpr int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// hex_value by byte, 0xFF for a non-digit.
constexpr std::array<std::uint8_t, 256> kHexTable = [] {
    std::array<std::uint8_t, 256> t{};
    for (int c = 0; c < 256; ++c) {
        const int v = hex_value(static_cast<char>(c));
        t[static_cast<std::size_t>(c)] = v < 0 ? 0xFF : static_cast<std::uint8_t>(v);
    }
    return t;
}();

// Reads 2 * n hex digits at `s` into n bytes.
bool parse_hex_run(const char* s, std::uint8_t* bytes, std::size_t n) {
    // A valid digit is at most 15, so the OR of all of them stays below 16, while a single 0xFF
    // lifts it above. One test after the loop therefore replaces a branch per digit. The output
    // bytes are written even when the result is false.
    unsigned bad = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned hi = kHexTable[static_cast<unsigned char>(s[2 * i])];
        const unsigned lo = kHexTable[static_cast<unsigned char>(s[2 * i + 1])];
        bad |= hi | lo;
        bytes[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return bad < 16;
}

bool parse_simple(std::string_view s, std::array<std::uint8_t, 16>& out) {
    return s.size() == 32 && parse_hex_run(s.data(), out.data(), 16);
}

// Group by group in place: UUIDs are read for every key and identifier of a
// page, so nothing is copied.
bool parse_hyphenated(std::string_view s, std::array<std::uint8_t, 16>& out) {
    // The size test has to come first, because it keeps the four index reads in range.
    if (s.size() != 36 || s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') return false;
    const char* p = s.data();
    // Text offsets 0, 9, 14, 19 and 24 step over the hyphens, and the runs of 4, 2, 2, 2 and 6
    // bytes fill all 16.
    return parse_hex_run(p, out.data(), 4) && parse_hex_run(p + 9, out.data() + 4, 2) &&
           parse_hex_run(p + 14, out.data() + 6, 2) && parse_hex_run(p + 19, out.data() + 8, 2) &&
           parse_hex_run(p + 24, out.data() + 10, 6);
}

// Why `text` is no UUID: the first character that cannot occur, then the
// number of groups, then the first group of the wrong length.
std::string describe_failure(std::string_view text) {
    // The message may quote a character of the input, so text that is not UTF-8 gets a general
    // message instead. It also means the decode steps below cannot fail.
    if (!is_valid_utf8(text)) return "failed to parse a UUID";
    std::string_view body = text;
    std::size_t offset = 0;
    bool simple = true;
    if (text.size() >= 2 && text.front() == '{' && text.back() == '}') {
        body = text.substr(1, text.size() - 2);
        // The offset lets a position in body be reported as a position in the whole text.
        offset = 1;
        simple = false;
    } else if (text.starts_with(kUrn)) {
        body = text.substr(kUrn.size());
        offset = kUrn.size();
        simple = false;
    }

    std::size_t hyphens = 0;
    std::size_t group_len[5] = {0, 0, 0, 0, 0};
    std::size_t i = 0;
    while (i < body.size()) {
        const Utf8Step st = decode_utf8_step(body, i);
        const char c = body[i];
        if (st.length == 1 && c == '-') {
            ++hyphens;
        } else if (st.length != 1 || hex_value(c) < 0) {
            // Positions are counted in bytes from 1. After the URN prefix, a bad digit at body
            // index 35 is reported at 9 + 35 + 1 = 45. A multi-byte character is quoted whole.
            return "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found `" +
                   std::string(body.substr(i, st.length)) + "` at " + std::to_string(offset + i + 1);
        } else if (hyphens < 5) {
            // Digits after a fifth hyphen are not counted, which keeps the index inside the array;
            // the group count check reports such text.
            ++group_len[hyphens];
        }
        i += st.length;
    }
    // Only text without braces or prefix is judged as the simple form. Braces around 32 bare
    // digits fall through to the group count, which finds 1.
    if (hyphens == 0 && simple) {
        return "invalid length: expected length 32 for simple format, found " + std::to_string(text.size());
    }
    if (hyphens != 4) return "invalid group count: expected 5, found " + std::to_string(hyphens + 1);
    for (std::size_t g = 0; g < 5; ++g) {
        if (group_len[g] != kGroupLen[g]) {
            return "invalid group length in group " + std::to_string(g) + ": expected " +
                   std::to_string(kGroupLen[g]) + ", found " + std::to_string(group_len[g]);
        }
    }
    return "failed to parse a UUID";
}

}  // namespace

common::Result<Uuid> Uuid::parse(std::string_view text) {
    std::array<std::uint8_t, 16> bytes{};
    bool ok = false;
    // The forms differ in length: 32 bare digits, 36 with hyphens, 38 with braces, 45 with the
    // nine-character prefix. So the size alone selects the one parser to try.
    switch (text.size()) {
        case 32: ok = parse_simple(text, bytes); break;
        case 36: ok = parse_hyphenated(text, bytes); break;
        case 38: ok = text.front() == '{' && text.back() == '}' && parse_hyphenated(text.substr(1, 36), bytes); break;
        case 45: ok = text.starts_with(kUrn) && parse_hyphenated(text.substr(kUrn.size()), bytes); break;
        default: break;
    }
    if (ok) return Uuid(bytes);
    return common::fail(describe_failure(text));
}

// Appends to what out already holds, so a caller can build a longer string without a temporary.
void Uuid::append_to(std::string& out) const {
    constexpr char kHex[] = "0123456789abcdef";
    for (std::size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += kHex[bytes_[i] >> 4];
        out += kHex[bytes_[i] & 0xF];
    }
}

// Throws std::runtime_error when OpenSSL delivers no random bytes, so a predictable id is not
// returned.
Uuid Uuid::new_v4() {
    std::array<std::uint8_t, 16> bytes{};
    // OpenSSL's generator fails only when it cannot be seeded at all.
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
        throw std::runtime_error("random number generator failed");
    // The high half of byte 6 becomes version 4 and the low half stays random: 0x9F turns into
    // 0x4F.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    // The top two bits of byte 8 become 10, which variant() reads as Rfc4122: 0xC7 turns into
    // 0x87.
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    return Uuid(bytes);
}

std::string Uuid::to_string() const {
    std::string out;
    out.reserve(36);
    append_to(out);
    return out;
}

bool Uuid::is_nil() const {
    for (const std::uint8_t b : bytes_) {
        if (b != 0) return false;
    }
    return true;
}

// The variant is a bit prefix of growing length: 0, 10, 110, and 111 for the rest. Byte 0x92
// starts with 10 and gives Rfc4122.
Uuid::Variant Uuid::variant() const {
    const std::uint8_t b = bytes_[8];
    if ((b & 0x80) == 0) return Variant::Ncs;
    if ((b & 0xC0) == 0x80) return Variant::Rfc4122;
    if ((b & 0xE0) == 0xC0) return Variant::Microsoft;
    return Variant::Future;
}

}  // namespace common::text
