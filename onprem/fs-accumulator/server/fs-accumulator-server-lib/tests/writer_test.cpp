/*
 * Exercises the agent writer, which takes scans from an event bus and hands each one's events to a
 * datastore, retrying its run up to a set number of times. The tests that need a runtime start a
 * coroutine with `block_on`, drive the bus from inside it and wait for results by polling, because
 * storing happens in another task. Log messages are the main evidence: the shared `LogCapture` is
 * read both while the service runs and after the coroutine ends. `FakeStore` stands in for the
 * datastore where a failure must be forced, and one test goes through the file-based store.
 */
#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>

#include "fs_accumulator_server_lib/repository/file_agent_scans_and_objects.hpp"
#include "fs_accumulator_server_lib/service/agent_writer.hpp"
#include "support.hpp"

namespace {

using namespace accumulator_test;
using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace eb = fs_accumulator_server_lib::event_bus;
namespace aw = fs_accumulator_server_lib::service::agent_writer;
namespace fas = fs_accumulator_server_lib::repository::file_agent_scans_and_objects;
using Bus = eb::channel_agent_event_bus::ChannelAgentEventBus<R>;
using Writer = aw::AgentWriter<R>;
using Store = fas::FileAgentScansAndObjects<R>;
using RepoError = fs_accumulator_server_lib::repository::types::Error;

// A datastore that fails scans of chosen hosts and reads nothing.
class FakeStore final : public fs_accumulator_server_lib::repository::agent_scans_and_objects::AgentScansAndObjects<R> {
public:
    // Matched against the host's id, not the scan's. It has no lock, so fill it before
    // `spawn_service`, after which upserts may be reading it.
    std::set<std::string> failing;
    // Counts successful upserts only; failed or incomplete scans leave it alone. Atomic so that a
    // test can poll it while the writer's tasks add to it.
    std::atomic<int> stored{0};
    // Reads the stream to its end before choosing a result, so the writer sees a store that
    // consumed everything even when the upsert fails.
    asio::awaitable<Result<void>> upsert_agent_scan_and_events(ScanInfo summary,
                                                               common::runtime::BoxStream<ScanEvent> events) override {
        bool completed = false;
        for (;;) {
            // An empty value marks the end of the stream, which is the only way out of this loop.
            auto e = co_await events->next();
            if (!e) break;
            // Once a completion has been seen the flag stays set, even if other events follow it.
            completed = completed || e->completion();
        }
        // Tested before completeness, so a failing host gives the disk error whether or not its
        // scan completed. Code 28 is the one the log test expects to see rendered as
        // `StorageFull`.
        if (failing.contains(summary.agent_host_info.id))
            co_return common::make_unexpected(RepoError::io(RepoError::Kind::FsWriting, "Error writing disk", 28));
        if (!completed) co_return common::make_unexpected(RepoError::plain(RepoError::Kind::ScanDidNotComplete, "nope"));
        ++stored;
        co_return Result<void>();
    }
    common::runtime::BoxStream<Result<ScanInfo>> select_last_completed_scans() override {
        return common::runtime::vector_stream<Result<ScanInfo>>({});
    }
    asio::awaitable<common::runtime::BoxStream<Result<ScanEvent>>> select_completed_scan_events(const ScanInfo&) override {
        co_return common::runtime::vector_stream<Result<ScanEvent>>({});
    }
};

// Pins the defaults, since the other tests here pass their own runs, pauses and time-outs and
// would not notice a change. The capacity values multiply to 200 x 100 ms = 20 s.
TEST(AgentWriter, DefaultsAreTheProductConstants) {
    const aw::WriterOptions w;
    EXPECT_EQ(w.runs, 60);
    EXPECT_EQ(w.pause, 1s);
    const eb::BusOptions b;
    EXPECT_EQ(b.item_timeout, 3600s);
    EXPECT_EQ(b.capacity_checks, 200u);
    EXPECT_EQ(b.capacity_pause, 100ms);
}

TEST(AgentWriter, SixtyRunsThenTheCheckReportsTheEnd) {
    LogCapture logs;
    auto rt = make_runtime();
    rt->block_on([](asio::any_io_executor ex, RecordingLogger& logs) -> asio::awaitable<void> {
        auto bus = Bus::create(ex, {.item_timeout = 5s});
        bus->close();  // every run ends at once: starvation
        auto store = std::make_shared<FakeStore>();
        Writer writer;
        // The default pause of 1 s would stretch 60 runs to about a minute; 1 ms keeps the same
        // number of runs but makes them quick.
        const aw::WriterOptions options{.runs = 60, .pause = 1ms};
        co_await writer.spawn_service(bus, store, 4, options);
        // Asked right after the spawn, while runs remain: a service between two runs still counts
        // as running.
        const bool first = co_await writer.assert_running();
        EXPECT_TRUE(first);
        auto sixty = [&] { return logs.count("The `agent_writer` service unexpectedly stopped due to `event_bus` starvation") == 60; };
        auto ended = co_await eventually(sixty);
        EXPECT_TRUE(ended);
        // The sixtieth starvation message shows that the last run ended, not that the task itself
        // has finished, so this second wait comes before the checks. Its result is dropped because
        // the assertions below would fail anyway.
        auto stopped = [&] { return writer.has_stopped_for_good(); };
        (void)co_await eventually(stopped);
        co_await sleep_for(10ms);
        const bool after = co_await writer.assert_running();
        EXPECT_FALSE(after);
        // A repeated check must stay false, and it logs a different text from the first, as the
        // last assertions of this test show.
        const bool later = co_await writer.assert_running();
        EXPECT_FALSE(later);
    }(rt->executor(), *logs));
    // Collected after `block_on` returns, when the coroutine adds no more entries.
    std::vector<std::string> attempts;
    for (const auto& e : logs->entries())
        if (e.message.starts_with("Attempting to re-spawn")) attempts.push_back(e.field("retry_attempt"));
    ASSERT_EQ(attempts.size(), 60u);
    // Attempts count from 0 and include the very first run, so 60 runs give the numbers 0 to 59,
    // in order.
    for (int i = 0; i < 60; ++i) EXPECT_EQ(attempts[i], std::to_string(i));
    // Logged once per spawned service, not once per run: 60 runs still leave a single entry.
    EXPECT_EQ(logs->count("FS Accumulator: `agent_writer` even loop is executing"), 1u);
    auto messages = logs->messages();
    ASSERT_GE(messages.size(), 3u);
    // The last three messages come from the two checks made after the stop. The final two differ
    // only in the closing full stop, so the comparison has to be exact.
    EXPECT_EQ(messages[messages.size() - 3], "FS Accumulator: the `agent_writer` service just stopped.");
    EXPECT_EQ(messages[messages.size() - 2], "FS Accumulator: the `agent_writer` service is no longer running");
    EXPECT_EQ(messages[messages.size() - 1], "FS Accumulator: the `agent_writer` service is no longer running.");
}

// Two service tasks on one handle: both run, the slot observes the second.
TEST(AgentWriter, SpawningTwiceKeepsTheFirstTaskRunningAndWatchesTheSecond) {
    LogCapture logs;
    auto rt = make_runtime();
    rt->block_on([](asio::any_io_executor ex, RecordingLogger& logs) -> asio::awaitable<void> {
        auto first_bus = Bus::create(ex, {.item_timeout = 5s});
        auto second_bus = Bus::create(ex, {.item_timeout = 5s});
        auto store = std::make_shared<FakeStore>();
        Writer writer;
        // The first service has runs to spare, while the second gets a single one, so that closing
        // its bus is enough to end it for good.
        co_await writer.spawn_service(first_bus, store, 4, {.runs = 60, .pause = 1ms});
        co_await writer.spawn_service(second_bus, store, 4, {.runs = 1, .pause = 1ms});
        // One message per service, so 2 means that both have started before the second bus is
        // closed.
        auto both_started = [&] { return logs.count("FS Accumulator: `agent_writer` even loop is executing") == 2; };
        auto started = co_await eventually(both_started);
        EXPECT_TRUE(started);
        const bool running = co_await writer.assert_running();
        EXPECT_TRUE(running);
        // The second task uses up its one run; the check reports that task.
        second_bus->close();
        bool after = true;
        // Polls until the check first turns false, then stops, so the stop is reported once. The
        // limit is 2000 tries with 5 ms between them, about 10 s.
        for (int i = 0; i < 2000 && after; ++i) {
            after = co_await writer.assert_running();
            if (after) co_await sleep_for(5ms);
        }
        EXPECT_FALSE(after);
        EXPECT_EQ(logs.count("FS Accumulator: the `agent_writer` service just stopped."), 1u);
        // The first task still stores what its bus carries.
        R::AgentScanStartedEvent event{uuid(1), uuid(900), host("h1"), UtcTime(1, 0)};
        auto registered = co_await first_bus->register_new_scan(std::move(event));
        EXPECT_TRUE(registered);
        R::AgentScanCompletedEvent done{uuid(1), UtcTime(3, 0)};
        auto completed = co_await first_bus->report_scan_completed(std::move(done));
        EXPECT_TRUE(completed);
        // The bus calls return before the writer has necessarily stored anything, hence the
        // polling.
        auto stored = co_await eventually([&] { return store->stored.load() == 1; });
        EXPECT_TRUE(stored);
        co_await writer.shutdown();
    }(rt->executor(), *logs));
}

// Adopts tasks that have already been prepared instead of spawning the service, so that each way
// of ending can be produced without a bus or a store.
TEST(AgentWriter, CheckNamesPanicsAndCancellation) {
    LogCapture logs;
    auto rt = make_runtime();
    rt->block_on([](asio::any_io_executor ex) -> asio::awaitable<void> {
        Writer panicked;
        auto panicking = common::runtime::TaskHandle<>::spawn(ex, []() -> asio::awaitable<void> {
            throw std::runtime_error("index out of bounds");
            // Never reached, but it makes the lambda a coroutine. Without it the exception would
            // leave the call itself, before `spawn` received a task to run.
            co_return;
        }());
        co_await panicked.adopt_task_for_test(std::move(panicking));
        Writer cancelled;
        // An hour's sleep cannot end by itself during the test, so the abort is what ends it.
        auto handle = common::runtime::TaskHandle<>::spawn(ex, sleep_for(std::chrono::hours(1) / 1));
        handle.abort();
        // Waits for the abort to take effect, so the writer adopts a task that is already
        // cancelled.
        co_await handle.join();
        co_await cancelled.adopt_task_for_test(std::move(handle));
        // The throwing task was not joined, so it gets a moment to run and fail before it is
        // checked.
        co_await sleep_for(10ms);
        // The order of these two checks matters: the entries below are read by position, two for
        // each check.
        const bool p = co_await panicked.assert_running();
        const bool c = co_await cancelled.assert_running();
        EXPECT_FALSE(p);
        EXPECT_FALSE(c);
    }(rt->executor()));
    auto entries = logs->entries();
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].message, "FS Accumulator: the `agent_writer` task panic'ed");
    EXPECT_EQ(entries[0].field("panic_info"), "index out of bounds");
    EXPECT_EQ(entries[0].target, "fs_accumulator_server_lib::service::agent_writer");
    EXPECT_EQ(entries[1].message, "FS Accumulator: the `agent_writer` service is no longer running");
    EXPECT_EQ(entries[2].message,
              "FS Accumulator: the `agent_writer` task has been cancelled and is no longer running. Is the runtime shutting down?");
}

