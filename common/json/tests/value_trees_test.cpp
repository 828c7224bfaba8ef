// Buffered values against the compact reading of the same text, and the forms
// of untagged unions tried quietly against trying them as any reading.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/json/json.hpp"
#include "common/json/raw.hpp"

namespace trees_fixture {

struct Point {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
};
constexpr auto json_meta(common::json::Tag<Point>) {
  using namespace common::json;
  return record<Point>("Point", field("x", &Point::x), field("y", &Point::y).alias("why"));
}
// Needs "name"; its point comes from the same object.
struct Spot {
  std::string name;
  Point at;
};
constexpr auto json_meta(common::json::Tag<Spot>) {
  using namespace common::json;
  return record<Spot>("Spot", field("name", &Spot::name), field("at", &Spot::at).flatten());
}
struct Shade : std::variant<std::uint32_t, std::string, Point> {
  using variant::variant;
};
constexpr auto json_meta(common::json::Tag<Shade>) { return common::json::untagged_union<Shade>("Shade"); }
struct Label {
  std::string text;
  std::uint32_t size = 0;
  std::optional<Shade> shade;
  std::string echo;
};
constexpr auto json_meta(common::json::Tag<Label>) {
  using namespace common::json;
  return record<Label>("Label", field("text", &Label::text), field("size", &Label::size).defaulted(),
                       field("shade", &Label::shade), field("echo", &Label::echo).write_only())
      .objects_only("Label");
}
// Needs nothing: takes any object the forms before it refused.
struct Blank {
  std::optional<std::string> note;
};
constexpr auto json_meta(common::json::Tag<Blank>) {
  using namespace common::json;
  return record<Blank>("Blank", field("note", &Blank::note));
}
struct Form : std::variant<Spot, Point, Label, std::vector<Form>, Blank> {
  using variant::variant;
};
constexpr auto json_meta(common::json::Tag<Form>) { return common::json::untagged_union<Form>("Form"); }
struct Holder {
  std::vector<Form> forms;
  std::optional<Form> last;
};
constexpr auto json_meta(common::json::Tag<Holder>) {
  using namespace common::json;
  return record<Holder>("Holder", field("forms", &Holder::forms), field("last", &Holder::last));
}

}  // namespace trees_fixture

namespace {

using namespace trees_fixture;
namespace json = common::json;

std::string failure(const json::ReadError& e) {
  return "! " + e.text() + " [" + e.path_text() + "] " + std::to_string(e.line) + ":" + std::to_string(e.column);
}

template <class T, bool Track>
std::string text_reading(std::string_view text, bool quiet_trials) {
  json::detail::TextSource<Track> src(text, Track ? json::FloatStyle::exponent : json::FloatStyle::plain);
  src.quiet_trials(quiet_trials);
  T value{};
  if (json::read_value(src, value)) {
    if (src.peek_ws() == -1) return json::to_json(value);
    src.fail_peek(json::msg::trailing_characters);
  }
  return failure(src.sink().err);
}

template <class T>
std::string buffered_reading(const json::Value& v, bool quiet_trials) {
  json::detail::ErrorSink sink;
  json::detail::ValueSourceOptions o;
  o.quiet_trials = quiet_trials;
  json::detail::ValueSource<false> src(v, sink, o);
  T value{};
  if (json::read_value(src, value)) return json::to_json(value);
  return failure(sink.err);
}

// Every route with the forms tried quietly, after checking that trying them
// as any reading gives the same.
template <class T>
std::vector<std::string> routes(std::string_view text) {
  std::vector<std::string> out;
  out.push_back(text_reading<T, false>(text, true));
  EXPECT_EQ(out.back(), (text_reading<T, false>(text, false))) << "plain route";
  out.push_back(text_reading<T, true>(text, true));
  EXPECT_EQ(out.back(), (text_reading<T, true>(text, false))) << "tracked route";
  auto v = json::parse_value(text);
  if (v) {
    out.push_back(buffered_reading<T>(*v, true));
    EXPECT_EQ(out.back(), buffered_reading<T>(*v, false)) << "buffered route";
  }
  return out;
}

std::string deep(int levels, std::string_view inner) {
  std::string s;
  for (int i = 0; i < levels; ++i) s += i % 2 ? "{\"k\":" : "[";
  s += inner;
  for (int i = levels - 1; i >= 0; --i) s += i % 2 ? "}" : "]";
  return s;
}

std::string members(int n, std::string_view value) {
  std::string s = "{";
  for (int i = 0; i < n; ++i) s += (i ? ",\"m" : "\"m") + std::to_string(i % 7) + "\":" + std::string(value);
  return s + "}";
}

std::string items(int n, std::string_view item) {
  std::string s = "[";
  for (int i = 0; i < n; ++i) s += (i ? "," : "") + std::string(item);
  return s + "]";
}

// The tree read from text writes what the compact reading of the same text
// gives, or fails as it does: same text, position and path, on both routes.
TEST(ValueTrees, ReadAsTheCompactReadingReadsThem) {
  const std::vector<std::string> texts = {
      "null", "true", "false", "0", "-0", "18446744073709551615", "18446744073709551616", "-9223372036854775808",
      "-9223372036854775809", "1e308", "1e309", "-2.5e-324", "\"\"", R"("a\"b\\c\u00e9\ud83d\udd11")",
      R"({"k":1,"k":2,"k":[3]})", R"({"\u006b\"ey":1,"":{"":[]}})", R"({"a\nb":{"c\td":"e"},"a\nb":0})",
      members(16, "1"), members(17, "[1,{\"x\":2}]"), members(40, members(17, "\"v\"")),
      items(16, "{}"), items(17, "[]"), items(33, items(17, "\"long text past the small size\"")),
      deep(127, "1"), deep(128, "1"), deep(129, "1"), deep(60, members(20, "[true]")),
      " [ 1 , { \"a\" : [ ] } ] ",
      // Faults at the start, in the middle and at the end of long containers.
      items(17, "1").insert(1, "x"), items(20, "1").replace(35, 1, ";"), items(17, "1") + "]",
      items(17, "1").substr(0, 30), members(17, "1").replace(3, 1, "\\"), members(20, "tru"),
      members(17, "1").substr(0, 90) + "}", members(17, "1").replace(8, 1, ""),
      R"({"a":1,})", R"([1,])", R"({"a" 1})", R"({1:2})", "[1 2]", R"({"a":"\x"})", "\"\\ud800\"", "[\"\x01\"]",
      "{\"k\":\"\xff\"}", "[01]", "[-]", "[1.]", "", "[", "{", "{\"a\":", "[nul]", "tru",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 120));
    auto expect = [&](auto value, auto raw) {
      if (raw) {
        ASSERT_TRUE(value) << value.error().text();
        EXPECT_EQ(json::to_json(*value), raw->text());
      } else {
        ASSERT_FALSE(value);
        EXPECT_EQ(failure(value.error()), failure(raw.error()));
      }
    };
    expect(json::parse_value(text), json::read_plain<json::RawJson>(text));
    expect(json::read_tracked<json::Value>(text), json::read_tracked<json::RawJson>(text));
  }
}

