#pragma once
// Timing and memory figures shared by the JSON benchmarks.
#include <sys/resource.h>

#include <chrono>
#include <cstdint>

namespace json_bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

inline long peak_rss_kb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// What the binary has allocated so far, where it links allocation_counter.cpp
// (which replaces operator new).
struct Allocations {
  std::uint64_t count = 0;
  std::uint64_t bytes = 0;
};
Allocations allocations();

}  // namespace json_bench
