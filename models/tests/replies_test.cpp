/*
 * Decodes JSON replies into three connection detail records and checks the resulting fields or the
 * start of the error text. Accepted and refused inputs alike go through one helper that reads the
 * same text along two paths, directly and from an already parsed value. Refusals add a second
 * helper on top that compares the message. The tests share no state, so their order does not
 * matter.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tarvesta_models/scan_inventory/connection_details.hpp"

namespace {

using namespace tarvesta_models::scan_inventory;

// Returns the outcome of the plain read. The buffered read is compared with it only on success or
// failure, not on the decoded value or the error text.
template <class T>
common::Result<T, std::string> read_both(const std::string& text) {
    auto plain = common::json::read_plain<T>(text);
    auto value = common::json::parse_value(text);
    // Text that is not valid JSON yields no value to read from, so the comparison is skipped and
    // the plain read alone decides.
    if (value) {
        auto buffered = common::json::read_buffered<T>(*value);
        // EXPECT rather than ASSERT, because gtest's fatal assertions need a function returning
        // void.
        EXPECT_EQ(plain.has_value(), buffered.has_value()) << text;
    }
    if (!plain) return common::make_unexpected(plain.error().text());
    return std::move(plain).value();
}

// The ASSERT here leaves only this helper, so the calling test goes on to its next input; the
// trace tells which JSON failed.
template <class T>
void expect_refused(const std::string& json, const std::string& error_prefix) {
    SCOPED_TRACE(json);
    auto r = read_both<T>(json);
    ASSERT_FALSE(r);
    // Searching backwards from position 0 can match only at the start, so the result is 0 for a
    // matching prefix and npos otherwise.
    EXPECT_EQ(r.error().rfind(error_prefix, 0), 0u) << r.error();
}

TEST(OnPremDetails, ResourceSummaryCountsDefaultToZeroExceptTheFirst) {
    // The unknown key "other" must not stop the read.
    auto r = read_both<OnPremDetails>(R"({"hostname":"h","resource_summary":{"database_count":3},"other":1})");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->hostname, "h");
    EXPECT_EQ(r->resource_summary, (ResourceSummary{3, 0, 0, 0}));

    // Arrays fill members by position, and the inner one may stop early: [1,2] gives {1, 2, 0, 0}.
    auto arr = read_both<OnPremDetails>(R"(["h",[1,2]])");
    ASSERT_TRUE(arr) << arr.error();
    EXPECT_EQ(arr->resource_summary, (ResourceSummary{1, 2, 0, 0}));

    // 2^64 - 1, the largest u64; a detour through a double would round it to 2^64.
    auto max = read_both<OnPremDetails>(R"({"hostname":"h","resource_summary":{"database_count":18446744073709551615}})");
    ASSERT_TRUE(max) << max.error();
    EXPECT_EQ(max->resource_summary.database_count, UINT64_MAX);

    expect_refused<OnPremDetails>(R"({"hostname":"h","resource_summary":{"source_code_repo_count":1}})",
                                  "missing field `database_count`");
    expect_refused<OnPremDetails>(R"({"hostname":"h","resource_summary":{"database_count":-1}})",
                                  "invalid value: integer `-1`, expected u64");
    expect_refused<OnPremDetails>(R"({"hostname":"h","resource_summary":{"database_count":1.5}})",
                                  "invalid type: floating point `1.5`, expected u64");
    expect_refused<OnPremDetails>(R"({"hostname":"h","resource_summary":{"database_count":null}})",
                                  "invalid type: null, expected u64");
    // An empty array fails because the first count has no default, yet the message names all 4
    // elements.
    expect_refused<OnPremDetails>(R"({"hostname":"h","resource_summary":[]})",
                                  "invalid length 0, expected struct ResourceSummary with 4 elements");
    expect_refused<OnPremDetails>(R"(["h"])", "invalid length 1, expected struct OnPremDetails with 2 elements");
    expect_refused<OnPremDetails>(R"({"hostname":null,"resource_summary":{"database_count":1}})",
                                  "invalid type: null, expected a string");
    expect_refused<OnPremDetails>("null", "invalid type: null, expected struct OnPremDetails");
}

TEST(KvxAgentDetails, TriStatesKeepAbsentAndEmptyApart) {
    // The parsed URL lowercases scheme and host and gains the root slash.
    auto absent = read_both<KvxAgentDetails>(R"({"kvx_url":"HTTPS://KVX.example.com"})");
    ASSERT_TRUE(absent) << absent.error();
    EXPECT_TRUE(absent->agent_hostname.is_absent());
    EXPECT_TRUE(absent->app_id.is_absent());
    EXPECT_TRUE(absent->kvx_account_id.is_absent());
    EXPECT_EQ(absent->kvx_url.get().href(), "https://kvx.example.com/");

    // An explicit null reads as empty, where a missing key reads as absent. A UUID may come
    // without hyphens and in capitals, but prints hyphenated in lower case.
    auto empty = read_both<KvxAgentDetails>(
        R"({"agent_hostname":null,"app_id":null,"kvx_url":"https://kvx.example.com","kvx_account_id":"6B29FC40CA471067B31D00DD010662DA"})");
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_TRUE(empty->agent_hostname.is_empty());
    EXPECT_TRUE(empty->app_id.is_empty());
    ASSERT_TRUE(empty->kvx_account_id.has_value());
    EXPECT_EQ(empty->kvx_account_id.value().to_string(), "6b29fc40-ca47-1067-b31d-00dd010662da");

    auto arr = read_both<KvxAgentDetails>(R"(["h",null,"https://kvx.example.com",null])");
    ASSERT_TRUE(arr) << arr.error();
    EXPECT_EQ(arr->agent_hostname.value(), "h");

    expect_refused<KvxAgentDetails>(R"({"app_id":null})", "missing field `kvx_url`");
    expect_refused<KvxAgentDetails>(R"({"kvx_url":null})", "invalid type: null, expected a string");
    expect_refused<KvxAgentDetails>(R"({"kvx_url":"/relative"})", "relative URL without a base");
    expect_refused<KvxAgentDetails>(R"({"kvx_url":"https://k.example.com","app_id":"not-a-uuid"})",
                                    "UUID parsing failed: ");
    // A number is refused by its type, before any UUID parsing, hence the different message.
    expect_refused<KvxAgentDetails>(R"({"kvx_url":"https://k.example.com","app_id":7})",
                                    "invalid type: integer `7`, expected a UUID string");
    // The array form needs every position, tri-states included; the length is the array's own.
    for (const auto& [json, length] : std::vector<std::pair<std::string, int>>{
             {"[]", 0}, {"[null]", 1}, {R"(["h"])", 1}, {R"([null,null,"https://kvx.example/"])", 3}})
        expect_refused<KvxAgentDetails>(json, "invalid length " + std::to_string(length) +
                                                  ", expected struct KvxAgentDetails with 4 elements");
    expect_refused<KvxAgentDetails>("null", "invalid type: null, expected struct KvxAgentDetails");
}

TEST(ClmProviderAgentDetails, ProviderIsRequiredAndOneOfThree) {
    struct Case {
        const char* json;
        clm::ClmProvider provider;
    };
    // A provider may be a bare string or an object with the name as its key and null as content.
    const std::vector<Case> ok = {
        {R"({"provider":"venafi"})", clm::ClmProvider::Venafi},
        {R"({"provider":"app_view_x","clm_provider_url":null})", clm::ClmProvider::AppViewX},
        {R"({"provider":{"keyfactor":null},"clm_provider_url":"https://clm.example.com/x"})", clm::ClmProvider::Keyfactor},
    };
    for (const auto& c : ok) {
        SCOPED_TRACE(c.json);
        auto r = read_both<ClmProviderAgentDetails>(c.json);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->provider, c.provider);
        EXPECT_TRUE(r->agent_hostname.is_absent());
    }
    // Picks the entry by position, so reordering the list breaks this. The loop's ASSERT has
    // already ended the test if that entry failed to read.
    auto with_url = read_both<ClmProviderAgentDetails>(ok[2].json);
    ASSERT_TRUE(with_url->clm_provider_url.has_value());
    EXPECT_EQ(with_url->clm_provider_url.value().get().href(), "https://clm.example.com/x");

    expect_refused<ClmProviderAgentDetails>(R"({"clm_provider_url":"https://clm.example.com"})",
                                            "missing field `provider`");
    // Variant names are case-sensitive: "venafi" is accepted above.
    expect_refused<ClmProviderAgentDetails>(R"({"provider":"Venafi"})", "unknown variant `Venafi`, expected one of");
    EXPECT_FALSE(read_both<ClmProviderAgentDetails>(R"({"provider":null})"));
    expect_refused<ClmProviderAgentDetails>("[]", "invalid length 0, expected struct ClmProviderAgentDetails with 3 elements");
    expect_refused<ClmProviderAgentDetails>(R"([null,null])",
                                            "invalid length 2, expected struct ClmProviderAgentDetails with 3 elements");
    // Provider comes last in the array form, so both nulls before it must be written out.
    auto arr = read_both<ClmProviderAgentDetails>(R"([null,null,"venafi"])");
    ASSERT_TRUE(arr) << arr.error();
    EXPECT_TRUE(arr->clm_provider_url.is_empty());
}

}  // namespace
