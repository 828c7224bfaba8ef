#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/this_coro.hpp>

#include "common/runtime/runtime.hpp"
#include "qnlscnr/config/config.hpp"
#include "qnlscnr/lib/start_task.hpp"
#include "qnlscnr/notify/config_file_watcher.hpp"
#include "qnlscnr/scanner/start_service.hpp"

namespace qnlscnr::lib {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kId = "3f2b8a9e-1c4d-4e5f-9a6b-7c8d9e0f1a2b";
constexpr const char* kId2 = "0b1c2d3e-4f50-6172-8394-a5b6c7d8e9f0";
const std::string kExited = "A Scanner/Heartbeat service exited.";

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string entry(const char* id) {
    return std::string("  - connection_id: ") + id + "\n    credential: {type: apikey, apikey: {value: 'k'}}\n";
}

std::size_t thread_count() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/task")) ++n;
    return n;
}

// The thread count once joined threads have left /proc: the kernel wakes a
// joiner before it removes the thread's entry, so the count can lag a join
// for a moment. A thread that still runs keeps it high until the bound.
std::size_t thread_count_after_joins(std::size_t expected) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::size_t n = thread_count();
    while (n > expected && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        n = thread_count();
    }
    return n;
}

// What the start task started, as the stand-ins saw it.
struct Started {
    std::mutex mutex;
    std::vector<std::string> calls;           // "watcher <path>", "<id> heartbeat", "<id> scan"
    std::vector<std::optional<config::OstraRegion>> regions;  // as each start received the platform section
    std::atomic<bool> watcher_finished{false};
};

class StartTaskTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "qnl-start-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        out_ = std::tmpfile();
        ASSERT_NE(out_, nullptr);
        deps_.out = out_;
        deps_.runtime.worker_threads = 2;
        deps_.runtime.blocking_threads = 1;
        // Stand-ins that only record; tests that need tasks to end replace them.
        // The watcher is recorded when it is created, which is when it is
        // spawned; its body runs later on a worker.
        deps_.watcher = [this](config::Config config, std::string path) -> asio::awaitable<void> {
            record("watcher " + path, config.ostra.region);
            return []() -> asio::awaitable<void> { co_return; }();
        };
        deps_.start_service = [this](config::OstraConfig ostra, config::OstraConnectionConfig c,
                                     common::runtime::TaskSet<>&, bool heartbeat) -> asio::awaitable<void> {
            record(c.connection_id().to_string() + (heartbeat ? " heartbeat" : " scan"), ostra.region);
            co_return;
        };
    }
    void TearDown() override {
        std::fclose(out_);
        fs::remove_all(dir_);
    }

    void record(std::string call, std::optional<config::OstraRegion> region) {
        std::lock_guard lock(started_.mutex);
        started_.calls.push_back(std::move(call));
        started_.regions.push_back(region);
    }

    // A configuration file logging into this test's directory.
    fs::path write_config(const std::string& ostra, const std::string& connections, const std::string& level = "info") {
        const fs::path path = dir_ / "config.yaml";
        std::ofstream(path) << "ostra:\n" << ostra << "log:\n  folder: " << (dir_ / "logs").string()
                            << "\n  file_size_mb: 50\n  max_files: 5\n  level: " << level << "\nconnections:"
                            << connections;
        return path;
    }

    std::string run(const std::string& path) {
        auto result = run_start(path, deps_);
        return result ? "ok" : result.error().message();
    }

    std::string printed() {
        std::fflush(out_);
        std::rewind(out_);
        std::string text;
        char buf[256];
        std::size_t n = 0;
        while ((n = std::fread(buf, 1, sizeof buf, out_)) > 0) text.append(buf, n);
        return text;
    }

    std::vector<json> log_records() {
        std::vector<json> records;
        std::istringstream lines(read_file(dir_ / "logs" / "audit.log"));
        std::string line;
        while (std::getline(lines, line)) records.push_back(json::parse(line));
        return records;
    }

    static std::vector<std::string> messages(const std::vector<json>& records) {
        std::vector<std::string> out;
        for (const auto& r : records) out.push_back(r.at("message").get<std::string>());
        return out;
    }

    fs::path dir_;
    std::FILE* out_ = nullptr;
    StartDependencies deps_;
    Started started_;
};

