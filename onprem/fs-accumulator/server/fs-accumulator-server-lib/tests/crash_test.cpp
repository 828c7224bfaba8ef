/*
 * Forks a helper program that stores one scan per run and can be killed at a named point, then
 * reads the directory it left with a separate JSON parser. For each kill point a fresh directory
 * goes through a full scan 1, a killed scan 2 and a full scan 3, and the files are checked after
 * each run. The directory is all that passes from one run to the next, so the third run starts
 * from exactly what the killed one left on disk.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "support.hpp"
#include "qnl_paths.hpp"

namespace {

using namespace accumulator_test;

// Runs the crash program; gives the signal that ended it (0 for an exit)
// and its exit status.
std::pair<int, int> run_crash(const std::string& dir, const std::string& point, unsigned scan) {
    const std::string n = std::to_string(scan);
    // The child only execs or calls `_exit`, so it never runs the test framework's own exit code.
    // A failed exec comes back as {0, 127}, which no caller takes for success.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl(QNL_CRASH_PROGRAM, QNL_CRASH_PROGRAM, dir.c_str(), point.c_str(), n.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) return {WTERMSIG(status), 0};
    return {0, WEXITSTATUS(status)};
}

// Marks a last line that lacks its line feed, so that a cut-off write fails the JSON parse even
// when the text before the cut is valid: `{}` becomes `{}<no line feed>`.
std::vector<std::string> lines_of(const std::string& path) {
    std::vector<std::string> out;
    std::string text = read_file(path);
    std::size_t start = 0;
    while (start < text.size()) {
        const auto nl = text.find('\n', start);
        if (nl == std::string::npos) {
            out.push_back(text.substr(start) + "<no line feed>");
            break;
        }
        out.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return out;
}

// Checked with an independent reader: every summary parses, and the objects
// file it names is complete.
void expect_consistent(const std::string& dir, const std::string& context) {
    SCOPED_TRACE(context);
    const std::string info_text = read_file(dir + "host_crash.info");
    nlohmann::json info;
    ASSERT_NO_THROW(info = nlohmann::json::parse(info_text)) << info_text;
    const auto& completed = info["last_completed_scan_id"];
    ASSERT_TRUE(completed.is_string());
    const std::string objects = dir + "host_crash_scan_" + completed.get<std::string>() + ".objects";
    ASSERT_TRUE(exists(objects)) << objects;
    const auto lines = lines_of(objects);
    // A file cut exactly at a line's end would still parse line by line; the count is what catches
    // it.
    ASSERT_EQ(lines.size(), 9u);
    for (const auto& line : lines) {
        nlohmann::json parsed;
        ASSERT_NO_THROW(parsed = nlohmann::json::parse(line)) << line.substr(0, 80);
    }
    EXPECT_TRUE(nlohmann::json::parse(lines.back()).contains("AgentScanCompletedEvent"));
    // At most one objects file stays beside the summary, besides one a crash
    // before its retirement may leave.
    std::size_t objects_files = 0;
    for (const auto& name : names_in(dir)) objects_files += name.ends_with(".objects");
    EXPECT_LE(objects_files, 2u);
}

TEST(CrashProgram, EveryKillPointLeavesAConsistentDatastore) {
    for (const std::string point : {"after-events", "after-flush", "after-objects", "summary-tmp", "before-retire"}) {
        SCOPED_TRACE(point);
        TempDir tmp;
        const std::string dir = tmp.path() + "/";
        ASSERT_EQ(run_crash(dir, "none", 1), std::make_pair(0, 0));
        expect_consistent(dir, "first scan");
        const auto killed = run_crash(dir, point, 2);
        // A kill gives {SIGKILL, 0}; a point the program never reached would end in an exit and
        // give 0 here.
        EXPECT_EQ(killed.first, SIGKILL);
        expect_consistent(dir, "after the kill");
        // The next store works and files itself.
        ASSERT_EQ(run_crash(dir, "none", 3), std::make_pair(0, 0));
        expect_consistent(dir, "next store");
        auto info = nlohmann::json::parse(read_file(dir + "host_crash.info"));
        EXPECT_EQ(info["last_completed_scan_id"], uuid(3).to_string());
    }
}

}  // namespace
