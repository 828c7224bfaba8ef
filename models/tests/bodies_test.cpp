#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tarvesta_models/scan_inventory/connection_details.hpp"
#include "tarvesta_models/scan_inventory/resource_summary.hpp"
#include "tarvesta_models/scan_inventory/scan_status.hpp"

namespace {

using namespace tarvesta_models::scan_inventory;

common::url::Url url(std::string_view text) {
    auto u = common::url::Url::parse(text);
    EXPECT_TRUE(u) << text;
    return *u;
}

Uuid uuid(std::string_view text) { return *Uuid::parse(text); }

template <class T>
std::string written(const T& value) {
    return common::json::to_json(value);
}

TEST(ScanStatus, TextsReadExactlyAndWriteAsStrings) {
    const std::vector<std::pair<ScanStatus, const char*>> cases = {
        {ScanStatus::InProgress, "in_progress"}, {ScanStatus::Completed, "completed"},
        {ScanStatus::Stopped, "stopped"},        {ScanStatus::Pending, "pending"},
        {ScanStatus::Failed, "failed"},
    };
    for (const auto& [status, text] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(to_string(status), text);
        EXPECT_EQ(written(status), std::string("\"") + text + "\"");
        auto back = scan_status_from_str(text);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, status);
    }
    for (const char* bad : {"Completed", "COMPLETED", " completed", "", "done"}) {
        SCOPED_TRACE(bad);
        auto r = scan_status_from_str(bad);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), "Matching variant not found");
    }
}

TEST(ResourceSummary, WritesAllFourCountsInOrder) {
    EXPECT_EQ(written(ResourceSummary{3, 0, 12, 1}),
              R"({"database_count":3,"source_code_repo_count":0,"fs_known_agents_count":12,"container_image_count":1})");
    EXPECT_EQ(written(ResourceSummary{UINT64_MAX, 0, 0, 0}),
              R"({"database_count":18446744073709551615,"source_code_repo_count":0,"fs_known_agents_count":0,"container_image_count":0})");
}

TEST(KvxAgentDetailsUpdateRequest, AbsentAndEmptyAreNullAndOrderIsFixed) {
    struct Case {
        const char* name;
        KvxAgentDetailsUpdateRequest body;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"all absent", {}, R"({"agent_hostname":null,"kvx_url":null,"app_id":null,"kvx_account_id":null})"},
        {"empty tri-states, url kept",
         {TriState<std::string>::empty(), url("HTTPS://KVX.Example.com"), TriState<Uuid>::empty(),
          TriState<Uuid>::empty()},
         R"({"agent_hostname":null,"kvx_url":"https://kvx.example.com/","app_id":null,"kvx_account_id":null})"},
        {"all set",
         {std::string("host \"1\""), url("https://kvx.example.com:8443/api"),
          uuid("5A1B2C3D-0000-4000-8000-00000000000A"), uuid("{6b29fc40-ca47-1067-b31d-00dd010662da}")},
         R"({"agent_hostname":"host \"1\"","kvx_url":"https://kvx.example.com:8443/api",)"
         R"("app_id":"5a1b2c3d-0000-4000-8000-00000000000a","kvx_account_id":"6b29fc40-ca47-1067-b31d-00dd010662da"})"},
        {"user-info never written",
         {TriState<std::string>{}, url("https://kvx-user:kvx-pw@kvx.example.com/"), TriState<Uuid>{}, TriState<Uuid>{}},
         R"({"agent_hostname":null,"kvx_url":"https://kvx.example.com/","app_id":null,"kvx_account_id":null})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(written(c.body), c.expected);
    }
}

TEST(ClmProviderAgentDetailsUpdateRequest, WritesProviderNames) {
    EXPECT_EQ(written(ClmProviderAgentDetailsUpdateRequest{}),
              R"({"agent_hostname":null,"clm_provider_url":null,"provider":null})");
    // User-info is never written.
    EXPECT_EQ(written(ClmProviderAgentDetailsUpdateRequest{TriState<std::string>{},
                                                           url("https://clm-user:clm-pw@clm.example.com"), std::nullopt}),
              R"({"agent_hostname":null,"clm_provider_url":"https://clm.example.com/","provider":null})");
    const std::vector<std::pair<clm::ClmProvider, const char*>> providers = {
        {clm::ClmProvider::Venafi, "venafi"},
        {clm::ClmProvider::AppViewX, "app_view_x"},
        {clm::ClmProvider::Keyfactor, "keyfactor"},
    };
    for (const auto& [provider, text] : providers) {
        SCOPED_TRACE(text);
        EXPECT_EQ(written(ClmProviderAgentDetailsUpdateRequest{std::string("h"), url("https://clm.example.com"), provider}),
                  std::string(R"({"agent_hostname":"h","clm_provider_url":"https://clm.example.com/","provider":")") +
                      text + "\"}");
    }
}

}  // namespace
