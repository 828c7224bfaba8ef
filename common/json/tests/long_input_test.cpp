// Inputs long enough to cross the readers' and the writer's block steps:
// strings scanned many bytes at a time, lists of numbers taken in bulk,
// buffered lists and objects past their first few elements, values skipped
// deeper than one word of brackets, and unions with many names. Each result
// must not depend on where in a block a byte falls.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "common/json/json.hpp"

namespace long_input {

// Several names share a length or an ending: `beta`, `zeta` and `iota` have four letters, and
// `eta` ends `beta`, `zeta` and `theta`. A lookup that told names apart by length or by a few
// letters alone would mix them up. The order given to enumeration is the order in which the
// unknown-name message lists them.
enum class Many { alpha, beta, gamma, delta, epsilon, zeta, eta, theta, iota, kappa, lambda, mu };
constexpr auto json_meta(common::json::Tag<Many>) {
  return common::json::enumeration<Many>("Many", "alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta",
                                         "iota", "kappa", "lambda", "mu");
}

struct Ten {};
struct Eleven {
  std::uint32_t n = 0;
};
constexpr auto json_meta(common::json::Tag<Eleven>) {
  using namespace common::json;
  return record<Eleven>("Eleven", field("n", &Eleven::n));
}
using ManyShapes = std::variant<std::monostate, std::string, std::uint32_t, bool, double, std::vector<std::uint8_t>,
                                std::vector<std::string>, std::int64_t, Ten, Eleven>;
struct ManyU : ManyShapes {
  using ManyShapes::ManyShapes;
};
constexpr auto json_meta(common::json::Tag<ManyU>) {
  using namespace common::json;
  // The names stand in the order of the variant's alternatives, and the test compares index() with
  // that order: `none` is 0, `offset` is 7, `eleven` is 9. An alternative added to one list
  // belongs at the same place in the other.
  return external_union<ManyU>("ManyU", unit<std::monostate>("none"), newtype<std::string>("text"),
                               newtype<std::uint32_t>("count"), newtype<bool>("flag"), newtype<double>("ratio"),
                               newtype<std::vector<std::uint8_t>>("bytes"),
                               newtype<std::vector<std::string>>("words"), newtype<std::int64_t>("offset"),
                               unit<Ten>("ten"), struct_variant<Eleven>("eleven", "Eleven"));
}

struct Holder {
  std::string name;
};
constexpr auto json_meta(common::json::Tag<Holder>) {
  using namespace common::json;
  return record<Holder>("Holder", field("name", &Holder::name));
}

// Adds the quotes and escapes nothing, so the body must already be JSON text. The failure tests
// depend on this to get raw control bytes and broken escapes through to the reader.
std::string quoted(const std::string& body) { return "\"" + body + "\""; }

TEST(LongStrings, SpecialBytesReadTheSameAtEveryOffset) {
  struct Case {
    const char* name;
    std::string raw;      // as it stands in the JSON text
    std::string decoded;  // as read
  };
  const std::vector<Case> cases = {
      {"escaped quote", "\\\"", "\""},
      {"escaped backslash", "\\\\", "\\"},
      {"short escape", "\\n", "\n"},
      {"unicode escape", "\\u00e9", "\xc3\xa9"},
      {"two-byte UTF-8", "\xc3\xa9", "\xc3\xa9"},
      {"four-byte UTF-8", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
      {"DEL", "\x7f", "\x7f"},
      {"none", "", ""},
  };
  for (const auto& c : cases) {
    // Counts 0 to 40 put the piece at each possible place of a block of up to 41 bytes; the tail
    // length decides whether plain bytes or the closing quote come right behind it.
    for (std::size_t before = 0; before <= 40; ++before) {
      for (const std::size_t after : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{16}, std::size_t{33}}) {
        SCOPED_TRACE(std::string(c.name) + " after " + std::to_string(before) + " bytes, " + std::to_string(after) +
                     " bytes behind");
        const std::string head(before, 'a');
        const std::string tail(after, 'z');
        const std::string text = quoted(head + c.raw + tail);
        auto plain = common::json::read_plain<std::string>(text);
        ASSERT_TRUE(plain) << plain.error().text();
        EXPECT_EQ(*plain, head + c.decoded + tail);
        auto held = common::json::read_plain<Holder>(R"({"name":)" + text + "}");
        ASSERT_TRUE(held) << held.error().text();
        EXPECT_EQ(held->name, head + c.decoded + tail);
        // The writer gives the string back in its shortest form.
        const std::string shortest = c.raw == "\\u00e9" ? "\xc3\xa9" : c.raw;
        EXPECT_EQ(common::json::to_json(*plain), quoted(head + shortest + tail));
      }
    }
  }
}

// The expected message and position come from the reader itself: the fault is first read straight
// after the opening quote, then moved right, and its column has to move by just as many bytes. A
// control character reported at column 2 with nothing before it is due at column 7 behind five
// letters.
TEST(LongStrings, BadBytesFailAtTheirOwnColumnAtEveryOffset) {
  struct Case {
    const char* name;
    std::string raw;
  };
  const std::vector<Case> cases = {
      {"raw control character", "\x01"},
      {"raw newline", "\n"},
      {"invalid UTF-8 lead byte", "\xff"},
      {"cut UTF-8 sequence", "\xc3("},
      {"bad escape", "\\x"},
      {"lone surrogate escape", "\\ud800"},
  };
  for (const auto& c : cases) {
    auto first = common::json::read_plain<std::string>(quoted(c.raw + "tail"));
    ASSERT_FALSE(first) << c.name;
    for (std::size_t before = 1; before <= 40; ++before) {
      SCOPED_TRACE(std::string(c.name) + " after " + std::to_string(before) + " bytes");
      auto r = common::json::read_plain<std::string>(quoted(std::string(before, 'a') + c.raw + "tail"));
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, first.error().message);
      EXPECT_EQ(r.error().line, first.error().line);
      // A fault placed on a later line, as a consumed newline can do, has a column counted from
      // that line's start, so the letters before it do not shift it.
      if (first.error().line == 1) {
        EXPECT_EQ(r.error().column, first.error().column + before);
      }
    }
  }
}

