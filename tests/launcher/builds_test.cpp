// The two real library builds: what they export, what they need at load time,
// and their `start` across the C boundary.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <thread>

#include "qnlscnr/entry/abi.h"
#include "support.hpp"
#include "test_support/shell.hpp"
#include "qnl_paths.hpp"

namespace launcher_test {
namespace {

namespace fs = std::filesystem;

// Only the tool's output is parsed; its warnings go to the test's log.
std::string command_output(const std::string& command) {
    return test_support::shell(command, test_support::StdErr::to_test_log).out;
}

std::set<std::string> exported_symbols(const std::string& library) {
    std::set<std::string> names;
    std::istringstream lines(command_output("nm -D --defined-only '" + library + "'"));
    std::string line;
    while (std::getline(lines, line)) {
        const auto space = line.rfind(' ');
        if (space != std::string::npos) names.insert(line.substr(space + 1));
    }
    return names;
}

TEST(LibraryBuilds, ExportOnlyStart) {
    for (const std::string library : {QNL_PLAIN_BUILD, QNL_ORACLE_BUILD}) {
        SCOPED_TRACE(library);
        EXPECT_EQ(exported_symbols(library), std::set<std::string>{"start"});
    }
}

TEST(LibraryBuilds, OnlyTheOracleBuildNeedsTheClientAndNeitherCarriesARunPath) {
    const std::string oracle = command_output(std::string("readelf -d '") + QNL_ORACLE_BUILD + "'");
    const std::string plain = command_output(std::string("readelf -d '") + QNL_PLAIN_BUILD + "'");
    ASSERT_NE(oracle.find("(NEEDED)"), std::string::npos) << "readelf gave no output";
    EXPECT_NE(oracle.find("[libclntsh.so.23.1]"), std::string::npos) << oracle;
    EXPECT_EQ(plain.find("libclntsh"), std::string::npos) << plain;
    for (const std::string* dynamic : {&oracle, &plain}) {
        EXPECT_EQ(dynamic->find("(RPATH)"), std::string::npos) << *dynamic;
        EXPECT_EQ(dynamic->find("(RUNPATH)"), std::string::npos) << *dynamic;
    }
}

TEST(LibraryBuilds, OracleBuildLoadsOnlyWhereTheClientResolves) {
    const RunResult without = run(QNL_DLOPEN_PROBE, {QNL_ORACLE_BUILD});
    EXPECT_EQ(without.status, 1);
    EXPECT_NE(without.out.find("libclntsh.so.23.1"), std::string::npos) << without.out;

    RunOptions client_on_path;
    client_on_path.env = {{"LD_LIBRARY_PATH", QNL_FAKE_ORACLE_CLIENT_DIR}};
    const RunResult with = run(QNL_DLOPEN_PROBE, {QNL_ORACLE_BUILD}, client_on_path);
    EXPECT_EQ(with.status, 0) << with.out;
    EXPECT_EQ(with.out, "loaded\n");

    const RunResult plain = run(QNL_DLOPEN_PROBE, {QNL_PLAIN_BUILD});
    EXPECT_EQ(plain.status, 0) << plain.out;
}

// The dynamic loader's own trace of a child (LD_DEBUG=files), all files of it joined.
std::string loader_trace(const fs::path& dir) {
    std::string trace;
    for (const auto& entry : fs::directory_iterator(dir)) {
        std::ifstream in(entry.path(), std::ios::binary);
        trace.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return trace;
}

bool has_line(const std::string& trace, const std::string& a, const std::string& b) {
    std::istringstream lines(trace);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find(a) != std::string::npos && line.find(b) != std::string::npos) return true;
    }
    return false;
}

TEST(LibraryBuilds, LauncherRunsTheOracleBuildWhereItsClientResolves) {
    // Both builds side by side: the loader's trace shows which one was started,
    // and that it was unloaded again before the process ended.
    ScratchDir dir;
    const fs::path work = dir / "work";
    const fs::path trace_dir = dir / "trace";
    fs::create_directory(work);
    fs::create_directory(trace_dir);
    fs::copy_file(QNL_ORACLE_BUILD, work / "libqnlorcl.so");
    fs::copy_file(QNL_PLAIN_BUILD, work / "libqnlscnr.so");
    write_file(work / "bad.yaml", "connections: \xff\n");
    for (const bool with_client : {true, false}) {
        SCOPED_TRACE(with_client ? "with client" : "without client");
        for (const auto& entry : fs::directory_iterator(trace_dir)) fs::remove(entry.path());
        RunOptions options = in_dir(work);
        options.env = {{"LD_DEBUG", "files"}, {"LD_DEBUG_OUTPUT", (trace_dir / "ld").string()}};
        if (with_client) options.env.emplace_back("LD_LIBRARY_PATH", QNL_FAKE_ORACLE_CLIENT_DIR);
        const RunResult r = run(QNL_LAUNCHER, {"start", "-c", "bad.yaml"}, options);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "stream did not contain valid UTF-8\n");

        const std::string trace = loader_trace(trace_dir);
        const std::string used = with_client ? "./libqnlorcl.so" : "./libqnlscnr.so";
        const std::string unused = with_client ? "./libqnlscnr.so" : "./libqnlorcl.so";
        EXPECT_TRUE(has_line(trace, "calling init: ", used)) << trace;
        EXPECT_FALSE(has_line(trace, "calling init: ", unused)) << trace;
        EXPECT_TRUE(has_line(trace, "file=" + used, "destroying link map")) << trace;
    }
}

