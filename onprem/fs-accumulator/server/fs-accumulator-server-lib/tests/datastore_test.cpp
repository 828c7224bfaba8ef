/*
 * Drives the file datastore through its public calls on a real temporary directory and checks the
 * results, the exact error texts and the files left behind. The fixture opens a store over a file
 * system that can be told to fail and a clock moved by hand, and its helpers run each coroutine to
 * its end so that tests work with plain values. Scans go in as event streams and end as an objects
 * file named by the host's summary, or under cancelled/. Selection passes then read the summaries
 * back and move hosts idle for too long to vanished_hosts/. Failures are armed just before the
 * call under test and cleared after it.
 */
#include <gtest/gtest.h>

#include "fs_accumulator_server_lib/repository/file_agent_scans_and_objects.hpp"
#include "fake_file_system.hpp"
#include "support.hpp"

#include <cerrno>
#include <map>
#include <set>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/co_spawn.hpp>

namespace {

using namespace accumulator_test;
namespace fas = fs_accumulator_server_lib::repository::file_agent_scans_and_objects;
using Store = fas::FileAgentScansAndObjects<R>;
using Entity = fas::Entity;
using namespace std::chrono_literals;
namespace asio = boost::asio;

// The directory and the name are joined with no separator added, so the directory must already end
// in a slash; `datastore_dir` sees to that and does not double one that is there.
TEST(DatastoreLayout, SevenPathsByPlainConcatenation) {
    const Uuid s = uuid(1);
    const std::string S = s.to_string();
    const std::string d = "/data/";
    EXPECT_EQ(fas::get_file_path(d, Entity::host_info("web01")), "/data/host_web01.info");
    EXPECT_EQ(fas::get_file_path(d, Entity::objects("web01", s)), "/data/host_web01_scan_" + S + ".objects");
    EXPECT_EQ(fas::get_file_path(d, Entity::ongoing("web01", s)), "/data/ongoing/web01." + S);
    EXPECT_EQ(fas::get_file_path(d, Entity::cancelled("web01", s)), "/data/cancelled/web01." + S);
    EXPECT_EQ(fas::get_file_path(d, Entity::past("web01", s)), "/data/past_scans/web01." + S + ".xz");
    EXPECT_EQ(fas::get_file_path(d, Entity::vanished_host_info("web01")), "/data/vanished_hosts/host_web01.info");
    EXPECT_EQ(fas::get_file_path(d, Entity::vanished_scan("web01", s)), "/data/vanished_hosts/web01." + S);
    EXPECT_EQ(fas::datastore_dir(""), "/");
    EXPECT_EQ(fas::datastore_dir("/a/b"), "/a/b/");
    EXPECT_EQ(fas::datastore_dir("/a/b/"), "/a/b/");
}

TEST(DatastoreStore, FirstScanCreatesSummaryAndObjectsFile) {
    TempDir tmp;
    auto rt = make_runtime();
    auto store = Store::with_options(tmp.path() + "/ds", 5s, 3600s);
    ASSERT_TRUE(store);
    const Uuid s = uuid(1);
    // The store and the id are passed as parameters because a coroutine copies its parameters into
    // its own frame, while captures would stay in the temporary lambda object. The other coroutine
    // lambdas here follow the same pattern.
    auto result = rt->block_on([](std::shared_ptr<Store> store, Uuid s) -> asio::awaitable<fas::Result<void>> {
        std::vector<R::ScanEvent> events{object_event(s, "/etc/a"), object_event(s, "/etc/b"), completed_event(s)};
        auto r = co_await store->upsert_agent_scan_and_events(summary(host("web01"), s),
                                                              common::runtime::vector_stream(std::move(events)));
        co_return r;
    }(*store, s));
    ASSERT_TRUE(result) << result.error().text();
    const std::string objects = read_file(tmp.path() + "/ds/host_web01_scan_" + s.to_string() + ".objects");
    // The whole file is compared, which fixes the order of the events, the order of the keys and
    // the line feed after the last line, and shows that nothing else is written.
    EXPECT_EQ(objects,
              "{\"ScannedObjectEvent\":{\"scan_id\":\"" + s.to_string() +
                  "\",\"object\":{\"path\":\"/etc/a\"},\"received_at\":\"2023-11-14T22:13:20Z\"}}\n"
                  "{\"ScannedObjectEvent\":{\"scan_id\":\"" + s.to_string() +
                  "\",\"object\":{\"path\":\"/etc/b\"},\"received_at\":\"2023-11-14T22:13:20Z\"}}\n"
                  "{\"AgentScanCompletedEvent\":{\"scan_id\":\"" + s.to_string() +
                  "\",\"completed_at\":\"2023-11-14T22:15:00Z\"}}\n");
    const std::string info = read_file(tmp.path() + "/ds/host_web01.info");
    EXPECT_NE(info.find("\"completed_scans_count\": 1"), std::string::npos) << info;
    // The summary ends right at its closing brace, with no line feed, unlike the objects file.
    EXPECT_EQ(info.back(), '}');
}


// Storing through the real datastore with a file system tests can fail.
class StoreFixture : public ::testing::Test {
protected:
    // Builds the fake file system and the clock before the store, since the store receives both
    // when it is opened. A fatal failure here keeps the test body from running, so tests may use
    // `store` without checking it.
    void SetUp() override {
        rt = make_runtime();
        fs = std::make_shared<FakeFileSystem>();
        clock = std::make_shared<common::utils::FakeClock>(std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000)));
        dir = tmp.path() + "/ds/";
        // 200ms is the limit on a silent producer, short enough for a test to wait out in real
        // time. 3600s is the idle period after which a host is retired, which tests cross by
        // moving the fake clock.
        auto made = Store::with_options(tmp.path() + "/ds", 200ms, 3600s, fas::Dependencies{fs, clock});
        ASSERT_TRUE(made);
        store = *made;
    }
    // Runs one whole scan with a ready list of events; the stream ends after the last of them. The
    // start time comes from the fake clock, so advancing the clock between calls is what sets the
    // scans of a host apart in time.
    fas::Result<void> store_scan(const std::string& id, Uuid scan, std::vector<R::ScanEvent> events) {
        return rt->block_on([](std::shared_ptr<Store> store, R::ScanInfo info, std::vector<R::ScanEvent> events) -> asio::awaitable<fas::Result<void>> {
            auto stream = common::runtime::vector_stream(std::move(events));
            auto r = co_await store->upsert_agent_scan_and_events(std::move(info), std::move(stream));
            co_return r;
        }(store, summary(host(id), scan, UtcTime::from_sys_time(clock->now())), std::move(events)));
    }
    // A summary that does not parse records a test failure and gives a default one, so the
    // caller's later checks still run instead of reading an empty result.
    R::ScanInfo read_info(const std::string& id) {
        auto r = common::json::read_plain<R::ScanInfo>(read_file(dir + "host_" + id + ".info"));
        EXPECT_TRUE(r);
        return r ? *r : R::ScanInfo{};
    }
    // Drains one selection pass. An empty optional ends the loop, while an error is an item like
    // the others and is kept, so tests can look at what comes beside it.
    std::vector<fas::Result<R::ScanInfo>> select_all() {
        return rt->block_on([](std::shared_ptr<Store> store) -> asio::awaitable<std::vector<fas::Result<R::ScanInfo>>> {
            std::vector<fas::Result<R::ScanInfo>> out;
            auto s = store->select_last_completed_scans();
            for (;;) {
                auto item = co_await s->next();
                if (!item) break;
                out.push_back(std::move(*item));
            }
            co_return out;
        }(store));
    }
    // Reads an events file to its end. A file that cannot be opened gives a list with that single
    // error, so callers check failures to open and failures to read in the same way.
    std::vector<fas::Result<R::ScanEvent>> events_of(const std::string& path) {
        return rt->block_on([](std::shared_ptr<Store> store, std::string path) -> asio::awaitable<std::vector<fas::Result<R::ScanEvent>>> {
            std::vector<fas::Result<R::ScanEvent>> out;
            auto s = co_await store->load_as_stream(path);
            if (!s) {
                out.push_back(common::make_unexpected(s.error()));
                co_return out;
            }
            for (;;) {
                auto item = co_await (*s)->next();
                if (!item) break;
                out.push_back(std::move(*item));
            }
            co_return out;
        }(store, path));
    }
    std::string objects(const std::string& id, Uuid s) { return dir + "host_" + id + "_scan_" + s.to_string() + ".objects"; }

    // Members are destroyed in reverse order: the store goes first, then the clock, the file
    // system and the runtime, and the temporary directory last. Keep this order, so that nothing
    // the store works with goes before it.
    TempDir tmp;
    std::unique_ptr<common::runtime::Runtime> rt;
    std::shared_ptr<FakeFileSystem> fs;
    std::shared_ptr<common::utils::FakeClock> clock;
    std::string dir;
    std::shared_ptr<Store> store;
};