TEST(LongStrings, WriterEscapesAtEveryOffset) {
  struct Case {
    const char* name;
    std::string raw;
    std::string written;
  };
  // NUL is built by count, since the literal "\0" would convert to an empty std::string and put no
  // byte in the input.
  const std::vector<Case> cases = {
      {"quote", "\"", "\\\""},
      {"backslash", "\\", "\\\\"},
      {"tab", "\t", "\\t"},
      {"other control", "\x1f", "\\u001f"},
      {"NUL", std::string(1, '\0'), "\\u0000"},
      {"DEL unescaped", "\x7f", "\x7f"},
      {"non-ASCII unescaped", "\xc3\xa9", "\xc3\xa9"},
  };
  for (const auto& c : cases) {
    for (std::size_t before = 0; before <= 24; ++before) {
      for (const std::size_t after : {std::size_t{0}, std::size_t{3}, std::size_t{8}, std::size_t{17}}) {
        SCOPED_TRACE(std::string(c.name) + " after " + std::to_string(before) + ", " + std::to_string(after) +
                     " behind");
        const std::string head(before, 'a');
        const std::string tail(after, 'z');
        // The piece comes twice, so one escape can have text behind it while the other ends the
        // string. With `after` 0 the two are neighbours, and two quotes in a row must come out as
        // `\"\"` between the outer quotes.
        EXPECT_EQ(common::json::to_json(head + c.raw + tail + c.raw), quoted(head + c.written + tail + c.written));
      }
    }
  }
}

// A list of n numbers in the compact form ("[1,2,3]") and spaced ("[ 1, 2, 3 ]").
std::string number_list(const std::vector<std::string>& items, bool spaced) {
  // Items are pasted in unchecked, so `01` or `null` reach the reader as they stand. An empty list
  // in the spaced form is `[  ]`, with two spaces.
  std::string out = spaced ? "[ " : "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i != 0) out += spaced ? ", " : ",";
    out += items[i];
  }
  out += spaced ? " ]" : "]";
  return out;
}

// Reads the same items in both forms on both text routes and asks only that the forms agree, so a
// list that both refuse passes too. Columns are not compared, because the added spaces move them.
template <class E>
void expect_both_forms_agree(const std::vector<std::string>& items) {
  const std::string compact = number_list(items, false);
  const std::string spaced = number_list(items, true);
  auto a = common::json::read_plain<std::vector<E>>(compact);
  auto b = common::json::read_plain<std::vector<E>>(spaced);
  ASSERT_EQ(a.has_value(), b.has_value()) << compact;
  if (a) {
    EXPECT_EQ(*a, *b);
    ASSERT_EQ(a->size(), items.size());
    // The unary plus makes a plain int of a byte-sized element, so 200 is compared as `200`. The
    // comparison is with the item's own spelling, so a list that reads must be spelled in plain
    // decimal.
    for (std::size_t i = 0; i < items.size(); ++i) EXPECT_EQ(std::to_string(+(*a)[i]), items[i]) << i;
  } else {
    EXPECT_EQ(a.error().message, b.error().message);
  }
  auto ta = common::json::read_tracked<std::vector<E>>(compact);
  auto tb = common::json::read_tracked<std::vector<E>>(spaced);
  ASSERT_EQ(ta.has_value(), tb.has_value()) << compact;
  if (!ta) {
    EXPECT_EQ(ta.error().message, tb.error().message);
    EXPECT_EQ(ta.error().path_text(), tb.error().path_text());
  }
}