TEST(AgentWriter, OneScansFailureIsLoggedAndTheOthersFinish) {
    LogCapture logs;
    auto rt = make_runtime();
    rt->block_on([](asio::any_io_executor ex, RecordingLogger& logs) -> asio::awaitable<void> {
        // Short enough for the silent scan to time out quickly; the other scans send their events
        // straight after registration.
        auto bus = Bus::create(ex, {.item_timeout = 100ms});
        auto store = std::make_shared<FakeStore>();
        store->failing.insert("bad");
        Writer writer;
        const aw::WriterOptions options{.runs = 60, .pause = 1ms};
        // Eight scans at a time leaves room for all four, so the silent one does not hold up the
        // rest.
        co_await writer.spawn_service(bus, store, 8, options);
        std::vector<std::pair<Uuid, std::string>> scans = {{uuid(1), "good1"}, {uuid(2), "bad"}, {uuid(3), "good2"}, {uuid(4), "silent"}};
        for (const auto& [id, name] : scans) {
            R::AgentScanStartedEvent event{id, uuid(900), host(name), UtcTime(1, 0)};
            auto r = co_await bus->register_new_scan(std::move(event));
            EXPECT_TRUE(r);
        }
        for (const auto& [id, name] : scans) {
            // Registered but never given an event, so its stream can end only through the bus's
            // time-out.
            if (name == "silent") continue;
            R::ScannedObjectEvent object{id, Object{"/x"}, UtcTime(2, 0)};
            R::AgentScanCompletedEvent done{id, UtcTime(3, 0)};
            (void)co_await bus->register_scanned_object(std::move(object));
            (void)co_await bus->report_scan_completed(std::move(done));
        }
        // Waits for both conditions together because the scans may end in any order: two stored
        // scans, `good1` and `good2`, and one recoverable error.
        auto finished = [&] { return store->stored.load() == 2 && logs.count("`agent_writer`: recoverable error detected") == 1; };
        auto done = co_await eventually(finished);
        EXPECT_TRUE(done);
        EXPECT_EQ(logs.count("`agent_writer`: Error persisting scan events"), 1u);
        EXPECT_EQ(logs.count("`agent_writer`: Error consuming scan events"), 1u);  // the silent scan's time-out
        // A single scan's failure must not end the run that serves the others.
        EXPECT_EQ(logs.count("`agent_writer`: Service is stopping due to uncaught error"), 0u);
        const bool running = co_await writer.assert_running();
        EXPECT_TRUE(running);
        co_await writer.shutdown();
    }(rt->executor(), *logs));
    // The count above already proved that there is exactly one such entry, so the checks inside
    // this loop do run.
    for (const auto& e : logs->entries()) {
        if (e.message == "`agent_writer`: Error persisting scan events") {
            EXPECT_EQ(e.field("scan_id"), uuid(2).to_string());
            EXPECT_EQ(e.field("error"),
                      "RepositoryError { message: \"Error persisting data through `upsert_agent_scan_and_events()`\", cause: "
                      "FsWriting { message: \"Error writing disk\", cause: Os { code: 28, kind: StorageFull, message: \"No "
                      "space left on device\" } } }");
        }
    }
}

