// The launcher's command line, run as a real process.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "support.hpp"
#include "qnl_paths.hpp"

namespace launcher_test {
namespace {

namespace fs = std::filesystem;

// One row of the command-line table, filled by position, so the order of the fields matters. A row
// that stops before the last field gets as_nobody false.
struct CliCase {
    std::string name;
    std::vector<std::string> args;
    int status;
    // Exact expected output; std::nullopt: only "not empty" is checked (the parser's own wording).
    std::optional<std::string> out;
    std::optional<std::string> err;
    bool as_nobody = false;
};

// Each test gets a fresh fixture with its own scratch directory. SetUp fills it, and launch runs
// the copied launcher with that directory as its working directory, so the relative paths in the
// tables name the files made here.
class LauncherCli : public ::testing::Test {
protected:
    void SetUp() override {
        // The working directory holds a build that names itself, so a path that
        // passes the check is seen arriving at `start` unchanged.
        fs::copy_file(QNL_MARKER_START_OBJECT, dir_ / "libqnlscnr.so");
        // A copy of the launcher that another user can run whatever the build tree's permissions.
        fs::copy_file(QNL_LAUNCHER, dir_ / "tarvesta-scanner");
        fs::create_directory(dir_ / "adir");
        // The link itself exists but its target does not, so a check that follows links has to
        // report it as missing.
        fs::create_symlink("nowhere.yaml", dir_ / "dangling.yaml");
        write_file(dir_ / "empty.yaml", "");
        write_file(dir_ / "config.yaml", "connections: []\n");
        fs::create_symlink("config.yaml", dir_ / "link.yaml");
        write_file(dir_ / "secret.yaml", "connections: []\n");
        // Mode 0600 shuts out everyone but the owner, which is what the as_nobody row relies on.
        fs::permissions(dir_ / "secret.yaml", fs::perms::owner_read | fs::perms::owner_write);
    }

    // Uses only the arguments and as_nobody of the row; comparing the result with the expected
    // fields is left to the caller. The launcher is named by its full path because run passes it
    // to execve, which does not search PATH.
    RunResult launch(const CliCase& c) {
        RunOptions options = in_dir(dir_.path());
        options.as_nobody = c.as_nobody;
        return run((dir_ / "tarvesta-scanner").string(), c.args, options);
    }

