/*
 * Checks that the fake clock moves only through advance() and set(), and that the system clock
 * does not lag behind the standard clocks it is compared with.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "common/utils/clock.hpp"

namespace {

using namespace std::chrono_literals;
using common::utils::Clock;
using common::utils::FakeClock;

TEST(FakeClock, MovesOnlyWhenTold) {
    const Clock::WallTime start{std::chrono::sys_days{std::chrono::year{2024} / 3 / 1} + 5h};
    FakeClock clock(start);
    // The steady reading has no known start value, so later checks compare against this one.
    const auto steady0 = clock.steady_now();
    EXPECT_EQ(clock.now(), start);
    EXPECT_EQ(clock.now(), start);

    clock.advance(1500ms);
    EXPECT_EQ(clock.now(), start + 1500ms);
    EXPECT_EQ(clock.steady_now(), steady0 + 1500ms);

    // Setting the wall time back leaves the monotonic time alone.
    clock.set(start - 1h);
    EXPECT_EQ(clock.now(), start - 1h);
    EXPECT_EQ(clock.steady_now(), steady0 + 1500ms);
}

TEST(SystemClock, FollowsTheSystemTime) {
    common::utils::SystemClock clock;
    // Both standard clocks are read first, so the tested readings must be equal or later.
    const auto before = std::chrono::system_clock::now();
    const auto steady_before = std::chrono::steady_clock::now();
    const auto now = clock.now();
    const auto steady_now = clock.steady_now();
    EXPECT_LE(before, now);
    EXPECT_LE(steady_before, steady_now);
}

}  // namespace
