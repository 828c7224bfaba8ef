#pragma once
// Time as an outside dependency: production code takes a Clock so that tests
// can fix the wall time (golden log lines) and step time without sleeping.

#include <atomic>
#include <chrono>
#include <cstdint>

namespace common::utils {

class Clock {
public:
    using WallTime = std::chrono::system_clock::time_point;
    using SteadyTime = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;

    // Wall-clock time (UTC since the epoch), for timestamps.
    virtual WallTime now() const = 0;
    // Monotonic time, for elapsed durations and deadlines.
    virtual SteadyTime steady_now() const = 0;
};

class SystemClock final : public Clock {
public:
    WallTime now() const override;
    SteadyTime steady_now() const override;
};

// Starts where it is told and moves only when a test moves it. Safe to read
// from many threads while one thread advances it.
class FakeClock final : public Clock {
public:
    explicit FakeClock(WallTime wall = WallTime{}, SteadyTime steady = SteadyTime{});

    WallTime now() const override;
    SteadyTime steady_now() const override;

    // Sets the wall time only; the monotonic time never goes back.
    void set(WallTime wall);
    // Moves both times forward.
    void advance(std::chrono::nanoseconds by);

private:
    std::atomic<std::int64_t> wall_ns_;
    std::atomic<std::int64_t> steady_ns_;
};

}  // namespace common::utils
