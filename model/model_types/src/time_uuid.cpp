/*
 * Converts version 1 UUIDs into a pair of 64-bit words and back. The first word holds the time
 * with its high bits first, so comparing it follows time order; the second holds the remaining
 * eight bytes without the variant bits.
 */
#include "model_types/time_uuid.hpp"

namespace time_uuid {

namespace {

constexpr std::uint64_t load_be(const std::uint8_t* p, int n) {
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | p[i];
    return v;
}

constexpr void store_be(std::uint8_t* p, std::uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) {
        p[i] = static_cast<std::uint8_t>(v);
        v >>= 8;
    }
}

// Inverting the top bit of bytes 9..15 turns their unsigned order into signed order.
constexpr std::uint64_t node_flip = 0x0080808080808080ULL;

}  // namespace

std::string Error::text() const {
    struct V {
        std::string operator()(const Length& l) const {
            return "input has length " + std::to_string(l.found) + ", expected 16 bytes";
        }
        std::string operator()(const Version& v) const {
            return "input UUID has version " + std::to_string(v.found) + ", expected version 1";
        }
        std::string operator()(const Variant& v) const {
            return "input UUID has variant " + std::to_string(v.found) + ", expected variant 1";
        }
    };
    return std::visit(V{}, c_);
}

common::Result<TimeUuid, Error> TimeUuid::try_from(const Uuid& uuid) {
    const auto& u = uuid.bytes();
    const std::uint8_t version = u[6] >> 4;
    if (version != 1) return common::make_unexpected(Error(Error::Version{version}));
    if ((u[8] & 0xC0) != 0x80) {
        // Leading one-bits among the top three bits.
        std::uint8_t variant = 0;
        // 0xC5 has the top bits 110 and counts 2; 0x45 starts with 0 and counts 0.
        for (int bit = 7; bit >= 5 && (u[8] >> bit & 1); --bit) ++variant;
        return common::make_unexpected(Error(Error::Variant{variant}));
    }
    // The version is dropped; it is known to be 1, and into_uuid adds it back.
    const std::uint64_t time_hi = (static_cast<std::uint64_t>(u[6] & 0x0F) << 8) | u[7];
    const std::uint64_t hi = time_hi << 48 | load_be(&u[4], 2) << 32 | load_be(&u[0], 4);
    // The shift pushes out the two variant bits, which are known to be 10.
    const std::uint64_t lo = (load_be(&u[8], 8) ^ node_flip) << 2;
    return TimeUuid(hi, lo);
}

Uuid TimeUuid::into_uuid() const {
    std::array<std::uint8_t, 16> u{};
    store_be(&u[0], hi_ & 0xFFFF'FFFFULL, 4);
    store_be(&u[4], hi_ >> 32 & 0xFFFF, 2);
    store_be(&u[6], (hi_ >> 48 & 0x0FFF) + 0x1000, 2);
    // One XOR undoes node_flip on bytes 9 to 15 and sets the top bit of byte 8, which the shift
    // left at 00, so the variant is 10 again.
    store_be(&u[8], (lo_ >> 2) ^ 0x8080808080808080ULL, 8);
    return Uuid(u);
}

std::string TimeUuid::to_string() const {
    return into_uuid().to_string();
}

}  // namespace time_uuid
