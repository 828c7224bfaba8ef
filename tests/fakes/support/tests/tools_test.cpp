// The guard of checks that need a tool the set-up installs.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "test_support/tools.hpp"

namespace test_support {
namespace {

namespace fs = std::filesystem;

// Sets an environment variable for one scope, or removes it (nullopt).
class ScopedEnv {
public:
    // Only the pointer to the name is kept, so the name must outlive the object; the tests pass
    // literals.
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        // Copied before the change below, since setenv may invalidate what getenv returned.
        if (const char* old = ::getenv(name)) old_ = old;
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    // A variable that was unset is removed again, not left empty: the two are different states.
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// A void function of its own, because a skip or a fatal failure in gtest returns from the function
// it stands in. The test goes on and learns from went_on whether that happened.
void guarded(bool present, bool& went_on) {
    went_on = false;
    QNL_REQUIRE_TOOL(present, "frobnicator (frob-tools)");
    went_on = true;
}

TEST(RequireTool, SkipsWithTheToolsNameOutsideCiAndFailsUnderIt) {
    struct Case {
        const char* name;
        std::optional<std::string> ci;
        bool present;
        std::optional<::testing::TestPartResult::Type> result;  // none: the check goes on
    };
    using Type = ::testing::TestPartResult::Type;
    const std::vector<Case> cases = {
        {"missing, CI unset", std::nullopt, false, Type::kSkip},
        {"missing, CI empty", "", false, Type::kSkip},
        {"missing, under CI", "true", false, Type::kFatalFailure},
        {"missing, under CI set to 1", "1", false, Type::kFatalFailure},
        {"present, under CI", "true", true, std::nullopt},
        {"present, CI unset", std::nullopt, true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::testing::TestPartResultArray results;
        bool went_on = false;
        {
            // The variable and the fake reporter last for this block only, so the checks after it
            // report to the real test again.
            ScopedEnv ci("CI", c.ci);
            ::testing::ScopedFakeTestPartResultReporter reporter(
                ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
            guarded(c.present, went_on);
        }
        // An empty optional means that no result is expected, and just then the guarded code must
        // have gone on.
        EXPECT_EQ(went_on, !c.result);
        if (!c.result) {
            EXPECT_EQ(results.size(), 0);
            continue;
        }
        // Has to stop the test when nothing was reported, as element 0 is read next.
        ASSERT_EQ(results.size(), 1);
        EXPECT_EQ(results.GetTestPartResult(0).type(), *c.result);
        const std::string message = results.GetTestPartResult(0).message();
        EXPECT_NE(message.find("frobnicator (frob-tools) is missing (run scripts/setup)"), std::string::npos) << message;
    }
}

TEST(HasProgram, LooksForAnExecutableInEachDirectoryOfThePath) {
    // The process id keeps runs at the same time out of each other's directory.
    const fs::path dir = fs::temp_directory_path() / ("qnl-tools-" + std::to_string(::getpid()));
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "b");
    std::ofstream(dir / "a/plain") << "#!/bin/sh\n";
    std::ofstream(dir / "b/runnable") << "#!/bin/sh\n";
    ::chmod((dir / "b/runnable").c_str(), 0755);
    {
        // The empty entry between the colons stands for the current directory. The search must go
        // on past it to find runnable in b, and the last entry is there for the directory named a.
        ScopedEnv path("PATH", (dir / "a").string() + "::" + (dir / "b").string() + ":" + dir.string());
        EXPECT_TRUE(has_program("runnable"));
        EXPECT_FALSE(has_program("plain"));  // not executable
        EXPECT_FALSE(has_program("missing"));
        EXPECT_FALSE(has_program(""));
        EXPECT_FALSE(has_program("a"));  // a directory beside the files
    }
    {
        ScopedEnv path("PATH", std::nullopt);
        EXPECT_FALSE(has_program("runnable"));
    }
    // Both changes to PATH are undone by now, so the last check finds the real sh.
    fs::remove_all(dir);
    EXPECT_TRUE(has_program("sh"));
}

}  // namespace
}  // namespace test_support
