// The read/write lock's cost of giving up: N waiters park behind a held
// lock and then all give up, the last first (the worst order for a lock
// that looks its waiters up by walking the queue). Printed per waiter for
// two queue lengths, against parking a waiter in the same run: a lookup
// that does not depend on the queue's length costs the same per waiter at
// both lengths.

#include <chrono>
#include <cstdio>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "common/runtime/rw_lock.hpp"

namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

struct Costs {
    double park_us;    // per waiter
    double cancel_us;  // per waiter
};

Costs measure(std::size_t n) {
    asio::io_context ctx;
    common::runtime::RwLock lock;
    auto held = lock.try_write();
    std::vector<asio::cancellation_signal> signals(n);
    const auto t0 = Clock::now();
    for (std::size_t i = 0; i < n; ++i) {
        asio::co_spawn(ctx, [](common::runtime::RwLock& lock) -> asio::awaitable<void> { auto g = co_await lock.write(); }(lock),
                       asio::bind_cancellation_slot(signals[i].slot(), [](std::exception_ptr) {}));
    }
    ctx.poll();
    const auto t1 = Clock::now();
    for (std::size_t i = n; i-- > 0;) signals[i].emit(asio::cancellation_type::terminal);
    ctx.poll();
    const auto t2 = Clock::now();
    if (lock.waiting_for_test() != 0) std::fprintf(stderr, "waiters left: %zu\n", lock.waiting_for_test());
    const auto us = [](auto d) { return std::chrono::duration<double, std::micro>(d).count(); };
    return {us(t1 - t0) / static_cast<double>(n), us(t2 - t1) / static_cast<double>(n)};
}

}  // namespace

int main() {
    const std::size_t small = 16'384, large = 65'536;
    measure(1024);  // warm-up
    const Costs a = measure(small);
    const Costs b = measure(large);
    std::printf("%zu waiters: park %.3f us, give up %.3f us each (%.2fx of parking)\n", small, a.park_us, a.cancel_us,
                a.cancel_us / a.park_us);
    std::printf("%zu waiters: park %.3f us, give up %.3f us each (%.2fx of parking)\n", large, b.park_us, b.cancel_us,
                b.cancel_us / b.park_us);
    std::printf("giving up per waiter at %zu against %zu: %.2fx (goal <= 1.5x; a walk of the queue gives 4x or more)\n",
                large, small, b.cancel_us / a.cancel_us);
    return 0;
}
