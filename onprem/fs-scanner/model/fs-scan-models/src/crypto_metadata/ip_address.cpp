/*
 * Holds an IPv4 or IPv6 address as raw network-order bytes plus a family flag, and converts it
 * from and to text. An IPv4 address uses just the first four of the sixteen bytes, so the flag
 * must be looked at before the bytes. Parsing tries IPv4 first, and printing gives the compressed
 * lower-case IPv6 form, so an address may come back in another spelling than it was read in.
 */
#include "fs_scan_models/crypto_metadata/ip_address.hpp"

#include <arpa/inet.h>

#include <cstring>

namespace fs_scan_models::crypto_metadata {

IpAddress IpAddress::v4(const std::array<std::uint8_t, 4>& bytes) {
    IpAddress a;
    std::memcpy(a.bytes_.data(), bytes.data(), 4);
    a.v4_ = true;
    return a;
}

IpAddress IpAddress::v6(const std::array<std::uint8_t, 16>& bytes) {
    IpAddress a;
    a.bytes_ = bytes;
    a.v4_ = false;
    return a;
}

std::optional<IpAddress> IpAddress::parse(std::string_view text) {
    // inet_pton's grammar is the strict one (no leading zeros, blanks,
    // brackets or zones), but it reads a C string: an embedded NUL would cut
    // the text short.
    if (text.size() > 45 || text.find('\0') != std::string_view::npos) return std::nullopt;
    char buf[46];
    std::memcpy(buf, text.data(), text.size());
    buf[text.size()] = '\0';
    IpAddress a;
    if (inet_pton(AF_INET, buf, a.bytes_.data()) == 1) {
        a.v4_ = true;
        return a;
    }
    if (inet_pton(AF_INET6, buf, a.bytes_.data()) == 1) {
        a.v4_ = false;
        return a;
    }
    return std::nullopt;
}

namespace {

void append_decimal(std::string& out, unsigned v) {
    // Enough for a byte. Digits come lowest first, 192 as 2, 9, 1, and are pushed in reverse; the
    // do loop still yields one digit for 0.
    char d[3];
    int n = 0;
    do {
        d[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v);
    while (n) out.push_back(d[--n]);
}

void append_dotted(std::string& out, const std::uint8_t* b) {
    for (int i = 0; i < 4; ++i) {
        if (i) out.push_back('.');
        append_decimal(out, b[i]);
    }
}

void append_hex_group(std::string& out, unsigned v) {
    static constexpr char digits[] = "0123456789abcdef";
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
        const unsigned d = (v >> shift) & 0xf;
        // Drops leading zeros but keeps inner ones and the last digit: 0x0db8 gives db8, 0 gives
        // 0.
        if (d || started || shift == 0) {
            out.push_back(digits[d]);
            started = true;
        }
    }
}

}  // namespace

void IpAddress::append_to(std::string& out) const {
    if (v4_) {
        append_dotted(out, bytes_.data());
        return;
    }
    unsigned groups[8];
    for (int i = 0; i < 8; ++i) groups[i] = (unsigned{bytes_[2 * i]} << 8) | bytes_[2 * i + 1];
    // IPv4-mapped addresses keep their dotted tail (RFC 5952 section 5);
    // other embedded forms are written in hexadecimal.
    const bool mapped = groups[0] == 0 && groups[1] == 0 && groups[2] == 0 && groups[3] == 0 && groups[4] == 0 &&
                        groups[5] == 0xffff;
    if (mapped) {
        out += "::ffff:";
        append_dotted(out, bytes_.data() + 12);
        return;
    }
    // The longest run of two or more zero groups, the first of equal ones.
    int best = -1, best_len = 0;
    for (int i = 0; i < 8;) {
        if (groups[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && groups[j] == 0) ++j;
        if (j - i > best_len) {
            best = i;
            best_len = j - i;
        }
        i = j;
    }
    // A lone zero group is written as 0; with -1 and 0 neither test on `best` below can match.
    if (best_len < 2) {
        best = -1;
        best_len = 0;
    }
    for (int i = 0; i < 8; ++i) {
        // For 2001:db8:0:0:1:0:0:1 the run is groups 2 and 3: `i` moves to 3, the loop to 4, and
        // group 4 gets no colon because `::` already ends in one.
        if (i == best) {
            out += "::";
            i += best_len - 1;
            continue;
        }
        if (i != 0 && i != best + best_len) out.push_back(':');
        append_hex_group(out, groups[i]);
    }
}

std::string IpAddress::to_string() const {
    std::string s;
    append_to(s);
    return s;
}

}  // namespace fs_scan_models::crypto_metadata
