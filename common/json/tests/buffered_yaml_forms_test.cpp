// Buffered values built the way the YAML document layer builds them: plain
// keys that are integers, and tags on nodes that a Codec reads.
#include <gtest/gtest.h>

#include <optional>
#include <variant>
#include <string>
#include <vector>

#include "common/json/json.hpp"

namespace forms {

struct Pair {
  std::string first;
  std::optional<std::string> second;
};
constexpr auto json_meta(common::json::Tag<Pair>) {
  using namespace common::json;
  return record<Pair>("Pair", field("first", &Pair::first), field("second", &Pair::second));
}

// Has the same members as Pair, so a differing result for the same input comes from the key rule
// set in its description.
struct StrictPair {
  std::string first;
  std::optional<std::string> second;
};
constexpr auto json_meta(common::json::Tag<StrictPair>) {
  using namespace common::json;
  return record<StrictPair>("StrictPair", field("first", &StrictPair::first), field("second", &StrictPair::second))
      .keys_are_names_or_indexes();
}

// Left and Right have the same shape, so the content never decides between them; only the tag
// does.
struct Left {
  std::string text;
};
struct Right {
  std::string text;
};
constexpr auto json_meta(common::json::Tag<Left>) {
  using namespace common::json;
  return record<Left>("Left", field("text", &Left::text));
}
constexpr auto json_meta(common::json::Tag<Right>) {
  using namespace common::json;
  return record<Right>("Right", field("text", &Right::text));
}
struct Side : std::variant<Left, Right> {
  using variant::variant;
};
constexpr auto json_meta(common::json::Tag<Side>) {
  using namespace common::json;
  // The tag sits in the same object as the variant's own members, under "type". "left" is position
  // 0 and "right" position 1, the numbers an integer tag refers to.
  return internal_union<Side>("Side", "type", struct_variant<Left>("left", "Left"), struct_variant<Right>("right", "Right"));
}

struct Holder {
  Side side;
};
constexpr auto json_meta(common::json::Tag<Holder>) {
  using namespace common::json;
  // The mark belongs to this member, not to Side, so the same union read on its own is unaffected
  // by it.
  return record<Holder>("Holder", field("side", &Holder::side).tag_as_written());
}

// A text whose YAML tag, if any, says where it comes from.
struct Source {
  std::string tag;
  std::string text;
};

}  // namespace forms

template <>
struct common::json::Codec<forms::Source> {
  // A template because each route passes its own source type; a source has to offer tag() and
  // read_string(). A failed string read is passed on as false.
  template <class Src>
  static bool read(Src& src, forms::Source& out) {
    out.tag.assign(src.tag());
    return src.read_string(out.text);
  }
  // Writes the text alone, so the tag does not survive a write and a read back.
  static void write(std::string& out, const forms::Source& v) { common::json::write(out, v.text); }
};