// A value read into a member that held another value is the value read.
TEST(ValueTrees, ReadIntoAValueThatHeldAnother) {
  struct Case {
    json::Value before;
    std::string text;
  };
  json::Value tagged = json::Value::make_plain_scalar("x");
  tagged.set_tag("!t");
  tagged.set_position(3, 4);
  std::vector<Case> cases;
  cases.push_back({json::Value::make_string("old"), "[1]"});
  cases.push_back({json::Value::make_array({json::Value::make_u64(1)}), "\"s\""});
  cases.push_back({std::move(tagged), "null"});
  cases.push_back({json::Value::make_object({json::Member{"k", json::Value::make_bool(true)}}), "{\"k\":{}}"});
  for (auto& c : cases) {
    SCOPED_TRACE(c.text);
    json::detail::TextSource<false> src(c.text, json::FloatStyle::plain);
    ASSERT_TRUE(src.buffer(c.before));
    EXPECT_EQ(c.before, *json::parse_value(c.text));
    EXPECT_FALSE(c.before.plain());
    EXPECT_EQ(c.before.line(), 0u);
  }
}

// A YAML node's tag and position live apart from the value: copies, moves and
// assignments carry them, a kind change keeps them, and only the tag counts
// in comparisons.
TEST(ValueTrees, TagAndPositionGoWithTheValue) {
  json::Value v = json::Value::make_plain_scalar("x");
  v.set_tag("!t");
  v.set_position(3, 4);
  auto same = [](const json::Value& a, std::string_view tag, std::uint32_t line, std::uint32_t column) {
    EXPECT_EQ(a.tag(), tag);
    EXPECT_EQ(a.line(), line);
    EXPECT_EQ(a.column(), column);
  };
  json::Value copy = v;
  same(copy, "!t", 3, 4);
  EXPECT_EQ(copy, v);
  copy.set_tag("!u");
  same(v, "!t", 3, 4);
  EXPECT_NE(copy, v);
  json::Value assigned = json::Value::make_u64(1);
  assigned = v;
  same(assigned, "!t", 3, 4);
  json::Value moved = std::move(copy);
  same(moved, "!u", 3, 4);
  moved.items().push_back(json::Value::make_null());
  same(moved, "!u", 3, 4);
  moved.set_tag("");
  same(moved, "", 3, 4);
  json::Value untagged = json::Value::make_string("x");
  untagged.set_position(0, 0);
  same(untagged, "", 0, 0);
  json::Value placed = json::Value::make_plain_scalar("x");
  placed.set_position(7, 1);
  EXPECT_EQ(placed, json::Value::make_plain_scalar("x"));
  json::Value positioned_tag = placed;
  positioned_tag.set_tag("!t");
  same(positioned_tag, "!t", 7, 1);
  EXPECT_EQ(positioned_tag, v);
}

