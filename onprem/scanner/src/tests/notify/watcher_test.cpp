/*
 * Checks the configuration watcher by what it logs when real files change, and checks its debounce
 * decision and its reading of raw inotify records with plain tables. A watcher test makes a
 * temporary directory, starts the log capture, builds a Watch, changes files and then lets the
 * watcher catch up. The captured records are compared as one ordered list, so an extra record
 * fails a test just as a lost one does. The watcher's time comes from a fake clock that moves when
 * a test advances it. Most scenarios first advance it by 3 s, because changes in the first 2 s of
 * a watch are not handled.
 */
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "common/runtime/blocking.hpp"
#include "qnlscnr/config/path_equality.hpp"
#include "qnlscnr/notify/config_file_watcher.hpp"
#include "support.hpp"
#include "test_support/tools.hpp"

namespace qnlscnr::notify {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using common::utils::Clock;
using testing::config_text;
using testing::onprem_entry;
using testing::records;
using testing::TempDir;

// Despite the name, a true result means that the event is to be handled. The limit is strict: an
// entry exactly 2 s old still holds the event back, and one nanosecond more lets it through. A
// kind without an entry passes at once, whatever the other kinds hold.
TEST(IsDebounced, Table) {
    // An offset of 100 s keeps the row that looks 5 s before the entry at a positive clock time.
    const Clock::SteadyTime t0 = Clock::SteadyTime{} + 100s;
    const DebounceMap full = {{DebounceKind::DataModified, t0},
                              {DebounceKind::MetadataModified, t0},
                              {DebounceKind::Deleted, t0}};
    struct Case {
        std::string name;
        DebounceMap map;
        Clock::SteadyTime now;
        bool handled;
    };
    const std::vector<Case> cases = {
        {"empty map", {}, t0, true},
        {"kind missing", {{DebounceKind::Deleted, t0}}, t0, true},
        {"nothing elapsed", full, t0, false},
        {"1.999999999 s", full, t0 + 1999999999ns, false},
        {"exactly 2 s", full, t0 + 2s, false},
        {"2.000000001 s", full, t0 + 2000000001ns, true},
        {"an hour", full, t0 + 1h, true},
        {"a time before the entry", full, t0 - 5s, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_debounced(c.map, DebounceKind::DataModified, c.now), c.handled);
    }
}

// The second half of a move yields its own event and then one that names both paths, old before
// new. That needs equal cookies and no other record in between: with 7 and 8, or with a modify
// between the halves, the pair event is missing. An event without a kind still goes to the output,
// so each raw record can be counted by its place in the list.
TEST(EventClassifier, Table) {
    using K = DebounceKind;
    const std::string d = "/etc/q";
    struct Case {
        std::string name;
        // The outer list holds the reads, the inner one the raw records that each read returned.
        std::vector<std::vector<RawNotification>> reads;
        std::vector<FileEvent> expected;
    };
    const std::vector<Case> cases = {
        {"modify", {{{IN_MODIFY, 0, "c.yaml"}}}, {{K::DataModified, {d + "/c.yaml"}}}},
        {"attrib", {{{IN_ATTRIB, 0, "c.yaml"}}}, {{K::MetadataModified, {d + "/c.yaml"}}}},
        {"delete", {{{IN_DELETE, 0, "c.yaml"}}}, {{K::Deleted, {d + "/c.yaml"}}}},
        {"a directory's delete", {{{IN_DELETE | IN_ISDIR, 0, "sub"}}}, {{K::Deleted, {d + "/sub"}}}},
        {"create, open and close-write ignored",
         {{{IN_CREATE, 0, "c.yaml"}, {IN_OPEN, 0, "c.yaml"}, {IN_CLOSE_WRITE, 0, "c.yaml"}}},
         {{std::nullopt, {d + "/c.yaml"}}, {std::nullopt, {d + "/c.yaml"}}, {std::nullopt, {d + "/c.yaml"}}}},
        {"overflow", {{{IN_Q_OVERFLOW, 0, ""}}}, {{std::nullopt, {}}}},
        {"self events name the directory and end the watch",
         {{{IN_MOVE_SELF, 0, ""}, {IN_DELETE_SELF, 0, ""}, {IN_IGNORED, 0, ""}, {IN_UNMOUNT, 0, ""}}},
         {{K::MetadataModified, {d}, true}, {K::Deleted, {d}, true}, {std::nullopt, {d}, true}, {std::nullopt, {d}, true}}},
        {"a move pair",
         {{{IN_MOVED_FROM, 7, "tmp"}, {IN_MOVED_TO, 7, "c.yaml"}}},
         {{K::MetadataModified, {d + "/tmp"}},
          {K::MetadataModified, {d + "/c.yaml"}},
          {K::MetadataModified, {d + "/tmp", d + "/c.yaml"}}}},
        {"a move pair split over two reads",
         {{{IN_MOVED_FROM, 7, "c.yaml"}}, {{IN_MOVED_TO, 7, "old"}}},
         {{K::MetadataModified, {d + "/c.yaml"}},
          {K::MetadataModified, {d + "/old"}},
          {K::MetadataModified, {d + "/c.yaml", d + "/old"}}}},
        {"cookies that differ",
         {{{IN_MOVED_FROM, 7, "a"}, {IN_MOVED_TO, 8, "b"}}},
         {{K::MetadataModified, {d + "/a"}}, {K::MetadataModified, {d + "/b"}}}},
        {"a record between the halves",
         {{{IN_MOVED_FROM, 7, "a"}, {IN_MODIFY, 0, "x"}, {IN_MOVED_TO, 7, "b"}}},
         {{K::MetadataModified, {d + "/a"}}, {K::DataModified, {d + "/x"}}, {K::MetadataModified, {d + "/b"}}}},
        {"a move out of the directory, then one in",
         {{{IN_MOVED_FROM, 7, "a"}}, {{IN_MOVED_TO, 9, "b"}}},
         {{K::MetadataModified, {d + "/a"}}, {K::MetadataModified, {d + "/b"}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One classifier serves all reads of a case, because the first half of a move has to be
        // remembered until a later read brings the second. A new one for each case keeps a
        // leftover half from pairing with the next row.
        EventClassifier classifier(d);
        std::vector<FileEvent> out;
        for (const auto& read : c.reads)
            for (const auto& raw : read) classifier.classify(raw, out);
        EXPECT_EQ(out, c.expected);
    }
}

// A watcher on a context of its own that the test runs only while it
// waits: changes are made while nothing runs, then the context runs until a
// write to a sibling file (the fence) has been seen, so every earlier event
// has been handled.
class Watch {
public:
    // The directory has to be the real one that holds the file, since the fence file is created
    // there, while the path may be spelled in another way, such as relative or through a link.
    Watch(const std::string& dir, std::string path, const std::string& running_text)
        : fence_(dir + "/fence"), clock_(std::make_shared<common::utils::FakeClock>()) {
        ::testing::internal::CaptureStderr();
        // The capture swallows what parsing prints to stderr. GoogleTest allows one stderr capture
        // at a time, so a test that wants its own has to start it after this constructor has
        // returned.
        auto running = config::Config::from_str(running_text);
        ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(running.has_value());
        common::runtime::use_blocking_pool(ctx_, pool_);
        WatcherOptions options;
        options.clock = clock_;
        options.on_event_for_test = [this](const FileEvent& e) {
            // An event with neither kind nor path is what the classifier makes of a queue
            // overflow.
            if (!e.kind && e.paths.empty()) ++overflows_;
            for (const auto& p : e.paths)
                if (config::same_path(p, fence_)) ++fences_;
        };
        // The callbacks hold a pointer to this object, so the coroutine has to end before the
        // members go; the destructor waits for that.
        asio::co_spawn(ctx_, watch_config_file(std::move(running).value(), std::move(path), std::move(options)),
                       asio::bind_cancellation_slot(stop_.slot(), [this](std::exception_ptr e) {
                           // The completion handler runs on the context, thus on the test's own
                           // thread while it polls or waits, and the two fields need no lock.
                           error_ = e;
                           done_ = true;
                       }));
        // Runs the new coroutine up to the point where it has to wait, without blocking. Tests
        // rely on this: a path that cannot be watched has ended the watcher by the time the
        // constructor returns, and a relative path has been resolved.
        ctx_.poll();
    }
    // Asks the watcher to stop and runs the context until its completion handler has been called.
    // If the watcher has already ended, the wait returns at once. The last check makes each test
    // also require that the watcher ends without an exception, be it by cancellation or by itself.
    ~Watch() {
        stop_.emit(asio::cancellation_type::terminal);
        run_until([&] { return done_; });
        pool_.join();
        EXPECT_FALSE(error_);
    }

    common::utils::FakeClock& clock() { return *clock_; }
    bool done() const { return done_; }

    // Runs the watcher until it has handled everything made so far.
    void fence() {
        // The kernel queues the records of a watch in order, so a fence event seen after this
        // point means that the earlier changes were read before it. The test is for a greater
        // count, not for one more, because each event that names the fence file is counted.
        const int before = fences_;
        testing::append_file(fence_, "x");
        // Waiting for the end as well makes a dead watcher fail at the next check instead of after
        // the full deadline.
        run_until([&] { return fences_ > before || done_; });
        ASSERT_GT(fences_, before) << "the watcher ended";
    }

    int overflows() const { return overflows_; }

    // The deadline uses the real clock, as the fake one stands still during the wait. A failed
    // assertion here leaves just this function, so a caller goes on with its next statement.
    void run_until(const std::function<bool()>& ready) {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!ready() && std::chrono::steady_clock::now() < deadline) {
            // A context that has run out of work counts as stopped, and run_one_for would then
            // return at once until restart is called.
            if (ctx_.stopped()) ctx_.restart();
            // Short slices let the condition and the deadline be looked at again even when no
            // handler becomes ready.
            ctx_.run_one_for(20ms);
        }
            ASSERT_TRUE(ready());
    }

private:
    std::string fence_;
    std::shared_ptr<common::utils::FakeClock> clock_;
    asio::io_context ctx_;
    asio::thread_pool pool_{1};
    asio::cancellation_signal stop_;
    std::exception_ptr error_;
    bool done_ = false;
    int fences_ = 0;
    int overflows_ = 0;
};

const std::string kRunning = config_text(onprem_entry());
// Ends right after the equals sign, so that a path or the {path} placeholder can be appended.
const std::string kRestart = "INFO Scanner configuration modified. Please restart scanner for changes to take effect path=";

// Returns the status of the shell, 0 on success. The parentheses make the redirection cover the
// whole command, and a failed cd keeps the command from running elsewhere.
int sh(const TempDir& dir, const std::string& command) {
    return std::system(("cd '" + dir.path() + "' && (" + command + ") >/dev/null 2>&1").c_str());
}

// Rewrites the file with the text it already has, so the restart record stands alone and its count
// shows how often the file was compared. The record follows from the write, not from a difference
// in content.
TEST(ConfigFileWatcher, Debounce) {
    TempDir dir;
    const std::string path = dir / "config.yaml";
    testing::write_file(path, kRunning);
    // Set up before the watch, because the monitoring record is written as the watch starts.
    common::logging::testing::ScopedCapture logs(common::logging::Level::info);
    Watch watch(dir.path(), path, kRunning);
    const std::string monitoring = "INFO Monitoring scanner config file path=" + path;
    const std::string restart = kRestart + path;
    // Moves the clock first, then writes, then lets the watcher handle the write at that time.
    auto write = [&](std::chrono::nanoseconds after) {
        watch.clock().advance(after);
        testing::write_file(path, kRunning);
        watch.fence();
    };
    // Within the first 2 s of the watch nothing is handled.
    write(1s);
    EXPECT_EQ(records(logs), std::vector<std::string>{monitoring});
    // At 3 s compared; 1 s later not; 2.5 s after the first again, once for
    // the window that closed after a write (the settled file) and once for
    // the new write.
    write(2s);
    // This write comes at 4 s, inside the window opened at 3 s, and leaves a closing read due. The
    // next one, at 5.5 s, therefore brings two records.
    write(1s);
    write(1500ms);
    EXPECT_EQ(records(logs), (std::vector<std::string>{monitoring, restart, restart, restart}));
    // Exactly 2 s after the last handled one is still inside the window.
    logs.clear();
    write(2s);
    EXPECT_TRUE(records(logs).empty());
    // The write at exactly 2 s was held back but not forgotten: this step brings its closing read
    // as well as its own record.
    write(1ns);
    EXPECT_EQ(records(logs), (std::vector<std::string>{restart, restart}));
    // Every 0.5 s for 10 s: handled at 0, 2.5, 5, 7.5 and 10 s, each after
    // the closing read of the window before it.
    logs.clear();
    watch.clock().advance(3s);
    // Holds the number of records seen so far, so that the difference gives what the current write
    // brought. Steps 1 to 4 lie 0.5 to 2.0 s after the first write and stay inside its window;
    // step 5, at 2.5 s, is the first one past it.
    int handled = 0;
    std::vector<int> at, count;
    for (int i = 0; i <= 20; ++i) {
        write(i == 0 ? 0ns : std::chrono::nanoseconds(500ms));
        const int now = static_cast<int>(records(logs).size());
        if (now > handled) {
            at.push_back(i * 5);  // tenths of a second
            count.push_back(now - handled);
        }
        handled = now;
    }
    EXPECT_EQ(at, (std::vector<int>{0, 25, 50, 75, 100}));
    // The first write brings one record, since no write was waiting from an earlier window; each
    // later handled one also brings the closing read for the writes held back before it.
    EXPECT_EQ(count, (std::vector<int>{1, 2, 2, 2, 2}));
    // The kinds have their own windows: a write and a removal 0.5 s apart.
    logs.clear();
    watch.clock().advance(3s);
    testing::write_file(path, kRunning);
    watch.fence();
    watch.clock().advance(500ms);
    std::filesystem::remove(path);
    watch.fence();
    EXPECT_EQ(records(logs), (std::vector<std::string>{restart, "WARN Scanner config file deleted path=" + path}));
}

// A shell redirect truncates before it writes, so the read of the first
// event may find the file empty: when more writes follow in the window, or
// that read failed, the file is read again as the window closes.
TEST(ConfigFileWatcher, TheSettledFileIsComparedWhenTheWindowCloses) {
    const std::string two = config_text(onprem_entry() + onprem_entry(testing::kId2));
    const std::string three = config_text(onprem_entry() + onprem_entry(testing::kId2) + onprem_entry(testing::kId3));
    const std::string removed = "<removed>";
    // The clock moves by the given time before the content is written, so the times are gaps
    // between steps, not offsets from the start.
    struct Step {
        std::chrono::nanoseconds after;
        std::optional<std::string> content;  // none: time passes only
    };
    struct Case {
        std::string name;
        std::vector<Step> steps;
        std::vector<std::string> expected;  // "{path}" stands for the configuration path
    };
    const std::string restart = kRestart + "{path}";
    // Both the first read and the closing read are compared with the configuration the watch was
    // started with. That is why a connection reported by the first read is reported again by the
    // closing one.
    auto added = [](const char* id) {
        return "INFO New connection configuration has been added connection=" + std::string(id) + " path={path}";
    };
    const std::string failed = "WARN Scanner configuration modified. Reading new configuration file failed error=";
    // In the first row the write at 0 s is handled at once, the one at 1 s is held back, and the
    // file is read again when 2.5 s have passed. An empty file at 0 s leaves no record by itself:
    // if good content follows, just that content is reported, and if not, the failure is logged
    // once after the window and not repeated 3 s later. A removal leaves no closing read due,
    // otherwise the last row would also show a failed read.
    const std::vector<Case> cases = {
        {"a second write in the window",
         {{0s, two}, {1s, three}, {1500ms, std::nullopt}},
         {restart, added(testing::kId2), restart, added(testing::kId2), added(testing::kId3)}},
        {"a write at the window's very end",
         {{0s, two}, {2s, three}, {1ns, std::nullopt}},
         {restart, added(testing::kId2), restart, added(testing::kId2), added(testing::kId3)}},
        {"a truncation, then the write", {{0s, ""}, {500ms, two}, {2s, std::nullopt}}, {restart, added(testing::kId2)}},
        {"a truncation alone fails once the window has closed",
         {{0s, ""}, {1s, std::nullopt}, {1500ms, std::nullopt}, {3s, std::nullopt}},
         {failed + "Invalid legacy config file.\nERROR: invalid type: null, expected struct Config at line 1 column 1 path={path}"}},
        {"a write that breaks the file in the window",
         {{0s, two}, {1s, "connections: ["}, {1500ms, std::nullopt}},
         {restart, added(testing::kId2),
          failed + "Invalid config file.\nError: did not find expected node content at line 2 column 1, while parsing a flow "
                   "node at line 2 column 1 path={path}"}},
        {"no closing read without another write",
         {{0s, two}, {2500ms, three}, {3s, std::nullopt}},
         {restart, added(testing::kId2), restart, added(testing::kId2), added(testing::kId3)}},
        {"a removal is no write", {{0s, two}, {500ms, removed}, {3s, std::nullopt}},
         {restart, added(testing::kId2), "WARN Scanner config file deleted path={path}"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir / "config.yaml";
        testing::write_file(path, kRunning);
        common::logging::testing::ScopedCapture logs(common::logging::Level::info);
        {
            Watch watch(dir.path(), path, kRunning);
            // Passes the quiet start of the watch, so that the first step is handled at once.
            watch.clock().advance(3s);
            // Drops the monitoring record, so the expected lists hold just what the steps cause.
            logs.clear();
            ::testing::internal::CaptureStderr();
            for (const auto& step : c.steps) {
                watch.clock().advance(step.after);
                // A step without content compares unequal to the marker, falls through both
                // branches and lets time pass.
                if (step.content == removed) {
                    std::filesystem::remove(path);
                } else if (step.content) {
                    testing::write_file(path, *step.content);
                }
                // Needed even after a step that changes nothing, because the watcher runs just
                // while the test waits.
                watch.fence();
            }
            ::testing::internal::GetCapturedStderr();
        }
        std::vector<std::string> expected = c.expected;
        for (auto& e : expected) {
            const auto at = e.find("{path}");
            // The 6 is the length of the placeholder. One replacement is enough, as no expected
            // record holds it twice.
            if (at != std::string::npos) e.replace(at, 6, path);
        }
        EXPECT_EQ(records(logs), expected);
    }
}

// Each change runs to its end while the context stands still, so a read sees the finished file.
// The fake clock does not move either: all events of one case carry the same time, and a kind that
// occurs several times is reported once. Replacing the file by a rename, as mv and sed -i do,
// gives the metadata warning alone, even though the content differs.
TEST(ConfigFileWatcher, RealWriters) {
    QNL_REQUIRE_TOOL(test_support::has_program("vim"), "vim");
    struct Case {
        std::string name;
        std::function<void(const TempDir&, const std::string&)> change;
        std::vector<std::string> expected;  // "{path}" stands for the configuration path
    };
    const std::string restart = kRestart + "{path}";
    const std::string metadata = "WARN Scanner config file metadata modified path={path}";
    const std::string deleted = "WARN Scanner config file deleted path={path}";
    const std::string added = "INFO New connection configuration has been added connection=" + std::string(testing::kId2) +
                              " path={path}";
    // The one record here without a path, which is why the replacement below has to accept a
    // missing placeholder.
    const std::string url_changed = "INFO Ostra url changed new_url=https://other.example old_url=https://platform.example";
    const std::string two = config_text(onprem_entry() + onprem_entry(testing::kId2));
    const std::vector<Case> cases = {
        {"in-place write", [&]([[maybe_unused]] auto& d, [[maybe_unused]] auto& p) { testing::append_file(p, "# more\n"); }, {restart}},
        {"truncate and write", [&]([[maybe_unused]] auto& d, [[maybe_unused]] auto& p) { EXPECT_EQ(sh(d, "cat more.yaml > config.yaml"), 0); },
         {restart, added}},
        {"chmod", [&]([[maybe_unused]] auto& d, [[maybe_unused]] auto& p) { EXPECT_EQ(sh(d, "chmod 600 config.yaml"), 0); }, {metadata}},
        {"touch", [&]([[maybe_unused]] auto& d, [[maybe_unused]] auto& p) { EXPECT_EQ(sh(d, "touch config.yaml"), 0); }, {metadata}},
        {"mv over", [&]([[maybe_unused]] auto& d, [[maybe_unused]] auto& p) { EXPECT_EQ(sh(d, "cp more.yaml new.yaml && mv new.yaml config.yaml"), 0); },
         {metadata}},
        {"sed -i", [&]([[maybe_unused]] auto& d, [[maybe_unused]] auto& p) { EXPECT_EQ(sh(d, "sed -i s/platform/other/ config.yaml"), 0); }, {metadata}},
        {"vim rewriting in place",
         [&]([[maybe_unused]] auto& d, [[maybe_unused]] auto& p) {
             // The options keep vim from loading a vimrc, using a viminfo file and making a swap
             // file. With backupcopy=yes it writes into the existing file.
             EXPECT_EQ(sh(d, "vim -u NONE -i NONE -n -es -c 'set nocompatible backupcopy=yes' "
                             "-c '%s/platform/other/' -c 'wq' config.yaml"),
                       0);
         },
         {restart, url_changed, metadata}},
        {"vim renaming the original away",
         [&]([[maybe_unused]] auto& d, [[maybe_unused]] auto& p) {
             // With backupcopy=no vim renames the original and writes a new file under the old
             // name. The expected records are the same as for the rewrite in place.
             EXPECT_EQ(sh(d, "vim -u NONE -i NONE -n -es -c 'set nocompatible writebackup backupcopy=no' "
                             "-c '%s/platform/other/' -c 'wq' config.yaml"),
                       0);
         },
         {restart, url_changed, metadata}},
        {"rename away", [&]([[maybe_unused]] auto& d, [[maybe_unused]] auto& p) { EXPECT_EQ(sh(d, "mv config.yaml away.yaml"), 0); }, {metadata}},
        {"rm", [&]([[maybe_unused]] auto& d, [[maybe_unused]] auto& p) { EXPECT_EQ(sh(d, "rm config.yaml"), 0); }, {deleted}},
        {"rm, re-create and write", [&]([[maybe_unused]] auto& d, [[maybe_unused]] auto& p) { EXPECT_EQ(sh(d, "rm config.yaml && cp more.yaml config.yaml"), 0); },
         {deleted, restart, added}},
        {"sibling write, chmod, rename and rm",
         [&]([[maybe_unused]] auto& d, [[maybe_unused]] auto& p) {
             // Changes to other names in the watched directory reach the watcher too, but must
             // leave no record.
             EXPECT_EQ(sh(d, "echo x >> more.yaml && chmod 600 more.yaml && mv more.yaml m2 && rm m2"), 0);
         },
         {}},
        {"a file in a subdirectory",
         [&]([[maybe_unused]] auto& d, [[maybe_unused]] auto& p) { EXPECT_EQ(sh(d, "mkdir sub && echo x > sub/config.yaml && rm -r sub"), 0); }, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir / "config.yaml";
        testing::write_file(path, kRunning);
        // Created before the watch starts. It is the source for the rows that copy new content and
        // the sibling that one row changes.
        testing::write_file(dir / "more.yaml", two);
        common::logging::testing::ScopedCapture logs(common::logging::Level::info);
        {
            Watch watch(dir.path(), path, kRunning);
            watch.clock().advance(3s);
            ::testing::internal::CaptureStderr();
            c.change(dir, path);
            watch.fence();
            ::testing::internal::GetCapturedStderr();
        }
        // The log is not cleared in this test, so each list begins with the record of the start.
        std::vector<std::string> expected = {"INFO Monitoring scanner config file path={path}"};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        for (auto& e : expected) {
            const auto at = e.find("{path}");
            if (at != std::string::npos) e.replace(at, 6, path);
        }
        EXPECT_EQ(records(logs), expected);
    }
}

// Both spellings have to appear in the records as the resolved path, not as they were given.
TEST(ConfigFileWatcher, ResolvesTheGivenPath) {
    TempDir dir;
    std::filesystem::create_directory(dir / "real");
    const std::string real = dir / "real/config.yaml";
    testing::write_file(real, kRunning);
    std::filesystem::create_directory_symlink(dir / "real", dir / "link");
    struct Case {
        std::string name, given;
    };
    // The working directory belongs to the whole process, so it is saved and put back for the
    // tests that follow.
    const std::string cwd = std::filesystem::current_path();
    for (const Case& c : {Case{"through a link", dir / "link/config.yaml"}, Case{"relative", "real/./config.yaml"}}) {
        SCOPED_TRACE(c.name);
        common::logging::testing::ScopedCapture logs(common::logging::Level::info);
        {
            std::filesystem::current_path(dir.path());
            Watch watch(dir / "real", c.given, kRunning);
            // Put back while the watch is running: the removal below is still reported, so the
            // relative path must not be resolved again later.
            std::filesystem::current_path(cwd);
            watch.clock().advance(3s);
            std::filesystem::remove(real);
            watch.fence();
        }
        // Restores the file for the next spelling, after the watch has ended, so that this write
        // leaves no record.
        testing::write_file(real, kRunning);
        EXPECT_EQ(records(logs), (std::vector<std::string>{"INFO Monitoring scanner config file path=" + real,
                                                           "WARN Scanner config file deleted path=" + real}));
    }
}

// Here the record keeps the path as given, since it could not be resolved. The watcher reports the
// error and then ends normally; the destructor of the Watch would fail the test on an exception.
TEST(ConfigFileWatcher, PathThatCannotBeWatched) {
    TempDir dir;
    struct Case {
        std::string name, given, error;
    };
    const std::vector<Case> cases = {
        {"missing file", dir / "gone/config.yaml", "No such file or directory (os error 2)"},
        {"a file as a directory", "/dev/null/config.yaml", "Not a directory (os error 20)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        common::logging::testing::ScopedCapture logs(common::logging::Level::info);
        Watch watch(dir.path(), c.given, kRunning);
        // Holds without any further wait, because the constructor has already run the watcher up
        // to its end.
        EXPECT_TRUE(watch.done());
        EXPECT_EQ(records(logs),
                  std::vector<std::string>{"ERROR Config file watcher error error=" + c.error + " path=" + c.given});
    }
}

// The watch follows the directory, not its path: once the directory is
// moved or removed the watch ends with one record, and a later change of
// the moved file is never taken for one of the configuration path.
TEST(ConfigFileWatcher, DirectoryMovedOrRemoved) {
    struct Case {
        std::string name, command;
        // Records expected between the start and the final error. A recursive removal deletes the
        // file before its directory, so the deletion is reported first.
        std::vector<std::string> before_end;
    };
    const std::vector<Case> cases = {
        {"moved, then the moved file written", "mv conf moved && echo '# more' >> moved/config.yaml", {}},
        {"moved and put back in place by a copy",
         "mv conf moved && mkdir conf && cp moved/config.yaml conf/ && echo '# more' >> conf/config.yaml", {}},
        {"removed", "rm -r conf", {"WARN Scanner config file deleted path={path}"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        std::filesystem::create_directory(root / "conf");
        const std::string path = root / "conf/config.yaml";
        testing::write_file(path, kRunning);
        common::logging::testing::ScopedCapture logs(common::logging::Level::info);
        {
            Watch watch(root / "conf", path, kRunning);
            watch.clock().advance(3s);
            ASSERT_EQ(sh(root, c.command), 0);
            // A fence cannot be used here, as its path lies in the directory that has just gone;
            // the end of the watch is what the test waits for.
            watch.run_until([&] { return watch.done(); });
        }
        std::vector<std::string> expected = {"INFO Monitoring scanner config file path={path}"};
        expected.insert(expected.end(), c.before_end.begin(), c.before_end.end());
        // Added once for each case, so a second error or a record for the later write would make
        // the comparison fail.
        expected.push_back("ERROR Config file watcher error error=the configuration file's directory was moved or "
                           "removed; changes are no longer watched path={path}");
        for (auto& e : expected) {
            const auto at = e.find("{path}");
            if (at != std::string::npos) e.replace(at, 6, path);
        }
        EXPECT_EQ(records(logs), expected);
    }
}

// A window that closes after the directory has gone, before its
// notification is read: the closing read finds the directory replaced and
// ends the watch instead of reporting the old path's file as missing.
TEST(ConfigFileWatcher, DirectoryMovedWhileAWindowIsOpen) {
    // Counted from the start of the watch, the first write is handled at 3 s, the second is held
    // back at 4 s, and the directory is moved before the clock reaches 6 s, when the window has
    // closed.
    TempDir root;
    std::filesystem::create_directory(root / "conf");
    const std::string path = root / "conf/config.yaml";
    testing::write_file(path, kRunning);
    common::logging::testing::ScopedCapture logs(common::logging::Level::info);
    {
        Watch watch(root / "conf", path, kRunning);
        watch.clock().advance(3s);
        testing::write_file(path, config_text(onprem_entry() + onprem_entry(testing::kId2)));
        watch.fence();
        watch.clock().advance(1s);
        testing::write_file(path, config_text(onprem_entry() + onprem_entry(testing::kId3)));
        watch.fence();
        // A sibling's write comes before the move: the window closes first.
        testing::append_file(root / "conf/other", "x");
        std::filesystem::rename(root / "conf", root / "moved");
        watch.clock().advance(2s);
        watch.run_until([&] { return watch.done(); });
    }
    // The third connection was written into the window but must not show up, nor may a failed
    // read: the check of the directory comes before the content is reported.
    EXPECT_EQ(records(logs),
              (std::vector<std::string>{
                  "INFO Monitoring scanner config file path=" + path, kRestart + path,
                  "INFO New connection configuration has been added connection=" + std::string(testing::kId2) +
                      " path=" + path,
                  "ERROR Config file watcher error error=the configuration file's directory was moved or removed; "
                  "changes are no longer watched path=" + path}));
}

TEST(ConfigFileWatcher, FloodsAndOverflow) {
    TempDir dir;
    const std::string path = dir / "config.yaml";
    testing::write_file(path, kRunning);
    common::logging::testing::ScopedCapture logs(common::logging::Level::info);
    Watch watch(dir.path(), path, kRunning);
    watch.clock().advance(3s);
    // Two siblings written in turn: the kernel folds only repeats of the
    // record just before into one.
    const std::string a = dir / "busy-a";
    const std::string b = dir / "busy-b";
    // Kept open during the flood, so that each write adds a modify record without an open and a
    // close around it.
    const int fds[2] = {::open(a.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600),
                        ::open(b.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)};
    ASSERT_GE(fds[0], 0);
    ASSERT_GE(fds[1], 0);
    // 100,000 sibling writes, read as they come.
    for (int round = 0; round < 20; ++round) {
        // A round of 5,000 records is read before the next one begins, which keeps the queue below
        // the kernel's usual limit of 16,384.
        for (int i = 0; i < 5000; ++i) ASSERT_EQ(::write(fds[i % 2], "x", 1), 1);
        watch.fence();
    }
    EXPECT_EQ(watch.overflows(), 0);
    // The clock has not moved since the flood, so this write is handled only if the sibling events
    // did not open a window for the configuration file.
    testing::append_file(path, "\n");
    watch.fence();
    // More than the kernel queues while nothing reads: the overflow is quiet
    // and the watch goes on.
    for (int i = 0; i < 40000; ++i) ASSERT_EQ(::write(fds[i % 2], "x", 1), 1);
    ::close(fds[0]);
    ::close(fds[1]);
    // Waits for the overflow itself instead of a fence, because a full queue drops new records and
    // the fence's own could be lost.
    watch.run_until([&] { return watch.overflows() > 0; });
    // Leaves the window that the write before the overflow opened.
    watch.clock().advance(3s);
    testing::append_file(path, "\n");
    watch.fence();
    // Two restart records, one for each appended newline: the flood adds none, and the second
    // shows that the watch still works after records were lost.
    EXPECT_EQ(records(logs), (std::vector<std::string>{"INFO Monitoring scanner config file path=" + path,
                                                       kRestart + path, kRestart + path}));
}

}  // namespace
}  // namespace qnlscnr::notify
