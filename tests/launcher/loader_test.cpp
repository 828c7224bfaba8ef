// The launcher's loading code in-process, where the loader can be asked
// afterwards whether a build is still mapped.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "library.hpp"
#include "support.hpp"
#include "qnl_paths.hpp"

namespace launcher_test {
namespace {

namespace fs = std::filesystem;
using tarvesta_scanner::join_path;
using tarvesta_scanner::load_library_from_paths;
using tarvesta_scanner::run_scanner;

// RTLD_NOLOAD makes dlopen return a handle only for a library that is already mapped, so asking
// never loads it. A handle obtained this way counts as one more reference, which has to be given
// back or the question itself would keep the library mapped.
bool still_loaded(const fs::path& path) {
    void* handle = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (handle == nullptr) return false;
    ::dlclose(handle);
    return true;
}

// A separator is added only when the directory is not empty and does not already end in one.
// "../lib" gains a slash, "./" does not, the double slash of "/opt/lib//" is kept, and an empty
// directory gives the bare name.
TEST(PathJoin, PutsOneSeparatorBetween) {
    struct Case {
        std::string dir, name, expected;
    };
    const std::vector<Case> cases = {
        {"./", "libqnlorcl.so", "./libqnlorcl.so"},
        {"../lib", "libqnlorcl.so", "../lib/libqnlorcl.so"},
        {"/opt/quintrel/scanner/lib", "libqnlscnr.so", "/opt/quintrel/scanner/lib/libqnlscnr.so"},
        {"/opt/lib//", "libqnlscnr.so", "/opt/lib//libqnlscnr.so"},
        {"", "libqnlscnr.so", "libqnlscnr.so"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dir);
        EXPECT_EQ(join_path(c.dir, c.name), c.expected);
    }
}

// Both candidates fail for different reasons: the first is a directory bearing the library's name,
// the second lies in a directory that is not there. The message mentions neither path.
TEST(LoadLibrary, ErrorNamesOnlyTheFileName) {
    ScratchDir dir;
    fs::create_directory(dir / "libqnlscnr.so");
    auto loaded = load_library_from_paths("libqnlscnr.so", {dir.path().string(), "/nonexistent/dir"});
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message(), "Library 'libqnlscnr.so' not found in any search path.");
}

// The object's destructor writes "unloaded" straight to descriptor 2, which the capture redirects
// along with stderr. Its place after "Exiting." shows that the library is closed only once the
// failure has been reported.
TEST(LoadLibrary, BuildWithoutStartIsUnloaded) {
    ScratchDir dir;
    const fs::path lib = dir / "libqnlscnr.so";
    fs::copy_file(QNL_NO_START_OBJECT, lib);

    ::testing::internal::CaptureStderr();
    run_scanner("scanner.yaml", {dir.path().string()}, stderr);
    const std::string err = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(err, "Failed to start scanner library\nLibrary '" + lib.string() +
                       "' has no entry 'start'.\nExiting.\nunloaded\n");
    EXPECT_FALSE(still_loaded(lib));
}

// The error's display and release functions are code inside the library, so both must run while it
// is still mapped. The expected lines fix that order: message, release, unload.
TEST(LoadLibrary, ErrorIsReleasedBeforeTheUnload) {
    ScratchDir dir;
    const fs::path lib = dir / "libqnlorcl.so";
    fs::copy_file(QNL_ERROR_START_OBJECT, lib);

    ::testing::internal::CaptureStderr();
    run_scanner("scanner.yaml", {dir.path().string()}, stderr);
    const std::string err = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(err, "Scanner start-up failed\nreleased\nunloaded\n");
    EXPECT_FALSE(still_loaded(lib));
}

// The marker build flushes its line before `start` returns, so the captured text is complete even
// though the library is gone by then.
TEST(LoadLibrary, SuccessfulStartIsUnloadedToo) {
    ScratchDir dir;
    const fs::path lib = dir / "libqnlscnr.so";
    fs::copy_file(QNL_MARKER_START_OBJECT, lib);

    ::testing::internal::CaptureStdout();
    run_scanner("scanner.yaml", {dir.path().string()}, stderr);
    const std::string out = ::testing::internal::GetCapturedStdout();

    EXPECT_EQ(out, "started " + lib.string() + " with scanner.yaml\n");
    EXPECT_FALSE(still_loaded(lib));
}

// GnuTLS, loaded only for libcurl's unused protocols, is told not to set
// itself up while the build loads; nothing started later sees the variable,
// and an operator's own setting is left as it is.
TEST(LoadLibrary, UnusedTlsLibraryIsNotSetUpAtLoad) {
    const char* name = "GNUTLS_NO_IMPLICIT_INIT";
    struct Case {
        const char* name;
        const char* before;  // null: unset
        std::string expected;
    };
    // In the first row the library's constructor sees "1" but `start` sees the variable unset, so
    // the value must be set for the load and removed before the call. In the second row "0" is
    // seen both times.
    const std::vector<Case> cases = {
        {"unset", nullptr, "loaded with \"1\", started with unset\n"},
        {"the operator's value", "0", "loaded with \"0\", started with \"0\"\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // run_scanner works in this process, so the build reads this same environment. Each case
        // must set its own starting state, or the previous one would leak into it.
        if (c.before != nullptr) ::setenv(name, c.before, 1);
        else ::unsetenv(name);
        ScratchDir dir;
        fs::copy_file(QNL_ENV_START_OBJECT, dir / "libqnlscnr.so");
        ::testing::internal::CaptureStdout();
        run_scanner("scanner.yaml", {dir.path().string()}, stderr);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.expected);
        // Checked again after the run, because the caller's environment must end up as it was
        // before.
        const char* after = std::getenv(name);
        if (c.before != nullptr) EXPECT_STREQ(after, c.before);
        else EXPECT_EQ(after, nullptr);
    }
    ::unsetenv(name);
}

}  // namespace
}  // namespace launcher_test
