// The heartbeat and scan loops and pending-scan execution, on a clock the
// tests move, with a scripted service and platform client.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/logging/testing/capture.hpp"
#include "common/runtime/block_on.hpp"
#include "fake_time.hpp"
#include "qnlscnr/scanner/scanner_service.hpp"

namespace qnlscnr::scanner {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using common::Result;
using tarvesta_api_model::generated::Scan;
using tarvesta_models::scan_inventory::ScanStatus;
using testing::FakeTime;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Json = nlohmann::json;

// Drives the scan loop, the heartbeat loop and single calls of execute_pending_scans on one
// thread, then compares the ordered events and log records with a worked timetable. A shared
// Script holds queued replies and durations; the fake client and service take from it and append
// each call with its fake time. LoopsTest starts a loop as a coroutine and moves the clock by
// hand, while ExecuteTest runs one pass to completion. Replies must be queued before the call that
// uses them, and an empty queue means immediate success.
constexpr const char* kConnection = "2f1c7a6e-3b4d-4e5f-8a9b-0c1d2e3f4a5b";
constexpr const char* kOtherConnection = "9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d";
constexpr const char* kScanA = "c232ab00-9414-11ec-b3c8-9f6bdeced846";
constexpr const char* kScanB = "d1e2f3a4-9414-11ec-b3c8-9f6bdeced846";

// The text must be a valid id, since the result is used without a check; the callers pass the
// constants above.
common::text::Uuid uuid(std::string_view text) { return *common::text::Uuid::parse(text); }

Scan make_scan(const char* id, ScanStatus status, const char* connection = kConnection) {
    Scan scan;
    // The conversion needs a time-based id, so the scan constants are version 1 (their third group
    // starts with 1), unlike the connection ids, which are version 4.
    scan.scan_id = *time_uuid::TimeUuid::try_from(uuid(id));
    scan.connection_id = uuid(connection);
    scan.scan_status = status;
    return scan;
}

// What the platform and the service do, and what happened, with the fake
// time of each event in whole seconds.
struct Script {
    // Points at the fixture's clock and must be set before the first event, because at() reads it.
    // The fixture's constructor does this.
    FakeTime* time = nullptr;
    // Each queue is used from the front, one entry per call. Once it is empty the default applies
    // for good, so a test scripts just the calls that differ.
    std::deque<Result<std::vector<Scan>>> listings;  // empty: no scans listed
    std::deque<Result<void>> status_replies;         // empty: accepted
    std::deque<Result<void>> heartbeat_replies;      // empty: accepted
    // How long each scan takes, and what it gives; empty: at once, no texts.
    std::deque<std::pair<std::chrono::milliseconds, Result<ScanErrors>>> scans;
    std::deque<std::chrono::milliseconds> heartbeats_take;  // empty: at once
    // Not a queue: while it is set, each request for a client fails with a copy of this error.
    std::optional<common::Error> client_failure;

    std::vector<std::string> events;
    // Integer division cuts to whole seconds, so 59,900 ms reads as "@59".
    std::string at() const { return "@" + std::to_string(time->elapsed_ms() / 1000); }
};

// Copies share one Script through the pointer, so the client a loop obtains and the test itself
// see the same queues and events.
struct FakeClient {
    std::shared_ptr<Script> script;

    asio::awaitable<Result<std::vector<Scan>>> get_pending_scans() const {
        script->events.push_back("poll" + script->at());
        if (script->listings.empty()) co_return std::vector<Scan>{};
        auto listing = std::move(script->listings.front());
        script->listings.pop_front();
        co_return listing;
    }
    asio::awaitable<Result<void>> update_scan_status(time_uuid::TimeUuid id, ScanStatus status,
                                                     std::vector<std::string> errors) const {
        // Writes the call as "status <id> <status> [text] [text]@time", with one bracket per error
        // text. The event is added before the reply is taken, so a rejected update shows up as
        // well.
        std::string event = "status " + id.to_string() + " " + std::string(to_string(status));
        for (const auto& e : errors) event += " [" + e + "]";
        script->events.push_back(event + script->at());
        if (script->status_replies.empty()) co_return Result<void>{};
        auto reply = std::move(script->status_replies.front());
        script->status_replies.pop_front();
        co_return reply;
    }
};

struct FakeService {
    std::shared_ptr<Script> script;

