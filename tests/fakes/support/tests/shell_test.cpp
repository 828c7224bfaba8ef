// The command-line helper the independent-client checks run through.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include "test_support/shell.hpp"

namespace test_support {
namespace {

TEST(Shell, StatusAndOutputWithOrWithoutTheErrors) {
    const std::string command = "sh -c " + shell_quote("printf out; printf err >&2; exit 3");
    const ShellRun both = shell(command);
    ASSERT_TRUE(WIFEXITED(both.status)) << both.status;
    EXPECT_EQ(WEXITSTATUS(both.status), 3);
    EXPECT_EQ(both.out, "outerr");
    // Kept apart, the errors reach the test's log and not the output parsed.
    const ShellRun apart = shell(command, StdErr::to_test_log);
    ASSERT_TRUE(WIFEXITED(apart.status)) << apart.status;
    EXPECT_EQ(WEXITSTATUS(apart.status), 3);
    EXPECT_EQ(apart.out, "out");
    EXPECT_EQ(shell("true").status, 0);
}

TEST(Shell, QuotedTextReachesTheCommandAsOneWord) {
    for (const std::string text : {"", "plain", "it's", "$HOME `id` \"x\" \\ ;|&", "''"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(shell("printf '%s|' " + shell_quote(text)).out, text + "|");
    }
}

}  // namespace
}  // namespace test_support
