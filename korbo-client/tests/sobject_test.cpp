// The security-object record on the text routes and the buffered route:
// required members and their order, the array form's positions, repeated
// and unknown keys, containers, widths and the page around it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korbo/api_model/generated/sobject.hpp"
#include "korbo/testing/builders.hpp"

namespace {

namespace gen = korbo::api_model::generated;
namespace json = common::json;

const std::string U = "6f1c2a4e-8d3b-4c5a-9e7f-0a1b2c3d4e5f";
// Differs from U, which array_of puts at position 0, so finding it in `group_id` proves which
// position was read.
const std::string U2 = "0d9e8f7a-6b5c-4d3e-8f2a-1b0c9d8e7f6a";

// The eight members the service always sends, in key order.
std::string required_members() {
    // No braces and no comma at the end: with() adds both. The text must stay in step with
    // required_written, which spells out the same members as the expected result.
    return R"("acct_id":")" + U +
           R"(","created_at":"20240101T000000Z","creator":"system","enabled":true,"key_ops":[],"obj_type":"AES","origin":"Transient","public_only":false)";
}
// Changes the first match only and returns the text unchanged when there is none, so `from` must
// match the input exactly. The opening quote in `"key_ops":[]` keeps it from matching inside
// `original_key_ops`.
std::string replaced(std::string s, const std::string& from, const std::string& to) {
    const auto at = s.find(from);
    if (at != std::string::npos) s.replace(at, from.size(), to);
    return s;
}
// `extra` is one or more whole members without a leading comma. An empty one adds no comma, so
// with("") is exactly the required members in braces.
std::string with(const std::string& extra) { return "{" + required_members() + (extra.empty() ? "" : ",") + extra + "}"; }

// Turns both results into one text. The "ok " in front is what expect_outcome and check use to
// tell a success from a message.
template <class T>
std::string outcome(const json::ReadResult<T>& r) {
    if (r) return "ok " + json::to_json(*r);
    return r.error().text();
}

// Plain text route, tracked route and buffered route. Expected: "ok " and
// the written form, the message (text routes: without its position), "!"
// and a part of it, or "-" for any refusal.
struct Case {
    std::string name;
    std::string input;
    std::string expected;
    std::string buffered = "=";  // where the buffered route's message differs
};

std::string strip_position(const std::string& text) {
    const auto at = text.rfind(" at line ");
    return at == std::string::npos ? text : text.substr(0, at);
}

void expect_outcome(const std::string& got, const std::string& expected) {
    if (expected == "-") {
        EXPECT_NE(got.substr(0, 3), "ok ") << got;
    } else if (expected[0] == '!') {
        // Checked before the search, because a successful written form might also contain the text
        // looked for.
        EXPECT_NE(got.substr(0, 3), "ok ") << got;
        EXPECT_NE(got.find(expected.substr(1)), std::string::npos) << got;
    } else {
        EXPECT_EQ(got, expected);
    }
}

// The plain route is measured against the expected text, and the tracked route against the plain
// one. On a refusal the tracked message is left open, and only the refusal itself is required.
void check(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        // Array inputs can be long, so the trace shows at most 300 characters of the input.
        SCOPED_TRACE(c.name + ": " + c.input.substr(0, 300));
        const std::string plain = outcome(json::read_plain<gen::Sobject>(c.input));
        expect_outcome(strip_position(plain), c.expected);
        const std::string tracked = outcome(json::read_tracked<gen::Sobject>(c.input));
        if (c.expected.rfind("ok ", 0) == 0) {
            EXPECT_EQ(tracked, plain);
        } else {
            EXPECT_NE(tracked.substr(0, 3), "ok ") << tracked;
        }
        // Each input, refused or not, must parse as JSON. The parsed value also has to keep
        // repeated keys, or the duplicate-field cases would read without an error on this route.
        auto v = json::parse_value(c.input);
        ASSERT_TRUE(v) << v.error().text();
        // No position is stripped here, so a buffered message that carried one would fail an exact
        // comparison.
        expect_outcome(outcome(json::read_buffered<gen::Sobject>(*v)), c.buffered == "=" ? c.expected : c.buffered);
    }
}

// Uses U, so it must stay below it: constants in one source file are initialised from top to
// bottom.
const std::string required_written =
    R"({"acct_id":")" + U +
    R"(","created_at":"20240101T000000Z","creator":"system","enabled":true,"key_ops":[],"obj_type":"AES","origin":"Transient","public_only":false})";