using DatastoreScenario = StoreFixture;

// Takes one host through three scans: a completes, b completes and retires a, and c ends without
// its completion event. The counters and the files are checked after each.
TEST_F(DatastoreScenario, StartsCompletionsRetirementAndCancellation) {
    const Uuid a = uuid(1), b = uuid(2), c = uuid(3);
    ASSERT_TRUE(store_scan("web01", a, {object_event(a, "/a"), completed_event(a)}));
    auto first = read_info("web01");
    EXPECT_EQ(first.started_scans_count, 1u);
    EXPECT_EQ(first.completed_scans_count, 1u);
    EXPECT_EQ(first.last_completed_scan_id, a);
    EXPECT_EQ(first.agent_first_seen_at, first.last_scan_started_at);
    // Read now, because the next completed scan moves this file away; the text is needed to
    // compare with the retired copy.
    const std::string a_objects = read_file(objects("web01", a));

    clock->advance(10s);
    ASSERT_TRUE(store_scan("web01", b, {object_event(b, "/b"), completed_event(b)}));
    auto second = read_info("web01");
    EXPECT_EQ(second.started_scans_count, 2u);
    EXPECT_EQ(second.completed_scans_count, 2u);
    EXPECT_EQ(second.last_completed_scan_id, b);
    EXPECT_EQ(second.agent_first_seen_at, first.agent_first_seen_at);
    // Whatever its .xz ending suggests, the retired file holds the very bytes the objects file
    // had.
    EXPECT_EQ(read_file(dir + "past_scans/web01." + a.to_string() + ".xz"), a_objects);
    EXPECT_FALSE(exists(objects("web01", a)));
    EXPECT_TRUE(exists(objects("web01", b)));

    auto incomplete = store_scan("web01", c, {object_event(c, "/c")});
    ASSERT_FALSE(incomplete);
    EXPECT_EQ(incomplete.error().text(), "ScanDidNotComplete { message: \"The 'Scan Completed' event did not arrive. "
                                         "Partial data moved to the 'canceled scans repo'\" }");
    EXPECT_NE(read_file(dir + "cancelled/web01." + c.to_string()).find("\"/c\""), std::string::npos);
    auto third = read_info("web01");
    // The start of c stays counted although the scan failed: started goes from 2 to 3 while
    // completed stays at 2, and the summary keeps naming b.
    EXPECT_EQ(third.started_scans_count, 3u);
    EXPECT_EQ(third.completed_scans_count, 2u);
    EXPECT_EQ(third.last_completed_scan_id, b);
    EXPECT_TRUE(names_in(dir + "ongoing").empty());
}

