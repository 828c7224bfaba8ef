#pragma once
// A 16-byte UUID with the usual text forms.

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/utils/result.hpp"

namespace common::text {

class Uuid {
public:
    enum class Variant { Ncs, Rfc4122, Microsoft, Future };

    constexpr Uuid() = default;  // the nil UUID
    constexpr explicit Uuid(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

    // Hyphenated (36), simple (32 hex digits), braced ({hyphenated}) or
    // "urn:uuid:" + hyphenated; hex digits in either case. The error message
    // says what is wrong, e.g. "invalid group count: expected 5, found 3".
    static common::Result<Uuid> parse(std::string_view text);

    // A random (version 4) UUID from the system's cryptographic generator.
    static Uuid new_v4();

    // Lower-case hyphenated form, 36 characters.
    std::string to_string() const;
    void append_to(std::string& out) const;

    const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }
    bool is_nil() const;
    // The version number in the high nibble of byte 6 (0 to 15).
    unsigned version() const { return bytes_[6] >> 4; }
    Variant variant() const;

    friend constexpr bool operator==(const Uuid&, const Uuid&) = default;
    friend constexpr auto operator<=>(const Uuid&, const Uuid&) = default;

private:
    std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace common::text

template <>
struct std::hash<common::text::Uuid> {
    std::size_t operator()(const common::text::Uuid& u) const noexcept {
        std::uint64_t h = 1469598103934665603ull;
        for (const std::uint8_t b : u.bytes()) h = (h ^ b) * 1099511628211ull;
        return static_cast<std::size_t>(h);
    }
};