// The written form of the required members with one more member, which
// stands before the member `before` (members are written in key order).
std::string written_with(const std::string& member, const std::string& before) {
    // `before` must be one of the required members; otherwise the search finds nothing and insert
    // throws. For `kid` the place is before `obj_type`, since `key_ops` < `kid` < `obj_type`. A
    // member that sorts after `public_only` has no successor here, so the wrapping group case cuts
    // off the closing brace and appends instead.
    std::string s = required_written;
    const auto at = s.find("\"" + before + "\":");
    s.insert(at, member + ",");
    return "ok " + s;
}

// An array of n elements: the required and no-default positions hold values,
// the others null.
std::string array_of(std::size_t n) {
    std::vector<std::string> e(n, "null");
    // Positions count from zero. The last one that needs a value is 47, which is why 48 elements
    // are enough and 47 are not.
    const std::pair<std::size_t, std::string> given[] = {
        {0, "\"" + U + "\""}, {10, R"("20240101T000000Z")"}, {11, R"("system")"}, {24, "true"},
        {34, "[]"},           {43, R"("AES")"},              {44, R"("Transient")"}, {47, "false"}};
    // The bound lets short arrays be built too: array_of(5) keeps only the id at position 0 and
    // four nulls.
    for (const auto& [i, text] : given)
        if (i < n) e[i] = text;
    std::string s = "[";
    for (std::size_t i = 0; i < n; ++i) s += (i ? "," : "") + e[i];
    return s + "]";
}

// Missing members are looked for in key order after the whole object is read, so with `creator`
// and `origin` both absent the message names `creator`. Input order has no effect on the written
// order. Null stands for absence in optional members only.
TEST(Sobject, RequiredMembersAndTheirOrder) {
    const std::string no_origin = R"({"acct_id":")" + U +
                                  R"(","created_at":"20240101T000000Z","creator":"system","enabled":true,"key_ops":[],"obj_type":"AES","public_only":false})";
    const std::string no_creator_no_origin =
        R"({"acct_id":")" + U + R"(","created_at":"20240101T000000Z","enabled":true,"key_ops":[],"obj_type":"AES","public_only":false})";
    check({
        {"the eight required members alone", with(""), "ok " + required_written},
        {"members in reverse order", R"({"public_only":false,"origin":"Transient","obj_type":"AES","key_ops":[],"enabled":true,"creator":"system","created_at":"20240101T000000Z","acct_id":")" + U + R"("})",
         "ok " + required_written},
        {"missing origin", no_origin, "missing field `origin`"},
        {"missing creator and origin names creator", no_creator_no_origin, "missing field `creator`"},
        {"empty object names acct_id", "{}", "missing field `acct_id`"},
        {"null kid is absent", with(R"("kid":null,"allow_credential_use":null)"), "ok " + required_written},
        {"required member given null", replaced(with(""), R"("enabled":true)", R"("enabled":null)"),
         "invalid type: null, expected a boolean"},
        {"enabled as a text", replaced(with(""), R"("enabled":true)", R"("enabled":"true")"),
         "invalid type: string \"true\", expected a boolean"},
        // In text a null is no enumeration value at all.
        {"null for a required enumeration", replaced(with(""), R"("obj_type":"AES")", R"("obj_type":null)"),
         "expected value", "invalid type: null, expected string or map"},
        {"not a record", R"("key")", "invalid type: string \"key\", expected struct Sobject"},
    });
}