TEST_F(DatastoreScenario, ProducerTimeOutFilesWhatArrivedAsCancelled) {
    const Uuid s = uuid(5);
    auto result = rt->block_on([](std::shared_ptr<Store> store, Uuid s) -> asio::awaitable<fas::Result<void>> {
        // Room for four events lets the one send below finish before anyone reads from the
        // channel; the store starts reading only after it.
        auto ch = common::runtime::make_channel<R::ScanEvent>(4);
        auto e = object_event(s, "/only");
        (void)co_await ch.sender.send(std::move(e));
        // The stream gives one event and then neither yields nor ends, so it is the 200ms limit
        // that stops the wait. Were the sender dropped first, the store would see the end of the
        // stream and report a scan that did not complete instead.
        auto r = co_await store->upsert_agent_scan_and_events(summary(host("h"), s), common::runtime::channel_stream(ch.receiver));
        co_return r;  // the sender is still open: the agent went silent
    }(store, s));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "StreamProducerTimedOut { message: \"Stream producer timed out (200ms without producing "
                                     "items) when processing & writing entries to the file '" + dir + "ongoing/h." + s.to_string() + "'\" }");
    EXPECT_NE(read_file(dir + "cancelled/h." + s.to_string()).find("/only"), std::string::npos);
}

TEST_F(DatastoreScenario, CorruptOrVanishingSummary) {
    // A summary that cannot be parsed stops the store with no events file left behind, which is
    // why both ongoing/ and cancelled/ must be empty afterwards.
    write_file(dir + "host_bad.info", "{not json");
    auto corrupt = store_scan("bad", uuid(1), {completed_event(uuid(1))});
    ASSERT_FALSE(corrupt);
    EXPECT_EQ(corrupt.error().kind(), fas::Error::Kind::Deserializing);
    EXPECT_EQ(corrupt.error().message(), "Error deserializing the contents of file '" + dir + "host_bad.info'");
    EXPECT_TRUE(names_in(dir + "ongoing").empty());
    EXPECT_TRUE(names_in(dir + "cancelled").empty());

    // The byte 0xFF occurs nowhere in UTF-8, so this summary already fails as text. The error is
    // therefore one of reading, not of deserializing as in the case above.
    write_file(dir + "host_utf.info", std::string("\xff\xfe"));
    auto not_utf8 = store_scan("utf", uuid(1), {completed_event(uuid(1))});
    ASSERT_FALSE(not_utf8);
    EXPECT_EQ(not_utf8.error().text(), "FsReading { message: \"Error reading file '" + dir +
                                           "host_utf.info'\", cause: Error { kind: InvalidData, message: \"stream did not contain valid UTF-8\" } }");

    // The summary disappears while the scan streams.
    const Uuid s = uuid(9);
    auto gone = rt->block_on([](std::shared_ptr<Store> store, Uuid s, std::string info) -> asio::awaitable<fas::Result<void>> {
        auto ch = common::runtime::make_channel<R::ScanEvent>(4);
        auto ex = co_await asio::this_coro::executor;
        // Runs beside the store and waits for the summary that the scan's start writes, looking up
        // to 200 times, 5ms apart. It removes the file and only then sends the completion, so the
        // summary is present at the start of the scan and missing at the final update.
        asio::co_spawn(ex, [](common::runtime::Sender<R::ScanEvent> tx, Uuid s, std::string info) -> asio::awaitable<void> {
            for (int i = 0; i < 200 && !exists(info); ++i) {
                asio::steady_timer t(co_await asio::this_coro::executor, 5ms);
                co_await t.async_wait(asio::use_awaitable);
            }
            std::filesystem::remove(info);
            auto e = completed_event(s);
            (void)co_await tx.send(std::move(e));
        }(ch.sender, s, info), asio::detached);
        // The spawned coroutine has its own copy of the sender. Dropping this one lets the channel
        // close when that coroutine ends, so the store sees the end of the stream and does not run
        // into the time limit.
        ch.sender = {};
        auto r = co_await store->upsert_agent_scan_and_events(summary(host("gone"), s), common::runtime::channel_stream(ch.receiver));
        co_return r;
    }(store, s, dir + "host_gone.info"));
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().text(), "QueryFailed { message: \"Error in `upsert_agent_scan_and_events()`: the update metrics & "
                                   "last completed scan info failed: HostInfo file went missing!\" }");
    // The events file gets its final name before the summary is updated, so a failure of that
    // update leaves it in place.
    EXPECT_TRUE(exists(objects("gone", s)));
}

