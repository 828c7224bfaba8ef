#pragma once
// Checks that need a program or package that scripts/setup installs (an
// independent client, a validator, an editor). Where it is missing, a check
// is skipped with the tool's name, but fails under CI (the CI variable set):
// a broken set-up must not pass there as a row of skips.
//
//   TEST(X, Y) {
//       QNL_REQUIRE_TOOL(test_support::has_program("h2load"), "h2load (nghttp2-client)");
//       ...
//   }

#include <gtest/gtest.h>

#include <string_view>

namespace test_support {

// An executable file of that name in a directory of PATH.
bool has_program(std::string_view name);

// The CI variable is set and not empty.
bool under_ci();

}  // namespace test_support

// The first statement of a test body: ends the test unless `present` holds.
#define QNL_REQUIRE_TOOL(present, what)                                                                \
    do {                                                                                               \
        if (!(present)) {                                                                              \
            if (::test_support::under_ci()) GTEST_FAIL() << (what) << " is missing (run scripts/setup)"; \
            GTEST_SKIP() << (what) << " is missing (run scripts/setup)";                               \
        }                                                                                              \
    } while (false)
