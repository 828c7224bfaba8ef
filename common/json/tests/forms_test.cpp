// Forms of untagged unions read from objects only, members written but never
// read, pairs and single characters.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "common/json/json.hpp"

namespace forms_fixture {

struct Sized {
  std::uint32_t size = 0;
  friend bool operator==(const Sized&, const Sized&) = default;
};
constexpr auto json_meta(common::json::Tag<Sized>) {
  using namespace common::json;
  return record<Sized>("Sized", field("size", &Sized::size));
}
// A form with named members: objects only; its text is written twice.
struct Named {
  std::string label;
  std::optional<std::string> text;
  friend bool operator==(const Named&, const Named&) = default;
};
constexpr auto json_meta(common::json::Tag<Named>) {
  using namespace common::json;
  return record<Named>("Shape", field("label", &Named::label), field("text", &Named::text),
                       field("name", &Named::text).write_only())
      .objects_only("Named");
}
struct Shape : std::variant<Sized, Named> {
  using variant::variant;
};
constexpr auto json_meta(common::json::Tag<Shape>) { return common::json::untagged_union<Shape>("Shape"); }

struct Ranges {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
  std::set<char32_t> chars;
  std::optional<std::pair<char32_t, char32_t>> span;
  friend bool operator==(const Ranges&, const Ranges&) = default;
};
constexpr auto json_meta(common::json::Tag<Ranges>) {
  using namespace common::json;
  return record<Ranges>("Ranges", field("ranges", &Ranges::ranges), field("chars", &Ranges::chars),
                        field("span", &Ranges::span));
}

}  // namespace forms_fixture

namespace {

using namespace forms_fixture;
namespace json = common::json;

// Written back, or "!" and the message (positions are checked elsewhere).
template <class T>
std::string outcome(const std::string& text, bool buffered) {
  json::ReadResult<T> r = common::make_unexpected(json::ReadError());
  if (buffered) {
    auto v = json::parse_value(text);
    if (!v) return "!" + v.error().text();
    r = json::read_buffered<T>(*v);
  } else {
    r = json::read_plain<T>(text);
  }
  if (!r) return "!" + r.error().message;
  return json::to_json(*r);
}

TEST(Forms, ObjectsOnlyFormsAndWriteOnlyMembers) {
  struct Case {
    std::string input;
    std::string expected;  // on both routes
  };
  const std::vector<Case> cases = {
      {R"({"size":3,"label":"x"})", R"({"size":3})"},
      {R"([3])", R"({"size":3})"},
      {R"({"label":"x","text":"t"})", R"({"label":"x","text":"t","name":"t"})"},
      // "name" is never read: neither a value, nor a duplicate, nor a type error.
      {R"({"label":"x","name":"other","name":5})", R"({"label":"x","text":null,"name":null})"},
      {R"({"label":"x","text":"t","name":"t","text":"u"})", "!data did not match any variant of untagged enum Shape"},
      {R"(["x","t"])", "!data did not match any variant of untagged enum Shape"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(outcome<Shape>(c.input, false), c.expected);
    EXPECT_EQ(outcome<Shape>(c.input, true), c.expected);
  }
  // Read on its own, the form names itself in its messages.
  EXPECT_EQ(outcome<Named>(R"(["x"])", false), "!invalid type: sequence, expected struct variant Shape::Named");
  EXPECT_EQ(outcome<Named>(R"(5)", true), "!invalid type: integer `5`, expected struct variant Shape::Named");
  EXPECT_EQ(outcome<Named>(R"({"name":"n"})", false), "!missing field `label`");
  // Inside a record the union's failure has the record's position.
  auto inner = json::read_plain<std::vector<Shape>>(R"([{"size":1},{"label":1}])");
  ASSERT_FALSE(inner);
  EXPECT_EQ(inner.error().text(), "data did not match any variant of untagged enum Shape at line 1 column 24");
}

TEST(Forms, PairsAndCharacters) {
  struct Case {
    std::string input;
    std::string expected;  // written back, or "!" and the message without position
  };
  const std::vector<Case> cases = {
      {R"({"ranges":[[9,1],[0,18446744073709551615]],"chars":["b","a","b"],"span":["\u00e9","🔑"]})",
       R"({"ranges":[[9,1],[0,18446744073709551615]],"chars":["a","b"],"span":["é","🔑"]})"},
      {R"({"ranges":[],"chars":["\"","\\"],"span":null})", R"({"ranges":[],"chars":["\"","\\"],"span":null})"},
      {R"({"ranges":[[1]],"chars":[]})", "!invalid length 1, expected a tuple of size 2"},
      {R"({"ranges":[[]],"chars":[]})", "!invalid length 0, expected a tuple of size 2"},
      {R"({"ranges":[{}],"chars":[]})", "!invalid type: map, expected a tuple of size 2"},
      {R"({"ranges":[[1,-2]],"chars":[]})", "!invalid value: integer `-2`, expected u64"},
      {R"({"ranges":[],"chars":[""]})", "!invalid value: string \"\", expected a character"},
      {R"({"ranges":[],"chars":["ab"]})", "!invalid value: string \"ab\", expected a character"},
      {R"({"ranges":[],"chars":[1]})", "!invalid type: integer `1`, expected a character"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    for (bool buffered : {false, true}) {
      const std::string got = outcome<Ranges>(c.input, buffered);
      EXPECT_EQ(got.substr(0, c.expected.size()), c.expected);
      if (c.expected[0] != '!') {
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(outcome<Ranges>(got, false), got);
      }
    }
  }
  // Three elements: the text route finds trailing characters, the buffered
  // route counts the elements.
  auto text = json::read_plain<Ranges>(R"({"ranges":[[1,2,3]],"chars":[]})");
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().text(), "trailing characters at line 1 column 17");
  EXPECT_EQ(outcome<Ranges>(R"({"ranges":[[1,2,3]],"chars":[]})", true),
            "!invalid length 3, expected 2 elements in sequence");
}