namespace {

using common::json::BufferedOptions;
using common::json::Member;
using common::json::Value;
using forms::Pair;

Value plain(std::string s) { return Value::make_plain_scalar(std::move(s)); }
// The last Member field says whether the key was written plain. Only a plain key can stand for an
// integer, boolean or null; a quoted one is a name whatever it looks like.
Member plain_key(std::string key, Value v) { return Member{std::move(key), std::move(v), true}; }
Member quoted_key(std::string key, Value v) { return Member{std::move(key), std::move(v), false}; }

// Folds success and failure into one string, so a table can hold either as its expected value.
// Success is "ok " and the written record, failure the error text with its path.
std::string outcome(const Value& v, bool typed = true) {
  BufferedOptions o;
  // The flag is the opposite of the parameter: typed reading means that plain scalars are not
  // taken directly as text.
  o.direct_plain_scalars = !typed;
  o.track_path = true;
  auto r = common::json::read_buffered<Pair>(v, o);
  if (!r) return r.error().text();
  return "ok " + common::json::to_json(*r);
}

TEST(BufferedIntegerKeys, PlainIntegerKeysNameMembersByIndex) {
  struct Case {
    const char* name;
    Value input;
    bool typed;
    std::string expected;
  };
  // Keys 1 and 0 fill second and first, whatever their order, and 0x0 counts as 0. With two
  // members, 2 and -1 match nothing and are skipped, so a lone -1 leaves first missing. An index
  // and a name for the same member are duplicates, and errors use the member's name, never the
  // index that was written.
  const std::vector<Case> cases = {
      {"indexes", Value::make_object({plain_key("1", Value::make_string("b")), plain_key("0", Value::make_string("a"))}),
       true, R"(ok {"first":"a","second":"b"})"},
      {"hex index", Value::make_object({plain_key("0x0", Value::make_string("a"))}), true,
       R"(ok {"first":"a","second":null})"},
      {"quoted key is a name", Value::make_object({quoted_key("0", Value::make_string("a"))}), true,
       "missing field `first`"},
      {"direct mode keeps names", Value::make_object({plain_key("0", Value::make_string("a"))}), false,
       "missing field `first`"},
      {"index past the members is unknown",
       Value::make_object({plain_key("2", Value::make_string("x")), plain_key("first", Value::make_string("a"))}),
       true, R"(ok {"first":"a","second":null})"},
      {"negative is unknown", Value::make_object({plain_key("-1", Value::make_string("x"))}), true,
       "missing field `first`"},
      {"index and name together",
       Value::make_object({plain_key("first", Value::make_string("a")), plain_key("0", Value::make_string("b"))}),
       true, "duplicate field `first`"},
      {"failure names the member", Value::make_object({plain_key("0", plain("12"))}), true,
       "first: invalid type: integer `12`, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome(c.input, c.typed), c.expected);
  }
}

TEST(BufferedIntegerKeys, RecordsCanRefuseKeysThatNameNoMember) {
  struct Case {
    const char* name;
    Member key;
    std::string lenient, strict;
  };
  // The strict record refuses a plain key that is neither a name nor a non-negative integer: true,
  // -1 and ~. An unknown name or the index 7 is still of an accepted kind, so it is skipped as in
  // the lenient record. Quoting true turns it into a name.
  const std::vector<Case> cases = {
      {"boolean", plain_key("true", Value::make_string("x")), R"(ok {"first":"a","second":null})",
       "invalid type: boolean `true`, expected a field name or index"},
      {"negative", plain_key("-1", Value::make_string("x")), R"(ok {"first":"a","second":null})",
       "invalid type: integer `-1`, expected a field name or index"},
      {"null", plain_key("~", Value::make_string("x")), R"(ok {"first":"a","second":null})",
       "invalid type: null, expected a field name or index"},
      {"unknown name", plain_key("other", Value::make_string("x")), R"(ok {"first":"a","second":null})",
       R"(ok {"first":"a","second":null})"},
      {"index past the members", plain_key("7", Value::make_string("x")), R"(ok {"first":"a","second":null})",
       R"(ok {"first":"a","second":null})"},
      {"quoted boolean is a name", quoted_key("true", Value::make_string("x")), R"(ok {"first":"a","second":null})",
       R"(ok {"first":"a","second":null})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The valid member comes first and is always present, so a strict failure can only be due to
    // the second key, not to a missing field.
    const Value v = Value::make_object({plain_key("first", Value::make_string("a")), c.key});
    EXPECT_EQ(outcome(v), c.lenient);
    auto strict = common::json::read_buffered<forms::StrictPair>(v);
    EXPECT_EQ(strict ? "ok " + common::json::to_json(*strict) : strict.error().text(), c.strict);
  }
}

std::string side_outcome(const common::json::ReadResult<forms::Side>& r) {
  if (!r) return r.error().text();
  // The cast to the base hands std::visit the std::variant itself rather than the derived type.
  // Showing the index as well matters because both alternatives hold the same text.
  const auto& v = static_cast<const std::variant<forms::Left, forms::Right>&>(*r);
  return "ok " + std::to_string(v.index()) + " " + std::visit([](const auto& s) { return s.text; }, v);
}

// Read directly, a member marked tag_as_written takes its union's plain tag
// as text; everywhere else (and always when typed) an integer is a position.
TEST(BufferedDirect, MemberCanTakeItsUnionTagAsWritten) {
  // The field typed is the expected result for Side read alone; as_written is the one for Side
  // inside Holder when reading directly.
  struct Case {
    const char* name;
    Value tag, text;
    std::string typed, as_written;
  };
  const std::string unknown_1 = "unknown variant `1`, expected `left` or `right`";
  // A plain 1 is position 1, thus Right, when typed, but an unknown variant name when taken as
  // written. A quoted 1 is a name in both. The mark covers only the tag: a plain 12 inside the
  // variant is still an integer and is refused as text.
  const std::vector<Case> cases = {
      {"plain index", plain("1"), Value::make_string("t"), "ok 1 t", "side.type: " + unknown_1},
      {"name", plain("left"), Value::make_string("t"), "ok 0 t", "ok 0 t"},
      {"quoted index is a name", Value::make_string("1"), Value::make_string("t"), "type: " + unknown_1,
       "side.type: " + unknown_1},
      {"plain number inside the variant", plain("left"), plain("12"), "text: invalid type: integer `12`, expected a string",
       "side.text: invalid type: integer `12`, expected a string"},
  };
  BufferedOptions direct;
  direct.direct_plain_scalars = true;
  direct.track_path = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Value side = Value::make_object({plain_key("type", c.tag), plain_key("text", c.text)});
    // Not marked: typed in both modes.
    EXPECT_EQ(side_outcome(common::json::read_buffered<forms::Side>(side, direct)), c.typed);
    auto held = common::json::read_buffered<forms::Holder>(Value::make_object({plain_key("side", side)}), direct);
    EXPECT_EQ(held ? side_outcome(held->side) : held.error().text(), c.as_written);
    BufferedOptions typed;
    typed.track_path = true;
    auto held_typed = common::json::read_buffered<forms::Holder>(Value::make_object({plain_key("side", side)}), typed);
    // Inside Holder the typed outcome is the same except that an error path gains the member name:
    // "type: ..." becomes "side.type: ...", while "ok 1 t" stays as it is. The rfind from position
    // 0 is a starts-with test.
    const std::string typed_text = c.typed.rfind("ok", 0) == 0 ? c.typed : "side." + c.typed;
    EXPECT_EQ(held_typed ? side_outcome(held_typed->side) : held_typed.error().text(), typed_text);
  }
}

TEST(BufferedPaths, TextUnderABasePath) {
  common::json::ReadError e("missing field `x`");
  // An empty base adds no separator, and without a position the text ends with the message.
  EXPECT_EQ(e.text_under(""), "missing field `x`");
  EXPECT_EQ(e.text_under("connections[0].kvx"), "connections[0].kvx: missing field `x`");
  e.line = 3;
  e.column = 9;
  e.path = {common::json::PathSegment::member("proxy"), common::json::PathSegment::member("url")};
  EXPECT_EQ(e.text_under("ostra"), "ostra.proxy.url: missing field `x` at line 3 column 9");
  EXPECT_EQ(e.text_under(""), "proxy.url: missing field `x` at line 3 column 9");
  // A member segment is joined with a dot, an element segment is not: list, then [2], then .a.
  e.path = {common::json::PathSegment::element(2), common::json::PathSegment::member("a")};
  EXPECT_EQ(e.text_under("list"), "list[2].a: missing field `x` at line 3 column 9");
}

TEST(BufferedTags, CodecSeesTheTagOnEveryRouteThatHasOne) {
  Value tagged = Value::make_string("SECRET_FILE");
  tagged.set_tag("!file");
  // The buffered value carries its tag into the Codec through src.tag().
  auto read = common::json::read_buffered<forms::Source>(tagged);
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(read->tag, "!file");
  EXPECT_EQ(read->text, "SECRET_FILE");

  // Copies and moves keep the tag; it takes part in equality.
  const Value copy = tagged;
  EXPECT_EQ(copy.tag(), "!file");
  EXPECT_EQ(copy, tagged);
  // The same text without a tag is a different value, so comparing the text alone would not be
  // enough.
  EXPECT_NE(copy, Value::make_string("SECRET_FILE"));
  Value moved = std::move(tagged);
  EXPECT_EQ(moved.tag(), "!file");

  auto untagged = common::json::read_buffered<forms::Source>(Value::make_string("x"));
  ASSERT_TRUE(untagged);
  EXPECT_EQ(untagged->tag, "");
  // JSON text has no tags, so the Codec gets an empty one here, just as it does for an untagged
  // buffered value.
  auto text = common::json::read_plain<forms::Source>(R"("x")");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->tag, "");
}

TEST(BufferedSecret, WholeReadNamesOnlyTheKindOfWhatWasFound) {
  const Value v = Value::make_object({plain_key("first", plain("12345")), plain_key("second", plain("x"))});
  BufferedOptions o;
  o.track_path = true;
  auto shown = common::json::read_buffered<Pair>(v, o);
  ASSERT_FALSE(shown);
  EXPECT_EQ(shown.error().text(), "first: invalid type: integer `12345`, expected a string");
  // The same options are used again with path tracking still on. The path and the kind "integer"
  // stay in the message, and only the literal 12345 is left out.
  o.secret = true;
  auto hidden = common::json::read_buffered<Pair>(v, o);
  ASSERT_FALSE(hidden);
  EXPECT_EQ(hidden.error().text(), "first: invalid type: integer, expected a string");
}

}  // namespace
