/*
 * Checks the channel, the read-write lock, the mutex, the stream wrappers and the single-task
 * handle. Apart from the eight-thread channel test and the two large lock tests, a case runs one
 * outer coroutine to its end on an io_context of its own, on the test's thread. That coroutine
 * spawns helpers on the same executor and calls settle() so that they reach their waits before the
 * next step, which fixes the order without real delays; sleep_for() serves where a time limit has
 * to pass. Helpers write into locals of the outer scope, so that scope has to outlive them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include "common/runtime/channel.hpp"
#include "common/runtime/runtime.hpp"
#include "common/runtime/rw_lock.hpp"
#include "common/runtime/stream.hpp"
#include "common/runtime/task_handle.hpp"
#include "test_support/co_assert.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
using common::runtime::make_channel;
using common::runtime::run_until_complete;

// The timer lives in this coroutine's frame, so it stays alive for the whole wait. A cancelled
// wait throws system_error out of the co_await, so a sleep that loses a race ends by exception and
// does not return normally.
asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration d) {
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    co_await timer.async_wait(asio::use_awaitable);
}

// Lets every handler already posted run (single-threaded contexts only).
asio::awaitable<void> settle() {
    // Each post puts the rest of this coroutine behind the handlers already queued, so one round
    // lets them take one step. Twenty rounds leave room for steps that post further steps, such as
    // a hand-over that wakes another coroutine.
    for (int i = 0; i < 20; ++i) co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

TEST(Channel, CloseDrainsQueuedItemsThenEnds) {
    asio::io_context ctx;
    run_until_complete(ctx, []() -> asio::awaitable<void> {
        auto ch = make_channel<int>(4);
        EXPECT_TRUE(co_await ch.sender.send(1));
        EXPECT_TRUE(co_await ch.sender.send(2));
        ch.sender.close();
        // Two of the four places are still free, so this refusal comes from close() and not from a
        // lack of room.
        EXPECT_FALSE(co_await ch.sender.send(3));
        auto a = co_await ch.receiver.receive();
        auto b = co_await ch.receiver.receive();
        // The end shows up after both queued items are taken. It is a lasting state: a further
        // receive gives the same empty result and does not wait.
        auto end = co_await ch.receiver.receive();
        EXPECT_EQ(a, 1);
        EXPECT_EQ(b, 2);
        EXPECT_FALSE(end.has_value());
        auto again = co_await ch.receiver.receive();
        EXPECT_FALSE(again.has_value());
    }());
}

TEST(Channel, LastSenderGoingEndsTheStreamAfterItsItems) {
    asio::io_context ctx;
    run_until_complete(ctx, []() -> asio::awaitable<void> {
        auto ch = make_channel<std::string>(2);
        auto rx = ch.receiver;
        {
            // The move leaves ch without a sender, so tx and its copy are the last two handles.
            // Both go at the closing brace, and that alone has to close the channel, since close()
            // is not called here.
            auto tx = std::move(ch.sender);
            auto copy = tx;
            EXPECT_TRUE(co_await copy.send("a"));
        }
        // Closed means that no more items can come, not that the queue is empty: "a" is still
        // there to be received.
        EXPECT_TRUE(rx.is_closed());
        auto a = co_await rx.receive();
        auto end = co_await rx.receive();
        EXPECT_EQ(a, "a");
        EXPECT_FALSE(end);
    }());
}

TEST(Channel, WaitingSendersAreReleasedByCloseAndByTheLastReceiver) {
    for (const bool by_close : {true, false}) {
        SCOPED_TRACE(by_close ? "close" : "last receiver dropped");
        asio::io_context ctx;
        run_until_complete(ctx, [](bool by_close) -> asio::awaitable<void> {
            auto ch = make_channel<int>(1);
            // Takes the single place in the channel, so the three sends spawned below have to
            // wait.
            EXPECT_TRUE(co_await ch.sender.send(1));
            std::vector<int> results;
            auto ex = co_await asio::this_coro::executor;
            for (int i = 0; i < 3; ++i) {
                // The sender is a by-value parameter, so the coroutine frame keeps a handle of its
                // own. The results vector is a reference to the outer coroutine's local, which is
                // still alive when the sends are released.
                asio::co_spawn(ex, [](common::runtime::Sender<int> tx, std::vector<int>& out, int v) -> asio::awaitable<void> {
                    const bool ok = co_await tx.send(v);
                    out.push_back(ok ? 1 : 0);
                }(ch.sender, results, i), asio::detached);
            }
            co_await settle();
            EXPECT_TRUE(results.empty());  // all three wait for room
            if (by_close) {
                ch.receiver.close();
            } else {
                // Replaces the one receiver handle with an empty one. The senders are still alive
                // in their frames, so the release has to come from the receiving end going away.
                ch.receiver = {};
            }
            co_await settle();
            // A released send reports false, noted as 0. None of the three may be left hanging or
            // be told that its item went in.
            EXPECT_EQ(results, (std::vector<int>{0, 0, 0}));
        }(by_close));
    }
}

TEST(Channel, FullChannelHandsOverInOrderAsRoomAppears) {
    asio::io_context ctx;
    run_until_complete(ctx, []() -> asio::awaitable<void> {
        auto ch = make_channel<int>(2);
        auto ex = co_await asio::this_coro::executor;
        asio::co_spawn(ex, [](common::runtime::Sender<int> tx) -> asio::awaitable<void> {
            for (int i = 0; i < 10; ++i) (void)co_await tx.send(i);
        }(ch.sender), asio::detached);
        // Leaves the spawned coroutine's copy as the last sender. When that coroutine ends after
        // sending 9, the channel closes and the receive loop below gets its empty result; with
        // this handle still held, the loop would wait for ever.
        ch.sender = {};
        co_await settle();
        // Items 0 and 1 fill the channel while the send of 2 waits. The size counts what is
        // queued, not the item a waiting sender holds.
        EXPECT_EQ(ch.receiver.size(), 2u);
        std::vector<int> got;
        for (;;) {
            auto v = co_await ch.receiver.receive();
            if (!v) break;
            got.push_back(*v);
        }
        EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    }());
}

TEST(Channel, CancelledSendLeavesNoItemAndCancelledReceiveLosesNone) {
    asio::io_context ctx;
    run_until_complete(ctx, []() -> asio::awaitable<void> {
        auto ch = make_channel<int>(1);
        EXPECT_TRUE(co_await ch.sender.send(1));
        // The || operator runs both operations and cancels the one that is still going when the
        // other succeeds; index() tells which one won, 0 for the send and 1 for the sleep. The
        // channel is full and nobody receives, so the send cannot win.
        auto raced = co_await (ch.sender.send(2) || sleep_for(1ms));
        EXPECT_EQ(raced.index(), 1u);  // the send was cancelled
        // Still the 1 from before: the cancelled send did not slip its 2 in.
        EXPECT_EQ(ch.receiver.size(), 1u);
        auto one = co_await ch.receiver.receive();
        EXPECT_EQ(one, 1);

        // A receive cancelled while waiting takes nothing: the next item goes
        // to the next receive.
        auto waited = co_await (ch.receiver.receive() || sleep_for(1ms));
        EXPECT_EQ(waited.index(), 1u);
        // Had the cancelled receive kept its place in the queue, it would swallow this 3 and the
        // receive below would wait for ever.
        EXPECT_TRUE(co_await ch.sender.send(3));
        auto three = co_await ch.receiver.receive();
        EXPECT_EQ(three, 3);
    }());
}

TEST(Channel, EachItemExactlyOnceWithEightThreads) {
    auto runtime = common::runtime::Runtime::create({.worker_threads = 8, .blocking_threads = 1});
    ASSERT_TRUE(runtime);
    constexpr int kProducers = 8, kPerProducer = 2000, kConsumers = 8;
    // One counter for each value sent, all starting at zero. Producer p sends p * 2000 + i, so the
    // values 0 to 15999 do not overlap: item 5 of producer 3 is 6005.
    auto counts = std::make_shared<std::vector<std::atomic<int>>>(kProducers * kPerProducer);
    (*runtime)->block_on([](asio::any_io_executor ex, std::shared_ptr<std::vector<std::atomic<int>>> counts) -> asio::awaitable<void> {
        // Room for 16 items against 16,000 sent, so that senders can run into a full channel as
        // well as receivers into an empty one.
        auto ch = make_channel<int>(16);
        common::runtime::TaskSet<> tasks(ex);
        for (int p = 0; p < kProducers; ++p) {
            tasks.spawn([](common::runtime::Sender<int> tx, int p) -> asio::awaitable<void> {
                for (int i = 0; i < kPerProducer; ++i) {
                    // A refused send turns into a failed task, which the join loop below sees
                    // through failed().
                    if (!co_await tx.send(p * kPerProducer + i)) throw std::runtime_error("refused");
                }
            }(ch.sender, p));
        }
        for (int c = 0; c < kConsumers; ++c) {
            tasks.spawn([](common::runtime::Receiver<int> rx, std::shared_ptr<std::vector<std::atomic<int>>> counts) -> asio::awaitable<void> {
                for (;;) {
                    auto v = co_await rx.receive();
                    if (!v) break;
                    (*counts)[*v].fetch_add(1);
                }
            }(ch.receiver, counts));
        }
        ch = {};  // producers' and consumers' handles are the only ones left
        // The end comes by a chain: the producers return, their sender handles go, the channel
        // closes, the consumers drain it and stop, and join_next() reports an empty set.
        for (;;) {
            auto end = co_await tasks.join_next();
            if (!end) break;
            EXPECT_FALSE(end->failed());
        }
    }((*runtime)->executor(), counts));
    // A count of 0 would be a lost item, a count of 2 one delivered twice. The tasks have been
    // joined by now, so the counters no longer change.
    for (std::size_t i = 0; i < counts->size(); ++i) ASSERT_EQ((*counts)[i].load(), 1) << "item " << i;
}

TEST(RwLock, WaitingWriterHoldsBackLaterReaders) {
    asio::io_context ctx;
    run_until_complete(ctx, []() -> asio::awaitable<void> {
        common::runtime::RwLock lock;
        auto ex = co_await asio::this_coro::executor;
        std::vector<std::string> order;
        auto first = co_await lock.read();
        // This coroutine lambda captures by reference, and its closure must outlive the coroutines
        // made from it. It does here: take is a local of the outer coroutine, which goes on until
        // they have finished.
        auto take = [&](bool write, std::string name) -> asio::awaitable<void> {
            common::runtime::RwLockGuard g;
            if (write) {
                g = co_await lock.write();
            } else {
                g = co_await lock.read();
            }
            // Written while the guard is held, so the vector shows the order in which the lock was
            // granted. The settle() after it keeps the lock for a while, which gives a wrongly
            // admitted waiter the chance to show up early.
            order.push_back(name);
            co_await settle();
        };
        // The settle() after this spawn puts the writer in the queue before the readers exist.
        asio::co_spawn(ex, take(true, "writer"), asio::detached);
        co_await settle();
        asio::co_spawn(ex, take(false, "reader1"), asio::detached);
        asio::co_spawn(ex, take(false, "reader2"), asio::detached);
        co_await settle();
        // The lock is held for reading, so the two readers could share it. They wait because a
        // writer stands before them.
        EXPECT_TRUE(order.empty());
        EXPECT_FALSE(lock.try_read());  // no jumping the queue either
        first.unlock();
        // Released by posting: nothing ran inside unlock().
        EXPECT_TRUE(order.empty());
        // Every holder keeps the lock for a settle() of its own, so one round here would not be
        // enough for three holders in a row.
        for (int i = 0; i < 5; ++i) co_await settle();
        EXPECT_EQ(order, (std::vector<std::string>{"writer", "reader1", "reader2"}));
        EXPECT_EQ(lock.readers_for_test(), 0u);
        EXPECT_FALSE(lock.writer_for_test());
    }());
}

TEST(RwLock, ReaderLimitAndTry) {
    asio::io_context ctx;
    run_until_complete(ctx, []() -> asio::awaitable<void> {
        // At most two readers at once: the third try_read() below fails although no writer holds
        // the lock or waits for it.
        common::runtime::RwLock lock(2);
        auto a = lock.try_read();
        auto b = lock.try_read();
        EXPECT_TRUE(a);
        EXPECT_TRUE(b);
        EXPECT_FALSE(lock.try_read());
        EXPECT_FALSE(lock.try_write());
        a.unlock();
        b.unlock();
        // Works once both read guards are released. While w is held, readers are refused too.
        auto w = lock.try_write();
        EXPECT_TRUE(w);
        EXPECT_FALSE(lock.try_read());
        // Nothing in this lambda awaits, so this statement is what makes it a coroutine.
        co_return;
    }());
}

TEST(RwLock, CancelledWriterLetsTheReadersBehindItIn) {
    asio::io_context ctx;
    run_until_complete(ctx, []() -> asio::awaitable<void> {
        common::runtime::RwLock lock;
        auto ex = co_await asio::this_coro::executor;
        auto held = co_await lock.read();
        bool reader_in = false;
        // The test decides when the writer gives up, so a slow machine cannot reorder the steps.
        asio::steady_timer give_up(ex, asio::steady_timer::time_point::max());
        asio::co_spawn(ex, [](common::runtime::RwLock& lock, asio::steady_timer& give_up) -> asio::awaitable<void> {
            // The || operator takes the first side that ends without an exception. as_tuple hands
            // the timer's error over as a value, so a cancelled timer counts as a win; as an
            // exception it would not, and the write would go on waiting.
            auto r = co_await (lock.write() || give_up.async_wait(asio::as_tuple(asio::use_awaitable)));
            EXPECT_EQ(r.index(), 1u);
        }(lock, give_up), asio::detached);
        co_await settle();
        asio::co_spawn(ex, [](common::runtime::RwLock& lock, bool& in) -> asio::awaitable<void> {
            auto g = co_await lock.read();
            in = true;
        }(lock, reader_in), asio::detached);
        co_await settle();
        // Kept out by the queued writer alone, since held is just a read guard.
        EXPECT_FALSE(reader_in);
        // Ends the timer wait, which makes the race cancel the pending write().
        give_up.cancel();
        co_await settle();
        // The read guard held is still in place here, so the reader came in beside it and not
        // after its release.
        EXPECT_TRUE(reader_in);  // the writer gave up; its place is gone
        EXPECT_EQ(lock.waiting_for_test(), 0u);
        held.unlock();
        // The reader's guard went with its coroutine, so held was the last one. A writer gets in
        // only if the abandoned write() left no claim behind.
        auto w = lock.try_write();
        EXPECT_TRUE(w);
    }());
}

// Cancelling a waiter costs the same wherever it stands in the queue: tens of
// thousands of waiters giving up, from the back, the front and the middle,
// leave the others their order.
TEST(RwLock, ManyCancelledWaitersLeaveTheOthersTheirOrder) {
    constexpr std::size_t kWaiters = 65'536;
    asio::io_context ctx;
    common::runtime::RwLock lock;
    // The test body is no coroutine and cannot await, so it takes the lock with try_write(). As
    // long as held lives, every waiter spawned below stays queued.
    auto held = lock.try_write();
    ASSERT_TRUE(held);
    std::vector<std::size_t> order;
    std::size_t aborted = 0;
    // Built at its full size at once: a signal cannot be copied, and the slots bound below refer
    // to the signals in place, so the vector must not reallocate.
    std::vector<asio::cancellation_signal> signals(kWaiters);
    for (std::size_t i = 0; i < kWaiters; ++i) {
        auto wait = [](common::runtime::RwLock& lock, std::vector<std::size_t>& order, std::size_t i,
                       bool write) -> asio::awaitable<void> {
            common::runtime::RwLockGuard g;
            if (write) {
                g = co_await lock.write();
            } else {
                g = co_await lock.read();
            }
            order.push_back(i);
        };
        // Indexes 0, 3, 6 and so on ask to write and the others to read, so both kinds are mixed
        // throughout the queue.
        asio::co_spawn(ctx, wait(lock, order, i, i % 3 == 0),
                       asio::bind_cancellation_slot(signals[i].slot(), [&aborted](std::exception_ptr e) {
                           if (e) ++aborted;
                       }));
    }
    // Runs what is ready without blocking: the coroutines start in the order they were spawned and
    // stop in the lock's queue.
    ctx.poll();
    ASSERT_EQ(lock.waiting_for_test(), kWaiters);
    // Every odd one gives up: the back half from the back, then the front
    // half from the front.
    for (std::size_t i = kWaiters - 1; i >= kWaiters / 2; --i)
        if (i % 2 == 1) signals[i].emit(asio::cancellation_type::terminal);
    // Takes 1, 3 and so on up to 32767, while the loop above went from 65535 down to 32769. That
    // makes 16,384 from each half and 32,768 in all, which is kWaiters / 2.
    for (std::size_t i = 1; i < kWaiters / 2; i += 2) signals[i].emit(asio::cancellation_type::terminal);
    ctx.poll();
    EXPECT_EQ(aborted, kWaiters / 2);
    EXPECT_EQ(lock.waiting_for_test(), kWaiters / 2);
    held.unlock();
    ctx.run();
    ASSERT_EQ(order.size(), kWaiters / 2);
    // The even indexes remain, in their old order: place 0 holds waiter 0, place 1 waiter 2, place
    // 2 waiter 4. Readers admitted together have to keep that order too.
    for (std::size_t k = 0; k < order.size(); ++k) ASSERT_EQ(order[k], 2 * k) << "at " << k;
    EXPECT_EQ(lock.waiting_for_test(), 0u);
    EXPECT_TRUE(lock.try_write());
}

// A context that has shut down destroys what is posted to it at once; each
// destroyed completion releases the lock it was handed, which hands it to
// the next waiter. Such a chain is worked off in a loop: with one level of
// recursion per waiter it would overflow the stack.
TEST(RwLock, HandOverToWaitersWhoseContextHasShutDownIsIterative) {
    constexpr std::size_t kWaiters = 50'000;
    // shutdown() is a protected member of the context. Making it public lets the test shut the
    // context down while the object, and the executors that refer to it, still exist.
    struct Context : asio::io_context {
        using asio::io_context::shutdown;
    } ctx;
    auto strand = asio::make_strand(ctx);
    common::runtime::RwLock lock;
    auto held = lock.try_write();
    ASSERT_TRUE(held);
    std::size_t resumed = 0;
    for (std::size_t i = 0; i < kWaiters; ++i) {
        asio::co_spawn(strand, [](common::runtime::RwLock& lock, std::size_t& resumed) -> asio::awaitable<void> {
            auto g = co_await lock.write();
            ++resumed;
        }(lock, resumed), asio::detached);
    }
    ctx.poll();
    ASSERT_EQ(lock.waiting_for_test(), kWaiters);
    // Has to come before unlock(). On a live context the first completion would simply be queued,
    // and the chain of 50,000 hand-overs inside that one unlock() would not take place.
    ctx.shutdown();
    held.unlock();
    // No coroutine got past its write(), yet the queue is empty and the lock is free again: every
    // hand-over was taken back.
    EXPECT_EQ(resumed, 0u);
    EXPECT_EQ(lock.waiting_for_test(), 0u);
    EXPECT_FALSE(lock.writer_for_test());
    EXPECT_TRUE(lock.try_write());
}

TEST(Mutex, ServesWaitersInArrivalOrder) {
    asio::io_context ctx;
    run_until_complete(ctx, []() -> asio::awaitable<void> {
        common::runtime::Mutex mutex;
        auto ex = co_await asio::this_coro::executor;
        std::vector<int> order;
        auto held = co_await mutex.lock();
        for (int i = 0; i < 5; ++i) {
            asio::co_spawn(ex, [](common::runtime::Mutex& m, std::vector<int>& order, int i) -> asio::awaitable<void> {
                auto g = co_await m.lock();
                order.push_back(i);
                // Keeps the mutex for some rounds, so the next waiter has to wait for the release
                // and does not find it free by chance.
                co_await settle();
            }(mutex, order, i), asio::detached);
        }
        co_await settle();
        EXPECT_FALSE(mutex.try_lock());
        held.unlock();
        // Five holders each settle once while holding the mutex; ten rounds leave time to spare.
        for (int i = 0; i < 10; ++i) co_await settle();
        EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    }());
}

TEST(Stream, FinaliserRunsOnceAtTheEndOrOnDrop) {
    asio::io_context ctx;
    run_until_complete(ctx, []() -> asio::awaitable<void> {
        int runs = 0;
        {
            // The finaliser refers to runs, which is declared outside the block so that it is
            // still there when the stream is destroyed.
            auto s = common::runtime::with_finaliser<int>(common::runtime::vector_stream<int>({1, 2}), [&] { ++runs; });
            auto a = co_await s->next();
            auto b = co_await s->next();
            // Handing out the last item is not yet the end. The finaliser runs when next() finds
            // nothing more.
            EXPECT_EQ(runs, 0);
            auto end = co_await s->next();
            EXPECT_FALSE(end);
            EXPECT_EQ(runs, 1);
            auto again = co_await s->next();
            EXPECT_FALSE(again);
            EXPECT_EQ(a, 1);
            EXPECT_EQ(b, 2);
        }
        // Destroying a stream that has already finished does not run the finaliser again.
        EXPECT_EQ(runs, 1);
        {
            // This stream is dropped with 2 still unread, so its destructor has to run the
            // finaliser, taking runs from 1 to 2.
            auto s = common::runtime::with_finaliser<int>(common::runtime::vector_stream<int>({1, 2}), [&] { ++runs; });
            auto a = co_await s->next();
            EXPECT_EQ(a, 1);
        }
        EXPECT_EQ(runs, 2);
    }());
}

TEST(Stream, TimeoutGivesOneErrorThenTheEnd) {
    asio::io_context ctx;
    run_until_complete(ctx, []() -> asio::awaitable<void> {
        auto ch = make_channel<int>(4);
        // The callable makes the item that stands for the time-out, here -1, which the channel
        // does not send itself.
        auto s = common::runtime::with_timeout<int>(common::runtime::channel_stream(ch.receiver), 20ms, [] { return -1; });
        EXPECT_TRUE(co_await ch.sender.send(7));
        auto seven = co_await s->next();
        EXPECT_EQ(seven, 7);
        auto timed_out = co_await s->next();  // nothing comes: the timer ends it
        EXPECT_EQ(timed_out, -1);
        // The channel is still open and takes the 8, but the stream has ended with its error and
        // does not deliver it.
        EXPECT_TRUE(co_await ch.sender.send(8));
        auto end = co_await s->next();
        EXPECT_FALSE(end);
    }());
}

TEST(Stream, ReadyItemNeverLosesToTheTimerAndItemsRestartTheDeadline) {
    asio::io_context ctx;
    run_until_complete(ctx, []() -> asio::awaitable<void> {
        auto ch = make_channel<int>(4);
        auto s = common::runtime::with_timeout<int>(common::runtime::channel_stream(ch.receiver), 30ms, [] { return -1; });
        EXPECT_TRUE(co_await ch.sender.send(1));
        EXPECT_TRUE(co_await ch.sender.send(2));
        co_await sleep_for(60ms);  // the consumer is away past the deadline
        auto one = co_await s->next();
        auto two = co_await s->next();
        EXPECT_EQ(one, 1);
        EXPECT_EQ(two, 2);
        // Items arriving within the limit keep the stream alive longer than
        // the limit in total.
        auto ex = co_await asio::this_coro::executor;
        asio::co_spawn(ex, [](common::runtime::Sender<int> tx) -> asio::awaitable<void> {
            // Three gaps of at least 10 ms add up to 30 ms or more, the whole limit, while each
            // alone is meant to stay below it. A deadline that was not restarted by an item would
            // cut the run short.
            for (int i = 3; i < 6; ++i) {
                co_await sleep_for(10ms);
                (void)co_await tx.send(i);
            }
            // The test still holds ch.sender, so the end of this coroutine would not close the
            // channel. Without this call the stream would time out and add -1 to the list.
            tx.close();
        }(ch.sender), asio::detached);
        std::vector<int> got;
        for (;;) {
            auto v = co_await s->next();
            if (!v) break;
            got.push_back(*v);
        }
        EXPECT_EQ(got, (std::vector<int>{3, 4, 5}));
    }());
}

// What is ready passes through stacked time-outs without a wait, so a
// consumer several layers up takes it at once; the deadline still holds.
TEST(Stream, TimeoutTellsWhatIsReadyWithoutWaiting) {
    asio::io_context ctx;
    run_until_complete(ctx, []() -> asio::awaitable<void> {
        auto ch = make_channel<int>(4);
        auto inner = common::runtime::with_timeout<int>(common::runtime::channel_stream(ch.receiver), 30ms, [] { return -1; });
        // The two layers make different error items, so the value tells whose limit has passed: -1
        // for the inner one, -2 for the outer one.
        auto s = common::runtime::with_timeout<int>(std::move(inner), 10s, [] { return -2; });
        EXPECT_TRUE(co_await ch.sender.send(1));
        EXPECT_TRUE(co_await ch.sender.send(2));
        // The nested optional has three states: nullopt for nothing ready yet, an empty inner
        // optional for the end of the stream, and a filled one for an item.
        EXPECT_EQ(s->try_next(), std::optional<std::optional<int>>(1));
        EXPECT_EQ(s->try_next(), std::optional<std::optional<int>>(2));
        EXPECT_EQ(s->try_next(), std::nullopt);  // nothing ready, no deadline passed
        co_await sleep_for(60ms);
        EXPECT_EQ(s->try_next(), std::optional<std::optional<int>>(-1));  // the inner limit
        EXPECT_EQ(s->try_next(), std::optional<std::optional<int>>(std::optional<int>()));
        auto end = co_await s->next();
        EXPECT_FALSE(end);

        auto ch2 = make_channel<int>(4);
        auto closed = common::runtime::with_timeout<int>(common::runtime::channel_stream(ch2.receiver), 10s, [] { return -1; });
        EXPECT_TRUE(co_await ch2.sender.send(3));
        ch2.sender.close();
        // A closed channel gives its queued item first and then its end, both without a wait and
        // long before the 10 s limit.
        EXPECT_EQ(closed->try_next(), std::optional<std::optional<int>>(3));
        EXPECT_EQ(closed->try_next(), std::optional<std::optional<int>>(std::optional<int>()));
    }());
}

TEST(TaskHandle, TellsHowTheTaskEnded) {
    asio::io_context ctx;
    run_until_complete(ctx, []() -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        using common::runtime::TaskHandle;
        using common::runtime::TaskOutcomeKind;

        auto returned = TaskHandle<>::spawn(ex, []() -> asio::awaitable<void> { co_return; }());
        // The co_return after the throw is never reached, but it makes the lambda a coroutine.
        // Without it the call would throw right here, before there was a task to spawn.
        auto failed = TaskHandle<>::spawn(ex, []() -> asio::awaitable<void> {
            throw std::runtime_error("boom");
            co_return;
        }());
        // An int has no what(), so this outcome is a failure without a text.
        auto odd = TaskHandle<>::spawn(ex, []() -> asio::awaitable<void> {
            throw 42;
            co_return;
        }());
        auto forever = TaskHandle<>::spawn(ex, sleep_for(std::chrono::hours(1)));
        co_await settle();
        EXPECT_TRUE(returned.is_finished());
        EXPECT_FALSE(forever.is_finished());
        auto r = returned.take_outcome();
        // The ASSERT_ macros of GoogleTest use a plain return, which a coroutine may not contain;
        // hence the CO_ASSERT_ form here.
        CO_ASSERT_TRUE(r);
        EXPECT_EQ(r->kind, TaskOutcomeKind::Returned);
        auto f = failed.take_outcome();
        CO_ASSERT_TRUE(f);
        EXPECT_EQ(f->kind, TaskOutcomeKind::Failed);
        EXPECT_EQ(f->failure_text, "boom");
        auto o = odd.take_outcome();
        CO_ASSERT_TRUE(o);
        EXPECT_EQ(o->kind, TaskOutcomeKind::Failed);
        EXPECT_FALSE(o->failure_text);
        forever.abort();
        // The task has to unwind from its timer before there is an outcome, so the test joins it
        // before taking one.
        co_await forever.join();
        auto c = forever.take_outcome();
        CO_ASSERT_TRUE(c);
        EXPECT_EQ(c->kind, TaskOutcomeKind::Cancelled);
        EXPECT_TRUE(returned.is_finished());
        // An outcome can be taken once. The second attempt comes back empty, though the task still
        // counts as finished.
        EXPECT_FALSE(returned.take_outcome());
    }());
}

}  // namespace
