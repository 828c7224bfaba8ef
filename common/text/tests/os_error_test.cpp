/*
 * Checks that a system error number turns into its description, with the number added by the
 * longer form.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "common/text/os_error.hpp"

namespace {

using common::text::os_error_description;
using common::text::os_error_text;

TEST(OsErrorText, DescriptionFollowedByNumber) {
    EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(os_error_text(EACCES), "Permission denied (os error 13)");
    EXPECT_EQ(os_error_description(ENOTDIR), "Not a directory");
}

// A number the system does not know still yields usable text.
TEST(OsErrorText, UnknownNumberStillNamesIt) {
    EXPECT_EQ(os_error_text(123456), "Unknown error 123456 (os error 123456)");
}

}  // namespace