    common::text::Uuid connection_id() const { return uuid(kConnection); }
    asio::awaitable<Result<FakeClient>> ostra_client() const {
        if (script->client_failure) co_return common::make_unexpected(*script->client_failure);
        co_return FakeClient{script};
    }
    asio::awaitable<Result<void>> update_connection_details(const FakeClient&, const common::text::Uuid& id) const {
        // Recorded before the clock moves, so the time shown is when the heartbeat began, not when
        // it ended.
        script->events.push_back("heartbeat " + id.to_string() + script->at());
        if (!script->heartbeats_take.empty()) {
            // A slow call is played by moving the shared clock inside it. The coroutine does not
            // suspend here, so no loop step can come in between, and ticks that fall due meanwhile
            // are waiting when it returns.
            script->time->advance(script->heartbeats_take.front());
            script->heartbeats_take.pop_front();
        }
        if (script->heartbeat_replies.empty()) co_return Result<void>{};
        auto reply = std::move(script->heartbeat_replies.front());
        script->heartbeat_replies.pop_front();
        co_return reply;
    }
    asio::awaitable<Result<ScanErrors>> scan(const Scan& scan, const FakeClient&) const {
        // As with heartbeats, the stamp is the start of the scan. The status event that follows
        // shows the end: a 40 s scan gives "scan ...@0" and then "completed@40".
        script->events.push_back("scan " + scan.scan_id.to_string() + script->at());
        if (script->scans.empty()) co_return ScanErrors{};
        auto [takes, outcome] = std::move(script->scans.front());
        script->scans.pop_front();
        script->time->advance(takes);
        co_return outcome;
    }
};

// Stops the build if the fake no longer fits the concept the loops are written against, which is
// easier to read than an error from inside a loop's template.
static_assert(ScannerService<FakeService>);

// The records of the loops, as parsed JSON objects without the timestamp.
std::vector<Json> records(const common::logging::testing::ScopedCapture& logs) {
    std::vector<Json> out;
    for (const auto& record : logs.records()) {
        // Other components may log during a test; dropping their records keeps the exact counts
        // and indexes below valid.
        if (record.target != kScannerTarget) continue;
        Json j = Json::parse(record.line);
        j.erase("timestamp");
        out.push_back(std::move(j));
    }
    return out;
}

std::vector<std::string> messages(const common::logging::testing::ScopedCapture& logs) {
    std::vector<std::string> out;
    for (const auto& r : records(logs)) out.push_back(r["message"].get<std::string>());
    return out;
}

class LoopsTest : public ::testing::Test {
protected:
    // Replaces both time sources, the ticker for the schedule and the clock for scan durations,
    // with the one fake clock, so schedule and measured time cannot drift apart.
    LoopsTest() {
        script->time = &time;
        options.make_ticker = time.factory();
        options.clock = time.clock();
    }

    template <class Task>
    void start(Task task) {
        // The handler runs when the coroutine ends and notes whether it threw. A loop that is
        // still going leaves ended false, so tests can tell waiting from finishing.
        asio::co_spawn(ioc, std::move(task), [this](std::exception_ptr e) {
            ended = true;
            failure = e;
        });
        // poll() runs what is ready and returns. run() would block, because a loop waiting for its
        // next tick keeps the context busy.
        ioc.poll();
    }
    // Moves the clock a second at a time up to `until` since the test began,
    // letting the loops run after each step.
    void run_until(std::chrono::seconds until) {
        // The bound is total elapsed time, so time used up by a slow scan counts. After a 40 s
        // scan during start(), run_until(61s) takes just 21 more steps.
        while (time.elapsed_ms() < std::chrono::milliseconds(until).count()) {
            time.advance(1s);
            ioc.poll();
        }
    }