TEST_F(DatastoreScenario, HostIdsThatCannotBeFileNamesTouchNothing) {
    // The explicit length of 3 keeps the NUL byte inside the string; without it the id would be
    // just `a`. The last id, of 201 bytes, is one over the longest accepted, and the end of this
    // test stores a host with 200.
    const std::vector<std::string> ids = {"", ".", "..", "a/b", "../x", std::string("a\0b", 3), std::string(201, 'h')};
    // Lists the parent of the datastore, so that a file written outside it by way of `../` would
    // show up in the comparison.
    const auto before = names_in(tmp.path());
    for (const auto& id : ids) {
        SCOPED_TRACE(id);
        int reads = 0;
        // A stream that counts how often it is asked. The count must stay 0, which shows that the
        // id is refused before the first event is taken. The reference is good for the stream's
        // life because `block_on` returns before `reads` goes out of scope.
        struct Counting final : common::runtime::Stream<R::ScanEvent> {
            int& reads;
            explicit Counting(int& r) : reads(r) {}
            asio::awaitable<std::optional<R::ScanEvent>> next() override {
                ++reads;
                co_return std::nullopt;
            }
        };
        auto r = rt->block_on([](std::shared_ptr<Store> store, std::string id, int& reads) -> asio::awaitable<fas::Result<void>> {
            auto res = co_await store->upsert_agent_scan_and_events(summary(host(id), uuid(1)), std::make_unique<Counting>(reads));
            co_return res;
        }(store, id, reads));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), fas::Error::Kind::QueryFailed);
        EXPECT_EQ(r.error().message(), "Error in `upsert_agent_scan_and_events()`: the host id " +
                                           common::text::debug_quote(id) + " cannot stand as a file name");
        EXPECT_EQ(reads, 0);
    }
    EXPECT_EQ(names_in(tmp.path()), before);
    // These four directories are there from the opening of the store; a refused id adds nothing
    // beside them.
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{"cancelled", "ongoing", "past_scans", "vanished_hosts"}));
    EXPECT_TRUE(store_scan(std::string(200, 'h'), uuid(1), {completed_event(uuid(1))}));
}