std::vector<std::string> counting(std::size_t n, std::size_t modulo) {
  std::vector<std::string> items;
  for (std::size_t i = 0; i < n; ++i) items.push_back(std::to_string(i % modulo));
  return items;
}

TEST(NumberLists, CompactAndSpacedFormsReadAlike) {
  // The lengths lie at and on each side of 64 and 128, with a few very short ones. The moduli vary
  // the digits: 1000 gives items of one to three digits, 7 gives single digits only.
  for (const std::size_t n : {0, 1, 2, 63, 64, 65, 127, 128, 129, 300}) {
    SCOPED_TRACE("length " + std::to_string(n));
    expect_both_forms_agree<std::uint8_t>(counting(n, 256));
    expect_both_forms_agree<std::int32_t>(counting(n, 1000));
    expect_both_forms_agree<std::uint64_t>(counting(n, 7));
  }
}

TEST(NumberLists, TheFirstBadElementFailsWhereverItStands) {
  struct Case {
    const char* name;
    std::string item;
  };
  const std::vector<Case> cases = {
      {"out of range for a byte", "256"},
      {"negative", "-1"},
      {"leading zero", "01"},
      {"fraction", "1.5"},
      {"exponent", "1e2"},
      {"text", "\"7\""},
      {"twenty digits", "18446744073709551616"},
      {"null", "null"},
  };
  for (const auto& c : cases) {
    for (const std::size_t at : {0, 1, 63, 64, 65, 130}) {
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(at));
      // The values run from 0 to 139 and fit the three element types, so the replaced item is the
      // only one that can fail. Some items are faults for one type only: `256` is refused as a
      // byte but is a good 16-bit value.
      auto items = counting(140, 200);
      items[at] = c.item;
      expect_both_forms_agree<std::uint8_t>(items);
      expect_both_forms_agree<std::uint64_t>(items);
      expect_both_forms_agree<std::int16_t>(items);
    }
  }
  // Values at the ends of their types' ranges.
  expect_both_forms_agree<std::uint64_t>({"18446744073709551615", "0", "9999999999999999999"});
  expect_both_forms_agree<std::int64_t>({"9223372036854775807", "9223372036854775808"});
  expect_both_forms_agree<std::int8_t>({"127", "128"});
  expect_both_forms_agree<std::uint8_t>({"255", "0", "255"});
}

TEST(NumberLists, SyntaxFaultsAfterTheNumbersStayTheReadersOwn) {
  struct Case {
    const char* name;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"missing comma", "[1,2 3]"},   {"trailing comma", "[1,2,]"},  {"unclosed", "[1,2"},
      {"cut after a comma", "[1,"}, {"object closer", "[1,2}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto as_bytes = common::json::read_plain<std::vector<std::uint8_t>>(c.text);
    // The general value reader serves as the reference: it gets the very same text, so message,
    // line and column can be compared in full.
    auto as_values = common::json::parse_value(c.text);
    ASSERT_FALSE(as_bytes);
    ASSERT_FALSE(as_values);
    EXPECT_EQ(as_bytes.error().text(), as_values.error().text());
  }
}

TEST(BufferedValues, ListsAndObjectsOfEveryLengthKeepTheirOrder) {
  for (std::size_t n = 0; n <= 20; ++n) {
    SCOPED_TRACE("length " + std::to_string(n));
    std::string list = "[";
    std::string object = "{";
    for (std::size_t i = 0; i < n; ++i) {
      if (i != 0) {
        list += ",";
        object += ",";
      }
      // Each third item is a nested list: item 3 is `[3,{}]`, item 4 is `"s4"`. From the sixth
      // member on, the keys of the object come round again, starting with `k0`.
      list += i % 3 == 0 ? "[" + std::to_string(i) + ",{}]" : "\"s" + std::to_string(i) + "\"";
      // Repeated keys stay, in order.
      object += "\"k" + std::to_string(i % 5) + "\":" + std::to_string(i);
    }
    list += "]";
    object += "}";
    for (const std::string& text : {list, object}) {
      auto v = common::json::parse_value(text);
      ASSERT_TRUE(v) << v.error().text();
      EXPECT_EQ(common::json::to_json(*v), text);
    }
    // A fault in the last element fails as it does in the first.
    if (n > 0) {
      // Drops the closing bracket to append a misspelt literal. The list must not be empty here,
      // or the comma would have no element before it and would be the fault itself.
      auto bad_last = common::json::parse_value(list.substr(0, list.size() - 1) + ",tru]");
      auto bad_first = common::json::parse_value("[tru]");
      ASSERT_FALSE(bad_last);
      ASSERT_FALSE(bad_first);
      EXPECT_EQ(bad_last.error().message, bad_first.error().message);
    }
  }
}

