// Tasks spawned by a task that runs on a strand (as the listener and the
// writer's run do) must be able to run at the same time on the workers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/runtime/runtime.hpp"
#include "common/runtime/task_set.hpp"
#include "fs_accumulator_server_lib/executors.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Holds its thread until `inside` tasks are running (bounded); whether they were.
asio::awaitable<bool> meet(std::atomic<int>& inside, int of) {
    // Off the spawning call first: a spawn may start its task in place.
    auto ex = co_await asio::this_coro::executor;
    co_await asio::post(ex, asio::use_awaitable);
    ++inside;
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (inside.load() < of && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    co_return inside.load() >= of;
}

asio::awaitable<bool> spawn_pair(std::atomic<int>& inside) {
    auto ex = co_await asio::this_coro::executor;
    common::runtime::TaskSet<bool> pair(fs_accumulator_server_lib::unstranded(ex));
    pair.spawn(meet(inside, 2));
    pair.spawn(meet(inside, 2));
    bool met = true;
    for (;;) {
        auto end = co_await pair.join_next();
        if (!end) break;
        met = met && end->value && *end->value;
    }
    co_return met;
}

asio::awaitable<bool> from_a_strand(asio::any_io_executor ex, std::atomic<int>& inside) {
    common::runtime::TaskSet<bool> outer(ex);  // the outer task runs on a strand of `ex`
    outer.spawn(spawn_pair(inside));
    auto end = co_await outer.join_next();
    co_return end && end->value && *end->value;
}

TEST(Unstranded, TasksSpawnedFromAStrandRunAtOnce) {
    auto rt = std::move(*common::runtime::Runtime::create({.worker_threads = 2, .blocking_threads = 1}));
    std::atomic<int> inside{0};
    EXPECT_TRUE(rt->block_on(from_a_strand(rt->executor(), inside)));
}

}  // namespace
