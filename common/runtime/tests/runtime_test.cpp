/*
 * Checks how coroutines are run to their end, how blocking work leaves and rejoins them, how a
 * task set reports its tasks, and how the multi-threaded run time starts, works and stops. The
 * first groups use one io_context on the test's thread, where a Gate or a posted handler fixes the
 * order of events. The RuntimeTest cases use real worker threads: block_on() keeps its coroutine
 * on the calling thread, while tasks spawned on the run time's executor go to the workers.
 * Destruction flags and thread counts show from outside that frames and threads are really gone.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/system/system_error.hpp>

#include "common/runtime/runtime.hpp"
#include "common/utils/result.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using common::runtime::Runtime;
using common::runtime::TaskSet;
using common::runtime::run_blocking;
using common::runtime::run_until_complete;

// A task parks here until the test opens it; single-threaded contexts only.
class Gate {
public:
    // The expiry lies at the end of the clock's range, so in practice a wait ends by cancellation
    // alone.
    explicit Gate(asio::any_io_executor ex) : timer_(ex, asio::steady_timer::time_point::max()) {}
    asio::awaitable<void> wait() {
        // Cancelling the timer is the normal way through the gate, so its error goes into ec and
        // is dropped; otherwise open() would make the waiting task throw.
        boost::system::error_code ec;
        co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    // Wakes the waits pending at this moment. The gate does not remember being opened: a wait()
    // that starts later parks again.
    void open() { timer_.cancel(); }

private:
    asio::steady_timer timer_;
};

// The value is returned after a full hour, so a test has to cancel this task to get on. The
// cancelled wait throws operation_aborted, and v is then not returned.
asio::awaitable<int> sleep_forever_then(int v) {
    asio::steady_timer timer(co_await asio::this_coro::executor, 1h);
    co_await timer.async_wait(asio::use_awaitable);
    co_return v;
}

// Sets a flag when destroyed, to see that a coroutine frame is gone.
struct DestroyFlag {
    explicit DestroyFlag(std::shared_ptr<std::atomic<bool>> f) : flag(std::move(f)) {}
    // Moving empties the source's pointer. That matters because the argument is moved into the
    // coroutine frame: the moved-from object dies early and must not set the flag.
    DestroyFlag(DestroyFlag&&) noexcept = default;
    ~DestroyFlag() {
        if (flag) flag->store(true);
    }
    std::shared_ptr<std::atomic<bool>> flag;
};

// Has no default constructor, so a result of this type cannot be created first and filled in
// later.
struct NoDefault {
    explicit NoDefault(int v) : value(v) {}
    int value;
};

TEST(RunUntilComplete, ReturnsValuesAndRethrows) {
    asio::io_context ctx;
    EXPECT_EQ(run_until_complete(ctx, []() -> asio::awaitable<int> { co_return 42; }()), 42);
    EXPECT_EQ(run_until_complete(ctx, []() -> asio::awaitable<NoDefault> { co_return NoDefault(7); }()).value, 7);
    // A failed Result is an ordinary return value: it comes back as it is, while an exception, as
    // in the check further down, is thrown again to the caller.
    auto result = run_until_complete(ctx, []() -> asio::awaitable<common::Result<int>> {
        co_return common::fail("bad input");
    }());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "bad input");
    EXPECT_THROW(run_until_complete(ctx, []() -> asio::awaitable<void> {
                     throw std::runtime_error("boom");
                     co_return;
                 }()),
                 std::runtime_error);
    // The context is usable again after a coroutine that awaited a timer.
    run_until_complete(ctx, []() -> asio::awaitable<void> {
        // This expiry has long passed, so the wait is over at once, but its completion still goes
        // through the context, which therefore has to run again after the earlier calls.
        asio::steady_timer t(co_await asio::this_coro::executor, asio::steady_timer::time_point::min());
        co_await t.async_wait(asio::use_awaitable);
    }());
}

TEST(RunBlocking, RunsOnThePoolAndResumesOnTheCaller) {
    asio::io_context ctx;
    asio::thread_pool pool(2);
    // Ties the pool to the context, which is how run_blocking() finds it when no executor is
    // given.
    common::runtime::use_blocking_pool(ctx, pool);
    const auto caller = std::this_thread::get_id();

    // Capturing by reference is fine here: the closure lives until the full expression ends, and
    // run_until_complete() returns after the coroutine has finished.
    run_until_complete(ctx, [&]() -> asio::awaitable<void> {
        std::thread::id worker;
        const std::string text = co_await run_blocking([&] {
            // Writes a local of the suspended coroutine from a pool thread. The coroutine reads it
            // after the co_await, when the work is done, so the two do not overlap.
            worker = std::this_thread::get_id();
            return std::string("read");
        });
        EXPECT_EQ(text, "read");
        EXPECT_NE(worker, caller);
        EXPECT_EQ(std::this_thread::get_id(), caller);

        // Move-only values, errors as values, and void work.
        auto owned = co_await run_blocking([] { return std::make_unique<int>(5); });
        EXPECT_EQ(*owned, 5);
        common::Result<int> failed = co_await run_blocking([]() -> common::Result<int> { return common::fail("no"); });
        EXPECT_FALSE(failed);
        if (!failed) {
            EXPECT_EQ(failed.error().message(), "no");
        }
        int side = 0;
        // The overload that names its executor, with work that returns nothing; the side effect
        // shows that it has run before the coroutine goes on.
        co_await run_blocking(pool.get_executor(), [&] { side = 3; });
        EXPECT_EQ(side, 3);
        EXPECT_EQ(std::this_thread::get_id(), caller);

        try {
            // The exception is raised on a pool thread and has to come out of the co_await on the
            // calling thread, with type and text unchanged. The lambda needs its return type
            // spelled out, because a body that just throws would make it void.
            co_await run_blocking([]() -> int { throw std::invalid_argument("bad file"); });
            ADD_FAILURE() << "no exception";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "bad file");
        }
        EXPECT_EQ(std::this_thread::get_id(), caller);
    }());
}

TEST(RunBlocking, WithoutAPoolIsAnError) {
    asio::io_context ctx;
    // No pool was tied to this context, so the call fails with logic_error instead of running the
    // work on the calling thread.
    EXPECT_THROW(run_until_complete(ctx, []() -> asio::awaitable<int> { co_return co_await run_blocking([] { return 1; }); }()),
                 std::logic_error);
}

TEST(TaskSet, ReportsEachEndInTheOrderTasksEnd) {
    asio::io_context ctx;
    run_until_complete(ctx, [&]() -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        TaskSet<int> tasks(ex);
        // An empty set answers at once and does not wait. The loops of the form while (auto end =
        // co_await tasks.join_next()) need this to stop.
        const auto from_empty = co_await tasks.join_next();
        EXPECT_FALSE(from_empty);

        Gate a(ex), b(ex), c(ex);
        auto task = [](Gate& g, int v) -> asio::awaitable<int> {
            co_await g.wait();
            // A negative argument makes the task fail, so one lambda serves both for tasks that
            // return and for one that throws.
            if (v < 0) throw std::runtime_error("task failed: " + std::to_string(v));
            co_return v;
        };
        const auto id_a = tasks.spawn(task(a, 1));
        const auto id_b = tasks.spawn(task(b, -2));
        const auto id_c = tasks.spawn(task(c, 3));
        EXPECT_EQ(tasks.size(), 3u);

        // The gates open in the order c, b, a, the reverse of the spawning order, so the ends must
        // come as 3, the failure of -2, then 1.
        c.open();
        auto first = co_await tasks.join_next();
        // The size counts tasks whose end has not been taken: joining one of three leaves two.
        EXPECT_EQ(tasks.size(), 2u);
        b.open();
        a.open();
        auto second = co_await tasks.join_next();
        auto third = co_await tasks.join_next();
        auto none = co_await tasks.join_next();

        if (!(first && second && third)) {
            // A coroutine may not use the plain return inside the ASSERT_ macros, so the failure
            // is recorded by hand and co_return keeps the empty optionals from being read below.
            ADD_FAILURE() << "missing ends";
            co_return;
        }
        EXPECT_EQ(first->id, id_c);
        EXPECT_FALSE(first->failed());
        EXPECT_EQ(first->value, 3);
        // The exception is the task's failure, captured; the others go on.
        EXPECT_EQ(second->id, id_b);
        EXPECT_TRUE(second->failed());
        EXPECT_FALSE(second->value);
        EXPECT_EQ(common::runtime::exception_text(second->error), "task failed: -2");
        EXPECT_EQ(third->id, id_a);
        EXPECT_EQ(third->value, 1);
        // A task that throws by itself is failed but not cancelled; the two are reported
        // separately.
        EXPECT_FALSE(first->cancelled || second->cancelled || third->cancelled);
        EXPECT_FALSE(none);
        EXPECT_TRUE(tasks.empty());
    }());
}

TEST(TaskSet, EndsTakenLaterAreKeptAndTasksSpawnedWhileJoining) {
    asio::io_context ctx;
    run_until_complete(ctx, [&]() -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        TaskSet<> tasks(ex);
        for (int i = 0; i < 3; ++i) tasks.spawn([]() -> asio::awaitable<void> { co_return; }());
        // Let all three end before anything joins.
        for (int i = 0; i < 10; ++i) co_await asio::post(ex, asio::use_awaitable);
        // All three have ended, but nobody has taken their ends, so they still count.
        EXPECT_EQ(tasks.size(), 3u);
        int ends = 0;
        while (auto end = co_await tasks.join_next()) {
            EXPECT_FALSE(end->failed());
            // Spawns a fourth task after the first end, while two are still to be taken. The
            // running loop picks it up too: 3 + 1 = 4 ends.
            if (++ends == 1) tasks.spawn([]() -> asio::awaitable<void> { co_return; }());
        }
        EXPECT_EQ(ends, 4);
    }());
}

TEST(TaskSet, CancellationReachesPendingTimers) {
    asio::io_context ctx;
    run_until_complete(ctx, [&]() -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        TaskSet<int> tasks(ex);
        tasks.spawn(sleep_forever_then(1));
        // A task may catch its cancellation and still return.
        tasks.spawn([]() -> asio::awaitable<int> {
            try {
                co_await sleep_forever_then(0);
            } catch (const boost::system::system_error&) {
                co_return 9;
            }
            co_return 0;
        }());
        // Gives both tasks a turn to reach their timers. A task aborted before it had started
        // would not get into its try block.
        co_await asio::post(ex, asio::use_awaitable);
        tasks.abort_all();
        int failed = 0, returned = 0;
        while (auto end = co_await tasks.join_next()) {
            // True for both tasks, also for the one that caught the cancellation and returned 9:
            // cancelled says that the task was told to stop, failed() how it ended.
            EXPECT_TRUE(end->cancelled);
            if (end->failed()) {
                ++failed;
                try {
                    std::rethrow_exception(end->error);
                } catch (const boost::system::system_error& e) {
                    EXPECT_EQ(e.code(), asio::error::operation_aborted);
                }
            } else {
                ++returned;
                EXPECT_EQ(end->value, 9);
            }
        }
        EXPECT_EQ(failed, 1);
        EXPECT_EQ(returned, 1);

        // shutdown() does the same and waits for every end.
        tasks.spawn(sleep_forever_then(2));
        // The set takes new tasks after abort_all(), which concerned the tasks of that moment.
        tasks.spawn(sleep_forever_then(3));
        co_await tasks.shutdown();
        EXPECT_TRUE(tasks.empty());
    }());
}

TEST(TaskSet, DestroyingTheSetCancelsItsTasks) {
    asio::io_context ctx;
    auto gone = std::make_shared<std::atomic<bool>>(false);
    run_until_complete(ctx, [&]() -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        {
            TaskSet<> tasks(ex);
            tasks.spawn([](DestroyFlag flag) -> asio::awaitable<void> {
                (void)flag;
                co_await sleep_forever_then(0);
            }(DestroyFlag(gone)));
            // Lets the task start and fall asleep, so that the destructor of the set meets a task
            // in the middle of its wait.
            co_await asio::post(ex, asio::use_awaitable);
        }
        // The destructor asks for cancellation and does not wait. The frame, and the flag in it,
        // stay until the context runs again.
        EXPECT_FALSE(gone->load());
    }());
    // The cancelled task unwinds on the context without anyone joining it.
    ctx.restart();
    ctx.run();
    EXPECT_TRUE(gone->load());
}

TEST(TaskSet, CancellingJoinNextLeavesTheSetIntact) {
    using namespace asio::experimental::awaitable_operators;
    asio::io_context ctx;
    run_until_complete(ctx, [&]() -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        TaskSet<int> tasks(ex);
        Gate gate(ex);
        tasks.spawn([](Gate& g) -> asio::awaitable<int> {
            co_await g.wait();
            co_return 5;
        }(gate));
        asio::steady_timer already_due(ex, asio::steady_timer::time_point::min());
        // The gate is shut, so join_next() has nothing to report, and the timer that is already
        // due wins with index 1.
        auto raced = co_await (tasks.join_next() || already_due.async_wait(asio::use_awaitable));
        EXPECT_EQ(raced.index(), 1u);
        // The abandoned join took no task with it: the set still holds one, and the next
        // join_next() gets its value 5.
        EXPECT_EQ(tasks.size(), 1u);
        gate.open();
        auto end = co_await tasks.join_next();
        EXPECT_TRUE(end && end->value == 5);
    }());
}

class RuntimeTest : public ::testing::Test {
protected:
    // Gives a null pointer if creation fails, besides recording the failure, so each caller checks
    // the pointer before using it.
    std::unique_ptr<Runtime> make(std::size_t workers = 4) {
        auto rt = Runtime::create({.worker_threads = workers, .blocking_threads = 2});
        EXPECT_TRUE(rt);
        return rt ? std::move(rt).value() : nullptr;
    }
};

TEST_F(RuntimeTest, StartTaskRunsOnTheCallerAndTasksOnTheWorkers) {
    auto rt = make(4);
    ASSERT_TRUE(rt);
    EXPECT_EQ(rt->worker_count(), 4u);
    const auto caller = std::this_thread::get_id();
    std::mutex mutex;
    std::set<std::thread::id> task_threads;

    const int ended = rt->block_on([&]() -> asio::awaitable<int> {
        // This set spawns on the run time's executor, so its tasks run on the workers, although
        // the coroutine that owns the set stays on the calling thread.
        TaskSet<> tasks(rt->executor());
        for (int i = 0; i < 16; ++i) {
            // State through parameters: a coroutine lambda's captures die
            // with the lambda object, before the task runs.
            tasks.spawn([](std::mutex& m, std::set<std::thread::id>& seen) -> asio::awaitable<void> {
                const int v = co_await run_blocking([] { return 1; });
                EXPECT_EQ(v, 1);
                // Several workers may insert at the same time, hence the lock. It is taken after
                // the last co_await: a std::mutex has to be released by the thread that locked it,
                // and a coroutine can resume on another one.
                std::lock_guard lock(m);
                seen.insert(std::this_thread::get_id());
            }(mutex, task_threads));
        }
        const std::string text = co_await run_blocking([] { return std::string("config"); });
        EXPECT_EQ(text, "config");
        EXPECT_EQ(std::this_thread::get_id(), caller);
        int n = 0;
        while (auto end = co_await tasks.join_next()) {
            EXPECT_FALSE(end->failed()) << common::runtime::exception_text(end->error);
            EXPECT_EQ(std::this_thread::get_id(), caller);
            ++n;
        }
        co_return n;
    }());
    EXPECT_EQ(ended, 16);
    // Not compared with 4, since nothing promises that every worker gets a task. What must hold is
    // that the calling thread ran none.
    EXPECT_FALSE(task_threads.empty());
    EXPECT_EQ(task_threads.count(caller), 0u);
    rt->shutdown();
}

TEST_F(RuntimeTest, StartTaskExceptionReachesTheCaller) {
    auto rt = make(2);
    ASSERT_TRUE(rt);
    EXPECT_THROW(rt->block_on([]() -> asio::awaitable<void> {
                     // Suspends once before the throw, so the exception has to come from a resumed
                     // coroutine and not just from its first step.
                     co_await run_blocking([] {});
                     throw std::runtime_error("start failed");
                 }()),
                 std::runtime_error);
}

TEST_F(RuntimeTest, ShutdownCancelsPendingWorkAndJoins) {
    auto rt = make(3);
    ASSERT_TRUE(rt);
    auto timer_task_gone = std::make_shared<std::atomic<bool>>(false);
    auto nested_gone = std::make_shared<std::atomic<bool>>(false);
    // Declared after rt, so it is destroyed before it. Its tasks are still pending when shutdown()
    // is called below, which is the point of the test.
    TaskSet<> tasks(rt->executor());
    // A task asleep on a timer, and one waiting on a set of its own: after
    // shutdown() neither may be left alive (nor leak: the sanitizer build checks).
    tasks.spawn([](DestroyFlag flag) -> asio::awaitable<void> {
        (void)flag;
        co_await sleep_forever_then(0);
    }(DestroyFlag(timer_task_gone)));
    tasks.spawn([](DestroyFlag flag) -> asio::awaitable<void> {
        (void)flag;
        TaskSet<int> inner(co_await asio::this_coro::executor);
        inner.spawn(sleep_forever_then(1));
        // Waits for an inner task that sleeps for an hour. The cancellation has to end this wait
        // as well as the inner task before the frame can go.
        co_await inner.join_next();
    }(DestroyFlag(nested_gone)));
    // The run time still serves blocking work while those tasks sleep.
    std::atomic<int> blocking_runs{0};
    rt->block_on([&]() -> asio::awaitable<void> { co_await run_blocking([&] { ++blocking_runs; }); }());
    EXPECT_EQ(blocking_runs.load(), 1);

    rt->shutdown();
    // Checked right after shutdown() returns, without any waiting: the frames have to be gone by
    // then, not some time later.
    EXPECT_TRUE(timer_task_gone->load());
    EXPECT_TRUE(nested_gone->load());
    rt->shutdown();  // idempotent
}

TEST_F(RuntimeTest, StartTaskShutsItsSetDownBeforeReturning) {
    auto rt = make(2);
    ASSERT_TRUE(rt);
    const int cancelled = rt->block_on([&]() -> asio::awaitable<int> {
        TaskSet<int> tasks(rt->executor());
        for (int i = 0; i < 5; ++i) tasks.spawn(sleep_forever_then(i));
        // Follows the spawns without a pause, so on the workers a task may be hit before it starts
        // or during its sleep. Either way it must end as both cancelled and failed, and each such
        // end adds 1 to n.
        tasks.abort_all();
        int n = 0;
        while (auto end = co_await tasks.join_next()) n += end->cancelled && end->failed();
        co_return n;
    }());
    EXPECT_EQ(cancelled, 5);
}

TEST_F(RuntimeTest, AThrowingHandlerDoesNotStopTheWorkers) {
    auto rt = make(1);
    ASSERT_TRUE(rt);
    // Goes to the single worker ahead of the task below. If the exception ended that thread,
    // nobody would be left to run the task and block_on() would not return.
    asio::post(rt->executor(), [] { throw std::runtime_error("stray"); });
    const int v = rt->block_on([&]() -> asio::awaitable<int> {
        TaskSet<int> tasks(rt->executor());
        tasks.spawn([]() -> asio::awaitable<int> { co_return 11; }());
        auto end = co_await tasks.join_next();
        // A missing end or a failed task gives -1, which cannot be taken for the expected 11.
        co_return end && end->value ? *end->value : -1;
    }());
    EXPECT_EQ(v, 11);
}

TEST(RuntimeCreate, WorkerCountVariable) {
    const std::string name(common::runtime::kWorkerThreadsVariable);
    struct Case {
        const char* name;
        const char* value;
        std::size_t expected;  // 0: creation fails
    };
    const std::vector<Case> cases = {
        {"count", "3", 3},
        {"zero", "0", 0},
        {"not a number", "many", 0},
        {"trailing text", "2x", 0},
        {"negative", "-1", 0},
        {"empty", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::setenv(name.c_str(), c.value, 1);
        // A count of 0 leaves the choice to the variable, whose text has to be a whole positive
        // number: "3" gives three workers, while "2x" is refused and not read as 2.
        auto rt = Runtime::create({.worker_threads = 0, .blocking_threads = 1});
        if (c.expected == 0) {
            ASSERT_FALSE(rt);
            EXPECT_EQ(rt.error().message(), "Runtime creation failed");
            // The top message is general. The name of the variable has to appear further down the
            // chain, so that a user can tell which setting to correct.
            EXPECT_NE(rt.error().display_chain().find(name), std::string::npos);
        } else {
            ASSERT_TRUE(rt);
            EXPECT_EQ((*rt)->worker_count(), c.expected);
        }
    }
    // An explicit count wins over the variable.
    ::setenv(name.c_str(), "junk", 1);
    // The variable holds "junk" at this point, which would make creation fail if it were read.
    auto explicit_count = Runtime::create({.worker_threads = 2, .blocking_threads = 1});
    ASSERT_TRUE(explicit_count);
    EXPECT_EQ((*explicit_count)->worker_count(), 2u);
    ::unsetenv(name.c_str());
    // With neither a count nor the variable, creation still has to give at least one worker.
    auto defaulted = Runtime::create();
    ASSERT_TRUE(defaulted);
    EXPECT_GE((*defaulted)->worker_count(), 1u);
}

// On Linux this directory has one entry for each thread of the process, so the result covers
// threads from any source, not just those of the run time.
std::size_t threads_of_this_process() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

// An idle run time holds its few workers and no blocking thread, on any
// number of processors; blocking work gets threads while it runs.
TEST(RuntimeCreate, IdleRunTimeHoldsOnlyItsWorkers) {
    ::unsetenv(std::string(common::runtime::kWorkerThreadsVariable).c_str());
    // Taken as the base line, so threads that exist already, such as the test's own, do not matter
    // in the comparisons below.
    const std::size_t before = threads_of_this_process();
    // The short keep-alive lets an idle blocking thread leave soon, so the test need not wait long
    // for it.
    auto made = Runtime::create({.blocking_keep_alive = 20ms});
    ASSERT_TRUE(made);
    auto& rt = **made;
    // hardware_concurrency() may return 0 when the number is unknown, so it is raised to 1.
    const std::size_t hw = std::max(1u, std::thread::hardware_concurrency());
    EXPECT_EQ(rt.worker_count(), std::min<std::size_t>(hw, common::runtime::kDefaultWorkerThreads));
    EXPECT_EQ(threads_of_this_process(), before + rt.worker_count());

    std::atomic<std::size_t> during{0};
    rt.block_on([&]() -> asio::awaitable<void> {
        // Counted from inside the work, while its thread exists; that is the 1 added in the check
        // below.
        co_await run_blocking([&] { during = threads_of_this_process(); });
    }());
    EXPECT_EQ(during.load(), before + rt.worker_count() + 1);
    // The blocking thread leaves at a time the test does not control, so it looks every
    // millisecond for up to 5 s. The loop ends either way, and the check after it decides.
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (threads_of_this_process() != before + rt.worker_count() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(threads_of_this_process(), before + rt.worker_count());
    rt.shutdown();
    // Back to the base line as soon as shutdown() returns, so the workers have been joined and not
    // merely told to stop.
    EXPECT_EQ(threads_of_this_process(), before);
}

}  // namespace
