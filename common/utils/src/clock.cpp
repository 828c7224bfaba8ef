/*
 * Reads time from the system's clocks, or from two atomic nanosecond counts that a test moves by
 * hand. Time points become counts on the way in and are rebuilt on each read, so threads share the
 * counts without a lock.
 */
#include "common/utils/clock.hpp"

namespace common::utils {

namespace {

template <class TimePoint>
std::int64_t to_ns(TimePoint t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

template <class TimePoint>
TimePoint from_ns(std::int64_t ns) {
    // Rounds toward zero where the clock ticks coarser than a nanosecond: 1500 ns reads as 1 us on
    // a microsecond clock.
    return TimePoint(std::chrono::duration_cast<typename TimePoint::duration>(std::chrono::nanoseconds(ns)));
}

}  // namespace

Clock::WallTime SystemClock::now() const { return std::chrono::system_clock::now(); }

Clock::SteadyTime SystemClock::steady_now() const { return std::chrono::steady_clock::now(); }

FakeClock::FakeClock(WallTime wall, SteadyTime steady) : wall_ns_(to_ns(wall)), steady_ns_(to_ns(steady)) {}

Clock::WallTime FakeClock::now() const { return from_ns<WallTime>(wall_ns_.load(std::memory_order_acquire)); }

Clock::SteadyTime FakeClock::steady_now() const {
    return from_ns<SteadyTime>(steady_ns_.load(std::memory_order_acquire));
}

// Leaves the steady count alone, so wall time can jump, even backwards, while measured intervals
// hold.
void FakeClock::set(WallTime wall) { wall_ns_.store(to_ns(wall), std::memory_order_release); }

void FakeClock::advance(std::chrono::nanoseconds by) {
    // Two separate additions: a reader between them sees wall time moved and steady time not yet.
    wall_ns_.fetch_add(by.count(), std::memory_order_acq_rel);
    steady_ns_.fetch_add(by.count(), std::memory_order_acq_rel);
}

}  // namespace common::utils
