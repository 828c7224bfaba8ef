// The watcher against the commands an operator changes the file with, while
// it runs on its own thread with the real clock: nothing waits for the
// writer, so a redirect's truncation races the read it causes. Each writer
// runs a few times; QNL_WATCHER_ITERATIONS sets how many (200 for the long
// run under load).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "common/runtime/blocking.hpp"
#include "qnlscnr/notify/config_file_watcher.hpp"
#include "support.hpp"
#include "test_support/tools.hpp"

namespace qnlscnr::notify {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::config_text;
using testing::onprem_entry;
using testing::records;
using testing::TempDir;

// The watcher on a thread of its own and the system clock.
class LiveWatch {
public:
    LiveWatch(const std::string& dir, std::string path, const std::string& running_text) : fence_(dir + "/fence.") {
        ::testing::internal::CaptureStderr();
        auto running = config::Config::from_str(running_text);
        ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(running.has_value());
        common::runtime::use_blocking_pool(ctx_, pool_);
        WatcherOptions options;
        options.on_event_for_test = [this](const FileEvent& e) {
            for (const auto& p : e.paths) {
                const std::string name = p.substr(p.rfind('/') + 1);
                if (name.starts_with("fence.")) seen_ = std::max(seen_.load(), std::stoi(name.substr(6)));
            }
        };
        asio::co_spawn(ctx_, watch_config_file(std::move(running).value(), std::move(path), std::move(options)),
                       asio::bind_cancellation_slot(stop_.slot(), [this](std::exception_ptr e) {
                           error_ = e;
                           done_ = true;
                       }));
        thread_ = std::thread([this] { ctx_.run(); });
    }
    ~LiveWatch() {
        asio::post(ctx_, [this] { stop_.emit(asio::cancellation_type::terminal); });
        thread_.join();
        pool_.join();
        EXPECT_FALSE(error_);
    }

    // Returns once the watch has begun: a fence written before the watch
    // was added is never reported, so another is written until one is.
    void wait_until_watching() {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!done_ && std::chrono::steady_clock::now() < deadline)
            if (fence_within(200ms)) return;
        FAIL() << (done_ ? "the watcher ended" : "not watching within 60 s");
    }

