// Pages of security objects: the list reply's forms, the first bad object
// failing the whole page, equal outcomes on the routes, outside bodies an
// independent parser agrees with, and bodies built to cost time or memory.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/http/json_decode.hpp"
#include "korbo/api_model/generated/sobject.hpp"
#include "korbo/testing/builders.hpp"

namespace {

namespace gen = korbo::api_model::generated;
namespace json = common::json;
using Page = gen::ListSobjectsResponse;

// Success becomes the word "ok", so good and bad bodies can share one table of expected texts.
std::string error_of(const json::ReadResult<Page>& r) { return r ? "ok" : r.error().text(); }

// The plain and tracked routes read the text directly, while the buffered one reads a value parsed
// beforehand. Each result is compared with the same built objects, so a difference between any two
// routes shows up as a failure of one.
TEST(SobjectPage, RoutesAgreeOnAFullPage) {
    const auto built = korbo::testing::sobject_page(32, true);
    const std::string body = korbo::testing::page_json(built);
    auto plain = json::read_plain<Page>(body);
    ASSERT_TRUE(plain) << plain.error().text();
    EXPECT_TRUE(plain->items == built);
    auto tracked = json::read_tracked<Page>(body);
    ASSERT_TRUE(tracked) << tracked.error().text();
    EXPECT_TRUE(tracked->items == built);
    auto value = json::parse_value(body);
    ASSERT_TRUE(value);
    auto buffered = json::read_buffered<Page>(*value);
    ASSERT_TRUE(buffered) << buffered.error().text();
    EXPECT_TRUE(buffered->items == built);
    // The writing is stable: what was read writes the same bytes.
    EXPECT_EQ(json::to_json(*plain), body);
}

// A writer and a reader sharing the same mistake would still agree with each other, so the written
// text is also checked with nlohmann::json, for sparse and full objects alike.
TEST(SobjectPage, AnIndependentParserSeesTheSameObjects) {
    for (const bool full : {false, true}) {
        const auto built = korbo::testing::sobject_page(20, full, 7);
        const std::string body = korbo::testing::page_json(built);
        const auto doc = nlohmann::json::parse(body);
        ASSERT_TRUE(doc.is_array());
        // Stops the test on a size mismatch, since the loop below indexes doc by the built count.
        ASSERT_EQ(doc.size(), built.size());
        auto ours = json::read_plain<Page>(body);
        ASSERT_TRUE(ours) << ours.error().text();
        for (std::size_t i = 0; i < built.size(); ++i) {
            SCOPED_TRACE(i);
            const auto& s = ours->items[i];
            EXPECT_EQ(doc[i].at("kid").get<std::string>(), s.kid->to_string());
            EXPECT_EQ(doc[i].at("name").get<std::string>(), *s.name);
            std::vector<std::string> ops;
            for (const auto& op : doc[i].at("key_ops")) ops.push_back(op.get<std::string>());
            // Our operations are written back to JSON and parsed by the other library, so both
            // sides become lists of strings; their order counts too.
            std::string ops_text = json::to_json(s.key_ops);
            EXPECT_EQ(nlohmann::json::parse(ops_text).get<std::vector<std::string>>(), ops);
            // Key material never appears in the clear outside Base64.
            if (full) {
                // 32 bytes encode to 44 Base64 characters: eleven groups of four, the last one
                // padded.
                EXPECT_EQ(doc[i].at("value").get<std::string>().size(), 44u);
            }
        }
    }
}

TEST(SobjectPage, TheFirstBadObjectFailsThePage) {
    std::string good = json::to_json(korbo::testing::minimal_sobject(1));
    std::string no_acct = good;
    const auto at = no_acct.find(R"("acct_id":)");
    // Erases from the key through the comma after its value, so the rest stays valid JSON. This
    // relies on acct_id not being the last member and on its value holding no comma.
    no_acct.erase(at, no_acct.find(',', at) + 1 - at);
    struct Case {
        const char* name;
        std::string body;
        std::string expected;
    };
    // Columns count from 1. A missing field is reported at the closing brace of its object: one
    // bracket, the good object, one comma, then the whole second object. In the malformed case the
    // text up to the cut brace is good.size() characters long, and the unexpected brace is the
    // ninth character after it. The wrapped list fails at column 0, before any character is
    // consumed.
    const std::vector<Case> cases = {
        {"empty array", "[]", "ok"},
        {"second object without acct_id", "[" + good + "," + no_acct + "]",
         "missing field `acct_id` at line 1 column " + std::to_string(good.size() + 2 + no_acct.size())},
        {"an object wrapping the list", R"({"items":[]})",
         "invalid type: map, expected GetAllResponseItem at line 1 column 0"},
        {"a string", R"("x")", "invalid type: string \"x\", expected GetAllResponseItem at line 1 column 3"},
        {"malformed JSON in a skipped member", "[" + good.substr(0, good.size() - 1) + R"(,"x":[1,}])",
         "expected value at line 1 column " + std::to_string(good.size() + 9)},
        {"trailing characters", "[] x", "trailing characters at line 1 column 4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(error_of(json::read_plain<Page>(c.body)), c.expected);
    }
    // An empty reply body stands for null, which a list refuses.
    auto empty = common::http::json_decode_reader<Page>("");
    // With no text to point into, the error carries no line and column, unlike those in the table.
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().text(), "invalid type: null, expected GetAllResponseItem");
}

// Bodies that cost the reader: deep skipped members, deep collected content,
// long texts and many unknown keys.
TEST(SobjectPage, AdversarialBodies) {
    const std::string base = json::to_json(korbo::testing::minimal_sobject(1));
    // Drops the closing brace of the base object, adds the member and closes object and array
    // again. The member must be a complete key and value without a trailing comma.
    const auto with = [&](const std::string& member) {
        return "[" + base.substr(0, base.size() - 1) + "," + member + "}]";
    };
    {
        // An unknown member is skipped without a depth limit, so 10000 balanced levels must still
        // read as one object.
        const std::string deep = std::string(10000, '[') + std::string(10000, ']');
        auto r = json::read_plain<Page>(with(R"("skipped":)" + deep));
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(r->items.size(), 1u);
    }
    {
        // Collected content stops at 127 levels.
        const std::string deep = std::string(200, '[') + std::string(200, ']');
        // The added brace closes the policy; the helper closes the object around it. 200 levels
        // are far fewer than the skipped member above survives, but here they go past the limit.
        auto r = json::read_plain<Page>(with(R"("export_policy":{"allow_weakening":true,"$type":"Unrestricted","x":)" + deep + "}"));
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().text().find("recursion limit exceeded"), std::string::npos) << r.error().text();
    }
    {
        // Ten mebibytes in a single string, which must come back at full length.
        const std::string text(10 * 1024 * 1024, 'd');
        auto r = json::read_plain<Page>(with(R"("description":")" + text + "\""));
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(r->items.at(0).description->size(), text.size());
    }
    {
        std::string keys;
        for (int i = 0; i < 100000; ++i) keys += "\"u" + std::to_string(i) + "\":" + std::to_string(i) + ",";
        // Removes the last comma, because both uses below supply their own separators.
        keys.pop_back();
        auto top = json::read_plain<Page>(with(keys));
        ASSERT_TRUE(top) << top.error().text();
        // The one known member stands after 100000 unknown ones, so the reader has to get through
        // all of them and still pick up the interval of 7.
        auto rotation = json::read_plain<Page>(with(R"("rotation_policy":{)" + keys + R"(,"interval_days":7})"));
        ASSERT_TRUE(rotation) << rotation.error().text();
        ASSERT_TRUE(rotation->items.at(0).rotation_policy->interval);
        EXPECT_EQ(std::get<0>(*rotation->items.at(0).rotation_policy->interval), 7u);
    }
}

}  // namespace
