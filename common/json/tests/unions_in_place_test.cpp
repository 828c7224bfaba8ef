// "$type" unions whose tag comes first (in the list form: whose list begins
// with it) are read straight from the text; the buffered reading is the
// reference. Every case is read both ways on both text routes: the same
// value, or the same failure text, position and path.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/json/json.hpp"
#include "common/json/testing/outcome.hpp"

namespace {

namespace json = common::json;

// Reads each text as a Holder twice on both the plain and the tracked route, once in place and
// once buffered, and compares the two outcomes as strings. The records below are variants of
// Shape, a union tagged inside its own object; they bring in features such as defaults, a secret,
// flattening and nesting that both readings must treat alike. Holder places a Shape in a list or
// in an optional member. The first test runs a table of shapes through both places and pins
// success or failure; the second checks that a reading given up halfway leaves no trace.
struct Sized {
  std::uint32_t size = 0;
  std::optional<std::string> mode;
  double weight = 0;
};
constexpr auto json_meta(json::Tag<Sized>) {
  using namespace json;
  // Declared order is also the order of the list form: ["sized",1,null,2.5] fills size, mode,
  // weight. There weight may be left off the end but mode may not, so ["sized",1] is expected to
  // fail although {"$type":"sized","size":3} reads without a mode.
  return record<Sized>("Sized", field("size", &Sized::size), field("mode", &Sized::mode),
                       field("weight", &Sized::weight).defaulted());
}
struct Named {
  std::string name;
  std::vector<std::uint8_t> bytes;
};
constexpr auto json_meta(json::Tag<Named>) {
  using namespace json;
  return record<Named>("Named", field("name", &Named::name), field("bytes", &Named::bytes).defaulted());
}
struct Credential {
  std::string token;
};
constexpr auto json_meta(json::Tag<Credential>) {
  using namespace json;
  // A number given for token must fail in both readings with the same text, so what a failure
  // shows about a secret member is compared too.
  return record<Credential>("Credential", field("token", &Credential::token).secret());
}
struct Rest {
  std::string id;
  std::map<std::string, json::Value> rest;
};
constexpr auto json_meta(json::Tag<Rest>) {
  using namespace json;
  // Members other than id land in rest: {"$type":"rest","id":"i","x":1} leaves x there. The list
  // form ["rest","i"] is expected to fail.
  return record<Rest>("Rest", field("id", &Rest::id), field("rest", &Rest::rest).flatten());
}
// Has no members, so the other members of its object are skipped but still checked: -1e999 inside
// one fails the read. In the list form nothing may follow the tag, so ["quiet",1] fails.
struct Quiet {};
struct Wrap {
  // Puts an ordinary record inside a variant, so that a list-form union can hold an object whose
  // unknown members are skipped.
  Sized sized;
};
constexpr auto json_meta(json::Tag<Wrap>) {
  using namespace json;
  return record<Wrap>("Wrap", field("sized", &Wrap::sized));
}
// Declared ahead because Outer and Shape refer to each other: the variant base needs Outer
// complete, so Outer can hold Shape only through Box.
struct Shape;
struct Outer {
  std::vector<json::Box<Shape>> inner;
};
struct Shape : std::variant<Sized, Named, Quiet, Credential, Rest, Outer, Wrap> {
  using variant::variant;
};
constexpr auto json_meta(json::Tag<Outer>) {
  using namespace json;
  return record<Outer>("Outer", field("inner", &Outer::inner));
}
constexpr auto json_meta(json::Tag<Shape>) {
  using namespace json;
  // The tag picks a variant by name, and the entries follow the order of the std::variant list.
  // Keep sized first: the rows with [0,1,null] give a nested variant by index, where 0 means
  // sized.
  return internal_union<Shape>("Shape", "$type", struct_variant<Sized>("sized", "Sized"), newtype<Named>("named"),
                               unit<Quiet>("quiet"),
                               struct_variant<Credential>("credential", "Credential"),
                               struct_variant<Rest>("rest", "Rest"), struct_variant<Outer>("outer", "Outer"),
                               struct_variant<Wrap>("wrap", "Wrap"));
}
struct Holder {
  std::vector<Shape> shapes;
  std::optional<Shape> extra;
};
constexpr auto json_meta(json::Tag<Holder>) {
  using namespace json;
  return record<Holder>("Holder", field("shapes", &Holder::shapes), field("extra", &Holder::extra));
}

// The written value, or the failure as the route shows it with its path.
template <bool Track>
std::string read_with(std::string_view text, bool in_place) {
  return json::testing::read_on_text_route<Holder, Track>(text, in_place);
}

// deep_list(2) gives [[]]. The brackets balance, so depth is the only thing wrong with the text.
// depth must not be negative, since it becomes an unsigned string length.
std::string deep_list(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

struct Case {
  std::string name;
  std::string shape;  // read as the first of Holder's shapes
  // Fixes the outcome by hand; without it, two readings that were wrong in the same way would
  // pass.
  bool ok;
};

TEST(UnionsInPlace, ReadTheSameAsBufferedOnBothTextRoutes) {
  const std::vector<Case> cases = {
      {"struct variant", R"({"$type":"sized","size":3,"mode":"cbc"})", true},
      {"defaults and none", R"({"$type":"sized","size":3})", true},
      {"newtype of a record", R"({"$type":"named","name":"n","bytes":[1,2,3]})", true},
      {"unit with members", R"({"$type":"quiet","x":[1,{"y":null}]})", true},
      {"unit, member out of range", R"({"$type":"quiet","x":[-1e999]})", false},
      {"unit, duplicate tag", R"({"$type":"quiet","x":1,"$type":"quiet"})", false},
      {"unit, trailing comma", R"({"$type":"quiet","x":1,})", false},
      {"unit, key not text", R"({"$type":"quiet",1:2})", false},
      {"unit, end of text", R"({"$type":"quiet","x":1)", false},
      {"escaped tag name", R"({"\u0024type":"sized","size":1})", true},
      {"unknown members skipped", R"({"$type":"sized","a":{"b":[1,"x",true]},"size":1,"c":-0.5e3})", true},
      {"tag later", R"({"size":1,"$type":"sized"})", true},
      {"tag later, member fails", R"({"size":"one","$type":"sized"})", false},
      {"flattened rest", R"({"$type":"rest","id":"i","x":1,"y":[true]})", true},
      {"nested unions", R"({"$type":"outer","inner":[{"$type":"sized","size":1},{"size":2,"$type":"sized"}]})",
       true},
      {"nested union fails", R"({"$type":"outer","inner":[{"$type":"sized","size":1},{"$type":"sized"}]})", false},
      {"nested duplicate tag", R"({"$type":"outer","inner":[{"$type":"quiet","$type":"quiet"}]})", false},
      {"duplicate tag", R"({"$type":"sized","size":1,"$type":"sized"})", false},
      {"duplicate tag, other name", R"({"$type":"sized","$type":"named","name":"n"})", false},
      {"duplicate tag, escaped", R"({"$type":"sized","size":1,"\u0024type":"x"})", false},
      {"duplicate member", R"({"$type":"sized","size":1,"size":2})", false},
      {"tag a number", R"({"$type":1,"size":1})", false},
      {"tag null", R"({"$type":null})", false},
      {"tag an object", R"({"$type":{"sized":1}})", false},
      {"unknown variant", R"({"$type":"round","size":1})", false},
      {"missing tag", R"({"size":1})", false},
      {"empty object", R"({})", false},
      {"missing member", R"({"$type":"sized","mode":"x"})", false},
      {"member of the wrong type", R"({"$type":"sized","size":"3"})", false},
      {"member out of range", R"({"$type":"sized","size":4294967296})", false},
      {"secret of the wrong type", R"({"$type":"credential","token":12345})", false},
      {"skipped number out of range", R"({"$type":"sized","size":1,"x":1e400})", false},
      {"skipped text not UTF-8", "{\"$type\":\"sized\",\"size\":1,\"x\":\"\xff\"}", false},
      {"skipped value too deep", R"({"$type":"sized","size":1,"x":)" + deep_list(130) + "}", false},
      {"skipped bad escape", R"({"$type":"sized","size":1,"x":"\q"})", false},
      {"trailing comma", R"({"$type":"sized","size":1,})", false},
      {"missing comma", R"({"$type":"sized","size":1 "mode":"x"})", false},
      {"missing colon", R"({"$type":"sized","size" 1})", false},
      {"tag without value", R"({"$type":})", false},
      {"end after tag", R"({"$type":"sized")", false},
      {"end inside payload", R"({"$type":"sized","size":1,"mode":)", false},
      {"a list", R"(["sized",1])", false},
      {"list form", R"(["sized",1,"cbc"])", true},
      {"list form, every position", R"(["sized",1,null,2.5])", true},
      {"list form, too many", R"(["sized",1,"cbc",2.5,3])", false},
      {"list form, tag only", R"(["sized"])", false},
      {"list form, member of the wrong type", R"(["sized","1","cbc"])", false},
      {"list form, member out of range", R"(["sized",4294967296,"cbc"])", false},
      {"list form, number out of range", R"(["sized",1,null,1e400])", false},
      {"list form, text not UTF-8", "[\"sized\",1,\"\xff\"]", false},
      {"list form, trailing comma", R"(["sized",1,"cbc",])", false},
      {"list form, end of text", R"(["sized",1,"cbc")", false},
      {"list form, newtype of a record", R"(["named","n",[1,2]])", true},
      {"list form, unit", R"(["quiet"])", true},
      {"list form, unit with more", R"(["quiet",1])", false},
      {"list form, secret of the wrong type", R"(["credential",12345])", false},
      {"list form, flattened rest", R"(["rest","i"])", false},
      {"list form, nested", R"(["outer",[["sized",1,null],{"$type":"sized","size":2}]])", true},
      {"list form, nested skipped text not UTF-8", "[\"outer\",[{\"$type\":\"quiet\",\"x\":\"\xff\"}]]", false},
      {"list form, nested fails", R"(["outer",[["sized"]]])", false},
      {"list form, record inside", R"(["wrap",{"size":1,"x":[true]}])", true},
      {"list form, record inside skips text not UTF-8", "[\"wrap\",{\"size\":1,\"x\":\"\xff\"}]", false},
      {"list form, record inside skips number out of range", R"(["wrap",{"size":1,"x":-1e999}])", false},
      {"list form, unknown variant", R"(["round",1])", false},
      // Buffered, a nested union's variant may be given by its index; read in
      // place it is not, and the whole union is read again buffered.
      {"list form, nested variant by index", R"(["outer",[[0,1,null],{"$type":"sized","size":2}]])", true},
      {"object form, nested variant by index", R"({"$type":"outer","inner":[[0,1,null]]})", true},
      {"list form, tag a number", R"([1,2])", false},
      {"list form, empty", R"([])", false},
      {"list form, missing comma", R"(["sized" 1])", false},
      {"a string", R"("sized")", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The shape is tried as a list element and then as the optional member, after another union
    // has already been read. It starts after 11 characters in the first text and after 38 in the
    // second, so a position counted from the union instead of the text would show.
    for (const std::string& text : {R"({"shapes":[)" + c.shape + "]}",
                                    R"({"shapes":[{"$type":"quiet"}],"extra":)" + c.shape + "}"}) {
      // Each route is compared only with its own buffered reading, not with the other route.
      const std::string plain = read_with<false>(text, true);
      const std::string tracked = read_with<true>(text, true);
      EXPECT_EQ(plain, read_with<false>(text, false)) << text;
      EXPECT_EQ(tracked, read_with<true>(text, false)) << text;
      // rfind with position 0 is a starts-with test: a successful outcome begins with "ok ". Only
      // the plain route is held against the table; the tracked one just has to match its buffered
      // twin.
      EXPECT_EQ(plain.rfind("ok ", 0) == 0, c.ok) << plain;
    }
  }
}

// A value read in place up to a failure must not show in what the buffered
// reading then gives.
TEST(UnionsInPlace, NothingOfAnAbandonedReadingRemains) {
  // size and mode have already been read when the skipped member z fails, because 1e400 is beyond
  // the range of a double.
  const std::string text = R"({"shapes":[{"$type":"sized","size":7,"mode":"x","z":1e400}]})";
  EXPECT_EQ(read_with<false>(text, true), read_with<false>(text, false));
  // The tag read in place is not taken for a member when the union is
  // then read buffered (a later second tag).
  const std::string later = R"({"shapes":[{"$type":"named","name":"a","bytes":[1],"$type":"named"}]})";
  EXPECT_EQ(read_with<true>(later, true), read_with<true>(later, false));
  // Equality alone would also hold if both readings failed for some other reason, so the duplicate
  // tag is looked for by name.
  EXPECT_NE(read_with<true>(later, true).find("duplicate field `$type`"), std::string::npos);
}

}  // namespace
