#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "common/logging/log.hpp"
#include "common/utils/clock.hpp"
#include "qnlscnr/logging/appenders.hpp"
#include "qnlscnr/logging/logging.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using common::logging::Level;

// 2025-07-04 21:09:03.042 UTC
const common::utils::Clock::WallTime kTime =
    std::chrono::sys_days{std::chrono::year{2025} / 7 / 4} + 21h + 9min + 3s + 42ms + 999us;

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start) + "<no line ending>");
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// A fresh directory and a file standing in for standard error.
class LoggingTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/qnl-logging-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        console_path_ = dir_ / "console.txt";
        // Appending, so that truncating it between cases restarts it cleanly.
        console_fd_ = ::open(console_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
        ASSERT_GE(console_fd_, 0);
        clock_ = std::make_shared<common::utils::FakeClock>(kTime);
    }
    void TearDown() override {
        qnlscnr::logging::shutdown();
        ::close(console_fd_);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    qnlscnr::logging::Settings settings(const fs::path& folder, unsigned level = 3) const {
        qnlscnr::logging::Settings s;
        s.folder = folder.string();
        s.file_size_mb = 50;
        s.max_files = 5;
        s.level = level;
        s.clock = clock_;
        s.console_fd = console_fd_;
        return s;
    }
    std::vector<std::string> console_lines() const { return split_lines(read_file(console_path_)); }

    fs::path dir_;
    fs::path console_path_;
    int console_fd_ = -1;
    std::shared_ptr<common::utils::FakeClock> clock_;
};

TEST_F(LoggingTest, GoldenLinesOnBothOutputs) {
    // The zone of the host must not matter.
    ::setenv("TZ", "America/New_York", 1);
    ::tzset();
    const fs::path folder = dir_ / "logs" / "nested";  // created with its parents
    qnlscnr::logging::init(settings(folder, 4));
    const std::optional<std::string> no_region;
    QNL_LOG_INFO("qnlscnr", "Quintrel scanner version", {"version", "3.25.1533"});
    QNL_LOG_INFO("qnlscnr", "Ostra Platform details", {"url", "https://eu.ostra.example"}, {"region", no_region});
    clock_->advance(1s);
    QNL_LOG_WARN("qnlscnr", "HTTP Proxy configuration error", {"error", common::Error("bad \"proxy\"")});
    QNL_LOG_TEXT(Level::debug, "qnlscnr::http", "connection #0 to host ostra left intact");
    ::unsetenv("TZ");
    ::tzset();

    const std::vector<std::string> expected = {
        R"({"level":"INFO","message":"Quintrel scanner version","timestamp":"2025-07-04 21:09:03.042","version":"3.25.1533"})",
        R"({"level":"INFO","message":"Ostra Platform details","region":null,"timestamp":"2025-07-04 21:09:03.042",)"
        R"("url":"https://eu.ostra.example"})",
        R"({"error":"bad \"proxy\"","level":"WARN","message":"HTTP Proxy configuration error",)"
        R"("timestamp":"2025-07-04 21:09:04.042"})",
        "connection #0 to host ostra left intact",
    };
    EXPECT_EQ(console_lines(), expected);
    EXPECT_EQ(split_lines(read_file(folder / "audit.log")), expected);

    // After shut-down nothing is written and the file is closed.
    qnlscnr::logging::shutdown();
    QNL_LOG_ERROR("qnlscnr", "late");
    EXPECT_EQ(console_lines().size(), expected.size());
}

