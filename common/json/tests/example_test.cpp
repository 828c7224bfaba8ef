// The worked example of the description API: one record type read on every
// route and written back.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/json/json.hpp"

namespace example {

struct Nested {
  std::string name;
};
constexpr auto json_meta(common::json::Tag<Nested>) {
  using namespace common::json;
  return record<Nested>("Nested", field("name", &Nested::name));
}

// Has no members and no description of its own; as a unit variant it is written as the bare name
// "circle".
struct Circle {
  friend bool operator==(const Circle&, const Circle&) = default;
};
struct Square {
  std::uint32_t side = 0;
  friend bool operator==(const Square&, const Square&) = default;
};
constexpr auto json_meta(common::json::Tag<Square>) {
  using namespace common::json;
  return record<Square>("Square", field("side", &Square::side));
}

// The three alternatives have distinct types, so the tests can pick them by type rather than by
// index.
struct Shape : std::variant<Circle, Square, std::string> {
  using variant::variant;
};
constexpr auto json_meta(common::json::Tag<Shape>) {
  using namespace common::json;
  return external_union<Shape>("Shape", unit<Circle>("circle"), struct_variant<Square>("square", "Square"),
                               newtype<std::string>("named"));
}

struct Example {
  std::string text;
  std::optional<std::uint32_t> size;
  std::vector<std::string> items;
  Nested nested;
  Shape shape;
};
constexpr auto json_meta(common::json::Tag<Example>) {
  using namespace common::json;
  // This order is used twice: members are written in it, and a record given as an array is read by
  // it.
  return record<Example>("Example", field("text", &Example::text), field("size", &Example::size),
                         field("items", &Example::items), field("nested", &Example::nested),
                         field("shape", &Example::shape));
}

}  // namespace example

namespace {

using common::json::read_buffered;
using common::json::read_plain;
using common::json::read_tracked;
using example::Example;

TEST(Example, ReadsAndWritesBackOnEveryRoute) {
  // The members come in reverse order and with an unknown one, "extra", whose nested value has to
  // be skipped whole. The written form shows that neither affects the result.
  const std::string text =
      R"({"shape":{"square":{"side":3}},"nested":{"name":"n"},"items":["a","b"],"size":7,"text":"t","extra":[1,{"x":null}]})";
  const std::string written =
      R"({"text":"t","size":7,"items":["a","b"],"nested":{"name":"n"},"shape":{"square":{"side":3}}})";

  auto plain = read_plain<Example>(text);
  ASSERT_TRUE(plain) << plain.error().text();
  EXPECT_EQ(plain->text, "t");
  EXPECT_EQ(plain->size, 7u);
  EXPECT_EQ(plain->items, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(plain->nested.name, "n");
  EXPECT_EQ(std::get<example::Square>(plain->shape).side, 3u);
  EXPECT_EQ(common::json::to_json(*plain), written);

  auto tracked = read_tracked<Example>(text);
  ASSERT_TRUE(tracked) << tracked.error().text();
  EXPECT_EQ(common::json::to_json(*tracked), written);

  // The third route parses to a generic value first and then reads the record from that, so it
  // must give the same output as reading the text directly.
  auto value = common::json::parse_value(text);
  ASSERT_TRUE(value) << value.error().text();
  auto buffered = read_buffered<Example>(*value);
  ASSERT_TRUE(buffered) << buffered.error().text();
  EXPECT_EQ(common::json::to_json(*buffered), written);
}

TEST(Example, OptionalAbsentOrNullAndUnionForms) {
  auto a = read_plain<Example>(R"({"text":"t","items":[],"nested":{"name":""},"shape":"circle"})");
  ASSERT_TRUE(a) << a.error().text();
  EXPECT_FALSE(a->size.has_value());
  EXPECT_TRUE(std::holds_alternative<example::Circle>(a->shape));
  // An absent size is written as null, so the output has a member the input lacked.
  EXPECT_EQ(common::json::to_json(*a), R"({"text":"t","size":null,"items":[],"nested":{"name":""},"shape":"circle"})");

  // The array form fills members by position: text "t", size null, no items, nested from ["x"],
  // and shape from the object. Nested records accept the array form as well, so name becomes "x".
  auto b = read_plain<Example>(R"(["t",null,[],["x"],{"named":"sq"}])");
  ASSERT_TRUE(b) << b.error().text();
  EXPECT_EQ(std::get<std::string>(b->shape), "sq");
  EXPECT_EQ(b->nested.name, "x");
}

TEST(Example, ErrorsNameTheFailureWithPositionAndPath) {
  // The empty nested object would fail too, but the 5 comes earlier and ends the read. It follows
  // 25 characters, hence column 26.
  const std::string text = "{\"text\":\"t\",\"items\":[\"a\",5],\"nested\":{},\"shape\":\"circle\"}";
  auto plain = read_plain<Example>(text);
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().text(), "invalid type: integer `5`, expected a string at line 1 column 26");
  // The tracked route gives the same message and position, with the path put in front.
  auto tracked = read_tracked<Example>(text);
  ASSERT_FALSE(tracked);
  EXPECT_EQ(tracked.error().text(), "items[1]: invalid type: integer `5`, expected a string at line 1 column 26");

  // A missing field shows only once the object ends, so column 34 is the closing brace of nested,
  // and the path names the object rather than the absent member.
  auto missing = read_tracked<Example>(R"({"text":"t","items":[],"nested":{},"shape":"circle"})");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "nested: missing field `name` at line 1 column 34");

  // A bare string can only select a unit variant, and square needs its members. The path includes
  // the variant name, and column 61 is just past the closing quote of "square".
  auto shape = read_tracked<Example>(R"({"text":"t","items":[],"nested":{"name":""},"shape":"square"})");
  ASSERT_FALSE(shape);
  EXPECT_EQ(shape.error().text(),
            "shape.square: invalid type: unit variant, expected struct variant at line 1 column 61");
}

}  // namespace
