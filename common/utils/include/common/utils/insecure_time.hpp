#pragma once
// The wall clock as whole seconds since 1970-01-01T00:00:00 UTC, for stamping
// records. "Insecure": it trusts the host's clock, which may jump.

#include <chrono>
#include <cstdint>

namespace common::utils::time {

// Whole seconds since the epoch of a wall-clock reading; the sub-second part is
// dropped. A reading before the epoch cannot be represented and gives 0.
inline std::uint64_t seconds_since_epoch(std::chrono::system_clock::time_point now) {
    const auto s = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
    return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

inline std::uint64_t insecure_time() { return seconds_since_epoch(std::chrono::system_clock::now()); }

}  // namespace common::utils::time