TEST_F(LoggingTest, LevelFilterAndKeyManagementRouting) {
    struct Site {
        Level level;
        const char* target;
    };
    const std::vector<Site> sites = {
        {Level::error, "qnlscnr"},          {Level::warn, "qnlscnr"},
        {Level::info, "qnlscnr"},           {Level::debug, "qnlscnr::scanner::clm"},
        {Level::trace, "qnlscnr"},          {Level::error, "korbo"},
        {Level::warn, "korbo"},             {Level::info, "korbo::client"},
        {Level::error, "korbo::api_model"}, {Level::warn, "korbo_client"},
    };
    auto name = [](const Site& s) { return std::string(common::logging::level_text(s.level)) + " " + s.target; };
    struct Case {
        unsigned level;
        std::set<std::string> written;
    };
    const std::vector<Case> cases = {
        {1, {"ERROR qnlscnr", "ERROR korbo", "ERROR korbo::api_model"}},
        {2, {"ERROR qnlscnr", "WARN qnlscnr", "ERROR korbo", "ERROR korbo::api_model", "WARN korbo_client"}},
        {3,
         {"ERROR qnlscnr", "WARN qnlscnr", "INFO qnlscnr", "ERROR korbo", "ERROR korbo::api_model",
          "WARN korbo_client"}},
        {4,
         {"ERROR qnlscnr", "WARN qnlscnr", "INFO qnlscnr", "DEBUG qnlscnr::scanner::clm", "ERROR korbo",
          "ERROR korbo::api_model", "WARN korbo_client"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("level " + std::to_string(c.level));
        ASSERT_EQ(::ftruncate(console_fd_, 0), 0);
        const fs::path folder = dir_ / ("level" + std::to_string(c.level));
        qnlscnr::logging::init(settings(folder, c.level));
        for (const auto& s : sites) QNL_LOG(s.level, s.target, name(s));
        qnlscnr::logging::shutdown();

        for (const auto& lines : {console_lines(), split_lines(read_file(folder / "audit.log"))}) {
            std::multiset<std::string> seen;
            for (const auto& line : lines) seen.insert(nlohmann::json::parse(line).at("message").get<std::string>());
            // Each record once: the key-management logger does not pass its records on.
            EXPECT_EQ(seen, std::multiset<std::string>(c.written.begin(), c.written.end()));
        }
    }
}

TEST(LogSizeLimit, MebibytesSaturate) {
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> cases = {
        {0, 0},
        {1, 1048576},
        {50, 52428800},
        {max >> 20, (max >> 20) << 20},
        {(max >> 20) + 1, max},
        {max, max},
    };
    for (const auto& [mb, bytes] : cases) {
        SCOPED_TRACE(mb);
        EXPECT_EQ(qnlscnr::logging::size_limit_bytes(mb), bytes);
    }
}

// Rolling with byte limits, lines of 8 bytes ("line-NN\n").
TEST_F(LoggingTest, RollingKeepsNewestFirstAndDropsTheOldest) {
    struct Case {
        const char* name;
        std::uint64_t limit;
        std::uint32_t max_files;
        int lines;
        std::map<std::string, std::vector<int>> files;  // file name -> line numbers
    };
    const std::vector<Case> cases = {
        {"two archives, oldest dropped", 20, 2, 10,
         {{"audit.log", {10}}, {"audit.0.log", {7, 8, 9}}, {"audit.1.log", {4, 5, 6}}}},
        {"three archives", 20, 3, 10,
         {{"audit.log", {10}}, {"audit.0.log", {7, 8, 9}}, {"audit.1.log", {4, 5, 6}}, {"audit.2.log", {1, 2, 3}}}},
        {"one archive", 20, 1, 7, {{"audit.log", {7}}, {"audit.0.log", {4, 5, 6}}}},
        {"none kept: the full file is deleted", 20, 0, 7, {{"audit.log", {7}}}},
        {"a file exactly at the limit is not rolled", 24, 2, 5, {{"audit.log", {5}}, {"audit.0.log", {1, 2, 3, 4}}}},
        {"the record that passes the limit stays in the old file", 20, 2, 3, {{"audit.0.log", {1, 2, 3}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = dir_ / ("roll-" + std::to_string(&c - cases.data()));
        auto file = qnlscnr::logging::RollingFileAppender::open(folder.string(), c.limit, c.max_files, console_fd_);
        ASSERT_NE(file, nullptr);
        for (int i = 1; i <= c.lines; ++i) {
            file->append(std::string("line-") + (i < 10 ? "0" : "") + std::to_string(i) + "\n");
        }
        std::map<std::string, std::vector<int>> found;
        for (const auto& entry : fs::directory_iterator(folder)) {
            auto& numbers = found[entry.path().filename().string()];
            for (const auto& line : split_lines(read_file(entry.path()))) numbers.push_back(std::stoi(line.substr(5)));
        }
        // After the last roll "audit.log" is opened again only by the next record.
        auto expected = c.files;
        EXPECT_EQ(found, expected);
    }
    EXPECT_TRUE(console_lines().empty());
}

TEST_F(LoggingTest, RestartAppendsAndCountsTheExistingSize) {
    const fs::path folder = dir_ / "restart";
    fs::create_directories(folder);
    {
        std::ofstream(folder / "audit.log") << "earlier-run-line\n";  // 17 bytes
    }
    auto file = qnlscnr::logging::RollingFileAppender::open(folder.string(), 24, 2, console_fd_);
    ASSERT_NE(file, nullptr);
    file->append("line-01\n");  // 25 bytes: past the limit, rolled
    file->append("line-02\n");
    EXPECT_EQ(read_file(folder / "audit.0.log"), "earlier-run-line\nline-01\n");
    EXPECT_EQ(read_file(folder / "audit.log"), "line-02\n");

    // The same through the logger set-up: appended, not truncated.
    file.reset();
    qnlscnr::logging::init(settings(folder));
    QNL_LOG_INFO("qnlscnr", "again");
    const auto lines = split_lines(read_file(folder / "audit.log"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "line-02");
    EXPECT_EQ(nlohmann::json::parse(lines[1]).at("message"), "again");
}

// Archives already in the folder, then one roll.
TEST_F(LoggingTest, MissingArchivesAreSkippedWhenRolling) {
    using Files = std::map<std::string, std::string>;
    struct Case {
        const char* name;
        std::uint32_t max_files;
        Files before;  // besides "audit.log", which holds "new\n"
        Files after;
    };
    const std::vector<Case> cases = {
        {"the move onto the oldest place drops it", 3, {{"audit.1.log", "old-1\n"}, {"audit.2.log", "old-2\n"}},
         {{"audit.0.log", "new\n"}, {"audit.2.log", "old-1\n"}}},
        {"a gap stops nothing and the oldest stays when nothing moves onto it", 3,
         {{"audit.0.log", "old-0\n"}, {"audit.2.log", "old-2\n"}},
         {{"audit.0.log", "new\n"}, {"audit.1.log", "old-0\n"}, {"audit.2.log", "old-2\n"}}},
        {"one kept: the archive is replaced", 1, {{"audit.0.log", "old-0\n"}}, {{"audit.0.log", "new\n"}}},
        {"archives past max_files and other names are left alone", 2,
         {{"audit.0.log", "old-0\n"}, {"audit.5.log", "old-5\n"}, {"audit.01.log", "x\n"}, {"audit.x.log", "y\n"}},
         {{"audit.0.log", "new\n"}, {"audit.1.log", "old-0\n"}, {"audit.5.log", "old-5\n"}, {"audit.01.log", "x\n"},
          {"audit.x.log", "y\n"}}},
        // Visiting every place of the window would take hours here.
        {"the largest window costs only the archives there", 4294967295u,
         {{"audit.0.log", "old-0\n"}, {"audit.4294967294.log", "oldest\n"}, {"audit.4294967293.log", "next\n"}},
         {{"audit.0.log", "new\n"}, {"audit.1.log", "old-0\n"}, {"audit.4294967294.log", "next\n"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = dir_ / ("gaps-" + std::to_string(&c - cases.data()));
        fs::create_directories(folder);
        for (const auto& [name, text] : c.before) std::ofstream(folder / name) << text;
        auto file = qnlscnr::logging::RollingFileAppender::open(folder.string(), 3, c.max_files, console_fd_);
        ASSERT_NE(file, nullptr);
        file->append("new\n");
        Files found;
        for (const auto& entry : fs::directory_iterator(folder))
            found[entry.path().filename().string()] = read_file(entry.path());
        EXPECT_EQ(found, c.after);
    }
    EXPECT_TRUE(console_lines().empty());
}

TEST_F(LoggingTest, UnusableFolderLeavesStandardErrorOnly) {
    const fs::path blocker = dir_ / "plain-file";
    std::ofstream(blocker) << "x";
    const fs::path file_is_dir = dir_ / "dir-log";
    fs::create_directories(file_is_dir / "audit.log");
    struct Case {
        const char* name;
        fs::path folder;
    };
    const std::vector<Case> cases = {
        {"folder cannot be created", blocker / "logs"},
        {"file cannot be opened", file_is_dir},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(::ftruncate(console_fd_, 0), 0);
        EXPECT_EQ(qnlscnr::logging::RollingFileAppender::open(c.folder.string(), 100, 2, console_fd_), nullptr);
        qnlscnr::logging::init(settings(c.folder));
        QNL_LOG_INFO("qnlscnr", "still logging");
        qnlscnr::logging::shutdown();
        // The record and nothing else: no notice about the missing file.
        const auto lines = console_lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(nlohmann::json::parse(lines[0]).at("message"), "still logging");
    }
    EXPECT_TRUE(fs::is_directory(file_is_dir / "audit.log"));
}

TEST_F(LoggingTest, LaterFailuresAreReportedAndLoggingGoesOn) {
    const fs::path folder = dir_ / "vanishing";
    qnlscnr::logging::Settings s = settings(folder);
    s.file_size_mb = 0;  // roll after every record
    s.max_files = 1;
    qnlscnr::logging::init(s);
    fs::remove_all(folder);
    QNL_LOG_INFO("qnlscnr", "first");   // written to the unlinked file; its move fails
    QNL_LOG_INFO("qnlscnr", "second");  // the roll made the folder again, so this one lands
    const auto lines = console_lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(nlohmann::json::parse(lines[0]).at("message"), "first");
    EXPECT_EQ(lines[1], "log file cannot move \"" + (folder / "audit.log").string() +
                            "\": No such file or directory (os error 2)");
    EXPECT_EQ(nlohmann::json::parse(lines[2]).at("message"), "second");
    EXPECT_EQ(nlohmann::json::parse(read_file(folder / "audit.0.log")).at("message"), "second");
}

TEST_F(LoggingTest, ManyThreadsWriteOnlyWholeLines) {
    const fs::path folder = dir_ / "threads";
    qnlscnr::logging::Settings s = settings(folder);
    s.file_size_mb = 1;
    s.max_files = 100;  // keep every archive so every record can be found
    qnlscnr::logging::init(s);
    constexpr int kThreads = 8;
    constexpr int kRecords = 500;
    // Every fifth record of odd threads is longer than a pipe's atomic write size.
    auto payload_size = [](int t, int i) -> std::size_t { return t % 2 == 1 && i % 5 == 0 ? 3000 : 40; };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &payload_size] {
            for (int i = 0; i < kRecords; ++i) {
                const std::string payload(payload_size(t, i), static_cast<char>('a' + t));
                QNL_LOG_INFO("qnlscnr::scanner", "record", {"thread", t}, {"seq", i}, {"payload", payload});
            }
        });
    }
    for (auto& th : threads) th.join();
    qnlscnr::logging::shutdown();

    auto check = [&](const std::vector<fs::path>& files) {
        std::vector<std::set<int>> seen(kThreads);
        std::size_t total = 0;
        for (const auto& f : files) {
            for (const auto& line : split_lines(read_file(f))) {
                nlohmann::json j;
                ASSERT_NO_THROW(j = nlohmann::json::parse(line)) << line.substr(0, 200);
                const int t = j.at("thread").get<int>();
                const int seq = j.at("seq").get<int>();
                ASSERT_EQ(j.at("payload").get<std::string>(), std::string(payload_size(t, seq), static_cast<char>('a' + t)));
                seen.at(static_cast<std::size_t>(t)).insert(seq);
                ++total;
            }
        }
        EXPECT_EQ(total, static_cast<std::size_t>(kThreads * kRecords));
        for (const auto& s : seen) EXPECT_EQ(s.size(), static_cast<std::size_t>(kRecords));
    };
    std::vector<fs::path> log_files;
    for (const auto& entry : fs::directory_iterator(folder)) log_files.push_back(entry.path());
    EXPECT_GE(log_files.size(), 2u);  // it rolled
    check(log_files);
    check({console_path_});
}

// Lines written together by one thread for several keep each thread's order,
// on both outputs, and the file still rolls right after the line that takes
// it past the limit.
TEST_F(LoggingTest, ThreadsAtOnceKeepTheirOrderAndTheRollingRule) {
    const fs::path folder = dir_ / "order";
    qnlscnr::logging::Settings s = settings(folder);
    s.file_size_mb = 1;
    s.max_files = 100;
    qnlscnr::logging::init(s);
    constexpr int kThreads = 8;
    constexpr int kRecords = 600;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            // Lengths vary so that rolls fall at many places within a batch.
            for (int i = 0; i < kRecords; ++i) {
                const std::string payload(200 + static_cast<std::size_t>((i * 37 + t * 11) % 900), 'p');
                QNL_LOG_INFO("qnlscnr::scanner", "record", {"thread", t}, {"seq", i}, {"payload", payload});
            }
        });
    }
    for (auto& th : threads) th.join();
    qnlscnr::logging::shutdown();

    // Oldest archive first, the current file last.
    std::vector<std::pair<int, fs::path>> archives;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name == "audit.log") continue;
        archives.emplace_back(std::stoi(name.substr(6)), entry.path());
    }
    std::sort(archives.begin(), archives.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    ASSERT_GE(archives.size(), 2u);
    constexpr std::uint64_t kLimit = 1u << 20;
    std::vector<fs::path> in_order;
    for (const auto& [index, path] : archives) {
        const std::string text = read_file(path);
        ASSERT_FALSE(text.empty());
        const std::size_t last_start = text.rfind('\n', text.size() - 2) + 1;
        SCOPED_TRACE(path.filename().string());
        EXPECT_GT(text.size(), kLimit);
        EXPECT_LE(last_start, kLimit);
        in_order.push_back(path);
    }
    EXPECT_LE(read_file(folder / "audit.log").size(), kLimit);
    in_order.push_back(folder / "audit.log");

    auto check = [&](const std::vector<fs::path>& files) {
        std::vector<int> next(kThreads, 0);
        for (const auto& f : files) {
            for (const auto& line : split_lines(read_file(f))) {
                const auto j = nlohmann::json::parse(line);
                const int t = j.at("thread").get<int>();
                ASSERT_EQ(j.at("seq").get<int>(), next.at(static_cast<std::size_t>(t))) << "thread " << t;
                ++next.at(static_cast<std::size_t>(t));
            }
        }
        EXPECT_EQ(next, std::vector<int>(kThreads, kRecords));
    };
    check(in_order);
    check({console_path_});
}

}  // namespace
