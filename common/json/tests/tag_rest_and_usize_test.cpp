// Two rules of the key-management model on the three routes: a "$type"
// variant without data takes no element after its tag, and pointer-width
// integers are named "usize" wherever they stand.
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

using namespace common::json;

// Has no json_meta of its own: `unit<Exact>` takes just the tag text, while Approximate is
// registered as a record with no fields.
struct Exact {};
struct Approximate {};
constexpr auto json_meta(Tag<Approximate>) { return record<Approximate>("Approximate"); }
enum class Level { low, high };
// A type of its own rather than an alias, so the json_meta overload below is chosen for this union
// by its name. Level is one alternative but stands for two tags, Low and High.
struct Accuracy : std::variant<Exact, Approximate, Level> {
  using variant::variant;
};
// A unit, a struct variant without fields and two enumeration values, as
// the key-management model's unions have them.
constexpr auto json_meta(Tag<Accuracy>) {
  // The order here is part of what is tested: where an index may replace the tag text it counts
  // these entries from 0, so 0 is Exact, 1 Approximate, 2 Low and 3 High. Moving an entry breaks
  // the index cases below.
  return internal_union<Accuracy>("CountAccuracy", "$type", unit<Exact>("Exact"),
                                  struct_variant<Approximate>("Approximate", "Approximate"),
                                  unit_value<Level>("Low", Level::low), unit_value<Level>("High", Level::high));
}

struct Holder {
  Accuracy u;
  // Follows the union so that the cases can show whether reading went on past it; absent, it reads
  // as null.
  std::optional<std::uint32_t> other;
};
constexpr auto json_meta(Tag<Holder>) {
  return record<Holder>("Holder", field("u", &Holder::u), field("other", &Holder::other).defaulted());
}

// The union flattened beside a member of its own, read from the members set aside.
struct Flat {
  bool allow = false;
  Accuracy policy;
};
constexpr auto json_meta(Tag<Flat>) {
  // Flattening puts the union's "$type" beside "allow" in the same object, so the output is
  // `{"allow":true,"$type":"Low"}` with no "policy" key.
  return record<Flat>("Flat", field("allow", &Flat::allow), field("policy", &Flat::policy).flatten());
}

struct Sizes {
  std::optional<Usize> node_size;
  std::optional<std::vector<Usize>> heights;
  std::map<std::string, Usize> named;
  // The contrast to Usize: a plain 64-bit integer, whose errors must still say "u64".
  std::optional<std::uint64_t> plain;
};
constexpr auto json_meta(Tag<Sizes>) {
  // The map needs defaulted() for `{}` to give an empty map; the optional members read as null
  // without it.
  return record<Sizes>("Sizes", field("node_size", &Sizes::node_size), field("heights", &Sizes::heights),
                       field("named", &Sizes::named).defaulted(), field("plain", &Sizes::plain));
}

using common::json::testing::outcome;

struct Case {
  const char* name;
  std::string input;
  // What outcome gives: "ok " and the value written back as JSON, or the error text with its
  // position.
  std::string plain;
  std::string tracked;   // "=": as plain
  std::string buffered;  // the whole text parsed first
};

// Reads each input by all three routes. The tracked route puts the path before the message, as in
// `heights[1]: `, and the buffered route's errors carry neither path nor position.
template <class T>
void check(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ": " + c.input);
    EXPECT_EQ(outcome(read_plain<T>(c.input)), c.plain);
    EXPECT_EQ(outcome(read_tracked<T>(c.input)), c.tracked == "=" ? c.plain : c.tracked);
    auto v = parse_value(c.input);
    // Every input must be well-formed JSON, even one the type refuses. A failure here returns from
    // check, so the remaining cases of that call do not run.
    ASSERT_TRUE(v) << v.error().text();
    EXPECT_EQ(outcome(read_buffered<T>(*v)), c.buffered);
  }
}

// The length counts the elements after the tag, not the whole array: `["Exact",1]` gives 1 and
// `["Exact",1,"x",[]]` gives 3. The cases append the position and prepend the path as their route
// requires.
const std::string len1 = "invalid length 1, expected 0 elements in sequence";