TEST(SkippedValues, DeepUnknownMembersAreSkippedAndTheirFaultsFound) {
  // The depths lie around 64 and 128 levels. From 128 up they are deeper than parse_value accepts,
  // which is no bar here because a skipped member is not turned into a value.
  for (const std::size_t depth : {1, 63, 64, 65, 100, 128, 129, 200}) {
    SCOPED_TRACE("depth " + std::to_string(depth));
    std::string open;
    std::string close;
    for (std::size_t i = 0; i < depth; ++i) {
      // Depth 5 opens as `[{"k":[[{"k":`. Closers are put in front, so the first one in `close`
      // belongs to the innermost bracket.
      const bool object = i % 3 == 1;
      open += object ? "{\"k\":" : "[";
      close.insert(0, object ? "}" : "]");
    }
    const std::string deep = open + "1" + close;
    auto ok = common::json::read_plain<Holder>(R"({"junk":)" + deep + R"(,"name":"x"})");
    ASSERT_TRUE(ok) << ok.error().text();
    EXPECT_EQ(ok->name, "x");
    // The innermost closer swapped for the other kind.
    std::string swapped = close;
    swapped[0] = swapped[0] == ']' ? '}' : ']';
    auto bad = common::json::read_plain<Holder>(R"({"junk":)" + open + "1" + swapped + R"(,"name":"x"})");
    // The same mismatch at a single level gives the expected message; the column depends on the
    // depth and is left out. `close` still holds the right closer here, so a `]` picks the list
    // form `[1}`.
    auto shallow = common::json::read_plain<Holder>(
        std::string(R"({"junk":)") + (close[0] == ']' ? "[1}" : R"({"k":1])") + R"(,"name":"x"})");
    ASSERT_FALSE(bad);
    ASSERT_FALSE(shallow);
    EXPECT_EQ(bad.error().message, shallow.error().message);
  }
}

TEST(ManyNames, EveryNameIsFoundAndOthersAreUnknown) {
  const std::vector<std::pair<std::string, Many>> names = {
      {"alpha", Many::alpha}, {"beta", Many::beta},       {"gamma", Many::gamma}, {"delta", Many::delta},
      {"epsilon", Many::epsilon}, {"zeta", Many::zeta},   {"eta", Many::eta},     {"theta", Many::theta},
      {"iota", Many::iota},   {"kappa", Many::kappa},     {"lambda", Many::lambda}, {"mu", Many::mu},
  };
  for (const auto& [name, value] : names) {
    SCOPED_TRACE(name);
    auto r = common::json::read_plain<Many>(quoted(name));
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, value);
    auto map = common::json::read_plain<std::map<Many, int>>("{" + quoted(name) + ":1}");
    ASSERT_TRUE(map) << map.error().text();
    EXPECT_EQ(map->begin()->first, value);
  }
  const std::string listed =
      "expected one of `alpha`, `beta`, `gamma`, `delta`, `epsilon`, `zeta`, `eta`, `theta`, `iota`, `kappa`, "
      "`lambda`, `mu`";
  for (const std::string unknown : {"", "alph", "alphaa", "Alpha", "m", "nu", "et"}) {
    SCOPED_TRACE(unknown);
    auto r = common::json::read_plain<Many>(quoted(unknown));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "unknown variant `" + unknown + "`, " + listed);
  }

  struct Case {
    const char* text;
    std::size_t index;
  };
  // The texts are compact and in the writer's form, because each is compared with what is written
  // back. The index shows which alternative was taken where the numbers alone would not, as with 3
  // and -4.
  const std::vector<Case> shapes = {
      {R"("none")", 0},           {R"({"text":"t"})", 1},    {R"({"count":3})", 2},
      {R"({"flag":true})", 3},     {R"({"ratio":0.5})", 4},   {R"({"bytes":[1,2]})", 5},
      {R"({"words":["a"]})", 6},   {R"({"offset":-4})", 7},   {R"("ten")", 8},
      {R"({"eleven":{"n":11}})", 9},
  };
  for (const auto& c : shapes) {
    SCOPED_TRACE(c.text);
    auto r = common::json::read_plain<ManyU>(c.text);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->index(), c.index);
    EXPECT_EQ(common::json::to_json(*r), c.text);
  }
  auto unknown = common::json::read_plain<ManyU>(R"({"elevens":{"n":11}})");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message.rfind("unknown variant `elevens`, expected one of `none`, `text`, ", 0), 0u)
      << unknown.error().message;
}

}  // namespace long_input
