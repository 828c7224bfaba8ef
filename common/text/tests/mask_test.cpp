/*
 * Checks the replacement of secrets by *** in two settings: a complete text, and a text that grows
 * part by part. In the second, the mask reports how far the text is final and holds back a tail
 * that might be the start of a secret.
 */
#include "common/text/mask.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using common::text::SecretMask;

// With abc and abcabc both secret, the longer match wins and leaves one mask instead of two.
// Neighbouring matches are not merged: ababab gives three masks, nine asterisks.
TEST(SecretMask, MasksEveryOccurrenceLongestFirst) {
    struct Case {
        std::string name;
        std::vector<std::string> secrets;
        std::string text;
        std::string masked;
    };
    const std::vector<Case> cases = {
        {"each occurrence", {"bob", "s3cr3t"}, "user=bob pass=s3cr3t again s3cr3t", "user=*** pass=*** again ***"},
        {"a secret inside another", {"abc", "abcabc"}, "token abcabc", "token ***"},
        {"empty secrets ignored", {"", ""}, "nothing here", "nothing here"},
        {"user-info parts", {"pw%40x", "bob"}, "cloning https://bob:pw%40x@h/r.git", "cloning https://***:***@h/r.git"},
        {"adjacent", {"ab"}, "ababab", "*********"},
        {"at both ends", {"x1"}, "x1 mid x1", "*** mid ***"},
        {"a begun secret at the end is no secret", {"secret"}, "a secr", "a secr"},
        {"one character", {"e"}, "the message", "th*** m***ssag***"},
        {"non-ASCII", {"p\xC3\xA4ss"}, "pw=p\xC3\xA4ss;", "pw=***;"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SecretMask(c.secrets).masked(c.text), c.masked);
    }
}

// Text that grows: what apply() calls final never changes, and a secret that
// arrives in parts is masked once it is whole.
TEST(SecretMask, GrowingTextKeepsABegunSecretOpen) {
    struct Case {
        std::string name;
        std::vector<std::string> secrets;
        std::vector<std::string> parts;
        // Offsets into the text as already masked: after the last part, pw=***! is final up to 7,
        // its whole length.
        std::vector<std::size_t> final_ends;  // apply()'s answer after each part
        std::string masked;
    };
    // In the third row, "x ab" is final only up to 2: ab is a secret already, but abcd could still
    // follow.
    const std::vector<Case> cases = {
        {"split secret", {"hunter2secret"}, {"pw=hunt", "er2sec", "ret!"}, {3, 3, 7}, "pw=***!"},
        {"begun, then not", {"hunter2"}, {"say hun", "gry"}, {4, 10}, "say hungry"},
        {"a longer secret waits for its end", {"ab", "abcd"}, {"x ab", "cd"}, {2, 5}, "x ***"},
        {"the longer one does not come", {"ab", "abcd"}, {"x ab", "x"}, {2, 6}, "x ***x"},
        {"nothing begun", {"zz"}, {"abc", "def"}, {3, 6}, "abcdef"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SecretMask mask(c.secrets);
        std::string text;
        std::size_t from = 0;
        std::vector<std::size_t> ends;
        for (const auto& part : c.parts) {
            text += part;
            // apply() edits text in place, so the offset it returns fits the edited string and
            // must be passed back with that same string.
            from = mask.apply(text, from);
            ends.push_back(from);
        }
        EXPECT_EQ(ends, c.final_ends);
        EXPECT_EQ(text, c.masked);
    }
}

}  // namespace
