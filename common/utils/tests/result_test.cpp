/*
 * Checks that Result holds either a value or an Error, also for move-only and void values, and
 * that an Error keeps its chain of contexts.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/utils/result.hpp"

namespace {

common::Result<int> parse_positive(int v) {
    if (v <= 0) return common::fail("not positive");
    return v;
}

TEST(Result, CarriesValueOrError) {
    auto ok = parse_positive(3);
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, 3);
    auto bad = parse_positive(-1);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "not positive");
}

TEST(Result, MoveOnlyValuesAndVoid) {
    common::Result<std::unique_ptr<int>> r = std::make_unique<int>(7);
    // value() is called on an rvalue because a unique_ptr can only be moved out.
    std::unique_ptr<int> p = std::move(r).value();
    EXPECT_EQ(*p, 7);
    common::Result<void> done;
    EXPECT_TRUE(done);
    common::Result<void> failed = common::fail("x");
    EXPECT_EQ(failed.error().message(), "x");
}

TEST(Error, OutermostContextIsTheDisplayText) {
    // Each context() wraps what came before, so the last one added leads the chain.
    common::Error e = common::Error("inner").context("middle").context("outer");
    EXPECT_EQ(e.message(), "outer");
    EXPECT_EQ(e.display_chain(), "outer: middle: inner");
}

}  // namespace
