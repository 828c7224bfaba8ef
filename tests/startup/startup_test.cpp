// The start-up sequence through the real launcher and the real library build:
// what reaches standard output, standard error and the log file. The builds
// carry the sanitizers, so an exit status of 0 also says that nothing leaked
// and nothing ran on after `start` returned and the library was unloaded.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support.hpp"
#include "qnl_paths.hpp"

namespace {

namespace fs = std::filesystem;
using launcher_test::RunResult;
using launcher_test::ScratchDir;
using nlohmann::json;

// A file that is missing or cannot be opened gives an empty string and no error, so a log that was
// never written shows up as a failed comparison in the test.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// GoogleTest builds a new fixture for each test, so no test sees another's configuration, library
// copy or logs. `start` writes the configuration and runs the launcher; the log helpers then read
// what that run left in `work_`.
class Startup : public ::testing::Test {
protected:
    void SetUp() override {
        // Creates one level only, which is enough because `dir_` already exists. The launcher is
        // later run with this directory as its working directory.
        fs::create_directory(work_);
        fs::copy_file(QNL_PLAIN_BUILD, work_ / "libqnlscnr.so");
    }

    // The log folder is relative, as in a shipped configuration: it lands in
    // the working directory.
    RunResult start(const std::string& ostra, const std::string& connections) {
        // Both arguments are pasted in as raw YAML. `ostra` needs its own indentation and a final
        // newline; `connections` continues the line of its key, so it begins with a space ("
        // []\n") or with a newline and an indented list.
        launcher_test::write_file(work_ / "config.yaml",
                                  "ostra:\n" + ostra +
                                      "log:\n  folder: logs\n  file_size_mb: 1\n  max_files: 2\n  level: info\n"
                                      "connections:" +
                                      connections);
        return launcher_test::run(QNL_LAUNCHER, {"start", "-c", "config.yaml"}, launcher_test::in_dir(work_));
    }

    std::string log_text() const { return read_file(work_ / "logs" / "audit.log"); }

    // Expects one JSON object per line. A line that is not JSON makes `parse` throw, which fails
    // the test, while a missing log gives an empty list.
    std::vector<json> log_records() const {
        std::vector<json> records;
        std::istringstream lines(log_text());
        std::string line;
        while (std::getline(lines, line)) records.push_back(json::parse(line));
        return records;
    }

    // Keeps the order of the records. A record without a `message` string throws here and fails
    // the test.
    static std::vector<std::string> messages(const std::vector<json>& records) {
        std::vector<std::string> out;
        for (const auto& r : records) out.push_back(r.at("message").get<std::string>());
        return out;
    }