// The real `start`, called in-process through the boundary the way the launcher calls it.
class RealStart : public ::testing::Test {
protected:
    void SetUp() override {
        // Kept mapped after dlclose: the leak check at exit walks the threads'
        // dynamic TLS, which an unmapped library leaves dangling.
        handle_ = ::dlopen(QNL_PLAIN_BUILD, RTLD_LAZY | RTLD_LOCAL | RTLD_NODELETE);
        ASSERT_NE(handle_, nullptr) << ::dlerror();
        start_ = reinterpret_cast<QnlStartFn>(::dlsym(handle_, QNL_ENTRY_SYMBOL));
        ASSERT_NE(start_, nullptr);
    }
    void TearDown() override {
        if (handle_ != nullptr) ::dlclose(handle_);
    }

    // The display text of what `start` returned, or "ok"; the error is released.
    std::string call(const std::string& path) {
        QnlError* error = start_(path.c_str());
        if (error == nullptr) return "ok";
        const QnlErrorText text = error->display(error);
        std::string message(text.data, text.size);
        error->release(error);
        return message;
    }

    void* handle_ = nullptr;
    QnlStartFn start_ = nullptr;
};

std::size_t running_threads() {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
}

// Once `start` has returned, nothing of it runs and the calling thread holds
// none of the library's thread storage (it would outlive the library, which
// the launcher unloads, and the leak checker's walk at exit misreads it).
TEST_F(RealStart, LeavesNoThreadAndNoThreadStorageBehind) {
    std::size_t module = 0;
    ASSERT_EQ(::dlinfo(handle_, RTLD_DI_TLS_MODID, &module), 0) << ::dlerror();
    ASSERT_NE(module, 0u) << "the library has no thread storage to look at";
    ScratchDir dir;
    write_file(dir / "good.yaml", "ostra: {url: https://platform.example}\nlog: {folder: " + (dir / "logs").string() +
                                      ", file_size_mb: 1, max_files: 1, level: error}\nconnections: []\n");
    const std::size_t before = running_threads();
    for (const std::string& path : {(dir / "good.yaml").string(), (dir / "gone.yaml").string()}) {
        SCOPED_TRACE(path);
        (void)call(path);
        void* storage = nullptr;
        ASSERT_EQ(::dlinfo(handle_, RTLD_DI_TLS_DATA, &storage), 0) << ::dlerror();
        EXPECT_EQ(storage, nullptr);
        // A joined thread can stay listed for a moment while the kernel ends it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (running_threads() > before && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        EXPECT_EQ(running_threads(), before);
    }
}

TEST_F(RealStart, ReturnsTheFailureTexts) {
    ScratchDir dir;
    // A whole configuration without connections: `start` returns after the start-up.
    write_file(dir / "good.yaml", "ostra: {url: https://platform.example}\nlog: {folder: " + (dir / "logs").string() +
                                      ", file_size_mb: 1, max_files: 1, level: error}\nconnections: []\n");
    write_file(dir / "bad.yaml", "\xfe\xff");
    fs::create_symlink("gone.yaml", dir / "dangling.yaml");
    fs::create_directory(dir / "adir");
    struct Case {
        std::string name, path, expected;
    };
    const std::vector<Case> cases = {
        {"readable file", (dir / "good.yaml").string(), "ok"},
        {"removed after the launcher's check", (dir / "gone.yaml").string(), "No such file or directory (os error 2)"},
        {"dangling link", (dir / "dangling.yaml").string(), "No such file or directory (os error 2)"},
        {"not a directory on the way", (dir / "good.yaml" / "x").string(), "Not a directory (os error 20)"},
        {"directory", (dir / "adir").string(), "Is a directory (os error 21)"},
        {"content that is not UTF-8", (dir / "bad.yaml").string(), "stream did not contain valid UTF-8"},
        {"path that is not UTF-8", (dir / "b\xe9.yaml").string(), "Invalid UTF-8 string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(call(c.path), c.expected);
    }
}

}  // namespace
}  // namespace launcher_test
