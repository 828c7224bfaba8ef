/*
 * Checks UUID parsing in its accepted spellings, the exact error texts, the value's comparison and
 * hashing, and random generation. Most tests start from one sample value, so different spellings
 * can be compared through the same printed form. The error rows also fix which fault is reported
 * when a text has several.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/text/uuid.hpp"

namespace {

using common::text::Uuid;

constexpr std::string_view kText = "67e55044-10b1-426f-9247-bb680e5fe0c8";

// Case, braces, prefix and missing hyphens are lost on parsing: printing gives the one lower-case
// hyphenated form.
TEST(Uuid, ParsesEveryTextForm) {
    const std::vector<std::string> forms = {
        "67e55044-10b1-426f-9247-bb680e5fe0c8",
        "67E55044-10B1-426F-9247-BB680E5FE0C8",
        "67e5504410b1426f9247bb680e5fe0c8",
        "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
        "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
    };
    for (const auto& f : forms) {
        SCOPED_TRACE(f);
        auto u = Uuid::parse(f);
        ASSERT_TRUE(u) << u.error().message();
        EXPECT_EQ(u->to_string(), kText);
    }
}

TEST(Uuid, ParseErrors) {
    struct Case {
        std::string input;
        std::string message;
    };
    const std::string bad_char =
        "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found ";
    // A bad character is reported before a wrong group count, and that before a wrong group
    // length. In 67e5504-410b1-... groups 0 and 1 are both wrong, and group 0 is named. An opening
    // brace without its partner is not taken as a wrapper, so the brace itself is the bad
    // character at 1. Positions count from 1 in the whole text: behind the nine-character prefix,
    // a brace is at 10.
    const std::vector<Case> cases = {
        {"", "invalid length: expected length 32 for simple format, found 0"},
        {"67e5504410b1426f9247bb680e5fe0c", "invalid length: expected length 32 for simple format, found 31"},
        {"67e5504410b1426f9247bb680e5fe0c8a", "invalid length: expected length 32 for simple format, found 33"},
        {"67e55044-10b1-426f-9247bb680e5fe0c8", "invalid group count: expected 5, found 4"},
        {"67e55044-10b1-426f-9247-bb68-0e5fe0c8", "invalid group count: expected 5, found 6"},
        {"{67e5504410b1426f9247bb680e5fe0c8}", "invalid group count: expected 5, found 1"},
        {"67e5504-410b1-426f-9247-bb680e5fe0c8", "invalid group length in group 0: expected 8, found 7"},
        {"67e55044-10b-1426f-9247-bb680e5fe0c8", "invalid group length in group 1: expected 4, found 3"},
        {"67e55044-10b1-426f-9247-bb680e5fe0c", "invalid group length in group 4: expected 12, found 11"},
        {"{67e55044-10b1-426f-9247-bb680e5fe0c8a}", "invalid group length in group 4: expected 12, found 13"},
        {"67e55044-10b1-426f-9247-bb680e5fe0cg", bad_char + "`g` at 36"},
        {"urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0cZ", bad_char + "`Z` at 45"},
        {"URN:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8", bad_char + "`U` at 1"},
        {"{67e55044-10b1-426f-9247-bb680e5fe0c8", bad_char + "`{` at 1"},
        {"67e55044-10b1-426f-9247-bb680e5fe0\xC3\xA9", bad_char + "`\xC3\xA9` at 35"},
        {"urn:uuid:{67e55044-10b1-426f-9247-bb680e5fe0c8}", bad_char + "`{` at 10"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto u = Uuid::parse(c.input);
        // Must end the test on success, since error() is read next.
        ASSERT_FALSE(u);
        EXPECT_EQ(u.error().message(), c.message);
    }
}

TEST(Uuid, VersionVariantAndValueSemantics) {
    const Uuid u = *Uuid::parse(kText);
    EXPECT_EQ(u.version(), 4u);
    EXPECT_EQ(u.variant(), Uuid::Variant::Rfc4122);
    EXPECT_FALSE(u.is_nil());
    EXPECT_TRUE(Uuid().is_nil());
    EXPECT_EQ(Uuid().to_string(), "00000000-0000-0000-0000-000000000000");
    // The first digit of the fourth group carries the variant bits: c is 1100 and gives Microsoft,
    // e is 1110 and gives Future, 7 is 0111 and gives Ncs.
    EXPECT_EQ(Uuid::parse("00000000-0000-1000-c000-000000000000")->variant(), Uuid::Variant::Microsoft);
    EXPECT_EQ(Uuid::parse("00000000-0000-1000-e000-000000000000")->variant(), Uuid::Variant::Future);
    EXPECT_EQ(Uuid::parse("00000000-0000-1000-7000-000000000000")->variant(), Uuid::Variant::Ncs);
    // Three values go in, but the second is u in another spelling, so equality and hash must agree
    // for the set to hold two.
    std::unordered_set<Uuid> set = {u, *Uuid::parse("67E5504410B1426F9247BB680E5FE0C8"), Uuid()};
    EXPECT_EQ(set.size(), 2u);
    EXPECT_LT(Uuid(), u);
}

}  // namespace

// Outside the unnamed namespace and its using declaration, hence the full names.
TEST(Uuid, RandomVersion4) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const auto u = common::text::Uuid::new_v4();
        EXPECT_EQ(u.version(), 4u);
        EXPECT_EQ(u.variant(), common::text::Uuid::Variant::Rfc4122);
        const std::string text = u.to_string();
        EXPECT_EQ(text.size(), 36u);
        // Index 14 is the first digit of the third group, after 8 + 1 + 4 + 1 characters, and
        // holds the version.
        EXPECT_EQ(text[14], '4');
        seen.insert(text);
    }
    // With 122 random bits per value, a repeat among 100 would point to a broken generator, not to
    // chance.
    EXPECT_EQ(seen.size(), 100u);
}