    // Returns once the watcher has handled every event made before the call.
    void fence() {
        ASSERT_TRUE(fence_within(60s)) << (done_ ? "the watcher ended" : "no fence within 60 s");
    }

private:
    // Each fence is a file of its own: one written before the watch began,
    // or reported late, never stands for a later one.
    bool fence_within(std::chrono::milliseconds limit) {
        const int n = ++written_;
        testing::append_file(fence_ + std::to_string(n), "x");
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (seen_ < n && !done_ && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
        return seen_ >= n;
    }

    std::string fence_;
    asio::io_context ctx_;
    asio::thread_pool pool_{1};
    asio::cancellation_signal stop_;
    std::exception_ptr error_;
    std::atomic<bool> done_{false};
    int written_ = 0;
    std::atomic<int> seen_{0};
    std::thread thread_;
};

int iterations() {
    const char* n = std::getenv("QNL_WATCHER_ITERATIONS");
    const int v = n ? std::atoi(n) : 0;
    return v > 0 ? v : 3;
}

int sh(const TempDir& dir, const std::string& command) {
    return std::system(("cd '" + dir.path() + "' && (" + command + ") >/dev/null 2>&1").c_str());
}

const std::string kRunning = config_text(onprem_entry());
const std::string kTwo = config_text(onprem_entry() + onprem_entry(testing::kId2));

enum class Content {
    alternating,  // the second connection added, then the running content again
    added,        // the second connection added, every time
    running,      // the running content (comments aside), every time
};

struct Writer {
    const char* name;
    // Changes config.yaml; next.yaml holds the content it is to have,
    // reset.yaml the running content and second.yaml the second
    // connection's entry.
    std::string command;
    // The records of one change besides its comparisons, in order; "{path}"
    // stands for the configuration path.
    std::vector<std::string> others;
    Content content = Content::alternating;
    // A rename onto the path is no data modification: nothing is compared.
    bool compares = true;
    // A tool the set-up installs.
    const char* needs = nullptr;
};

void PrintTo(const Writer& w, std::ostream* os) { *os << w.name; }

const std::string kMetadata = "WARN Scanner config file metadata modified path={path}";
const std::string kDeleted = "WARN Scanner config file deleted path={path}";
const std::string kEmpty =
    "WARN Scanner configuration modified. Reading new configuration file failed error=Invalid legacy config file.\n"
    "ERROR: invalid type: null, expected struct Config at line 1 column 1 path={path}";

class WatcherAgainstWriters : public ::testing::TestWithParam<Writer> {};

// Every change is compared once its file has settled: the comparison of the
// content written comes once or twice (a read that found the file complete
// before the window's last write, then the closing read), never a failure
// for a file read while it was being written, and nothing is lost.
TEST_P(WatcherAgainstWriters, TheSettledFileIsComparedEveryTime) {
    const Writer& w = GetParam();
    if (w.needs) {
        QNL_REQUIRE_TOOL(test_support::has_program(w.needs), w.needs);
    }
    TempDir dir;
    const std::string path = dir / "config.yaml";
    testing::write_file(path, kRunning);
    auto with_path = [&](std::string line) {
        const auto at = line.find("{path}");
        if (at != std::string::npos) line.replace(at, 6, path);
        return line;
    };
    common::logging::testing::ScopedCapture logs(common::logging::Level::info);
    LiveWatch watch(dir.path(), path, kRunning);
    // The first 2 s of the watch handle nothing: they began before the fence.
    watch.wait_until_watching();
    watch.fence();
    std::this_thread::sleep_for(2050ms);
    const int n = iterations();
    for (int i = 0; i < n; ++i) {
        SCOPED_TRACE("iteration " + std::to_string(i));
        const bool to_two = w.content == Content::added || (w.content == Content::alternating && i % 2 == 0);
        testing::write_file(dir / "next.yaml", to_two ? kTwo : kRunning);
        testing::write_file(dir / "reset.yaml", kRunning);
        testing::write_file(dir / "second.yaml", onprem_entry(testing::kId2));
        watch.fence();
        logs.clear();
        ::testing::internal::CaptureStderr();
        const int status = sh(dir, w.command);
        watch.fence();
        // Every window opened by the change began before the fence: once 2 s
        // have passed they are closed, and the next fence comes after any
        // closing read.
        std::this_thread::sleep_for(2050ms);
        watch.fence();
        ::testing::internal::GetCapturedStderr();
        ASSERT_EQ(status, 0) << w.command;

        std::vector<std::string> comparison = {with_path(
            "INFO Scanner configuration modified. Please restart scanner for changes to take effect path={path}")};
        if (to_two)
            comparison.push_back(with_path("INFO New connection configuration has been added connection=" +
                                           std::string(testing::kId2) + " path={path}"));
        // The records with each comparison taken out, and how many there were.
        const auto got = records(logs);
        std::vector<std::string> rest;
        int compared = 0;
        std::size_t last_comparison = 0;
        for (std::size_t at = 0; at < got.size();) {
            if (got.size() - at >= comparison.size() &&
                std::equal(comparison.begin(), comparison.end(), got.begin() + static_cast<std::ptrdiff_t>(at))) {
                ++compared;
                at += comparison.size();
                last_comparison = rest.size();
                continue;
            }
            rest.push_back(got[at++]);
        }
        std::vector<std::string> others;
        for (const auto& o : w.others) others.push_back(with_path(o));
        EXPECT_EQ(rest, others) << ::testing::PrintToString(got);
        if (w.compares) {
            EXPECT_GE(compared, 1) << ::testing::PrintToString(got);
            EXPECT_LE(compared, 2) << ::testing::PrintToString(got);
            // The file found empty is reported before the settled comparison.
            const auto empty = std::find(rest.begin(), rest.end(), with_path(kEmpty));
            if (empty != rest.end()) {
                EXPECT_LT(static_cast<std::size_t>(empty - rest.begin()), last_comparison);
            }
        } else {
            EXPECT_EQ(compared, 0) << ::testing::PrintToString(got);
        }
        if (::testing::Test::HasFailure()) break;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Writers, WatcherAgainstWriters,
    ::testing::Values(Writer{"redirect", "cat next.yaml > config.yaml", {}},
                      Writer{"append", "mv reset.yaml config.yaml && cat second.yaml >> config.yaml", {kMetadata},
                             Content::added},
                      Writer{"cp", "cp next.yaml config.yaml", {}},
                      Writer{"mv", "cp next.yaml new.yaml && mv new.yaml config.yaml", {kMetadata},
                             Content::alternating, false},
                      Writer{"sed_in_place", "sed -i '$a # edited' config.yaml", {kMetadata}, Content::running, false},
                      Writer{"install", "install -m 644 next.yaml config.yaml", {kDeleted, kMetadata}},
                      Writer{"vim",
                             "vim -u NONE -i NONE -n -es -c 'set nocompatible' "
                             "-c 'call append(line(\"$\"), \"# edited\")' -c wq config.yaml",
                             {kMetadata}, Content::running, true, "vim"},
                      Writer{"truncate_then_write_within_the_window",
                             "truncate -s 0 config.yaml && sleep 0.5 && cat next.yaml > config.yaml", {}},
                      Writer{"truncate_then_write_after_the_window",
                             "truncate -s 0 config.yaml && sleep 3 && cat next.yaml > config.yaml", {kEmpty}}),
    [](const ::testing::TestParamInfo<Writer>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qnlscnr::notify
