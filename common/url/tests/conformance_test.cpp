// Checks the parser against the web-platform-tests URL cases.

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "common/url/url.hpp"
#include "qnl_paths.hpp"

namespace {

using common::url::Url;
using nlohmann::json;

// A missing file fails the test, naming the file; the test then sees no cases.
json load(const std::string& name) {
    const std::string path = std::string(QNL_TESTDATA_DIR) + "/whatwg-url/" + name;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // ADD_FAILURE records the failure without returning, which a function with a return value
        // needs, since the ASSERT macros only work where the return type is void.
        ADD_FAILURE() << "missing test data: " << path;
        return json::array();
    }
    std::stringstream ss;
    ss << in.rdbuf();
    return json::parse(ss.str());
}

std::string protocol(const Url& u) { return std::string(u.scheme()) + ":"; }

TEST(UrlConformance, EveryCaseOfTheSuite) {
    json cases = load("urltestdata.json");
    int checked = 0;
    for (const json& c : cases) {
        // Array entries that are not objects, such as plain strings, hold no case and are not
        // counted.
        if (!c.is_object()) continue;
        const std::string input = c["input"].get<std::string>();
        std::string base_text = c["base"].is_null() ? "" : c["base"].get<std::string>();
        SCOPED_TRACE("input: " + json(input).dump() + " base: " + c["base"].dump());

        std::optional<Url> base;
        // A null base means the input is parsed alone; an empty string would still be parsed as a
        // base.
        if (!c["base"].is_null()) {
            auto b = Url::parse(base_text);
            // ASSERT leaves the whole test, so later cases go unchecked, while the EXPECT lines
            // below let the loop go on.
            ASSERT_TRUE(b) << "base does not parse";
            base = *b;
        }
        auto r = Url::parse(input, base ? &*base : nullptr);
        ++checked;

        // Only the presence of the key counts, not its value. The message reads r->href() only
        // when the parse wrongly succeeded, so r holds a URL there.
        if (c.contains("failure")) {
            EXPECT_FALSE(r) << "parsed as " << r->href();
            continue;
        }
        if (!r) {
            ADD_FAILURE() << "failed: " << common::url::to_string(r.error());
            continue;
        }
        EXPECT_EQ(r->href(), c["href"].get<std::string>());
        EXPECT_EQ(protocol(*r), c["protocol"].get<std::string>());
        EXPECT_EQ(r->username(), c["username"].get<std::string>());
        EXPECT_EQ(r->password(), c["password"].get<std::string>());
        EXPECT_EQ(r->host(), c["host"].get<std::string>());
        EXPECT_EQ(r->hostname(), c["hostname"].get<std::string>());
        // An absent port compares as "", while port 0 would still give "0".
        EXPECT_EQ(r->port() ? std::to_string(*r->port()) : "", c["port"].get<std::string>());
        EXPECT_EQ(r->pathname(), c["pathname"].get<std::string>());
        EXPECT_EQ(r->search(), c["search"].get<std::string>());
        EXPECT_EQ(r->hash(), c["hash"].get<std::string>());
        // The guard is needed because operator[] on a const json must not be given a missing key.
        if (c.contains("origin")) {
            EXPECT_EQ(r->origin(), c["origin"].get<std::string>());
        }
        // The serialisation reads back as itself.
        auto again = Url::parse(r->href());
        ASSERT_TRUE(again);
        EXPECT_EQ(again->href(), r->href());
    }
    // Keeps an empty or mostly skipped file from passing; failed parses count too, and 801 cases
    // are the least accepted.
    EXPECT_GT(checked, 800);
}

// The UTF-8 column of the percent-encoding cases, in query and fragment.
TEST(UrlConformance, PercentEncodingOfQueryAndFragment) {
    json cases = load("percent-encoding.json");
    int checked = 0;
    for (const json& c : cases) {
        if (!c.is_object() || !c["output"].contains("utf-8")) continue;
        const std::string input = c["input"].get<std::string>();
        const std::string expected = c["output"]["utf-8"].get<std::string>();
        SCOPED_TRACE(json(input).dump());
        // The input goes in raw twice, so it must hold no '#', which would end the query early:
        // "a#b" would give the search "?a".
        auto r = Url::parse("https://doesnotmatter.invalid/?" + input + "#" + input);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->search(), "?" + expected);
        EXPECT_EQ(r->hash(), "#" + expected);
        ++checked;
    }
    EXPECT_GT(checked, 5);
}

}  // namespace