    FakeTime time;  // outlives the context, whose destruction ends the loops
    std::shared_ptr<Script> script = std::make_shared<Script>();
    LoopOptions options;
    common::logging::testing::ScopedCapture logs{common::logging::Level::info};
    asio::io_context ioc;
    bool ended = false;
    std::exception_ptr failure;
};

TEST_F(LoopsTest, ScanLoopPollsAtOnceAndCatchesUpAfterALongScanWithoutDrift) {
    script->listings.push_back(std::vector<Scan>{make_scan(kScanA, ScanStatus::Pending)});
    // The scan outlasts two polling intervals, which is what creates the overdue ticks.
    script->scans.push_back({40s, ScanErrors{}});
    start(scanner_task(FakeService{script}, options));
    run_until(61s);

    // Ticks due at 15 s and 30 s run back to back when the scan ends at 40 s;
    // the schedule then goes on at 45 s and 60 s.
    EXPECT_THAT(script->events, ElementsAre("poll@0", std::string("scan ") + kScanA + "@0",
                                            std::string("status ") + kScanA + " completed@40", "poll@40", "poll@40",
                                            "poll@45", "poll@60"));
    EXPECT_FALSE(ended);
    auto logged = records(logs);
    // A lower bound, because each later empty poll adds another "No pending scans found" record;
    // the first four are the ones with fixed content.
    ASSERT_GE(logged.size(), 4u);
    EXPECT_EQ(logged[0], (Json{{"level", "INFO"}, {"message", "Found pending scans"}, {"connection", kConnection},
                               {"count", 1}}));
    EXPECT_EQ(logged[1],
              (Json{{"level", "INFO"}, {"message", "Initiating scan"}, {"connection", kConnection}, {"scan", kScanA}}));
    EXPECT_EQ(logged[2], (Json{{"level", "INFO"},
                               {"message", "Completed scan"},
                               {"connection", kConnection},
                               {"scan", kScanA},
                               {"scan_time_seconds", 40}}));
    EXPECT_EQ(logged[3], (Json{{"level", "INFO"}, {"message", "No pending scans found"}, {"connection", kConnection}}));
}

TEST_F(LoopsTest, HeartbeatLoopSendsAtOnceAndCatchesUpAfterASlowHeartbeat) {
    // Heartbeats are due every 10 s. The first takes 25 s, so those due at 10 and 20 both go out
    // at 25, and the next ones keep to 30 and 40 instead of moving to 35 and 45.
    script->heartbeats_take.push_back(25s);
    start(heartbeat_task(FakeService{script}, options));
    run_until(41s);
    const std::string hb = std::string("heartbeat ") + kConnection;
    EXPECT_THAT(script->events, ElementsAre(hb + "@0", hb + "@25", hb + "@25", hb + "@30", hb + "@40"));
    EXPECT_THAT(messages(logs), ElementsAre("Sent heartbeat", "Sent heartbeat", "Sent heartbeat", "Sent heartbeat",
                                            "Sent heartbeat"));
}

TEST_F(LoopsTest, RejectedHeartbeatIsLoggedOncePerTickAndTheLoopGoesOn) {
    // The two rejections meet the ticks at 0 and 10. By the tick at 20 the queue is empty and the
    // heartbeat is accepted, giving two errors and one success.
    script->heartbeat_replies.push_back(common::fail("401 Unauthorized"));
    script->heartbeat_replies.push_back(common::fail("401 Unauthorized"));
    start(heartbeat_task(FakeService{script}, options));
    run_until(20s);
    auto logged = records(logs);
    ASSERT_EQ(logged.size(), 3u);
    EXPECT_EQ(logged[0], (Json{{"level", "ERROR"},
                               {"message", "Sending heartbeat failed"},
                               {"connection", kConnection},
                               {"error", "401 Unauthorized"}}));
    EXPECT_EQ(logged[1], logged[0]);
    EXPECT_EQ(logged[2], (Json{{"level", "INFO"}, {"message", "Sent heartbeat"}, {"connection", kConnection}}));
    EXPECT_FALSE(ended);
}

TEST_F(LoopsTest, FailedQueryIsLoggedTwiceAndRetriedAtTheNextScheduledTick) {
    // context() puts "connection refused" on the outside and keeps "inner cause" beneath it, so
    // the test can tell the outer text from the full chain.
    script->listings.push_back(common::make_unexpected(common::Error("inner cause").context("connection refused")));
    start(scanner_task(FakeService{script}, options));
    // Stops just after the tick at 15 s. An immediate retry would show as an extra poll between
    // the two expected ones.
    run_until(16s);
    EXPECT_THAT(script->events, ElementsAre("poll@0", "poll@15"));
    auto logged = records(logs);
    ASSERT_EQ(logged.size(), 3u);
    // The display text only, without the chain of causes.
    EXPECT_EQ(logged[0], (Json{{"level", "ERROR"},
                               {"message", "Checking for pending scans failed"},
                               {"connection", kConnection},
                               {"error", "connection refused"}}));
    EXPECT_EQ(logged[1], (Json{{"level", "ERROR"},
                               {"message", "Scan execution failed"},
                               {"connection", kConnection},
                               {"error", "connection refused"}}));
    EXPECT_EQ(logged[2]["message"], "No pending scans found");
}

TEST_F(LoopsTest, ScanThatFailsIsNotReportedAndRunsAgainAtTheNextPoll) {
    // A scan already marked in progress is run like a pending one, which is how a scan left
    // unfinished by a failure gets picked up again.
    const auto pending = std::vector<Scan>{make_scan(kScanA, ScanStatus::InProgress)};
    script->listings.push_back(pending);
    script->listings.push_back(pending);
    script->scans.push_back({3s, common::fail("accumulator datastore unreadable")});
    // Error texts inside a successful result do not fail the scan: it is reported as completed
    // with the texts attached. The entry above is a real failure, after which no status is sent
    // and the scan stays listed.
    script->scans.push_back({0s, ScanErrors{"db1: login failed"}});
    start(scanner_task(FakeService{script}, options));
    run_until(16s);
    const std::string scan = std::string("scan ") + kScanA;
    EXPECT_THAT(script->events, ElementsAre("poll@0", scan + "@0", "poll@15", scan + "@15",
                                            std::string("status ") + kScanA + " completed [db1: login failed]@15"));
    EXPECT_THAT(messages(logs), ElementsAre("Found pending scans", "Initiating scan", "Scan execution failed",
                                            "Found pending scans", "Initiating scan", "Completed scan"));
    EXPECT_EQ(records(logs)[2]["error"], "accumulator datastore unreadable");
}

TEST_F(LoopsTest, TaskWhoseClientCannotBeBuiltReportsOnTheFailureStreamAndEnds) {
    std::FILE* stream = std::tmpfile();
    ASSERT_NE(stream, nullptr);
    // The message goes to this stream and not to the log, so the test hands in a temporary file
    // that it can read back.
    options.failure_stream = stream;
    script->client_failure = common::Error("unable to read the key file").context("Invalid client identity");
    start(scanner_task(FakeService{script}, options));
    // The task ended within start(), without a tick, and by a normal return rather than an
    // exception.
    EXPECT_TRUE(ended);
    EXPECT_FALSE(failure);
    EXPECT_TRUE(script->events.empty());
    EXPECT_TRUE(records(logs).empty());
    // C requires repositioning between writing and reading the same stream, and the text has to be
    // read from its start.
    std::rewind(stream);
    char buf[256] = {};
    const std::size_t n = std::fread(buf, 1, sizeof buf - 1, stream);
    std::fclose(stream);
    // Here the whole chain of causes is printed, outermost first and joined by colons, in contrast
    // to the loops' log records, which show the outer text alone.
    EXPECT_EQ(std::string(buf, n), "Valid Ostra Client: Invalid client identity: unable to read the key file\n");
}

TEST_F(LoopsTest, LoopOnTheSteadyScheduleEndsQuietlyWhenCancelledWhileWaiting) {
    asio::cancellation_signal cancel;
    // Spawned directly instead of through start(), because the completion handler must carry the
    // cancellation slot. No options are passed, so the loop uses its default schedule and real
    // time.
    asio::co_spawn(ioc, heartbeat_task(FakeService{script}), asio::bind_cancellation_slot(cancel.slot(), [this](std::exception_ptr e) {
                       ended = true;
                       failure = e;
                   }));
    ioc.poll();
    // The first heartbeat went out at once; the loop now waits 10 s of real time.
    EXPECT_EQ(script->events.size(), 1u);
    EXPECT_FALSE(ended);
    // Cancels the pending wait; the poll below lets the coroutine resume and finish. The loop must
    // treat this as a normal end, with no exception and no further heartbeat.
    cancel.emit(asio::cancellation_type::terminal);
    ioc.poll();
    EXPECT_TRUE(ended);
    EXPECT_FALSE(failure);
    EXPECT_EQ(script->events.size(), 1u);
}

// One call of execute_pending_scans at a time, without the loop.
class ExecuteTest : public LoopsTest {
protected:
    // The service and client live in this frame, which is sound because the call does not return
    // until the coroutine has finished with them. The result is handed back as it is, where the
    // loop would log it.
    Result<void> execute() {
        FakeService service{script};
        FakeClient client{script};
        return common::runtime::run_until_complete(ioc, execute_pending_scans(service, client, *time.clock()));
    }
};

TEST_F(ExecuteTest, RunsOnlyPendingAndInProgressScansInTheListedOrder) {
    script->listings.push_back(std::vector<Scan>{
        make_scan(kScanA, ScanStatus::Completed), make_scan(kScanB, ScanStatus::InProgress, kOtherConnection),
        make_scan(kScanA, ScanStatus::Stopped), make_scan(kScanA, ScanStatus::Failed),
        make_scan(kScanA, ScanStatus::Pending)});
    // Outcomes are taken in the order scans run, not the order they are listed, so the first
    // belongs to B and the second to A.
    script->scans.push_back({0s, ScanErrors{}});
    script->scans.push_back({0s, ScanErrors{"one", "two"}});
    ASSERT_TRUE(execute());
    EXPECT_THAT(script->events,
                ElementsAre("poll@0", std::string("scan ") + kScanB + "@0", std::string("status ") + kScanB + " completed@0",
                            std::string("scan ") + kScanA + "@0",
                            std::string("status ") + kScanA + " completed [one] [two]@0"));
    auto logged = records(logs);
    ASSERT_EQ(logged.size(), 5u);
    // The count covers the scans that will run, not the five that were listed. The five records
    // are this one and a start and an end for each of the two scans.
    EXPECT_EQ(logged[0]["count"], 2);
    // Per-scan records name the scan record's connection, not the service's.
    EXPECT_EQ(logged[1]["connection"], kOtherConnection);
    EXPECT_EQ(logged[2]["connection"], kOtherConnection);
    EXPECT_EQ(logged[3]["connection"], kConnection);
}

TEST_F(ExecuteTest, NothingToRunIsSuccess) {
    struct Case {
        const char* name;
        std::vector<Scan> listed;
    };
    const std::vector<Case> cases = {
        {"empty list", {}},
        {"completed", {make_scan(kScanA, ScanStatus::Completed)}},
        {"stopped", {make_scan(kScanA, ScanStatus::Stopped)}},
        {"failed", {make_scan(kScanA, ScanStatus::Failed)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture, so records and events from the case before would otherwise
        // add to the exact lists below.
        logs.clear();
        script->events.clear();
        script->listings.push_back(c.listed);
        EXPECT_TRUE(execute());
        EXPECT_THAT(script->events, ElementsAre("poll@0"));
        EXPECT_THAT(messages(logs), ElementsAre("No pending scans found"));
    }
}

TEST_F(ExecuteTest, FailedStatusUpdateNamesTheScanAndLeavesTheRestForLater) {
    script->listings.push_back(
        std::vector<Scan>{make_scan(kScanA, ScanStatus::Pending), make_scan(kScanB, ScanStatus::Pending)});
    // Refuses the update for A after its scan has succeeded. B must then be neither scanned nor
    // reported.
    script->status_replies.push_back(common::fail("500 Internal Server Error"));
    auto result = execute();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), std::string("Failed to update scan status for scan ") + kScanA);
    // The new message replaces the client's error instead of wrapping it, so the 500 text does not
    // appear in the chain.
    EXPECT_EQ(result.error().chain().size(), 1u);
    EXPECT_THAT(script->events, ElementsAre("poll@0", std::string("scan ") + kScanA + "@0",
                                            std::string("status ") + kScanA + " completed@0"));
    // "Completed scan" is logged after the platform accepts the status, so it is absent here
    // although the scan itself finished.
    EXPECT_THAT(messages(logs), ElementsAre("Found pending scans", "Initiating scan"));
}

TEST_F(ExecuteTest, FailedScanIsReturnedUnchangedAndTheNextScanIsNotRun) {
    script->listings.push_back(
        std::vector<Scan>{make_scan(kScanA, ScanStatus::Pending), make_scan(kScanB, ScanStatus::Pending)});
    script->scans.push_back({0s, common::make_unexpected(common::Error("cause").context("extension failed"))});
    auto result = execute();
    ASSERT_FALSE(result);
    // Both levels arrive as the service gave them, with no context added, unlike a failed status
    // update, whose message names the scan.
    EXPECT_EQ(result.error().chain(), (std::vector<std::string>{"extension failed", "cause"}));
    EXPECT_THAT(script->events, ElementsAre("poll@0", std::string("scan ") + kScanA + "@0"));
    // The failure is returned but not logged at this level; the "Scan execution failed" record
    // seen in the loop tests comes from the loop.
    EXPECT_THAT(messages(logs), ElementsAre("Found pending scans", "Initiating scan"));
}

TEST_F(ExecuteTest, ElapsedTimeIsRoundedDownToWholeSeconds) {
    script->listings.push_back(std::vector<Scan>{make_scan(kScanA, ScanStatus::Pending)});
    // 59,900 ms is 59.9 s: cutting off gives 59, where rounding to the nearest second would give
    // 60.
    script->scans.push_back({59900ms, ScanErrors{}});
    ASSERT_TRUE(execute());
    EXPECT_EQ(records(logs).back()["scan_time_seconds"], 59);
}

}  // namespace
}  // namespace qnlscnr::scanner
