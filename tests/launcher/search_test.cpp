// Which build the real launcher finds and how it reports the outcome, with
// small shared objects laid out around the child's working directory.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>

#include "support.hpp"
#include "qnl_paths.hpp"

namespace launcher_test {
namespace {

namespace fs = std::filesystem;

enum class Kind {
    marker,         // `start` prints where it was loaded from and succeeds
    error_start,    // `start` returns an error object
    no_start,       // loads, but has no `start`
    oracle_build,   // the real Oracle build, whose client is not on the loader's path
    directory,      // a directory with the library's name
    not_a_library,  // a regular file that is no shared object
};

struct SearchCase {
    std::string name;
    // Paths relative to the child's working directory, which is <scratch>/work.
    std::map<std::string, Kind> files;
    std::string out;
    std::string err;
};

void place(const fs::path& path, Kind kind) {
    fs::create_directories(path.parent_path());
    switch (kind) {
        case Kind::marker: fs::copy_file(QNL_MARKER_START_OBJECT, path); break;
        case Kind::error_start: fs::copy_file(QNL_ERROR_START_OBJECT, path); break;
        case Kind::no_start: fs::copy_file(QNL_NO_START_OBJECT, path); break;
        case Kind::oracle_build: fs::copy_file(QNL_ORACLE_BUILD, path); break;
        case Kind::directory: fs::create_directory(path); break;
        case Kind::not_a_library: write_file(path, "not an ELF file\n"); break;
    }
}

bool installed_builds_present() {
    std::error_code ec;
    return fs::exists("/opt/quintrel/scanner/lib/libqnlorcl.so", ec) ||
           fs::exists("/opt/quintrel/scanner/lib/libqnlscnr.so", ec);
}

TEST(LibrarySearch, LayoutTable) {
    if (installed_builds_present()) GTEST_SKIP() << "a build is installed in /opt/quintrel/scanner/lib";
    const std::string none_found =
        "Failed to load scanner library\nLibrary 'libqnlscnr.so' not found in any search path.\nExiting.\n";
    const std::vector<SearchCase> cases = {
        {"oracle build without its client falls back silently",
         {{"libqnlorcl.so", Kind::oracle_build}, {"../lib/libqnlscnr.so", Kind::marker}},
         "started ../lib/libqnlscnr.so with scanner.yaml\n",
         ""},
        {"name order goes before directory order",
         {{"libqnlscnr.so", Kind::error_start}, {"../lib/libqnlorcl.so", Kind::marker}},
         "started ../lib/libqnlorcl.so with scanner.yaml\n",
         ""},
        {"first directory wins for one name",
         {{"libqnlorcl.so", Kind::marker}, {"../lib/libqnlorcl.so", Kind::error_start}},
         "started ./libqnlorcl.so with scanner.yaml\n",
         ""},
        {"directory named like the library is skipped",
         {{"libqnlscnr.so", Kind::directory}, {"../lib/libqnlscnr.so", Kind::marker}},
         "started ../lib/libqnlscnr.so with scanner.yaml\n",
         ""},
        {"file that is no library is skipped",
         {{"libqnlorcl.so", Kind::not_a_library}, {"libqnlscnr.so", Kind::marker}},
         "started ./libqnlscnr.so with scanner.yaml\n",
         ""},
        {"nothing found names the last library searched", {}, "", none_found},
        {"only unusable candidates",
         {{"libqnlorcl.so", Kind::oracle_build}, {"libqnlscnr.so", Kind::directory},
          {"../lib/libqnlscnr.so", Kind::not_a_library}},
         "",
         none_found},
        {"error from start printed once, released before the unload",
         {{"libqnlscnr.so", Kind::error_start}},
         "",
         "Scanner start-up failed\nreleased\nunloaded\n"},
        {"build without start is not called",
         {{"libqnlscnr.so", Kind::no_start}},
         "",
         "Failed to start scanner library\nLibrary './libqnlscnr.so' has no entry 'start'.\nExiting.\nunloaded\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir root;
        const fs::path work = root / "work";
        fs::create_directory(work);
        write_file(work / "scanner.yaml", "connections: []\n");
        for (const auto& [rel, kind] : c.files) place(work / rel, kind);

        const RunResult r = run(QNL_LAUNCHER, {"start", "-c", "scanner.yaml"}, in_dir(work));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

TEST(LibrarySearch, WorkingDirectoryDecidesRelativeCandidates) {
    // The same tree seen from two working directories: "./" of one is "../lib" of the other.
    ScratchDir root;
    place(root / "lib" / "libqnlscnr.so", Kind::marker);
    fs::create_directory(root / "bin");
    write_file(root / "scanner.yaml", "connections: []\n");

    const std::string config = (root / "scanner.yaml").string();
    const RunResult from_bin = run(QNL_LAUNCHER, {"start", "-c", config}, in_dir(root / "bin"));
    EXPECT_EQ(from_bin.out, "started ../lib/libqnlscnr.so with " + config + "\n");
    const RunResult from_lib = run(QNL_LAUNCHER, {"start", "-c", config}, in_dir(root / "lib"));
    EXPECT_EQ(from_lib.out, "started ./libqnlscnr.so with " + config + "\n");
    EXPECT_EQ(from_bin.err + from_lib.err, "");
}

}  // namespace
}  // namespace launcher_test