TEST(AgentWriter, StoresScansThroughTheRealDatastoreOneAtATime) {
    LogCapture logs;
    TempDir tmp;
    auto rt = make_runtime();
    auto store = Store::with_options(tmp.path(), 5s, 3600s);
    // Stops the test here on failure, because `*store` is dereferenced below.
    ASSERT_TRUE(store);
    // Values come in as parameters because a coroutine's frame keeps its parameters but not a
    // lambda's captures.
    rt->block_on([](asio::any_io_executor ex, std::shared_ptr<Store> store, RecordingLogger& logs) -> asio::awaitable<void> {
        auto bus = Bus::create(ex, {.item_timeout = 5s});
        Writer writer;
        const aw::WriterOptions options{.runs = 60, .pause = 1ms};
        co_await writer.spawn_service(bus, store, 1, options);
        for (unsigned i = 1; i <= 2; ++i) {
            R::AgentScanStartedEvent event{uuid(i), uuid(900), host("h" + std::to_string(i)), UtcTime(1, 0)};
            (void)co_await bus->register_new_scan(std::move(event));
        }
        auto one_taken = [&] { return logs.count("FS Accumulator `agent_writer`: persisting scan events for Agent") == 1; };
        auto first_taken = co_await eventually(one_taken);
        EXPECT_TRUE(first_taken);
        // Gives the writer time to take the second scan too soon, which the next count would
        // reveal.
        co_await sleep_for(30ms);
        // With one scan at a time the second is taken only after the first ends.
        EXPECT_EQ(logs.count("FS Accumulator `agent_writer`: persisting scan events for Agent"), 1u);
        // Both completions are sent only now. Sending the first one earlier would let the second
        // scan be taken and spoil the count above.
        for (unsigned i = 1; i <= 2; ++i) {
            R::ScannedObjectEvent object{uuid(i), Object{"/k"}, UtcTime(2, 0)};
            R::AgentScanCompletedEvent done{uuid(i), UtcTime(3, 0)};
            (void)co_await bus->register_scanned_object(std::move(object));
            (void)co_await bus->report_scan_completed(std::move(done));
        }
        // Each file is found by host and scan id, so both scans must have been filed, not one of
        // them twice.
        auto both_filed = [&] {
            return exists(store->file_path(fas::Entity::objects("h2", uuid(2)))) &&
                   exists(store->file_path(fas::Entity::objects("h1", uuid(1))));
        };
        auto both = co_await eventually(both_filed);
        EXPECT_TRUE(both);
        co_await writer.shutdown();
    }(rt->executor(), *store, *logs));
    std::vector<std::string> hosts;
    for (const auto& e : logs->entries())
        if (e.message == "FS Accumulator `agent_writer`: persisting scan events for Agent") {
            hosts.push_back(e.field("agent_hostname"));
            EXPECT_EQ(e.field("agent_os"), "Linux 6.1");
        }
    // Guards the loop above, whose inner check would pass unnoticed if no entry matched.
    EXPECT_EQ(hosts.size(), 2u);
}

}  // namespace
