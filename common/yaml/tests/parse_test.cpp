/*
 * Pins down the YAML parser from scalar typing up to whole documents, and the separate pass that
 * resolves merge keys. Parsing leaves "<<" entries in the tree, so the merge tests feed the
 * parser's result to resolve_merge_keys. The refusal tests compare the start of the message, which
 * fixes both the reason and, where given, the position. Nesting depth and alias expansion have
 * limits of their own, tested on both sides of the boundary.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/yaml/parse.hpp"

namespace common::yaml {
namespace {

using T = TypedScalar::Type;

// Reports a parse failure without ending the test, and then hands back an empty scalar so that the
// caller still has a node to inspect.
Node must_parse(std::string_view text) {
    auto r = parse(text);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
    return r ? std::move(r).value() : Node::scalar("");
}

TEST(YamlScalar, CoreSchemaTyping) {
    struct Case {
        std::string text;
        T type;
    };
    // The numeric edges matter most. 18446744073709551615 is the largest 64-bit unsigned value, so
    // one more falls back to floating, while a hexadecimal number that is too large becomes a
    // string. A minus sign gives a signed integer except for -0, which has no negative value to
    // keep. A prefix without valid digits, such as 0x or 0o8, stays a string.
    const std::vector<Case> cases = {
        {"", T::null},           {"~", T::null},        {"null", T::null},        {"NULL", T::null},
        {"nul", T::string},      {"true", T::boolean},  {"False", T::boolean},    {"yes", T::string},
        {"0", T::unsigned_integer}, {"-0", T::unsigned_integer}, {"+12", T::unsigned_integer},
        {"-12", T::signed_integer}, {"0x1F", T::unsigned_integer}, {"0o17", T::unsigned_integer},
        {"0x", T::string},       {"0o8", T::string},    {"0b1", T::string},       {"1_000", T::string},
        {"18446744073709551615", T::unsigned_integer}, {"-9223372036854775808", T::signed_integer},
        {"18446744073709551616", T::floating}, {"0x10000000000000000", T::string},
        {"1.5", T::floating},    {".5", T::floating},   {"1.", T::floating},      {"1e3", T::floating},
        {"-1.5E-3", T::floating}, {".inf", T::floating}, {"-.Inf", T::floating}, {".NaN", T::floating},
        {"e3", T::string},       {".", T::string},      {"1e", T::string},        {"12:30", T::string},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(resolve_plain(c.text).type, c.type);
    }
    // The type alone would not show that the prefix sets the base: 0x1F is 16 + 15 and 0o17 is 8 +
    // 7.
    EXPECT_EQ(resolve_plain("0x1F").u64, 31u);
    EXPECT_EQ(resolve_plain("0o17").u64, 15u);
    EXPECT_EQ(resolve_plain("-12").i64, -12);
}

TEST(YamlParse, KeepsStyleTextTagAndPosition) {
    const Node root = must_parse("a: 123\nb: '123'\nc: !value x\nd: |\n  lit\ne: !!str 5\nf:\n");
    ASSERT_TRUE(root.is_mapping());
    const auto& e = root.entries();
    ASSERT_EQ(e.size(), 6u);
    EXPECT_EQ(e[0].second.typed().type, T::unsigned_integer);
    // The mark is line and column, both from 1, of the value and not of its key.
    EXPECT_EQ(e[0].second.mark(), (Mark{1, 4}));
    EXPECT_EQ(e[1].second.style(), ScalarStyle::quoted);
    EXPECT_EQ(e[1].second.typed().type, T::string);
    EXPECT_EQ(e[1].second.text(), "123");
    EXPECT_EQ(e[2].second.local_tag(), "value");
    // A literal block keeps its last line break and loses its indentation.
    EXPECT_EQ(e[3].second.text(), "lit\n");
    EXPECT_EQ(e[3].second.typed().type, T::string);
    // The tag overrides what the plain 5 would resolve to.
    EXPECT_EQ(e[4].second.typed().type, T::string);
    EXPECT_TRUE(e[5].second.is_null());
    EXPECT_EQ(e[5].first.mark(), (Mark{7, 1}));
}

TEST(YamlParse, EmptyTextIsNull) {
    for (const char* text : {"", "# only a comment\n", "\n\n"}) {
        SCOPED_TRACE(text);
        const Node n = must_parse(text);
        EXPECT_TRUE(n.is_null());
    }
}

TEST(YamlParse, AliasesAreExpanded) {
    const Node root = must_parse("base: &b {x: 1, y: [a, b]}\ncopy: *b\n");
    ASSERT_EQ(root.entries().size(), 2u);
    const Node& copy = root.entries()[1].second;
    ASSERT_TRUE(copy.is_mapping());
    // The copy must equal the anchored mapping in content, nested list included.
    EXPECT_TRUE(copy.same_key(root.entries()[0].second));
}

TEST(YamlParse, Refusals) {
    struct Case {
        std::string name, text, error_prefix;
    };
    // 128 levels are the deepest nesting accepted. The 129th bracket is the one refused, which is
    // why the error names column 129.
    std::string deep(129, '[');
    deep += std::string(129, ']');
    std::string ok_deep(128, '[');
    ok_deep += std::string(128, ']');
    // Keys are compared by resolved value, so 1 and 0x1 collide, and the message quotes the later
    // key as written. In the alias case 40 brackets surround an alias of 100 levels: neither part
    // passes 128, but together they do, so depth has to be counted through aliases.
    const std::vector<Case> cases = {
        {"duplicate key", "a: 1\nb: 2\na: 3\n", "duplicate entry with key \"a\" at line 3 column 1"},
        {"duplicate by value", "1: a\n0x1: b\n", "duplicate entry with key \"0x1\""},
        {"nested duplicate", "a:\n  b: 1\n  b: 2\n", "duplicate entry with key \"b\" at line 3 column 3"},
        {"two documents", "a: 1\n---\nb: 2\n", "more than one document at line 2 column 1"},
        {"syntax", "a: [1, 2\n", "did not find expected ',' or ']'"},
        {"bad indentation", "a:\n  b: 1\n c: 2\n", "did not find expected key"},
        {"unknown alias", "a: *nope\n", "unknown anchor at line 1 column 4"},
        {"too deep", deep, "recursion limit exceeded at line 1 column 129"},
        {"alias makes it too deep", "a: &a " + std::string(100, '[') + std::string(100, ']') + "\nb: " +
                                        std::string(40, '[') + "*a" + std::string(40, ']') + "\n",
         "recursion limit exceeded"},
        {"invalid utf-8", "a: \xff\n", "invalid leading UTF-8 octet"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = parse(c.text);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message().substr(0, c.error_prefix.size()), c.error_prefix) << r.error().message();
    }
    EXPECT_TRUE(parse(ok_deep).has_value());
    // Quoted and plain "1" are different keys.
    EXPECT_TRUE(parse("1: a\n'1': b\n").has_value());
}

TEST(YamlParse, AliasBombIsRefusedQuickly) {
    // Each line lists the previous one ten times, starting from ten scalars. By line k, the
    // eleventh, full expansion would hold 10 to the power 11 scalars, so the parser has to stop
    // while expanding.
    std::string bomb = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
    char prev = 'a';
    for (char c = 'b'; c <= 'k'; ++c) {
        bomb += std::string(1, c) + ": &" + c + " [";
        for (int i = 0; i < 10; ++i) bomb += std::string(i ? ", *" : "*") + prev;
        bomb += "]\n";
        prev = c;
    }
    auto r = parse(bomb);
    ASSERT_FALSE(r.has_value());
    // Searching backwards from position 0 makes this a prefix test; the line at which the limit is
    // hit is left open.
    EXPECT_EQ(r.error().message().rfind("aliases expand to more than 200000 nodes at line ", 0), 0u) << r.error().message();
}

TEST(YamlParse, OnlyAliasExpansionCountsTowardsTheLimit) {
    ParseLimits limits;
    limits.max_alias_nodes = 100;
    std::string literal = "list:\n";
    // These 200 mappings are far more than 100 nodes, but they are written out and so do not
    // count.
    for (int i = 0; i < 200; ++i) literal += "  - {a: 1}\n";
    auto r = parse(literal, limits);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(r->find("list")->items().size(), 200u);
    // 34 copies of a three-node mapping add 102 nodes.
    std::string aliases = "a: &a {x: 1}\nlist: [";
    for (int i = 0; i < 34; ++i) aliases += i ? ", *a" : "*a";
    aliases += "]\n";
    auto refused = parse(aliases, limits);
    ASSERT_FALSE(refused.has_value());
    // The first alias is at column 8 and each further one 4 columns on, so the 34th is at 8 + 33 *
    // 4 = 140. The 33 before it add 99 nodes, still within the limit.
    EXPECT_EQ(refused.error().message(), "aliases expand to more than 100 nodes at line 2 column 140");
    aliases = "a: &a {x: 1}\nlist: [*a, *a]\n";
    EXPECT_TRUE(parse(aliases, limits).has_value());
}

TEST(YamlMerge, MergeKeySemantics) {
    struct Case {
        std::string name, text;
        std::vector<std::pair<std::string, std::string>> expected;  // key -> scalar value, in order
    };
    // The expected lists also fix the order: a mapping's own keys come first, then the merged
    // ones. An own key beats a merged one, as y: 3 does over y: 2.
    const std::vector<Case> cases = {
        {"single mapping", "base: &b {x: 1, y: 2}\nm:\n  <<: *b\n  y: 3\n", {{"y", "3"}, {"x", "1"}}},
        {"earlier source wins", "a: &a {x: a}\nb: &b {x: b, z: b}\nm:\n  <<: [*a, *b]\n",
         {{"x", "a"}, {"z", "b"}}},
        {"nested merges resolve", "a: &a {x: 1}\nb: &b {<<: *a, y: 2}\nm: {<<: *b}\n", {{"y", "2"}, {"x", "1"}}},
        {"inline mapping", "m: {<<: {k: v}, k: own}\n", {{"k", "own"}}},
        {"quoted key is not a merge", "m: {'<<': v}\n", {{"<<", "v"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto merged = resolve_merge_keys(must_parse(c.text));
        ASSERT_TRUE(merged.has_value()) << merged.error().message();
        const Node* m = merged->find("m");
        ASSERT_NE(m, nullptr);
        // Fatal, because the loop below indexes the entries by the expected count.
        ASSERT_EQ(m->entries().size(), c.expected.size());
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(m->entries()[i].first.text(), c.expected[i].first);
            EXPECT_EQ(m->entries()[i].second.text(), c.expected[i].second);
        }
    }
}

TEST(YamlMerge, Refusals) {
    // A merge source must be a mapping or a list of mappings. A valid first source does not excuse
    // a scalar after it, and lists do not nest.
    for (const char* text : {"m: {<<: 1}\n", "m: {<<: [ {a: 1}, 2 ]}\n", "m:\n  <<: [[a]]\n"}) {
        SCOPED_TRACE(text);
        auto r = resolve_merge_keys(must_parse(text));
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message().rfind("expected a mapping", 0), 0u) << r.error().message();
    }
}

}  // namespace
}  // namespace common::yaml