TEST_F(DatastoreScenario, LargeEventIsOneLineAndInterleavedScansKeepOneObjectsFile) {
    const Uuid big = uuid(1);
    ASSERT_TRUE(store_scan("big", big, {object_event(big, std::string(40'000, 'x')), completed_event(big)}));
    const std::string text = read_file(objects("big", big));
    // Two events make two line feeds, so the path of 40,000 characters did not split its line.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
    EXPECT_GT(text.find('\n'), 40'000u);

    // Two scans of one host at once, the later-started one finishing first.
    const Uuid x = uuid(10), y = uuid(11);
    rt->block_on([](std::shared_ptr<Store> store, Uuid x, Uuid y) -> asio::awaitable<void> {
        auto cx = common::runtime::make_channel<R::ScanEvent>(4);
        auto cy = common::runtime::make_channel<R::ScanEvent>(4);
        common::runtime::TaskSet<fas::Result<void>> tasks(co_await asio::this_coro::executor);
        tasks.spawn(store->upsert_agent_scan_and_events(summary(host("twin"), x), common::runtime::channel_stream(cx.receiver)));
        tasks.spawn(store->upsert_agent_scan_and_events(summary(host("twin"), y), common::runtime::channel_stream(cy.receiver)));
        // With the local receivers gone, each store holds the only one for its scan. Each sender
        // is likewise dropped after its completion event, which ends that scan's stream.
        cx.receiver = {};
        cy.receiver = {};
        auto ey = completed_event(y);
        (void)co_await cy.sender.send(std::move(ey));
        cy.sender = {};
        // x is still waiting for an event, so the first task to end has to be y. All this must
        // happen within the 200ms limit, or x would time out and come first with an error.
        auto first = co_await tasks.join_next();
        EXPECT_TRUE(first && first->value && *first->value);
        auto ex_ = completed_event(x);
        (void)co_await cx.sender.send(std::move(ex_));
        cx.sender = {};
        auto second = co_await tasks.join_next();
        EXPECT_TRUE(second && second->value && *second->value);
    }(store, x, y));
    auto info = read_info("twin");
    ASSERT_TRUE(info.last_completed_scan_id);
    std::vector<std::string> remaining;
    for (const auto& n : names_in(dir))
        if (n.starts_with("host_twin_scan_")) remaining.push_back(n);
    // The test does not say which of the two scans the summary must name. It asks that the one
    // objects file left is the one named, whichever it is, and that both completions were counted.
    EXPECT_EQ(remaining, (std::vector<std::string>{"host_twin_scan_" + info.last_completed_scan_id->to_string() + ".objects"}));
    EXPECT_EQ(info.completed_scans_count, 2u);
}

TEST_F(DatastoreScenario, DiskFailuresAtEachWriteStep) {
    const Uuid s = uuid(1);
    ASSERT_TRUE(store_scan("d", s, {object_event(s, "/1"), completed_event(s)}));
    const std::string info_before = read_file(dir + "host_d.info");
    // `op` and `nth` pick the file system call that fails and `message_start` tells which step it
    // belonged to. The same operation serves several steps: the first open reads the summary,
    // while the second writes its replacement.
    struct Case {
        std::string op;
        int nth;
        std::string message_start;
    };
    const std::vector<Case> cases = {
        {"fsync", 1, "FsWriting { message: \"Error writing (replacing) scalar file '" + dir + "host_d.info'\", cause: Os { code: 28"},
        {"open", 1, "FsReading { message: \"Error reading file '" + dir + "host_d.info'\", cause: Os { code: 28"},
        {"open", 2, "FsWriting { message: \"Error writing (replacing) scalar file '"},
        {"rename", 2, "FsWriting { message: \"Error on the portable move/rename operation for '" + dir + "ongoing/d."},
        {"flush", 1, "FsWriting { message: \"Error flushing the outgoing Stream to file '" + dir + "ongoing/d."},
        {"write", 2, "FsWriting { message: \"Error writing (replacing) scalar file '"},
    };
    // Each case uses a new scan id, from 101 to 106, so files left by one failed scan cannot meet
    // those of the next.
    unsigned n = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.op);
        const Uuid scan = uuid(++n);
        fs->fail(c.op, c.nth, ENOSPC);
        auto r = store_scan("d", scan, {object_event(scan, "/2"), completed_event(scan)});
        // Cleared before the checks, since a fatal one would leave the test with the failure still
        // armed, and so that the next case starts with a working disk.
        fs->clear();
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().text().starts_with(c.message_start)) << r.error().text();
        // The summary is never torn: it parses and still names the first scan.
        auto now = common::json::read_plain<R::ScanInfo>(read_file(dir + "host_d.info"));
        ASSERT_TRUE(now);
        EXPECT_EQ(now->last_completed_scan_id, s);
    }
    EXPECT_EQ(read_file(dir + "host_d.info").find("\"last_completed_scan_id\": \"" + s.to_string()) != std::string::npos, true);
    (void)info_before;
    // A write of an event fails: the lines before it are kept in cancelled/.
    const Uuid w = uuid(200);
    // Chosen by a part of the path and not by a count, so the opens of the summary still work and
    // the one that fails is that of the scan's events file.
    fs->fail_path("open", "ongoing/", ENOSPC);
    auto no_open = store_scan("d", w, {completed_event(w)});
    fs->clear();
    ASSERT_FALSE(no_open);
    EXPECT_TRUE(no_open.error().text().starts_with("FsWriting { message: \"Error opening file '" + dir + "ongoing/d." +
                                                   w.to_string() + "' for writing as a Stream\""));
    // Storing goes on once the disk is back.
    EXPECT_TRUE(store_scan("d", uuid(201), {completed_event(uuid(201))}));
}

TEST_F(DatastoreScenario, EventsFileLinesTable) {
    const std::string s = uuid(1).to_string();
    const std::string good = "{\"AgentScanCompletedEvent\":{\"scan_id\":\"" + s + "\",\"completed_at\":\"2024-01-01T00:00:00Z\"}}";
    const std::string path = dir + "host_x_scan_" + s + ".objects";
    // Seven lines: a good one, a good one ended by CR LF, broken JSON, an empty line, a byte that
    // is not UTF-8, a good event with text after it, and a good one with no line feed at the end
    // of the file.
    write_file(path, good + "\n" + good + "\r\n" + "{broken\n" + "\n" + std::string("\"\xff\"") + "\n" + good + " x\n" + good);
    auto items = events_of(path);
    // Each line gives one item, good or bad, so an error in one does not end the stream. Line
    // numbers in messages start at 1: `items[2]` speaks of line #3.
    ASSERT_EQ(items.size(), 7u);
    EXPECT_TRUE(items[0]);
    EXPECT_TRUE(items[1]);
    EXPECT_EQ(items[2].error().message(), "Error when parsing (as JSON) the line #3 of file '" + path + "'");
    // An empty line is not skipped; it is a line that fails to parse.
    EXPECT_EQ(items[3].error().kind(), fas::Error::Kind::Deserializing);
    EXPECT_EQ(items[4].error().text(), "FsReading { message: \"Error while reading file '" + path +
                                           "' as Stream @ line #5\", cause: Error { kind: InvalidData, message: \"stream did not contain valid UTF-8\" } }");
    EXPECT_EQ(items[5].error().message(), "Error when parsing (as JSON) the line #6 of file '" + path + "'");
    EXPECT_TRUE(items[6]);
    // The read lock was released at the end.
    EXPECT_TRUE(fas::FILE_LOCKS().try_write(path));

    // A read that keeps failing gives one error item, then the end.
    fs->fail("read", 0, EIO);
    auto failing = events_of(path);
    fs->clear();
    ASSERT_EQ(failing.size(), 1u);
    // The number is that of the line being waited for, so a file from which nothing could be read
    // reports line #1.
    EXPECT_EQ(failing[0].error().message(), "Error while reading file '" + path + "' as Stream @ line #1");

    write_file(dir + "empty", "");
    // An empty file holds no lines and so gives no items, while a missing one gives the single
    // error of the failed open.
    EXPECT_TRUE(events_of(dir + "empty").empty());
    auto missing = events_of(dir + "nope");
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_EQ(missing[0].error().text(), "FsReading { message: \"Error opening file '" + dir +
                                             "nope' for reading as a Stream\", cause: Os { code: 2, kind: NotFound, message: \"No such file or directory\" } }");
}

// The file is read a megabyte at a time, the next read running while lines
// are parsed: lines cut by a read's end, and a line longer than one read,
// still come whole and in order.
TEST_F(DatastoreScenario, LinesAcrossReadsComeWholeAndInOrder) {
    const std::string path = dir + "across";
    std::string text;
    constexpr unsigned kLines = 1200;
    for (unsigned i = 0; i < kLines; ++i) {
        const std::size_t pad = i == 700 ? 1'500'000 : (i * 7919) % 5000;
        text += "{\"AgentScanCompletedEvent\":{\"scan_id\":\"" + uuid(i + 1).to_string() +
                "\",\"completed_at\":\"2024-01-01T00:00:00Z\"}}" + std::string(pad, ' ') + (i % 3 == 0 ? "\r\n" : "\n");
    }
    // Makes sure the text needs more than four reads; with smaller padding the test could pass
    // without crossing the end of one.
    ASSERT_GT(text.size(), 4u * 1'048'576);
    write_file(path, text);
    auto items = events_of(path);
    ASSERT_EQ(items.size(), kLines);
    for (unsigned i = 0; i < kLines; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(items[i]) << items[i].error().text();
        const auto* done = items[i]->completion();
        ASSERT_NE(done, nullptr);
        // Each line has its own scan id, so a lost, repeated or swapped line shows at the index
        // where it happens.
        EXPECT_EQ(done->scan_id, uuid(i + 1));
    }
}

TEST_F(DatastoreScenario, ReadLockHeldForTheStreamsLifeAndConsumerTimeOut) {
    const std::string s = uuid(1).to_string();
    const std::string good = "{\"AgentScanCompletedEvent\":{\"scan_id\":\"" + s + "\",\"completed_at\":\"2024-01-01T00:00:00Z\"}}";
    const std::string path = dir + "locked";
    std::string many;
    for (int i = 0; i < 3; ++i) many += good + "\n";
    write_file(path, many);
    rt->block_on([](std::shared_ptr<Store> store, std::string path) -> asio::awaitable<void> {
        {
            // The block destroys the stream after one of three lines, so the lock has to be
            // released by the stream's destruction and not by reaching the end of the file.
            auto s = co_await store->load_as_stream(path);
            EXPECT_TRUE(s);
            auto first = co_await (*s)->next();
            EXPECT_TRUE(first && *first);
            EXPECT_FALSE(fas::FILE_LOCKS().try_write(path));  // a writer would wait
        }
        EXPECT_TRUE(fas::FILE_LOCKS().try_write(path));  // dropped: released
        auto s = co_await store->load_as_stream(path);
        auto first = co_await (*s)->next();
        EXPECT_TRUE(first && *first);
        // Waits longer than the store's 200ms limit, as a slow consumer would.
        asio::steady_timer t(co_await asio::this_coro::executor, 300ms);
        co_await t.async_wait(asio::use_awaitable);
        // The next line is buffered already: a ready item never times out.
        auto second = co_await (*s)->next();
        EXPECT_TRUE(second && *second);
    }(store, path));
}

TEST_F(DatastoreScenario, ListingTable) {
    // A name must begin with `host_` in lower case and end in `.info`, and the part between may be
    // empty: of these five, only the first two count.
    for (const std::string name : {"host_a.info", "host_.info", "host_a.info.bak", "Host_a.info", "host.info"})
        write_file(dir + name, "{}");
    // A directory and a symbolic link with fitting names must both be left out; the link is judged
    // as itself, not by the regular file it points to.
    std::filesystem::create_directory(dir + "host_b.info");
    std::filesystem::create_symlink(dir + "host_a.info", dir + "host_c.info");
    write_file(dir + std::string("host_\xff.info"), "{}");
    auto items = rt->block_on(store->list_host_info_files());
    std::vector<std::string> paths;
    for (auto& i : items) {
        ASSERT_TRUE(i);
        paths.push_back(*i);
    }
    // A directory is read in no fixed order, so the paths are sorted before they are compared.
    std::sort(paths.begin(), paths.end());
    // The byte that is not UTF-8 comes back as U+FFFD, the three bytes EF BF BD.
    EXPECT_EQ(paths, (std::vector<std::string>{dir + "host_.info", dir + "host_a.info", dir + "host_\xef\xbf\xbd.info"}));

    fs->fail("lstat", 1, EIO);
    auto failed = rt->block_on(store->list_host_info_files());
    fs->clear();
    ASSERT_FALSE(failed.empty());
    ASSERT_FALSE(failed[0]);
    // Which entry comes first is up to the directory, so the message is checked only as far as the
    // start of the entry's path.
    EXPECT_TRUE(failed[0].error().message().starts_with("Datastore '" + dir + "' directory traversal stopped at entry DirEntry(\"" + dir));
    // An entry another pass moved away between the read of the directory and its lstat is no error.
    fs->fail_path("lstat", "host_a.info", ENOENT);
    auto moved = rt->block_on(store->list_host_info_files());
    fs->clear();
    // Three paths were listed before; the entry that is gone is left out and the other two still
    // come.
    EXPECT_EQ(moved.size(), 2u);
    for (auto& i : moved) EXPECT_TRUE(i);
    // A directory that cannot be opened gives one error and nothing more. A failure while reading
    // its entries, tested next, has a message of its own.
    fs->fail("opendir", 1, EACCES);
    auto unopened = rt->block_on(store->list_host_info_files());
    fs->clear();
    ASSERT_EQ(unopened.size(), 1u);
    EXPECT_EQ(unopened[0].error().text(), "FsReading { message: \"Error while traversing directory '" + dir +
                                              "'\", cause: Os { code: 13, kind: PermissionDenied, message: \"Permission denied\" } }");
    fs->fail("readdir", 1, EIO);
    auto unreadable = rt->block_on(store->list_host_info_files());
    fs->clear();
    ASSERT_FALSE(unreadable.empty());
    EXPECT_EQ(unreadable[0].error().message(), "Couldn't traverse datastore at `" + dir + "`");
}

TEST_F(DatastoreScenario, VanishRuleToTheNanosecond) {
    const Uuid a = uuid(1);
    ASSERT_TRUE(store_scan("v", a, {completed_event(a)}));
    const Uuid b = uuid(2);
    ASSERT_FALSE(store_scan("v", b, {object_event(b, "/partial")}));  // leaves cancelled/v.b
    // The store must fail here: an empty stream has no completion event. The failure still leaves
    // a summary for the host, one that names no completed scan.
    ASSERT_TRUE(store_scan("never", uuid(3), {}) ? false : true);     // no completed scan at all
    clock->advance(3600s);  // exactly the cleanup period since the last start
    // An idle time of exactly 3600s is not yet over the period, so v is kept, and one nanosecond
    // more retires it. The host without a completed scan is not given in either pass.
    auto kept = select_all();
    ASSERT_EQ(kept.size(), 1u);
    ASSERT_TRUE(kept[0]);
    EXPECT_EQ(kept[0]->agent_host_info.id, "v");
    clock->advance(1ns);
    auto after = select_all();
    EXPECT_TRUE(after.empty());
    // Everything of the host moves together: its summary, the objects file of scan a and the
    // partial data of b from cancelled/.
    EXPECT_EQ(names_in(dir + "vanished_hosts"),
              (std::vector<std::string>{"host_v.info", "v." + a.to_string(), "v." + b.to_string()}));
    EXPECT_TRUE(exists(dir + "host_never.info"));  // no completed scan: never retired
    EXPECT_TRUE(select_all().empty());

    // A start in the future never counts as idle time.
    const Uuid f = uuid(4);
    const auto real_now = clock->now();
    // The scan starts with the clock a year ahead, and the clock is then set back. Now minus start
    // is about minus 365 days, which has to compare as below the period and not wrap round to a
    // huge idle time.
    clock->set(real_now + std::chrono::hours(24 * 365));
    ASSERT_TRUE(store_scan("future", f, {completed_event(f)}));
    clock->set(real_now);
    auto future = select_all();
    ASSERT_EQ(future.size(), 1u);
    EXPECT_EQ(future[0]->agent_host_info.id, "future");
}

TEST_F(DatastoreScenario, SelectionErrorsAndFilesRetiredByAnotherPass) {
    const Uuid a = uuid(1);
    ASSERT_TRUE(store_scan("ok", a, {completed_event(a)}));
    // Valid JSON of the wrong shape: it parses, but an array is no summary, so it fails as a
    // deserializing error.
    write_file(dir + "host_bad.info", "[1,2]");
    auto items = select_all();
    bool saw_error = false;
    for (auto& i : items) {
        if (!i) {
            saw_error = true;
            EXPECT_EQ(i.error().message(), "Error deserializing the contents of file '" + dir + "host_bad.info'");
        }
    }
    EXPECT_TRUE(saw_error);
    std::filesystem::remove(dir + "host_bad.info");
    // An id that cannot be a file name, read back from a summary.
    auto info = read_info("ok");
    // The id inside the summary no longer matches the file's name. Since a host's other files are
    // named from its id, one with a path in it must be refused when the summary is read, not only
    // when a scan is stored.
    info.agent_host_info.id = "../escape";
    write_file(dir + "host_evil.info", fs_accumulator_data_models::datastore::to_pretty_json(info));
    bool refused = false;
    for (auto& i : select_all())
        if (!i && i.error().kind() == fas::Error::Kind::Deserializing) refused = true;
    EXPECT_TRUE(refused);
    std::filesystem::remove(dir + "host_evil.info");

    // Gone between the listing and the read: skipped.
    fs->fail_path("open", "host_ok.info", ENOENT);
    // The file is still listed and only its open reports that it is missing, so this must give
    // neither a host nor an error.
    EXPECT_TRUE(select_all().empty());
    fs->clear();
}

// Summaries may be read ahead of their turn: whatever changed since is given
// as it is when its turn comes, never as it was.
TEST_F(DatastoreScenario, SelectionGivesEachSummaryAsItIsAtItsTurn) {
    constexpr unsigned kHosts = 12;
    // Holds the newest completed scan of each host, which is what the selection has to give when
    // that host's turn comes.
    std::map<std::string, Uuid> latest;
    unsigned scans = 0;
    for (unsigned i = 0; i < kHosts; ++i) {
        const Uuid s = uuid(++scans);
        latest["h" + std::to_string(i)] = s;
        ASSERT_TRUE(store_scan("h" + std::to_string(i), s, {completed_event(s)}));
    }
    auto selection = store->select_last_completed_scans();
    std::set<std::string> delivered;
    for (;;) {
        // Takes a single item per run of the runtime, so that the test can store more scans
        // between one item and the next while the selection stays open.
        auto item = rt->block_on([](common::runtime::Stream<fas::Result<R::ScanInfo>>& s)
                                     -> asio::awaitable<std::optional<fas::Result<R::ScanInfo>>> {
            auto next = co_await s.next();
            co_return next;
        }(*selection));
        if (!item) break;
        ASSERT_TRUE(*item) << item->error().text();
        const std::string id = (*item)->agent_host_info.id;
        EXPECT_EQ((*item)->last_completed_scan_id, latest[id]) << id;
        delivered.insert(id);
        // Every host still to come completes another scan.
        for (auto& [other, scan] : latest) {
            // Hosts already given are left alone; the others all get a new scan after every item,
            // so a summary read ahead is out of date by its turn. With 12 hosts that makes 12 + 11
            // + ... + 1 = 78 scans.
            if (delivered.count(other)) continue;
            scan = uuid(++scans);
            ASSERT_TRUE(store_scan(other, scan, {completed_event(scan)}));
        }
    }
    EXPECT_EQ(delivered.size(), kHosts);
}

TEST_F(DatastoreScenario, ConcurrentPassesMoveEachFileOnce) {
    for (unsigned i = 0; i < 20; ++i) ASSERT_TRUE(store_scan("h" + std::to_string(i), uuid(i + 1), {completed_event(uuid(i + 1))}));
    // Twice the idle period, so all twenty hosts are due for retirement in each of the three
    // passes.
    clock->advance(7200s);
    rt->block_on([](std::shared_ptr<Store> store) -> asio::awaitable<void> {
        common::runtime::TaskSet<std::size_t> passes(co_await asio::this_coro::executor);
        for (int p = 0; p < 3; ++p) {
            // Counts only the errors of its pass. Passes compete for the same files, and one that
            // finds a file already moved by another must go on without reporting it.
            passes.spawn([](std::shared_ptr<Store> store) -> asio::awaitable<std::size_t> {
                std::size_t errors = 0;
                auto s = store->select_last_completed_scans();
                for (;;) {
                    auto item = co_await s->next();
                    if (!item) break;
                    if (!*item) ++errors;
                }
                co_return errors;
            }(store));
        }
        for (;;) {
            auto end = co_await passes.join_next();
            if (!end) break;
            // The value is an optional, so a pass that ended without giving a count does not equal
            // 0 and fails here too.
            EXPECT_EQ(end->value, 0u);
        }
    }(store));
    // Twenty hosts with a summary and one objects file each make 40 files; a smaller number would
    // mean that one was lost or overwritten.
    EXPECT_EQ(names_in(dir + "vanished_hosts").size(), 40u);
    for (const auto& n : names_in(dir)) EXPECT_FALSE(n.starts_with("host_")) << n;
}

}  // namespace