TEST_F(StartTaskTest, FailuresBeforeLoggingStartNothingAndLogNothing) {
    const fs::path good = write_config("  url: https://platform.example\n", "\n" + std::string(entry(kId)));
    fs::create_directory(dir_ / "adir");
    std::ofstream(dir_ / "latin1.yaml") << "ostra:\n  url: caf\xe9\n";
    const std::string rejected_text = "ostra: [1, 2, 3, 4, 5]\n";
    std::ofstream(dir_ / "rejected.yaml") << rejected_text;
    ::testing::internal::CaptureStderr();
    const auto rejected = config::Config::from_str(rejected_text);
    ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(rejected);

    struct Case {
        std::string name, path, expected;
    };
    const std::vector<Case> cases = {
        {"file removed after the launcher's check", (dir_ / "removed.yaml").string(),
         "No such file or directory (os error 2)"},
        {"a file on the way", (good / "x").string(), "Not a directory (os error 20)"},
        {"read fails", (dir_ / "adir").string(), "Is a directory (os error 21)"},
        {"content not UTF-8", (dir_ / "latin1.yaml").string(), "stream did not contain valid UTF-8"},
        {"rejected in both formats", (dir_ / "rejected.yaml").string(), rejected.error().message()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(run(c.path), c.expected);
        ::testing::internal::GetCapturedStderr();
        EXPECT_FALSE(fs::exists(dir_ / "logs"));
        EXPECT_TRUE(started_.calls.empty());
        EXPECT_EQ(printed(), "");
    }
}

TEST_F(StartTaskTest, NoConnectionsPrintsTheLineAfterThePlatformRecords) {
    // The proxy's and the platform's user info stay out of the log.
    const auto path = write_config(
        "  url: https://ops:pw1@eu.ostra.quintrel.com/\n  proxy:\n    url: http://user:pw2@proxy.example:3128\n",
        " []\n");
    EXPECT_EQ(run(path.string()), "ok");
    EXPECT_EQ(printed(), "No connection configuration found. Exiting\n");
    EXPECT_TRUE(started_.calls.empty());

    const auto records = log_records();
    ASSERT_EQ(records.size(), 5u) << read_file(dir_ / "logs" / "audit.log");
    EXPECT_EQ(messages(records),
              (std::vector<std::string>{"Quintrel scanner version", "HTTP Proxy configured to access Ostra Platform",
                                        "Ostra Platform details", "Additional details: SaaS Ostra detected",
                                        "Additional details: Forcing region to default value"}));
    EXPECT_EQ(records[0].at("version"), "3.25.1533");
    EXPECT_EQ(records[1].at("proxy_Url"), "http://proxy.example:3128");
    EXPECT_EQ(records[2].at("url"), "https://eu.ostra.quintrel.com/");
    // The region as configured, before the rule sets it.
    ASSERT_TRUE(records[2].contains("region"));
    EXPECT_TRUE(records[2].at("region").is_null());
    for (const auto& r : records) EXPECT_EQ(r.at("level"), "INFO");
}

TEST_F(StartTaskTest, InvalidProxyEndsTheStartAfterItsWarning) {
    struct Case {
        std::string name, proxy_url, level, expected;
        std::vector<std::string> messages;
    };
    const std::vector<Case> cases = {
        {"scheme not allowed", "socks5://proxy.example:1080", "info", "Only HTTP or HTTPS urls are supported for proxy",
         {"Quintrel scanner version", "HTTP Proxy configuration error"}},
        {"does not parse, warn level", "proxy.example", "warn", "relative URL without a base",
         {"HTTP Proxy configuration error"}},
        {"error level writes nothing", "ftp://proxy.example", "error",
         "Only HTTP or HTTPS urls are supported for proxy", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir_ / "logs");
        const auto path = write_config("  url: https://platform.example\n  proxy:\n    url: '" + c.proxy_url + "'\n",
                                       "\n" + entry(kId), c.level);
        EXPECT_EQ(run(path.string()), c.expected);
        const auto records = log_records();
        EXPECT_EQ(messages(records), c.messages);
        if (!records.empty()) {
            EXPECT_EQ(records.back().at("level"), "WARN");
            EXPECT_EQ(records.back().at("error"), c.expected);
        }
        EXPECT_TRUE(started_.calls.empty());
        EXPECT_EQ(printed(), "");
    }
}

TEST_F(StartTaskTest, StartsWatcherThenBothLoopsOfEachConnectionAndReturnsAfterTheLastTaskEnds) {
    write_config("  url: https://platform.example\n  region: north_america\n", "\n" + entry(kId) + entry(kId2));
    fs::create_directory(dir_ / "sub");
    fs::create_symlink("config.yaml", dir_ / "link.yaml");
    // Neither resolved nor normalised: the watcher gets the text as given.
    const std::string given = (dir_ / "sub" / ".." / "link.yaml").string();

    // Service tasks end at once, heartbeats by throwing; the watcher ends
    // only after the last of them, so `start` must wait for it.
    auto last_service = std::make_shared<std::promise<void>>();
    auto services_left = std::make_shared<std::atomic<int>>(4);
    deps_.watcher = [this, last_service](config::Config config, std::string path) -> asio::awaitable<void> {
        record("watcher " + path, config.ostra.region);
        return [](std::shared_future<void> done, std::atomic<bool>& finished) -> asio::awaitable<void> {
            auto wait = [done] { done.wait(); };  // named: g++ 12 destroys co_await temporaries twice
            co_await common::runtime::run_blocking(std::move(wait));
            finished = true;
        }(last_service->get_future().share(), started_.watcher_finished);
    };
    deps_.start_service = [this, last_service, services_left](config::OstraConfig ostra,
                                                              config::OstraConnectionConfig c,
                                                              common::runtime::TaskSet<>& tasks,
                                                              bool heartbeat) -> asio::awaitable<void> {
        record(c.connection_id().to_string() + (heartbeat ? " heartbeat" : " scan"), ostra.region);
        tasks.spawn([](bool fail, std::shared_ptr<std::promise<void>> last,
                       std::shared_ptr<std::atomic<int>> left) -> asio::awaitable<void> {
            if (left->fetch_sub(1) == 1) last->set_value();
            if (fail) throw std::runtime_error("loop failed");
            co_return;
        }(heartbeat, last_service, services_left));
        co_return;
    };

    ::testing::internal::CaptureStderr();
    const auto order = config::Config::from_str(read_file(dir_ / "config.yaml"));
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(order);
    const std::string first = order->connections.at(0).connection_id().to_string();
    const std::string second = order->connections.at(1).connection_id().to_string();

    const std::size_t threads_before = thread_count();
    EXPECT_EQ(run(given), "ok");
    EXPECT_EQ(thread_count_after_joins(threads_before), threads_before);
    EXPECT_TRUE(started_.watcher_finished);

    EXPECT_EQ(started_.calls, (std::vector<std::string>{"watcher " + given, first + " heartbeat", first + " scan",
                                                        second + " heartbeat", second + " scan"}));
    // Everything started sees the region after the rule (cleared on premises).
    EXPECT_EQ(started_.regions, std::vector<std::optional<config::OstraRegion>>(5, std::nullopt));

    const auto records = log_records();
    EXPECT_EQ(messages(records),
              (std::vector<std::string>{
                  "Quintrel scanner version", "Ostra Platform details", "Additional details: OnPrem Ostra detected",
                  "Additional details: A `region` was provided in the config file. Forcing it to None since we are "
                  "connecting to an OnPrem Ostra",
                  kExited, kExited, kExited, kExited, kExited}));
    ASSERT_GE(records.size(), 2u);
    EXPECT_EQ(records[1].at("region"), "north_america");
    for (const auto& r : records) {
        if (r.at("message") == kExited) {
            EXPECT_EQ(r.at("level"), "WARN");
            EXPECT_EQ(r.size(), 3u) << r;  // level, message, timestamp
        }
    }
    EXPECT_EQ(printed(), "");
}

TEST_F(StartTaskTest, FailureWhileTasksRunStillStopsThemAllBeforeReturning) {
    const auto path = write_config("  url: https://platform.example\n", "\n" + entry(kId) + entry(kId2));
    // The real idle watcher and loops are running when the third start throws.
    deps_.watcher = &notify::config_file_watcher;
    int calls = 0;
    deps_.start_service = [&calls](config::OstraConfig ostra, config::OstraConnectionConfig c,
                                   common::runtime::TaskSet<>& tasks, bool heartbeat) -> asio::awaitable<void> {
        if (++calls == 3) throw std::runtime_error("service start failed");
        co_await scanner::start_service(std::move(ostra), std::move(c), tasks, heartbeat);
    };
    const std::size_t threads_before = thread_count();
    EXPECT_EQ(run(path.string()), "service start failed");
    EXPECT_EQ(thread_count_after_joins(threads_before), threads_before);
    EXPECT_EQ(calls, 3);
    // The set was dropped, not joined: no task end is recorded.
    const auto logged = messages(log_records());
    ASSERT_GE(logged.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(logged.begin(), logged.begin() + 3),
              (std::vector<std::string>{"Quintrel scanner version", "Ostra Platform details",
                                        "Additional details: OnPrem Ostra detected"}));
    EXPECT_EQ(std::count(logged.begin(), logged.end(), "A Scanner/Heartbeat service exited."), 0);
}

TEST(StartStubs, WatcherRunsUntilTheSetShutsItDown) {
    auto runtime = common::runtime::Runtime::create({.worker_threads = 2, .blocking_threads = 1});
    ASSERT_TRUE(runtime);
    const auto dir = std::filesystem::temp_directory_path() / ("qnl-watch-stop-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "config.yaml").string();
    std::ofstream(path) << "ostra: {url: https://platform.example}\n";
    const auto ends = (*runtime)->block_on([](asio::any_io_executor workers, std::string path) -> asio::awaitable<std::vector<bool>> {
        ::testing::internal::CaptureStderr();
        auto config = config::Config::from_str("ostra: {url: https://platform.example}\nconnections:\n" + entry(kId));
        ::testing::internal::GetCapturedStderr();
        common::runtime::TaskSet<> tasks(workers);
        tasks.spawn(notify::config_file_watcher(config->clone(), path));
        std::vector<bool> cancelled{tasks.size() == 1};
        tasks.abort_all();
        for (;;) {
            auto end = co_await tasks.join_next();
            if (!end) break;
            cancelled.push_back(end->cancelled && !end->failed());
        }
        co_return cancelled;
    }((*runtime)->executor(), path));
    std::filesystem::remove_all(dir);
    EXPECT_EQ(ends, (std::vector<bool>{true, true}));
}

}  // namespace
}  // namespace qnlscnr::lib
