/*
 * Exercises the channel-based event bus from both ends: producers register scans, send objects and
 * report completion, while consumers read the stream of started scans and one event stream per
 * scan. A scan has to be registered before anything can be sent for it, and its entry lasts until
 * its event stream is dropped, not until its completion. The tests check order, the error for each
 * refusal, and the bounds on one scan's queue, on the number of scans and on the queue of started
 * scans. The last ones cancel or close the bus while work is still waiting in it.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>

#include "fs_accumulator_server_lib/event_bus/channel_agent_event_bus.hpp"
#include "support.hpp"

namespace {

using namespace accumulator_test;
using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace eb = fs_accumulator_server_lib::event_bus;
using Bus = eb::channel_agent_event_bus::ChannelAgentEventBus<R>;
using Kind = eb::Error::Kind;

// Only the scan id differs between calls, so an id used twice is a true duplicate to the bus.
R::AgentScanStartedEvent started(Uuid id) { return R::AgentScanStartedEvent{id, uuid(900), host("h1"), UtcTime(1, 0)}; }
R::ScannedObjectEvent object(Uuid id, std::string path) { return R::ScannedObjectEvent{id, Object{std::move(path)}, UtcTime(2, 0)}; }

TEST(EventBus, KeepsOrderClosesOnCompletionAndCleansUp) {
    auto rt = make_runtime();
    rt->block_on([](asio::any_io_executor ex) -> asio::awaitable<void> {
        auto bus = Bus::create(ex, {.item_timeout = 5s});
        const Uuid s = uuid(1);
        auto reg = co_await bus->register_new_scan(started(s));
        // The CO_ form is needed because gtest's own ASSERT macros use a plain `return`, which a
        // coroutine may not contain.
        CO_ASSERT_TRUE(reg);
        // The first registration is still live, so the same id is refused and the queue made for
        // it stays as it was, as the sends below show.
        auto dup = co_await bus->register_new_scan(started(s));
        CO_ASSERT_TRUE(!dup);
        EXPECT_EQ(dup.error().text(),
                  "ScanIdAlreadyExists { message: \"`ChannelAgentEventBus`: Error registering a new scan's queue to receive "
                  "scanned objects: scan id '" + s.to_string() + "' had already been registered\" }");
        // Nobody is reading yet: the three objects wait in the scan's queue.
        for (int i = 0; i < 3; ++i) {
            auto r = co_await bus->register_scanned_object(object(s, "/f" + std::to_string(i)));
            EXPECT_TRUE(r);
        }
        R::AgentScanCompletedEvent completion{s, UtcTime(3, 0)};
        // The completion travels through the same queue as the objects and shuts it to later
        // senders, so it is the last event a consumer sees.
        auto done = co_await bus->report_scan_completed(completion);
        EXPECT_TRUE(done);
        // The scan is still registered but its queue is closed, hence a `Storing` error. Once the
        // entry is gone, the same call gives `ScanIdDoesNotExist`, as checked further down.
        auto late = co_await bus->register_scanned_object(object(s, "/late"));
        CO_ASSERT_TRUE(!late);
        EXPECT_EQ(late.error().text(),
                  "Storing { message: \"`ChannelAgentEventBus`: Error sending `object_info` through the bounded channel\", "
                  "cause: SendError(..) }");
        auto again = co_await bus->report_scan_completed(completion);
        EXPECT_EQ(again.error().kind(), Kind::Storing);

        auto scans = bus->consume_scans();
        // The registration was announced on the stream of started scans as well, and it waited
        // there until this first read.
        auto first = co_await scans->next();
        CO_ASSERT_TRUE(first && *first);
        EXPECT_EQ((*first)->scan_id, s);

        std::vector<std::string> paths;
        {
            // The stream lives in its own block because its end is what removes the scan; held any
            // longer, it would keep the entry registered.
            auto events = bus->consume_scan_events(s);
            for (;;) {
                auto e = co_await events->next();
                if (!e) break;
                CO_ASSERT_TRUE(*e);
                if (auto* o = std::get_if<R::ScannedObjectEvent>(&**e)) paths.push_back(o->object.path);
                else paths.push_back("done");
            }
        }
        // Closing the queue doesn't discard what it already held: all three objects come out in
        // order, then the completion, then the end. "/late" is absent because it was refused.
        EXPECT_EQ(paths, (std::vector<std::string>{"/f0", "/f1", "/f2", "done"}));
        // Lets the clean-up started by the dropped stream finish before the entries are counted.
        co_await bus->settle_for_test();
        EXPECT_EQ(bus->registered_for_test(), 0u);
        auto gone = co_await bus->register_scanned_object(object(s, "/x"));
        EXPECT_EQ(gone.error().text(),
                  "ScanIdDoesNotExist { message: \"`ChannelAgentEventBus`: Cannot register a scanned object for the "
                  "unregistered scan ID `" + s.to_string() + "`\" }");
        auto gone2 = co_await bus->report_scan_completed(completion);
        EXPECT_EQ(gone2.error().message(), "`ChannelAgentEventBus`: Cannot complete unregistered scan ID `" + s.to_string() + "`");
    }(rt->executor()));
}

// Covers the two ways in which an event stream ends with an error: an id nobody registered, and a
// registered scan that stays silent. In both cases the consumer gets one error item and then the
// end of the stream.
TEST(EventBus, UnknownScanGivesOneItemAndSilenceTimesOut) {
    auto rt = make_runtime();
    rt->block_on([](asio::any_io_executor ex) -> asio::awaitable<void> {
        auto bus = Bus::create(ex, {.item_timeout = 50ms});
        const Uuid unknown = uuid(7);
        // Asking for an unknown id doesn't fail at the call; the error arrives as the first item
        // of the stream.
        auto events = bus->consume_scan_events(unknown);
        auto one = co_await events->next();
        CO_ASSERT_TRUE(one && !*one);
        EXPECT_EQ(one->error().text(), "ScanIdDoesNotExist { message: \"`ChannelAgentEventBus`: Cannot consume scanned "
                                       "objects for the unexisting scan id `" + unknown.to_string() + "`\" }");
        auto end = co_await events->next();
        EXPECT_FALSE(end);

        const Uuid s = uuid(8);
        auto reg = co_await bus->register_new_scan(started(s));
        CO_ASSERT_TRUE(reg);
        {
            auto silent = bus->consume_scan_events(s);
            // Nothing is sent for this scan, so the wait runs into the 50ms limit set above, and
            // the message repeats that limit.
            auto timed_out = co_await silent->next();
            CO_ASSERT_TRUE(timed_out && !*timed_out);
            EXPECT_EQ(timed_out->error().text(), "ScanTimedOut { message: \"`ChannelAgentEventBus`: No new scan events were "
                                                 "yielded (or processed) after 50ms\" }");
            auto after = co_await silent->next();
            EXPECT_FALSE(after);
            EXPECT_EQ(bus->registered_for_test(), 1u);  // removed when dropped
        }
        co_await bus->settle_for_test();
        EXPECT_EQ(bus->registered_for_test(), 0u);
    }(rt->executor()));
}

TEST(EventBus, FullQueueHoldsItsProducerWhileOtherScansPass) {
    auto rt = make_runtime();
    rt->block_on([](asio::any_io_executor ex) -> asio::awaitable<void> {
        auto bus = Bus::create(ex, {.item_timeout = 5s});
        const Uuid a = uuid(1), b = uuid(2);
        (void)co_await bus->register_new_scan(started(a));
        (void)co_await bus->register_new_scan(started(b));
        // Fills the queue of scan `a` to the brim with no consumer, so the next send for it has to
        // wait.
        for (std::size_t i = 0; i < eb::SCAN_QUEUE_CAPACITY; ++i) {
            auto o = object(a, "x");
            (void)co_await bus->register_scanned_object(std::move(o));
        }
        auto blocked = std::make_shared<std::atomic<bool>>(false);
        // The task outlives this statement, so the bus, the id and the flag are passed as
        // parameters, which the coroutine frame keeps. Captures would dangle, as the lambda object
        // is destroyed at the end of the statement.
        asio::co_spawn(ex, [](std::shared_ptr<Bus> bus, Uuid a, std::shared_ptr<std::atomic<bool>> flag) -> asio::awaitable<void> {
            auto r = co_await bus->register_scanned_object(object(a, "257th"));
            EXPECT_TRUE(r);
            flag->store(true);
        }(bus, a, blocked), asio::detached);
        // The queues are separate: `b` accepts its object although `a` is full.
        auto other = co_await bus->register_scanned_object(object(b, "y"));
        EXPECT_TRUE(other);
        // The pause gives the spawned producer time to reach its send; without it the flag could
        // be false merely because the task had not run yet.
        co_await sleep_for(20ms);
        EXPECT_FALSE(blocked->load());
        auto events = bus->consume_scan_events(a);
        // Taking one event frees one place, which is what the waiting producer needs.
        auto first = co_await events->next();
        EXPECT_TRUE(first && *first);
        auto released = co_await eventually([&] { return blocked->load(); });
        EXPECT_TRUE(released);
    }(rt->executor()));
}

TEST(EventBus, FullMapRefusesAfterItsChecksUnlessAScanGoes) {
    auto rt = make_runtime(1);
    rt->block_on([](asio::any_io_executor ex) -> asio::awaitable<void> {
        // With 200 checks 1ms apart, a registration on a full map waits for roughly 200ms before
        // it is refused.
        auto bus = Bus::create(ex, {.item_timeout = 5s, .capacity_checks = 200, .capacity_pause = 1ms});
        // The started-scan queue holds 10240; a reader takes them as they come.
        auto scans = bus->consume_scans();
        // This reader only empties the queue of started scans. It opens no event streams, so every
        // scan stays in the map and the map can fill up.
        asio::co_spawn(ex, [](common::runtime::BoxStream<eb::Result<R::AgentScanStartedEvent>> s) -> asio::awaitable<void> {
            for (;;) {
                auto item = co_await s->next();
                if (!item) break;
            }
        }(std::move(scans)), asio::detached);
        // The index is spread over the last two bytes to make each id distinct: 300 gives 1 and
        // 44, and 65535 gives 255 and 255. The first byte stays at 1.
        for (unsigned i = 0; i < eb::MAX_SCANNED_OBJECTS_QUEUE_COUNT; ++i) {
            std::array<std::uint8_t, 16> b{};
            b[0] = 1;
            b[14] = static_cast<std::uint8_t>(i >> 8);
            b[15] = static_cast<std::uint8_t>(i);
            auto event = started(Uuid(b));
            auto r = co_await bus->register_new_scan(std::move(event));
            CO_ASSERT_TRUE(r);
        }
        const Uuid extra = uuid(42);
        // The map is full and no scan leaves it, so all the checks run out and the refusal names
        // both the limit and the number of retries.
        auto full = co_await bus->register_new_scan(started(extra));
        CO_ASSERT_TRUE(!full);
        EXPECT_EQ(full.error().text(),
                  "StorageIsFull { message: \"`ChannelAgentEventBus`: Still too many ongoing scans (65536, after retrying 200 "
                  "times) while attempting to start yet another `scan_id` " + extra.to_string() +
                      ". Please either wait until some other scan finishes to try again on increase the FS Accumulator "
                      "`MAX_SCANNED_OBJECTS_QUEUE_COUNT` limit (currently, 65536).\" }");
        // One scan going during the wait lets the next registration through.
        std::array<std::uint8_t, 16> b{};
        b[0] = 1;
        // With the other bytes at zero this is the id made for index 0 in the loop above. Its
        // stream is opened only so that it can be dropped.
        auto drop = bus->consume_scan_events(Uuid(b));
        asio::co_spawn(ex, [](common::runtime::BoxStream<eb::Result<R::ScanEvent>> s) -> asio::awaitable<void> {
            // 20ms falls well inside the waiting time of the registration below, so the place
            // becomes free while it is still checking.
            co_await sleep_for(20ms);
            s.reset();
        }(std::move(drop)), asio::detached);
        auto through = co_await bus->register_new_scan(started(extra));
        EXPECT_TRUE(through);
    }(rt->executor()));
}

// A registration that is abandoned while it waits must not leave its scan behind in the map, where
// it would take up a place.
TEST(EventBus, CancelledRegistrationLeavesNoEntry) {
    auto rt = make_runtime();
    rt->block_on([](asio::any_io_executor ex) -> asio::awaitable<void> {
        using namespace asio::experimental::awaitable_operators;
        auto bus = Bus::create(ex, {.item_timeout = 5s});
        // No one reads the started scans here, so this fills their queue exactly and the next
        // registration has to wait for room.
        for (unsigned i = 0; i < eb::STARTED_SCANS_CAPACITY; ++i) {
            std::array<std::uint8_t, 16> b{};
            b[0] = 2;
            b[14] = static_cast<std::uint8_t>(i >> 8);
            b[15] = static_cast<std::uint8_t>(i);
            (void)co_await bus->register_new_scan(started(Uuid(b)));
        }
        EXPECT_EQ(bus->registered_for_test(), eb::STARTED_SCANS_CAPACITY);
        // `||` runs both sides and cancels the loser. The registration can't finish without a
        // reader, so the 20ms sleep wins and cancels it in the middle of its wait.
        auto race = bus->register_new_scan(started(uuid(77))) || sleep_for(20ms);
        auto raced = co_await std::move(race);
        // Index 1 is the sleep; index 0 would mean that the registration had gone through.
        EXPECT_EQ(raced.index(), 1u);
        co_await bus->settle_for_test();
        // The count is the same as before the race, so nothing remains of the cancelled scan.
        EXPECT_EQ(bus->registered_for_test(), eb::STARTED_SCANS_CAPACITY);
    }(rt->executor()));
}

// The writer closes the bus from its own task while agents on other threads
// register, send and have their scans cleaned up: the close walks the map of
// queues only under its lock, and every sender, one waiting for room among
// them, ends with the refusal.
TEST(EventBus, CloseBesideRegistrationsAndCleanUpsReleasesEverySender) {
    auto rt = make_runtime(4);
    // The outcome depends on how the tasks interleave, so the whole scene is repeated with a new
    // bus each time.
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        rt->block_on([](asio::any_io_executor ex, int round) -> asio::awaitable<void> {
            auto bus = Bus::create(ex, {.item_timeout = 5s});
            // One scan whose queue is full: its next send waits for room.
            const Uuid full = uuid(60'000);
            auto first = co_await bus->register_new_scan(started(full));
            CO_ASSERT_TRUE(first);
            for (std::size_t i = 0; i < eb::SCAN_QUEUE_CAPACITY; ++i) {
                auto filled = co_await bus->register_scanned_object(object(full, "x"));
                CO_ASSERT_TRUE(filled);
            }
            auto waiting = std::make_shared<std::atomic<int>>(0);  // 1 waiting, 2 refused, 3 accepted
            common::runtime::TaskSet<> tasks(ex);
            tasks.spawn([](std::shared_ptr<Bus> bus, Uuid id, std::shared_ptr<std::atomic<int>> state) -> asio::awaitable<void> {
                // Set just before the send: 1 means that the send has begun and has not returned.
                state->store(1);
                auto r = co_await bus->register_scanned_object(object(id, "257th"));
                state->store(r ? 3 : 2);
            }(bus, full, waiting));
            // The writer's side: takes each started scan and drops its stream
            // at once, so its queue is removed under the write lock.
            tasks.spawn([](std::shared_ptr<Bus> bus) -> asio::awaitable<void> {
                auto scans = bus->consume_scans();
                for (;;) {
                    auto item = co_await scans->next();
                    if (!item || !*item) break;
                    // Reading from this scan would free a place in its queue and let the waiting
                    // send succeed, so its stream is never opened.
                    if ((*item)->scan_id == uuid(60'000)) continue;
                    auto events = bus->consume_scan_events((*item)->scan_id);
                    (void)co_await events->next();
                }
            }(bus));
            auto registered = std::make_shared<std::atomic<int>>(0);
            for (int agent = 0; agent < 6; ++agent) {
                tasks.spawn([](std::shared_ptr<Bus> bus, int agent, std::shared_ptr<std::atomic<int>> count) -> asio::awaitable<void> {
                    // The loop has no limit of its own; only a refused registration ends it, and
                    // that is expected only once the bus is closed.
                    for (unsigned n = 0;; ++n) {
                        std::array<std::uint8_t, 16> b{};
                        // The first byte (3 to 8) keeps the agents apart and the last four hold
                        // the counter, so no two registrations share an id: n = 300 ends in 0, 0,
                        // 1, 44.
                        b[0] = static_cast<std::uint8_t>(agent + 3);
                        b[12] = static_cast<std::uint8_t>(n >> 24);
                        b[13] = static_cast<std::uint8_t>(n >> 16);
                        b[14] = static_cast<std::uint8_t>(n >> 8);
                        b[15] = static_cast<std::uint8_t>(n);
                        auto r = co_await bus->register_new_scan(started(Uuid(b)));
                        if (!r) {
                            EXPECT_EQ(r.error().kind(), Kind::Storing) << r.error().text();
                            co_return;
                        }
                        ++*count;
                        auto o = co_await bus->register_scanned_object(object(Uuid(b), "o"));
                        // This send may find its scan already removed or its queue closed, and
                        // both are fine; only a `Concurrency` error counts as a failure.
                        if (!o) {
                            EXPECT_NE(o.error().kind(), Kind::Concurrency) << o.error().text();
                        }
                    }
                }(bus, agent, registered));
            }
            // Moves the moment of closing from round to round: 200 registrations in round 0, 1100
            // in round 6, then 200 again in round 7.
            const int at = 200 + 150 * (round % 7);
            // The close must come while registrations are flowing and the send to the full queue
            // is pending, or it would not test either.
            const auto busy = [&] { return registered->load() >= at && waiting->load() == 1; };
            auto going = co_await eventually(busy);
            CO_ASSERT_TRUE(going);
            bus->close();
            // Every task ends: registrations refused, the waiting send released.
            const auto released = [&] { return waiting->load() >= 2; };
            auto all = co_await eventually(released);
            EXPECT_TRUE(all);
            // 2 means refused. A 3 would mean that the send found room in a queue nobody reads.
            EXPECT_EQ(waiting->load(), 2);
            if (!all) {
                co_await tasks.shutdown();  // a sender left waiting: do not wait for it
                co_return;
            }
            // Joining everything also proves that the reader and all six agents stopped by
            // themselves, and that none of them failed.
            for (;;) {
                auto end = co_await tasks.join_next();
                if (!end) break;
                EXPECT_FALSE(end->failed());
            }
            co_await bus->settle_for_test();
            // What is still registered refuses every send.
            auto late = co_await bus->register_scanned_object(object(full, "late"));
            // `Storing`, not `ScanIdDoesNotExist`: the scan was never consumed, so its entry is
            // still there with a closed queue.
            EXPECT_EQ(late.error().kind(), Kind::Storing);
        }(rt->executor(), round));
    }
}

}  // namespace
