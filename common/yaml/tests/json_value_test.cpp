/*
 * Checks how a parsed YAML tree becomes a buffered JSON value and how that value is then read into
 * a described C++ record. Text goes through the YAML parser, the conversion and, in one test, the
 * buffered reader. The other tests look at what the value keeps besides its data (plainness, tags,
 * positions) and at a key that cannot be converted.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/json/json.hpp"
#include "common/yaml/json_value.hpp"
#include "common/yaml/parse.hpp"

namespace {

// The optional size lets a test tell a number that was read from a null.
struct Sample {
    std::string name;
    std::optional<std::uint32_t> size;
};
constexpr auto json_meta(common::json::Tag<Sample>) {
    using namespace common::json;
    return record<Sample>("Sample", field("name", &Sample::name), field("size", &Sample::size));
}

// The checks are non-fatal because gtest's ASSERT macros need a function that returns void. A
// failed conversion gives back a default value.
common::json::Value value_of(std::string_view text) {
    auto node = common::yaml::parse(text);
    EXPECT_TRUE(node.has_value());
    auto v = common::yaml::to_json_value(*node);
    EXPECT_TRUE(v.has_value()) << (v ? "" : v.error().message());
    return v ? std::move(v).value() : common::json::Value();
}

TEST(YamlToJsonValue, KeepsPlainQuotedAndPositions) {
    const auto v = value_of("a: 12\nb: '12'\nc: !x 12\nd: [~, x]\n");
    ASSERT_EQ(v.members().size(), 4u);
    EXPECT_TRUE(v.members()[0].value.plain());
    EXPECT_FALSE(v.members()[1].value.plain());
    // An explicit tag takes plainness away just as quotes do, although the text is the same
    // unquoted 12.
    EXPECT_FALSE(v.members()[2].value.plain());
    EXPECT_EQ(v.members()[1].value.line(), 2u);
    // Columns count from 1 and point at the opening quote: "b: " fills columns 1 to 3.
    EXPECT_EQ(v.members()[1].value.column(), 4u);
    EXPECT_EQ(v.members()[3].value.items().size(), 2u);
}

TEST(YamlToJsonValue, KeepsTagsAndWhichKeysArePlain) {
    const auto v = value_of("0: !file /run/key\n'1': x\n!k 2: y\nm: !tagged {a: 1}\n");
    ASSERT_EQ(v.members().size(), 4u);
    EXPECT_TRUE(v.members()[0].key_plain);
    EXPECT_FALSE(v.members()[1].key_plain);
    EXPECT_FALSE(v.members()[2].key_plain);
    EXPECT_EQ(v.members()[0].value.tag(), "!file");
    EXPECT_EQ(v.members()[0].value.as_string(), "/run/key");
    EXPECT_EQ(v.members()[1].value.tag(), "");
    EXPECT_EQ(v.members()[3].value.tag(), "!tagged");
}

TEST(YamlToJsonValue, ReadsDescribedRecordsInBothModes) {
    // Typed: a plain number is not a string.
    auto typed = common::json::read_buffered<Sample>(value_of("name: 12\nsize: 3\n"));
    EXPECT_FALSE(typed.has_value());
    auto quoted = common::json::read_buffered<Sample>(value_of("name: '12'\nsize: 3\n"));
    ASSERT_TRUE(quoted.has_value()) << quoted.error().text();
    EXPECT_EQ(quoted->name, "12");
    EXPECT_EQ(quoted->size, 3u);
    // Direct: a plain scalar is what the reader asks for.
    common::json::BufferedOptions direct;
    direct.direct_plain_scalars = true;
    auto read = common::json::read_buffered<Sample>(value_of("name: 12\nsize: ~\n"), direct);
    ASSERT_TRUE(read.has_value()) << read.error().text();
    EXPECT_EQ(read->name, "12");
    // The null still leaves the optional empty in direct mode; only the plain 12 is taken as text.
    EXPECT_FALSE(read->size);
}

TEST(YamlToJsonValue, RefusesCollectionKeys) {
    auto node = common::yaml::parse("? [a]\n: b\n");
    ASSERT_TRUE(node.has_value());
    auto v = common::yaml::to_json_value(*node);
    ASSERT_FALSE(v.has_value());
    // The position is that of the key itself: "? " fills two columns, so the bracket is at column
    // 3.
    EXPECT_EQ(v.error().message(), "a mapping key must be a scalar at line 1 column 3");
}

}  // namespace