    ScratchDir dir_;
    // Initialised from `dir_`, so it must stay declared after it.
    fs::path work_ = dir_ / "work";
};

TEST_F(Startup, NoConnectionsPrintsTheLineAndLogsVersionAndPlatform) {
    const RunResult r = start("  url: https://ostra.quintrel.com\n  region: north_america\n", " []\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "No connection configuration found. Exiting\n");

    const auto records = log_records();
    EXPECT_EQ(messages(records), (std::vector<std::string>{"Quintrel scanner version", "Ostra Platform details",
                                                           "Additional details: SaaS Ostra detected"}));
    // Stops the test here on a wrong count, because the indexing below would run past the end of a
    // shorter list.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].at("version"), "3.25.1533");
    EXPECT_EQ(records[1].at("url"), "https://ostra.quintrel.com");
    EXPECT_EQ(records[1].at("region"), "north_america");
    // Both outputs carry the same lines.
    EXPECT_EQ(r.err, log_text());
}

TEST_F(Startup, ClosedStandardDescriptorsDoNotCatchTheLog) {
    launcher_test::write_file(work_ / "config.yaml",
                              "ostra:\n  url: https://ostra.quintrel.com\n  region: north_america\nlog:\n  folder: logs\n  file_size_mb: 1\n"
                              "  max_files: 2\n  level: info\nconnections: []\n");
    // A newly opened file takes the lowest free descriptor. With 2 closed, for example, the log
    // file could become descriptor 2 and receive whatever is written to standard error.
    const std::vector<std::vector<int>> cases = {{2}, {1}, {0}, {0, 1, 2}};
    for (const auto& closed : cases) {
        SCOPED_TRACE("closed: " + std::to_string(closed.size()) + " from " + std::to_string(closed.front()));
        // Clears the previous case's log, so the records compared below come from this run alone.
        fs::remove_all(work_ / "logs");
        launcher_test::RunOptions options = launcher_test::in_dir(work_);
        options.closed = closed;
        const RunResult r = launcher_test::run(QNL_LAUNCHER, {"start", "-c", "config.yaml"}, options);
        EXPECT_EQ(r.status, 0) << r.err;
        // Each record once, and nothing meant for the standard outputs.
        EXPECT_EQ(messages(log_records()), (std::vector<std::string>{"Quintrel scanner version", "Ostra Platform details",
                                                                     "Additional details: SaaS Ostra detected"}))
            << log_text();
    }
}

TEST_F(Startup, InvalidProxyIsLoggedAndPrintedAndStartsNothing) {
    // A connection is configured here, so the run cannot be ending for lack of one.
    const RunResult r = start("  url: https://platform.example\n  proxy:\n    url: socks5://proxy.example:1080\n",
                              "\n  - connection_id: 3f2b8a9e-1c4d-4e5f-9a6b-7c8d9e0f1a2b\n"
                              "    credential: {type: apikey, apikey: {value: 'k'}}\n");
    // Returning at all shows that no service was started: they never end.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");

    const std::string error = "Only HTTP or HTTPS urls are supported for proxy";
    const auto records = log_records();
    EXPECT_EQ(messages(records),
              (std::vector<std::string>{"Quintrel scanner version", "HTTP Proxy configuration error"}));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].at("level"), "WARN");
    EXPECT_EQ(records[1].at("error"), error);
    // The records, then the launcher's print of the returned error.
    EXPECT_EQ(r.err, log_text() + error + "\n");
}

TEST_F(Startup, RejectedConfigurationIsReportedBeforeAnyLogging) {
    // Gives `ostra` a list where the other tests give a mapping.
    const RunResult r = start("  - 1\n  - 2\n  - 3\n  - 4\n", " []\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(work_ / "logs"));
    // The reader's own lines, then the returned error, both on standard error.
    EXPECT_NE(r.err.find("Trying to read legacy config file format\n"), std::string::npos) << r.err;
    const std::string returned = "Invalid legacy config file.\nERROR: missing field `quintrel` at line 1 column 1\n";
    // Guards the subtraction below: with a shorter text the unsigned size would wrap round and
    // `substr` would throw.
    ASSERT_GE(r.err.size(), returned.size());
    EXPECT_EQ(r.err.substr(r.err.size() - returned.size()), returned);
}

TEST_F(Startup, RunTimeThatCannotBeCreatedStartsNothing) {
    launcher_test::write_file(work_ / "config.yaml", "ostra: {url: https://platform.example}\nlog: {folder: logs, "
                                                     "file_size_mb: 1, max_files: 1, level: info}\nconnections: []\n");
    launcher_test::RunOptions options = launcher_test::in_dir(work_);
    // The configuration has the usual mappings; this value, which is not a number, is what the
    // test varies.
    options.env = {{"QNL_WORKER_THREADS", "none"}};
    const RunResult r = launcher_test::run(QNL_LAUNCHER, {"start", "-c", "config.yaml"}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    // Compared whole, so a log record on standard error would fail the test too.
    EXPECT_EQ(r.err, "Runtime creation failed\n");
    EXPECT_FALSE(fs::exists(work_ / "logs"));
}

}  // namespace