TEST(TagRest, VariantWithoutDataRefusesElementsAfterItsTag) {
  // Columns count from 1 and depend on what follows the array. In `{"u":["Exact",1]}` the bracket
  // is column 16 and the refusal is reported at 17, the holder's closing brace; when a comma
  // follows the bracket, it is reported at 16. In that last case "other" holds text that would not
  // fit its type, yet the length error is the one expected.
  check<Holder>({
      {"unit alone", R"({"u":["Exact"]})", R"(ok {"u":{"$type":"Exact"},"other":null})", "=",
       R"(ok {"u":{"$type":"Exact"},"other":null})"},
      {"unit and one more", R"({"u":["Exact",1]})", len1 + " at line 1 column 17", "u: " + len1 + " at line 1 column 17",
       len1},
      {"unit and a null", R"({"u":["Exact",null]})", len1 + " at line 1 column 20",
       "u: " + len1 + " at line 1 column 20", len1},
      {"unit and three more", R"({"u":["Exact",1,"x",[]]})",
       "invalid length 3, expected 0 elements in sequence at line 1 column 24",
       "u: invalid length 3, expected 0 elements in sequence at line 1 column 24",
       "invalid length 3, expected 0 elements in sequence"},
      {"struct variant without fields", R"({"u":["Approximate",{}]})", len1 + " at line 1 column 24",
       "u: " + len1 + " at line 1 column 24", len1},
      {"enumeration value", R"({"u":["High",false]})", len1 + " at line 1 column 20",
       "u: " + len1 + " at line 1 column 20", len1},
      {"enumeration value alone", R"({"u":["Low"]})", R"(ok {"u":{"$type":"Low"},"other":null})", "=",
       R"(ok {"u":{"$type":"Low"},"other":null})"},
      // The object form skips every other member, whatever its value.
      {"object form skips the rest", R"({"u":{"$type":"Approximate","x":[1,{"y":2}]},"other":3})",
       R"(ok {"u":{"$type":"Approximate"},"other":3})", "=", R"(ok {"u":{"$type":"Approximate"},"other":3})"},
      {"refusal fails the holder before later members", R"({"u":["Exact",1],"other":"x"})",
       len1 + " at line 1 column 16", "u: " + len1 + " at line 1 column 16", len1},
  });
  // Top level: the tag and the rest are the union's own array.
  check<Accuracy>({
      {"top-level unit with more", R"(["Exact",1])", len1, "=", len1},
      {"tag index on the buffered route only", R"([0,1])", "invalid type: integer `0`, expected variant identifier at line 1 column 2",
       "[0]: invalid type: integer `0`, expected variant identifier at line 1 column 2", len1},
  });
}

TEST(TagRest, FlattenedUnionReadsFromTheMembersSetAside) {
  // Here an index is accepted on the plain and tracked routes too, unlike the top-level `[0,1]`
  // above: 2 selects the third entry, Low. Stray members such as "by" are skipped without an
  // error.
  check<Flat>({
      {"index tag of a unit", R"({"allow":true,"$type":2})", R"(ok {"allow":true,"$type":"Low"})", "=",
       R"(ok {"allow":true,"$type":"Low"})"},
      {"unit with stray members", R"({"$type":"Exact","by":[1],"allow":false})",
       R"(ok {"allow":false,"$type":"Exact"})", "=", R"(ok {"allow":false,"$type":"Exact"})"},
  });
}

TEST(Usize, NamedUsizeInMembersListsAndMaps) {
  const std::string all_null = R"(ok {"node_size":null,"heights":null,"named":{},"plain":null})";
  // The largest value is 2^64 - 1, so these cases expect a 64-bit Usize. Errors point at the last
  // character of the refused value: in `{"heights":[5,-1]}` the 1 of -1 is column 16, and the path
  // counts elements from 0, hence `heights[1]`. Out of range is an "invalid value"; a fraction or
  // text is an "invalid type".
  check<Sizes>({
      {"absent", "{}", all_null, "=", all_null},
      {"largest", R"({"node_size":18446744073709551615,"heights":[0,18446744073709551615]})",
       R"(ok {"node_size":18446744073709551615,"heights":[0,18446744073709551615],"named":{},"plain":null})", "=",
       R"(ok {"node_size":18446744073709551615,"heights":[0,18446744073709551615],"named":{},"plain":null})"},
      {"negative member", R"({"node_size":-1})", "invalid value: integer `-1`, expected usize at line 1 column 15",
       "node_size: invalid value: integer `-1`, expected usize at line 1 column 15",
       "invalid value: integer `-1`, expected usize"},
      {"negative list element", R"({"heights":[5,-1]})",
       "invalid value: integer `-1`, expected usize at line 1 column 16",
       "heights[1]: invalid value: integer `-1`, expected usize at line 1 column 16",
       "invalid value: integer `-1`, expected usize"},
      {"fraction in a list", R"({"heights":[1.5]})",
       "invalid type: floating point `1.5`, expected usize at line 1 column 15",
       "heights[0]: invalid type: floating point `1.5`, expected usize at line 1 column 15",
       "invalid type: floating point `1.5`, expected usize"},
      {"text in a list", R"({"heights":["5"]})", "invalid type: string \"5\", expected usize at line 1 column 15",
       "heights[0]: invalid type: string \"5\", expected usize at line 1 column 15",
       "invalid type: string \"5\", expected usize"},
      {"map value", R"({"named":{"a":-2}})", "invalid value: integer `-2`, expected usize at line 1 column 16",
       "named.a: invalid value: integer `-2`, expected usize at line 1 column 16",
       "invalid value: integer `-2`, expected usize"},
      {"u64 keeps its own name", R"({"plain":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 11",
       "plain: invalid value: integer `-1`, expected u64 at line 1 column 11",
       "invalid value: integer `-1`, expected u64"},
  });
}

TEST(Usize, ConvertsAndComparesAsItsValue) {
  Sizes s;
  // Plain integers must convert to Usize implicitly for this list and the assignment below to
  // compile.
  s.heights = std::vector<Usize>{5, 10};
  s.node_size = 32;
  // Braces forbid narrowing, so this also checks at compile time that Usize converts to a 64-bit
  // unsigned integer without loss.
  EXPECT_EQ(std::uint64_t{(*s.heights)[1]}, 10u);
  EXPECT_TRUE(s.node_size == Usize{32});
  // Members never set are still written: the empty map as `{}` and the empty optional as null.
  EXPECT_EQ(to_json(s), R"({"node_size":32,"heights":[5,10],"named":{},"plain":null})");
}

}  // namespace
