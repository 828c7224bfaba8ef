#pragma once
// A version-1 UUID held as one 128-bit number whose unsigned order is the
// order of the UUIDs' timestamps (then clock sequence, then node bytes
// compared as signed bytes). Converting back gives the same 16 bytes.

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

#include "common/text/uuid.hpp"
#include "common/utils/result.hpp"

namespace time_uuid {

using Uuid = common::text::Uuid;

class Error {
public:
    struct Length {
        std::size_t found;
        friend bool operator==(const Length&, const Length&) = default;
    };
    struct Version {
        std::uint8_t found;
        friend bool operator==(const Version&, const Version&) = default;
    };
    struct Variant {
        std::uint8_t found;
        friend bool operator==(const Variant&, const Variant&) = default;
    };
    using Case = std::variant<Length, Version, Variant>;

    Error(Case c) : c_(c) {}
    const Case& kind() const { return c_; }
    std::string text() const;
    friend bool operator==(const Error&, const Error&) = default;

private:
    Case c_;
};

class TimeUuid {
public:
    constexpr TimeUuid() = default;

    static common::Result<TimeUuid, Error> try_from(const Uuid& uuid);
    Uuid into_uuid() const;
    // 36 characters, lower-case, hyphenated.
    std::string to_string() const;

    // The two halves of the 128-bit value, most significant first.
    constexpr std::uint64_t high() const { return hi_; }
    constexpr std::uint64_t low() const { return lo_; }

    friend constexpr auto operator<=>(const TimeUuid&, const TimeUuid&) = default;

private:
    constexpr TimeUuid(std::uint64_t hi, std::uint64_t lo) : hi_(hi), lo_(lo) {}
    std::uint64_t hi_ = 0;
    std::uint64_t lo_ = 0;
};

}  // namespace time_uuid
