/*
 * Pins down the exact text that the JSON writer appends to a string, from single escapes and
 * numbers up to whole records. The string and scalar tests call the write functions directly,
 * while the later ones declare small local types whose json_meta overloads tell the library how to
 * name and lay out their values. Some of that output is parsed again with read_plain, so writer
 * and reader have to agree. The last test sets to_json, which puts null for a value without a JSON
 * form, against write_checked, which refuses it.
 */
#include "common/json/json.hpp"
#include "common/json/writer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

TEST(WriteString, EscapesExactlyTheRequiredCharacters) {
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  };
  // The NUL byte is appended as a char of its own, because a std::string built from a plain const
  // char* would end at the first NUL. The input of three non-ASCII characters takes two, three and
  // four UTF-8 bytes.
  const std::vector<Case> cases = {
      {"empty", "", R"("")"},
      {"plain", "abc", R"("abc")"},
      {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
      {"short forms", "\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {"other controls lower-case hex", "\x01\x1f\x0b"s + '\0', R"("\u0001\u001f\u000b\u0000")"},
      {"slash and DEL unescaped", "/\x7f", "\"/\x7f\""},
      {"non-ASCII copied", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\""},
      {"escape at ends", "\nx\n", R"("\nx\n")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting with text already in the buffer shows that write_string appends and leaves earlier
    // output alone.
    std::string out = "prefix:";
    common::json::write_string(out, c.input);
    EXPECT_EQ(out, "prefix:" + c.expected);
  }
}

// Every byte value at every place of a run longer than the scan's blocks:
// only '"', '\\' and the controls are escaped, wherever a block boundary falls.
TEST(WriteString, EachByteAtEachPlaceOfALongRun) {
  auto escaped = [](unsigned char c) -> std::string {
    switch (c) {
      case '"': return "\\\"";
      case '\\': return "\\\\";
      case '\b': return "\\b";
      case '\t': return "\\t";
      case '\n': return "\\n";
      case '\f': return "\\f";
      case '\r': return "\\r";
      default: break;
    }
    if (c < 0x20) {
      const char hex[] = "0123456789abcdef";
      return std::string("\\u00") + hex[c >> 4] + hex[c & 0xF];
    }
    return std::string(1, static_cast<char>(c));
  };
  for (int b = 0; b < 256; ++b) {
    for (std::size_t at = 0; at < 34; ++at) {
      std::string input(34, 'a');
      input[at] = static_cast<char>(b);
      std::string out;
      common::json::write_string(out, input);
      // One byte is replaced, so at and 33 - at count the untouched bytes on either side: 0 and 33
      // for the first place, 33 and 0 for the last. The loop keeps at below 34, so the unsigned
      // subtraction cannot wrap.
      const std::string expected =
          "\"" + std::string(at, 'a') + escaped(static_cast<unsigned char>(b)) + std::string(33 - at, 'a') + "\"";
      ASSERT_EQ(out, expected) << "byte " << b << " at " << at;
    }
  }
}

TEST(WriteScalars, IntegersBoolsNull) {
  std::string out;
  common::json::write_integer(out, std::numeric_limits<std::int64_t>::min());
  out += ',';
  common::json::write_integer(out, std::numeric_limits<std::uint64_t>::max());
  out += ',';
  // A uint8_t is usually a character type, so this checks that it comes out as the digit 0 and not
  // as a NUL byte.
  common::json::write_integer(out, std::uint8_t{0});
  out += ',';
  common::json::write_bool(out, true);
  out += ',';
  common::json::write_bool(out, false);
  out += ',';
  common::json::write_null(out);
  EXPECT_EQ(out, "-9223372036854775808,18446744073709551615,0,true,false,null");
}

TEST(WriteScalars, FloatsInShortestForm) {
  struct Case {
    double v;
    const char* expected;
  };
  // Whole values keep a ".0" unless an exponent is used: 1e15 is spelled out with it, 1e16
  // switches to the exponent form. JSON has no NaN or infinity, hence null.
  const std::vector<Case> cases = {
      {1.5, "1.5"},       {100.0, "100.0"},   {-2.0, "-2.0"},  {1e20, "1e20"},
      {1.5e-7, "1.5e-7"}, {0.1, "0.1"},       {0.0, "0.0"},    {1e16, "1e16"},
      {1e15, "1000000000000000.0"},           {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    std::string out;
    common::json::write_f64(out, c.v);
    EXPECT_EQ(out, c.expected);
  }
}

// The two optionals have the same type and differ only in the metadata: an empty left_out drops
// its key because of skip_if_none(), an empty as_null is written as null.
struct Odd {
  std::string text;
  std::optional<std::uint8_t> left_out;
  std::optional<std::uint8_t> as_null;
  double ratio = 0;
};
constexpr auto json_meta(common::json::Tag<Odd>) {
  using namespace common::json;
  return record<Odd>("Odd", field("te\"xt", &Odd::text), field("left_out", &Odd::left_out).skip_if_none(),
                     field("as_null", &Odd::as_null), field("ratio", &Odd::ratio));
}

TEST(WriteRecords, NamesEscapedAndAbsentMembersPerMember) {
  Odd v{"a\x01/\xc3\xa9", std::nullopt, std::nullopt, 0.25};
  EXPECT_EQ(common::json::to_json(v), R"({"te\"xt":"a\u0001/é","as_null":null,"ratio":0.25})");
  v.left_out = 7;
  v.as_null = 8;
  const std::string written = common::json::to_json(v);
  EXPECT_EQ(written, R"({"te\"xt":"a\u0001/é","left_out":7,"as_null":8,"ratio":0.25})");
  auto back = common::json::read_plain<Odd>(written);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(back->text, v.text);
  EXPECT_EQ(back->left_out, 7);
}

// Grade names only low and high, and Stage names only low. Level::other in a Grade and Level::high
// in a Stage are therefore legal C++ values without a JSON form.
enum class Level : std::uint8_t { low, high, other };
struct Grade : std::variant<Level, std::string> {
  using variant::variant;
};
constexpr auto json_meta(common::json::Tag<Grade>) {
  using namespace common::json;
  // A unit value is written as a bare string, "low"; the string alternative is wrapped under its
  // variant name, as in {"named":"x"}.
  return external_union<Grade>("Grade", unit_value<Level>("low", Level::low), unit_value<Level>("high", Level::high),
                               newtype<std::string>("named"));
}
struct Stage : std::variant<Level> {
  using variant::variant;
};
constexpr auto json_meta(common::json::Tag<Stage>) {
  using namespace common::json;
  // Here the variant name sits inside an object under the tag key: {"$type":"low"}.
  return internal_union<Stage>("Stage", "$type", unit_value<Level>("low", Level::low));
}
enum class Hue : std::uint8_t { red, blue };
// Names go by position, red for 0 and blue for 1, so the value 2 has none. The fixed underlying
// type makes the cast to that value well defined.
constexpr auto json_meta(common::json::Tag<Hue>) { return common::json::enumeration<Hue>("Hue", "red", "blue"); }
struct Mixed {
  std::vector<Grade> grades;
  std::optional<Stage> stage;
  std::vector<Hue> hues;
};
constexpr auto json_meta(common::json::Tag<Mixed>) {
  using namespace common::json;
  return record<Mixed>("Mixed", field("grades", &Mixed::grades), field("stage", &Mixed::stage),
                       field("hues", &Mixed::hues));
}

TEST(WriteChecked, RefusesValuesNoReaderAccepts) {
  // A union value that is none of its variants has no JSON form: the plain
  // writer puts null in its place (never an empty element), the checked
  // writer refuses the body and leaves the output as it was.
  struct Case {
    const char* name;
    Mixed value;
    std::string written;
    std::string refused;  // empty: written by the checked writer too
  };
  const std::vector<Case> cases = {
      {"every value has its form", {{Level::low, std::string("x")}, Stage(Level::low), {Hue::blue}},
       R"({"grades":["low",{"named":"x"}],"stage":{"$type":"low"},"hues":["blue"]})", ""},
      {"external union value of no variant", {{Level::other, Level::high}, std::nullopt, {}},
       R"({"grades":[null,"high"],"stage":null,"hues":[]})", "Grade value is none of its variants"},
      {"internal union value of no variant", {{}, Stage(Level::high), {}}, R"({"grades":[],"stage":null,"hues":[]})",
       "Stage value is none of its variants"},
      {"enumeration value out of range", {{}, std::nullopt, {Hue::red, static_cast<Hue>(2)}},
       R"({"grades":[],"stage":null,"hues":["red",null]})", "Hue value is none of its variants"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(common::json::to_json(c.value), c.written);
    // The non-empty start makes a partial write visible: a refusal found in the middle of grades
    // must not leave the opening of the object behind.
    std::string out = "[";
    const auto r = common::json::write_checked(out, c.value);
    if (c.refused.empty()) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(out, "[" + c.written);
      EXPECT_TRUE(common::json::read_plain<Mixed>(c.written));
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.refused);
      EXPECT_EQ(out, "[");
    }
  }
}

}  // namespace
