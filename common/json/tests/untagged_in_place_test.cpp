// Untagged unions whose object is read straight from the text: the buffered
// reading, which tries every form on the collected value, is the reference.
// Every case is read both ways on both text routes: the same form and
// value, or the same failure text, position and path.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/json/json.hpp"
#include "common/json/testing/outcome.hpp"
#include "common/json/testing/sample_types.hpp"

namespace {

namespace json = common::json;

// Reads texts holding untagged unions in place and buffered, on the plain and the tracked route,
// and requires equal outcome strings. Two thin wrappers fix the type that is read: Parts for the
// large table, a list of Either for the short one. Small builders make the nested, many-keyed and
// over-deep texts. Some rows of the large table also give the exact plain outcome, which pins the
// chosen form itself and not just the agreement.
template <class T, bool Track>
std::string read_as(std::string_view text, bool in_place) {
  return json::testing::read_on_text_route<T, Track>(text, in_place);
}

// One reading on the plain route (false) or the tracked route (true).
template <bool Track>
std::string read_with(std::string_view text, bool in_place) {
  // Parts is written with parts, scope and pick, so a row can aim at the union in any of them.
  // Members left out of the text come back as [] for parts and null for the other two.
  return read_as<jt::Parts, Track>(text, in_place);
}
template <bool Track>
std::string read_either(std::string_view text, bool in_place) {
  return read_as<std::vector<jt::Either>, Track>(text, in_place);
}

struct Case {
  std::string name;
  std::string text;
  std::string expected;  // the plain route's outcome; "" for "fails"
};

std::string leaf(int n) {
  return R"({"min":)" + std::to_string(n) + R"(,"max":9,"chars":"ab","keep":[0,1]})";
}

// Each node carries members of every form; only "any" holds what fits.
std::string every_form(int depth) {
  // Ends the recursion with a literal that fits; depth must not be negative or this is never
  // reached. Each level adds one object and recurses only through "any", so every_form(6) is six
  // such objects around one literal.
  if (depth == 0) return R"({"literal":["x"]})";
  return R"({"min":1,"max":2,"chars":7,"literal":[1],"any":[)" + every_form(depth - 1) +
         R"(],"all":[{"literal":["y"]}],"repeat":{"literal":["z"]},"keep":true})";
}

// many_keys(2, "\"any\":[]") gives {"k0":0,"k1":1,"any":[]}. A comma follows each numbered key, so
// last must hold at least one member. The keys that belong to a form thus come after all the
// unknown ones.
std::string many_keys(int n, std::string_view last) {
  std::string out = "{";
  for (int i = 0; i < n; ++i) out += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  return out + std::string(last) + "}";
}

TEST(UntaggedInPlace, ChoosesTheFormTheBufferedReadingChooses) {
  // Wraps a leaf in 40 "repeat" objects, a deep chain that stays far below the 300 levels of the
  // nesting limit rows.
  const std::string deep = [] {
    std::string part = leaf(1);
    for (int i = 0; i < 40; ++i) part = R"({"repeat":)" + part + R"(,"times":2})";
    return R"({"parts":[)" + part + "]}";
  }();
  // An expected text is the value written back, not a copy of the input: the shared first key row
  // gives min before any and expects any before min.
  const std::vector<Case> cases = {
      {"leaf", R"({"parts":[)" + leaf(1) + "]}", R"(ok {"parts":[{"min":1,"max":9,"chars":"ab","keep":[0,1]}],"scope":null,"pick":null})"},
      {"literal", R"({"parts":[{"literal":["-","/"]}]})", R"(ok {"parts":[{"literal":["-","/"]}],"scope":null,"pick":null})"},
      {"nested compounds",
       R"({"parts":[{"all":[)" + leaf(2) + R"(,{"any":[{"literal":["a"]},{"repeat":)" + leaf(3) +
           R"(,"times":4}],"keep":false}]}]})",
       ""},
      {"deep chain", deep, ""},
      {"members in another order", R"({"parts":[{"chars":"a","max":2,"min":1}]})", ""},
      // The leaf takes the first key and fails; the compound reads.
      {"shared first key", R"({"parts":[{"min":3,"any":[{"literal":["q"]}]}]})",
       R"(ok {"parts":[{"any":[{"literal":["q"]}],"min":3}],"scope":null,"pick":null})"},
      {"first key of no form", R"({"parts":[{"zz":1,"all":[{"literal":["q"]}]}]})", ""},
      {"every form's members", R"({"parts":[)" + every_form(6) + "]}", ""},
      {"escaped first key", R"({"parts":[{"\u006din":1,"max":2,"chars":"a"}]})", ""},
      {"escaped later key", R"({"parts":[{"any":[],"\u006din":1}]})", ""},
      {"more keys than logged", R"({"parts":[)" + many_keys(20, R"("any":[])") + "]}", ""},
      {"more keys, a leaf", R"({"parts":[)" + many_keys(20, R"("min":1,"max":2,"chars":"c")") + "]}", ""},
      {"unknown members checked", R"({"parts":[{"literal":["a"],"x":{"y":[true,null,-0.5e3,"\u00e9"]}}]})", ""},
      {"not an object", R"({"parts":["all",[1],3,null]})", ""},
      {"no form reads", R"({"parts":[{"zz":1}]})", ""},
      {"empty object", R"({"parts":[{}]})", ""},
      {"member of the wrong type", R"({"parts":[{"min":"one","max":2,"chars":"a"}]})", ""},
      {"deep member fails", R"({"parts":[{"all":[{"any":[{"literal":[1]}]}]}]})", ""},
      {"duplicate member", R"({"parts":[{"literal":["a"],"literal":["b"]}]})", ""},
      {"duplicate member, compound", R"({"parts":[{"any":[],"keep":true,"keep":false}]})", ""},
      {"number out of range in a skipped member", R"({"parts":[{"literal":["a"],"x":[-1e999]}]})", ""},
      {"bad escape in a skipped member", R"({"parts":[{"literal":["a"],"x":"\q"}]})", ""},
      {"trailing comma", R"({"parts":[{"literal":["a"],}]})", ""},
      {"end of text", R"({"parts":[{"any":[{"literal":["a"])", ""},
      {"nesting limit", R"({"parts":[)" + std::string(300, '[') + std::string(300, ']') + "]}", ""},
      {"nesting limit in a chain",
       [] {
         std::string part = R"({"literal":["a"]})";
         // Unlike the row of bare lists above, this reaches the depth through members that the
         // forms themselves read.
         for (int i = 0; i < 300; ++i) part = R"({"repeat":)" + part + "}";
         return R"({"parts":[)" + part + "]}";
       }(),
       ""},
      // A map beside a name.
      {"map form", R"({"scope":{"x":"all","y":{"z":"all"}}})", R"(ok {"parts":[],"scope":{"x":"all","y":{"z":"all"}},"pick":null})"},
      {"name as an object", R"({"scope":{"all":null}})", R"(ok {"parts":[],"scope":"all","pick":null})"},
      {"name as an object with more", R"({"scope":{"all":null,"x":"all"}})", ""},
      {"map of a wrong value", R"({"scope":{"x":"some"}})", ""},
      // A form that needs nothing comes before the one that needs "b".
      {"loose form wins", R"({"pick":{"b":1}})", R"(ok {"parts":[],"scope":null,"pick":{}})"},
      {"codec form", R"({"pick":{"radix":3}})", R"(ok {"parts":[],"scope":null,"pick":{"radix":3,"width":3}})"},
      {"codec form fails", R"({"pick":{"radix":"3"}})", ""},
      {"pick null", R"({"pick":null})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string plain = read_with<false>(c.text, true);
    EXPECT_EQ(plain, read_with<false>(c.text, false));
    EXPECT_EQ(read_with<true>(c.text, true), read_with<true>(c.text, false));
    // Without an expected text only the agreement of the readings is checked, so such a row may
    // either read or fail.
    if (!c.expected.empty()) {
      EXPECT_EQ(plain, c.expected);
    }
  }
}

TEST(UntaggedInPlace, ReadsTheFormsOfOtherUnionsTheSame) {
  // The first row mixes objects with different keys, a nested list and a number. The second puts
  // name and serial, which the first row keeps in separate objects, into one object, so the choice
  // of form is put to the test.
  const std::vector<std::string> cases = {
      R"([{"name":"n"},{"algorithm":"aes"},{"serial":"s","revoked_at":"t"},[1,{"name":"m","size":2}],7])",
      R"([{"name":"n","serial":"s"}])",
      R"([{"size":1}])",
      R"([{"algorithm":1}])",
      R"([{"name":"n","name":"m"}])",
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(read_either<false>(text, true),
              read_either<false>(text, false));
    EXPECT_EQ(read_either<true>(text, true),
              read_either<true>(text, false));
  }
}

}  // namespace