TEST(UntaggedForms, QuietTrialsReadWhatAnyReadingReads) {
  struct Case {
    std::string input;
    std::string expected;  // every route's writing, or "!" and the start of the failure text
  };
  const std::vector<Case> cases = {
      // The first form that reads is taken; forms needing members that are
      // absent are passed over.
      {R"({"name":"n","x":1,"y":2})", R"({"name":"n","x":1,"y":2})"},
      {R"({"x":1,"y":2})", R"({"x":1,"y":2})"},
      // An alias names the needed member.
      {R"({"x":1,"why":2})", R"({"x":1,"y":2})"},
      {R"({"name":"n","x":1,"why":2})", R"({"name":"n","x":1,"y":2})"},
      // Present but unreadable: the next form is tried.
      {R"({"x":1,"y":"2"})", R"({"note":null})"},
      {R"({"name":5,"x":1,"y":2})", R"({"x":1,"y":2})"},
      // Defaulted and optional members are not needed; a write-only one
      // never counts as given.
      {R"({"text":"t"})", R"({"text":"t","size":0,"shade":null,"echo":""})"},
      {R"({"echo":"e","size":3})", R"({"note":null})"},
      {R"({"text":"t","shade":{"x":1,"y":2}})", R"({"text":"t","size":0,"shade":{"x":1,"y":2},"echo":""})"},
      {R"({"text":"t","shade":"s"})", R"({"text":"t","size":0,"shade":"s","echo":""})"},
      // A nested union that matches no form fails its form.
      {R"({"text":"t","shade":{"x":1}})", R"({"note":null})"},
      {R"({"text":"t","shade":{"x":1},"note":3})", "!data did not match any variant of untagged enum Form"},
      {R"({"note":"n","text":1})", R"({"note":"n"})"},
      {R"({"note":2})", "!data did not match any variant of untagged enum Form"},
      // Duplicates: the form that needs the member fails on it, not silently.
      {R"({"x":1,"y":2,"y":3,"note":5})", "!data did not match any variant of untagged enum Form"},
      {R"({"x":1,"y":2,"why":3,"note":"n"})", R"({"note":"n"})"},
      // Lists of forms, nested.
      {R"([[{"x":1,"y":2}],{"text":"t"},[]])", R"([[{"x":1,"y":2}],{"text":"t","size":0,"shade":null,"echo":""},[]])"},
      {R"([[{"x":1,"y":2}],5])", "!data did not match any variant of untagged enum Form"},
      {R"([1,2])", R"({"x":1,"y":2})"},
      {"7", "!data did not match any variant of untagged enum Form"},
      // Syntax faults are the buffering's, wherever the forms would fail.
      {R"({"x":1,"y":2,})", "!trailing comma"},
      {R"({"x":1,"y":2)", "!EOF while parsing an object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    for (const std::string& got : routes<Form>(c.input)) {
      if (c.expected[0] == '!') {
        EXPECT_EQ(got.substr(0, c.expected.size() + 1), "! " + c.expected.substr(1)) << got;
      } else {
        EXPECT_EQ(got, c.expected);
      }
    }
    // Inside a record: the failure is the record member's.
    routes<Holder>(R"({"forms":[)" + c.input + R"(],"last":)" + c.input + "}");
  }
  for (const std::string& got : routes<Label>(R"({"text":"t","shade":{"x":1}})"))
    EXPECT_NE(got.find("data did not match any variant of untagged enum Shade"), std::string::npos) << got;
}

// A YAML plain key that is an integer names a member by its index: a form
// given its members that way is not passed over.
TEST(UntaggedForms, IndexKeysNameNeededMembers) {
  auto object = [](std::vector<std::pair<std::string, std::uint64_t>> entries) {
    std::vector<json::Member> members;
    for (auto& [key, n] : entries) members.push_back(json::Member{key, json::Value::make_u64(n), true});
    return json::Value::make_object(std::move(members));
  };
  const json::Value by_index = object({{"0", 4}, {"1", 5}});
  EXPECT_EQ(buffered_reading<Form>(by_index, true), R"({"x":4,"y":5})");
  EXPECT_EQ(buffered_reading<Form>(by_index, false), R"({"x":4,"y":5})");
  const json::Value mixed = object({{"x", 4}, {"1", 5}});
  EXPECT_EQ(buffered_reading<Form>(mixed, true), R"({"x":4,"y":5})");
  EXPECT_EQ(buffered_reading<Form>(mixed, false), R"({"x":4,"y":5})");
}

}  // namespace