// The repeated key is the error, whatever its values: two equal names fail, and so does a null
// followed by a text. Inside `custom_metadata` keys are free and the later value wins.
// `MASKDECRYPT` is accepted in the effective policy but not in the object's own `key_ops`.
TEST(Sobject, RepeatedUnknownAndContainerMembers) {
    check({
        {"name twice, equal values", with(R"("name":"a","name":"a")"), "duplicate field `name`"},
        {"description null then text", with(R"("description":null,"description":"d")"),
         "duplicate field `description`"},
        {"unknown member with nested values skipped", with(R"("x":{"y":[1,{"z":[]}],"w":null})"),
         "ok " + required_written},
        {"a key differing in case is unknown", with(R"("Kid":5)"), "ok " + required_written},
        {"kid", with(R"("kid":")" + U + R"(")"), written_with(R"("kid":")" + U + R"(")", "obj_type")},
        {"custom_metadata keeps the later value", with(R"("custom_metadata":{"k":"1","k":"2"})"),
         written_with(R"("custom_metadata":{"k":"2"})", "enabled")},
        {"custom_metadata with a number", with(R"("custom_metadata":{"k":1})"),
         "invalid type: integer `1`, expected a string"},
        {"wrapping group twice is one", with(R"("wrapping_key_group_ids":[")" + U + R"(",")" + U + R"("])"),
         "ok " + required_written.substr(0, required_written.size() - 1) + R"(,"wrapping_key_group_ids":[")" + U +
             R"("]})"},
        {"wrapping group not a UUID", with(R"("wrapping_key_group_ids":["x"])"), "!UUID parsing failed: "},
        {"key_size largest", with(R"("key_size":4294967295)"),
         written_with(R"("key_size":4294967295)", "obj_type")},
        {"key_size beyond u32", with(R"("key_size":4294967296)"),
         "invalid value: integer `4294967296`, expected u32"},
        {"key_size negative", with(R"("key_size":-1)"), "invalid value: integer `-1`, expected u32"},
        {"MASKDECRYPT in key_ops", replaced(with(R"("original_key_ops":["SIGN"])"), R"("key_ops":[])", R"("key_ops":["MASKDECRYPT"])"),
         "!unknown variant `MASKDECRYPT`, expected one of `SIGN`"},
        {"MASKDECRYPT in the effective policy", with(R"("effective_key_policy":{"key_ops":["MASKDECRYPT"]})"),
         written_with(R"("effective_key_policy":{"key_ops":["MASKDECRYPT"],"export_policy":null})", "enabled")},
        {"value is never quoted", with(R"("value":"not base64!")"),
         "invalid value: string, expected base64 encoded string"},
        {"pub_key of the wrong kind names the kind only", with(R"("pub_key":12345)"),
         "invalid type: integer, expected base64-encoded string"},
    });
}

// Positions past the end take their defaults until one without a default is reached, and that
// index is the length reported. With 5 elements, positions 5 to 9 are filled in and position 10
// fails, hence length 10 and not 5.
TEST(Sobject, ArrayFormPositions) {
    check({
        {"48 elements", array_of(48), "ok " + required_written},
        {"62 elements", array_of(62), "ok " + required_written},
        {"47 elements", array_of(47), "invalid length 47, expected struct Sobject with 62 elements"},
        {"5 elements: the position of created_at", array_of(5),
         "invalid length 10, expected struct Sobject with 62 elements"},
        {"0 elements", "[]", "invalid length 0, expected struct Sobject with 62 elements"},
        {"63 elements", array_of(62).substr(0, array_of(62).size() - 1) + ",null]", "-"},
    });
    // group_id is the last position, after xmss.
    std::string a = array_of(62);
    // Cuts the five characters `null]` from the end and puts the quoted id and the bracket in
    // their place.
    a = a.substr(0, a.size() - 5) + "\"" + U2 + "\"]";
    auto r = json::read_plain<gen::Sobject>(a);
    ASSERT_TRUE(r) << r.error().text();
    ASSERT_TRUE(r->group_id);
    EXPECT_EQ(r->group_id->to_string(), U2);
}

TEST(Sobject, BuiltObjectsReadBackEqualOnEveryRoute) {
    // Each number builds a sparse and a full record, and the three routes must return an object
    // equal to the one built. Comparing objects also catches a member that is lost in writing,
    // which comparing two written texts would miss.
    for (std::uint32_t n = 0; n < 16; ++n) {
        SCOPED_TRACE(n);
        for (const auto& s : {korbo::testing::minimal_sobject(n), korbo::testing::full_sobject(n)}) {
            const std::string text = json::to_json(s);
            auto plain = json::read_plain<gen::Sobject>(text);
            ASSERT_TRUE(plain) << plain.error().text() << "\n" << text;
            EXPECT_TRUE(*plain == s);
            auto tracked = json::read_tracked<gen::Sobject>(text);
            ASSERT_TRUE(tracked) << tracked.error().text();
            EXPECT_TRUE(*tracked == s);
            auto v = json::parse_value(text);
            ASSERT_TRUE(v);
            auto buffered = json::read_buffered<gen::Sobject>(*v);
            ASSERT_TRUE(buffered) << buffered.error().text();
            EXPECT_TRUE(*buffered == s);
        }
    }
}

}  // namespace
