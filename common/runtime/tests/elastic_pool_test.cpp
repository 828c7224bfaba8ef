/*
 * Exercises the elastic pool through handlers posted to its executor: growth up to the limit, idle
 * exit, stopping with work queued, draining on join, and failure to start a thread. A latch holds
 * jobs inside pool threads so that a test can look at a known state, and a polling helper waits
 * for changes made on those threads. Long keep-alive times keep idle exit out of the tests that
 * are not about it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <pthread.h>

#include <boost/asio/post.hpp>

#include "common/runtime/elastic_pool.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using common::runtime::ElasticPool;

// Polls `done` for up to five seconds.
template <class F>
bool eventually(F done) {
    // The condition is tested before the clock, so one that already holds succeeds without
    // sleeping.
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Jobs wait here until the test opens it; counts how many run at once.
class Latch {
public:
    void enter() {
        std::unique_lock lock(mutex_);
        ++inside_;
        peak_ = std::max(peak_, inside_);
        // The job keeps its pool thread while it waits, so inside() == 3 means three threads are
        // occupied at once. Once opened the latch stays open, and later jobs pass straight
        // through.
        open_cv_.wait(lock, [this] { return open_; });
        --inside_;
        ++done_;
    }
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        open_cv_.notify_all();
    }
    int inside() {
        std::lock_guard lock(mutex_);
        return inside_;
    }
    int peak() {
        std::lock_guard lock(mutex_);
        return peak_;
    }
    int done() {
        std::lock_guard lock(mutex_);
        return done_;
    }

private:
    std::mutex mutex_;
    std::condition_variable open_cv_;
    bool open_ = false;
    int inside_ = 0, peak_ = 0, done_ = 0;
};

// Counts its own destruction (a moved-from flag does not count).
struct Flag {
    std::shared_ptr<std::atomic<int>> destroyed;
    ~Flag() {
        if (destroyed) ++*destroyed;
    }
    Flag(std::shared_ptr<std::atomic<int>> d) : destroyed(std::move(d)) {}
    // Moving leaves the source pointer null, so a handler moved several times on its way into the
    // queue still counts once. Declaring this constructor also rules out copies, which would each
    // be counted.
    Flag(Flag&& o) noexcept : destroyed(std::move(o.destroyed)) {}
};

// While alive, every new thread asks for a stack larger than any address
// space, so no thread can be started.
class NoThreadCanStart {
public:
    NoThreadCanStart() {
        // The default attributes belong to the whole process, so they are saved here and put back
        // in the destructor; otherwise later tests could not start threads either.
        pthread_getattr_default_np(&saved_);
        pthread_attr_t huge;
        pthread_attr_init(&huge);
        pthread_attr_setstacksize(&huge, std::size_t{1} << 60);
        set_ = pthread_setattr_default_np(&huge) == 0;
        pthread_attr_destroy(&huge);
    }
    ~NoThreadCanStart() {
        pthread_setattr_default_np(&saved_);
        pthread_attr_destroy(&saved_);
    }
    bool set() const { return set_; }

private:
    pthread_attr_t saved_;
    bool set_ = false;
};

TEST(ElasticPool, StartsThreadsOnlyForWorkAndNoMoreThanItsLimit) {
    ElasticPool pool(3, 1h);
    EXPECT_EQ(pool.thread_count(), 0u);
    Latch latch;
    for (int i = 0; i < 5; ++i) asio::post(pool.get_executor(), [&] { latch.enter(); });
    // Five jobs meet a limit of three: the first three each start a thread and block, and the
    // other two stay queued.
    ASSERT_TRUE(eventually([&] { return latch.inside() == 3; }));
    EXPECT_EQ(pool.thread_count(), 3u);
    latch.open();
    // The two jobs that waited for a thread run on the same three.
    ASSERT_TRUE(eventually([&] { return latch.done() == 5; }));
    EXPECT_EQ(latch.peak(), 3);
    EXPECT_EQ(pool.thread_count(), 3u);

    // An idle thread takes the next job: no fourth one.
    std::atomic<int> later{0};
    for (int i = 0; i < 3; ++i) asio::post(pool.get_executor(), [&] { ++later; });
    ASSERT_TRUE(eventually([&] { return later.load() == 3; }));
    EXPECT_EQ(pool.thread_count(), 3u);
}

TEST(ElasticPool, IdleThreadsLeaveAndComeBackForNewWork) {
    ElasticPool pool(4, 20ms);
    Latch latch;
    for (int i = 0; i < 4; ++i) asio::post(pool.get_executor(), [&] { latch.enter(); });
    ASSERT_TRUE(eventually([&] { return latch.inside() == 4; }));
    latch.open();
    // A thread takes itself off the pool's list after 20ms without work, so the count falls to
    // zero with no call to join.
    ASSERT_TRUE(eventually([&] { return pool.thread_count() == 0; }));

    std::atomic<std::thread::id> ran_on{};
    asio::post(pool.get_executor(), [&] { ran_on = std::this_thread::get_id(); });
    // A default-constructed id belongs to no thread, so it marks that the job has not run yet.
    ASSERT_TRUE(eventually([&] { return ran_on.load() != std::thread::id(); }));
    EXPECT_NE(ran_on.load(), std::this_thread::get_id());
}

TEST(ElasticPool, StopLeavesQueuedWorkUnrunAndShutdownDestroysIt) {
    auto destroyed = std::make_shared<std::atomic<int>>(0);
    std::atomic<int> ran{0};
    {
        ElasticPool pool(1, 1h);
        Latch latch;
        asio::post(pool.get_executor(), [&] { latch.enter(); });
        ASSERT_TRUE(eventually([&] { return latch.inside() == 1; }));
        // The latched job holds the only thread the pool may have, so these three are certain to
        // be still queued when the pool is stopped.
        for (int i = 0; i < 3; ++i)
            asio::post(pool.get_executor(), [&ran, flag = Flag(destroyed)] { ++ran; });
        // Must come before the latch opens: a worker checks the stop flag before it takes another
        // job, whereas opening first could let it run some of the three.
        pool.stop();
        latch.open();  // the running job finishes
        pool.join();
        EXPECT_EQ(pool.thread_count(), 0u);
        EXPECT_EQ(ran.load(), 0);
        // Joining ends the threads but leaves the queue alone; the handlers are destroyed only by
        // the shutdown below.
        EXPECT_EQ(destroyed->load(), 0);
        pool.shutdown();
        EXPECT_EQ(destroyed->load(), 3);
    }
    // Checked after the pool is gone, so it also covers the stop, join and shutdown that the
    // destructor repeats.
    EXPECT_EQ(ran.load(), 0);
}

TEST(ElasticPool, JoinWithoutStopRunsWhatIsQueued) {
    ElasticPool pool(2, 1h);
    std::atomic<int> ran{0};
    for (int i = 0; i < 20; ++i)
        asio::post(pool.get_executor(), [&] {
            // Twenty jobs of at least 1ms on two threads take about 10ms, so join is likely to be
            // called with work still queued. Workers look at the joining flag only when the queue
            // is empty, so they drain it first.
            std::this_thread::sleep_for(1ms);
            ++ran;
        });
    pool.join();
    EXPECT_EQ(ran.load(), 20);
    EXPECT_EQ(pool.thread_count(), 0u);
}

TEST(ElasticPool, AJobThatNoThreadCanRunIsRefusedAndNeverRunsLater) {
    ElasticPool pool(2, 1h);
    auto destroyed = std::make_shared<std::atomic<int>>(0);
    std::atomic<int> ran{0};
    {
        NoThreadCanStart limit;
        ASSERT_TRUE(limit.set());
        // With no other thread alive to run the job, submit takes it back, destroys it and
        // rethrows the error from std::thread.
        EXPECT_THROW(asio::post(pool.get_executor(), [&ran, flag = Flag(destroyed)] { ++ran; }), std::system_error);
    }
    EXPECT_EQ(destroyed->load(), 1);  // given back, not left queued
    EXPECT_EQ(pool.thread_count(), 0u);

    // The next job starts a thread; the refused one must not run before it.
    std::atomic<bool> later{false};
    // The queue is first in, first out, so a refused job left behind would be taken before this
    // one and show up in ran.
    asio::post(pool.get_executor(), [&] { later = true; });
    ASSERT_TRUE(eventually([&] { return later.load(); }));
    pool.join();
    EXPECT_EQ(ran.load(), 0);
}

}  // namespace