TEST(RawJson, ReadsAsTheBufferedValueIsWrittenOnEveryRoute) {
  // The compact text the writer gives the buffered value: members in order
  // with repeats, texts re-escaped, numbers in the writer's form.
  const std::string input = " { \"b\" : [ 1 , -2 , 1.50 , 1e2 , \"\\u00e9\\/\" ] , \"a\" : {} , \"b\" : null } ";
  const std::string compact = R"({"b":[1,-2,1.5,100.0,"é/"],"a":{},"b":null})";
  auto buffered = json::parse_value(input);
  ASSERT_TRUE(buffered);
  EXPECT_EQ(json::to_json(*buffered), compact);
  auto plain = json::read_plain<json::RawJson>(input);
  ASSERT_TRUE(plain) << plain.error().text();
  EXPECT_EQ(plain->text(), compact);
  auto tracked = json::read_tracked<json::RawJson>(input + "[");
  ASSERT_TRUE(tracked) << tracked.error().text();
  EXPECT_EQ(tracked->text(), compact);
  auto from_value = json::read_buffered<json::RawJson>(*buffered);
  ASSERT_TRUE(from_value) << from_value.error().text();
  EXPECT_EQ(from_value->text(), compact);
  EXPECT_EQ(json::to_json(json::RawJson(*buffered)), compact);
  // It fails where the buffered value fails, at the same place.
  const std::string deep = std::string(128, '[') + std::string(128, ']');
  for (const std::string& bad : {deep, std::string(R"({"a":[1,]})"), std::string(R"({"a":tru})")}) {
    SCOPED_TRACE(bad);
    auto raw = json::read_plain<json::RawJson>(bad);
    auto value = json::parse_value(bad);
    ASSERT_FALSE(raw);
    ASSERT_FALSE(value);
    EXPECT_EQ(raw.error().text(), value.error().text());
  }
}

}  // namespace