    ScratchDir dir_;
};

// The rows fall into three groups. Command-line errors exit with 2, leave stdout empty and explain
// themselves on stderr. A config path that fails the check still exits with 0 and is reported on
// stdout. A path that passes reaches `start` of the marker build, which echoes it.
TEST_F(LauncherCli, CommandLineTable) {
    // Compared exactly, newline included, so this text has to change together with the version the
    // launcher prints.
    const std::string version = "3.25.1533\n";
    // The message repeats the path as it was typed. For the empty path the expected line therefore
    // begins with the space before "does".
    const auto not_readable = [](const std::string& path) { return path + " does not exist or is not readable.\n"; };
    // The "./" is part of the file name under which the marker build finds itself loaded, so this
    // also proves that the build came from the working directory.
    const auto started = [](const std::string& path) { return "started ./libqnlscnr.so with " + path + "\n"; };
    const std::vector<CliCase> cases = {
        {"no arguments", {}, 0, version, ""},
        {"version", {"version"}, 0, version, ""},
        {"version flag is not defined", {"--version"}, 2, "", std::nullopt},
        {"version takes no argument", {"version", "x"}, 2, "", std::nullopt},
        {"start without its option", {"start"}, 2, "", std::nullopt},
        {"option without a value", {"start", "-c"}, 2, "", std::nullopt},
        {"second config file", {"start", "-c", "config.yaml", "-c", "empty.yaml"}, 2, "", std::nullopt},
        {"second config file, long and short", {"start", "--config-file", "config.yaml", "-c", "config.yaml"}, 2, "",
         std::nullopt},
        {"unknown subcommand", {"launch"}, 2, "", std::nullopt},
        {"two subcommands", {"version", "start"}, 2, "", std::nullopt},
        {"value that is not UTF-8", {"start", "-c", "conf\xff.yaml"}, 2, "", std::nullopt},
        {"overlong UTF-8 value", {"start", "-c", "\xc0\xaf"}, 2, "", std::nullopt},
        {"help subcommand for an unknown name", {"help", "launch"}, 2, "", std::nullopt},
        {"directory", {"start", "-c", "adir"}, 0, not_readable("adir"), ""},
        {"absolute directory", {"start", "-c", "/etc"}, 0, not_readable("/etc"), ""},
        {"dangling link", {"start", "-c", "dangling.yaml"}, 0, not_readable("dangling.yaml"), ""},
        {"missing file", {"start", "-c", "missing.yaml"}, 0, not_readable("missing.yaml"), ""},
        {"empty path", {"start", "-c", ""}, 0, not_readable(""), ""},
        {"file the user may not read", {"start", "-c", "secret.yaml"}, 0, not_readable("secret.yaml"), "", true},
        {"readable file", {"start", "-c", "config.yaml"}, 0, started("config.yaml"), ""},
        {"long option", {"start", "--config-file", "config.yaml"}, 0, started("config.yaml"), ""},
        {"option joined to its value", {"start", "--config-file=config.yaml"}, 0, started("config.yaml"), ""},
        {"link to a readable file", {"start", "-c", "link.yaml"}, 0, started("link.yaml"), ""},
        {"empty file is not judged here", {"start", "-c", "empty.yaml"}, 0, started("empty.yaml"), ""},
        {"path shown unchanged", {"start", "-c", "./adir/../config.yaml"}, 0, started("./adir/../config.yaml"), ""},
        {"UTF-8 path", {"start", "-c", "caf\xc3\xa9.yaml"}, 0, not_readable("caf\xc3\xa9.yaml"), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Dropping to another user needs root; as that user, root's 0600 file is unreadable.
        if (c.as_nobody && ::geteuid() != 0) continue;
        const RunResult r = launch(c);
        EXPECT_EQ(r.status, c.status);
        // This asks whether the row gives a text, not whether the text is empty. A row with ""
        // demands an empty stream, while std::nullopt demands a stream with something in it.
        if (c.out) EXPECT_EQ(r.out, *c.out);
        else EXPECT_FALSE(r.out.empty());
        if (c.err) EXPECT_EQ(r.err, *c.err);
        else EXPECT_FALSE(r.err.empty());
    }
}

TEST_F(LauncherCli, HelpGoesToStandardOutput) {
    struct HelpCase {
        std::string name;
        std::vector<std::string> args;
        // A piece of text the help must contain; the rest of the wording is left to the parser.
        std::string mentions;
    };
    const std::vector<HelpCase> cases = {
        {"short flag", {"-h"}, "start"},
        {"long flag", {"--help"}, "version"},
        {"help subcommand", {"help"}, "start"},
        {"help of start", {"help", "start"}, "--config-file"},
        {"flag on start", {"start", "--help"}, "CONFIGFILE"},
        {"flag on start before its option", {"start", "-h", "-c", "config.yaml"}, "--config-file"},
        {"flag on version", {"version", "-h"}, "version"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The status and output fields only fill the row here, since launch does not read them.
        // The checks below state what is expected.
        const RunResult r = launch(CliCase{c.name, c.args, 0, std::nullopt, ""});
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.out.find(c.mentions), std::string::npos) << r.out;
        EXPECT_EQ(r.err, "");
        // Help runs nothing: the build in the working directory was not started.
        EXPECT_EQ(r.out.find("started"), std::string::npos);
    }
}

// config.yaml would pass the readability check, so only the extra argument can stop this run. If
// anything had been started, the marker build would have written its line and stdout would not be
// empty.
TEST_F(LauncherCli, UsageErrorStartsNothing) {
    const RunResult r = launch(CliCase{"", {"start", "-c", "config.yaml", "extra"}, 2, "", std::nullopt});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("Usage"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace launcher_test
