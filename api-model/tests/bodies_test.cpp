#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "model_types/json.hpp"
#include "model_types/time.hpp"
#include "tarvesta_api_model/connection/on_prem_details_update_request.hpp"
#include "tarvesta_api_model/scans/scan_results.hpp"
#include "tarvesta_api_model/scans/update_scan_request.hpp"

namespace {

using namespace tarvesta_api_model;
using tarvesta_models::scan_inventory::ResourceSummary;
using tarvesta_models::scan_inventory::ScanStatus;
using model_types::time::write_checked;

common::url::Url url(std::string_view text) {
    auto u = common::url::Url::parse(text);
    EXPECT_TRUE(u) << text;
    return *u;
}

TEST(UpdateScanRequest, WritesBothMembersInOrder) {
    struct Case {
        const char* name;
        scans::UpdateScanRequest body;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"completed without errors", {ScanStatus::Completed, std::vector<std::string>{}},
         R"({"scan_status":"completed","scan_errors":[]})"},
        {"errors in order, escaped", {ScanStatus::Completed, std::vector<std::string>{"db1: \"x\"", "line\nbreak"}},
         R"({"scan_status":"completed","scan_errors":["db1: \"x\"","line\nbreak"]})"},
        {"neither", {}, R"({"scan_status":null,"scan_errors":null})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(common::json::to_json(c.body), c.expected);
    }
}

TEST(OnPremDetailsUpdateRequest, WritesHostnameThenSummary) {
    std::string out = common::json::to_json(
        connection::OnPremDetailsUpdateRequest{std::string("db-host"), ResourceSummary{3, 0, 12, 1}});
    EXPECT_EQ(out,
              R"({"hostname":"db-host","resource_summary":{"database_count":3,"source_code_repo_count":0,)"
              R"("fs_known_agents_count":12,"container_image_count":1}})");
    out = common::json::to_json(connection::OnPremDetailsUpdateRequest{});
    EXPECT_EQ(out, R"({"hostname":null,"resource_summary":null})");
}

TEST(ScanResultsRequest, EmptyListIsOneMemberWithAnEmptyArray) {
    std::string out;
    ASSERT_TRUE(write_checked(out, scans::ScanResultsRequest{}));
    EXPECT_EQ(out, R"({"items":[]})");
}

TEST(ScanResultsRequest, OnPremItemWithRepositories) {
    scans::ScanResultsRequest body;
    scans::OnPremScanResult item{{"https://git.example.com/team/repo.git"}, {}};
    item.details.push_back(scans::OnPremSourceCodeRepoDetails{url("HTTPS://git.example.com/team/repo.git"), "repo",
                                                              "main", "0123abcd", std::nullopt});
    item.details.push_back(
        scans::OnPremSourceCodeRepoDetails{url("https://git.example.com/team/repo.git"), "repo", "dev", "ff", "sub/dir"});
    body.items.push_back({std::move(item)});
    body.items.push_back({scans::OnPremScanResult{{"mssql://db.example.com"}, {}}});

    std::string out = "kept:";
    ASSERT_TRUE(write_checked(out, body));
    EXPECT_EQ(out,
              "kept:"
              R"({"items":[{"details":{"$type":"on_prem","resource_host_details":{"uri":"https://git.example.com/team/repo.git"},)"
              R"("details":[{"$type":"source_code_repo","repo_url":"https://git.example.com/team/repo.git","name":"repo",)"
              R"("branch":"main","revision":"0123abcd","subfolder":null},)"
              R"({"$type":"source_code_repo","repo_url":"https://git.example.com/team/repo.git","name":"repo",)"
              R"("branch":"dev","revision":"ff","subfolder":"sub/dir"}]}},)"
              R"({"details":{"$type":"on_prem","resource_host_details":{"uri":"mssql://db.example.com"},"details":[]}}]})");
    EXPECT_TRUE(nlohmann::json::accept(out.substr(5)));
}

// The records hold their URLs without user-info, whatever they are given.
TEST(ScanResultsRequest, UrlsArePostedWithoutUserinfo) {
    const std::string repo = "https://bob:repo-pw@git.example.com/team/r.git";
    scans::OnPremScanResult item{{"mssql://sa:db-pw@db.example.com:1433"}, {}};
    item.details.push_back(scans::OnPremSourceCodeRepoDetails{url(repo), repo, "main", "ff", std::nullopt});
    item.details.push_back(scans::OnPremSourceCodeRepoCbomComponentDetails{url(repo), "ff", scans::CbomV16{}});
    scans::ScanResultsRequest body;
    body.items.push_back({std::move(item)});
    std::string out;
    ASSERT_TRUE(write_checked(out, body));
    EXPECT_EQ(out,
              R"({"items":[{"details":{"$type":"on_prem","resource_host_details":{"uri":"mssql://db.example.com:1433"},)"
              R"("details":[{"$type":"source_code_repo","repo_url":"https://git.example.com/team/r.git",)"
              R"("name":"https://git.example.com/team/r.git","branch":"main","revision":"ff","subfolder":null},)"
              R"({"$type":"source_code_repo_cbom_component","repo_url":"https://git.example.com/team/r.git",)"
              R"("revision":"ff","details":{"$schema":"cbom_v16"}}]}}]})");
}

TEST(ScanResultsRequest, CbomComponentsStartWithTheSchemaTag) {
    using common::json::Value;
    scans::CbomV16 empty;
    scans::CbomV16 props;
    props.properties["name"] = Value::make_string("AES-128-GCM");
    props.properties["cryptoProperties"] =
        Value::make_object({{"assetType", Value::make_string("algorithm")}, {"oid", Value::make_null()}});
    props.properties["bom-ref"] = Value::make_u64(7);

    scans::OnPremScanResult item{{"registry.example.com/app:1.0"}, {}};
    item.details.push_back(
        scans::OnPremContainerImageCbomComponentDetails{"registry.example.com/app", "1.0", "sha256:ab", empty});
    item.details.push_back(
        scans::OnPremSourceCodeRepoCbomComponentDetails{url("https://git.example.com/r.git"), "ff", props});
    scans::ScanResultsRequest body;
    body.items.push_back({std::move(item)});

    std::string out;
    ASSERT_TRUE(write_checked(out, body));
    EXPECT_EQ(out,
              R"({"items":[{"details":{"$type":"on_prem","resource_host_details":{"uri":"registry.example.com/app:1.0"},)"
              R"("details":[{"$type":"container_image_cbom_component","image_repository":"registry.example.com/app",)"
              R"("image_tag":"1.0","image_id":"sha256:ab","details":{"$schema":"cbom_v16"}},)"
              R"({"$type":"source_code_repo_cbom_component","repo_url":"https://git.example.com/r.git","revision":"ff",)"
              R"("details":{"$schema":"cbom_v16","bom-ref":7,"cryptoProperties":{"assetType":"algorithm","oid":null},)"
              R"("name":"AES-128-GCM"}}]}}]})");
    EXPECT_TRUE(nlohmann::json::accept(out));
}

TEST(ScanResultsRequest, ContainerImageRecordNamesWhatWasScanned) {
    namespace onprem = tarvesta_models::scan_inventory::onprem;
    scans::OnPremScanResult item{{"host-1"}, {}};
    item.details.push_back(scans::OnPremContainerImageDetails{"library/nginx", "1.25", "sha256:ab",
                                                              onprem::ScannedResourceImage{}});
    item.details.push_back(scans::OnPremContainerImageDetails{"", "latest", "", onprem::ScannedResourceTar{"/i/a.tar"}});
    item.details.push_back(
        scans::OnPremContainerImageDetails{"r", "t", "i", onprem::ScannedResourceDirectory{"/i/\"dir\""}});
    scans::ScanResultsRequest body;
    body.items.push_back({std::move(item)});
    std::string out;
    ASSERT_TRUE(model_types::time::write_checked(out, body));
    EXPECT_EQ(out,
              R"({"items":[{"details":{"$type":"on_prem","resource_host_details":{"uri":"host-1"},"details":[)"
              R"({"$type":"container_image","repository":"library/nginx","tag":"1.25","id":"sha256:ab",)"
              R"("scanned_resource":{"$type":"image"}},)"
              R"({"$type":"container_image","repository":"","tag":"latest","id":"",)"
              R"("scanned_resource":{"$type":"tar","path":"/i/a.tar"}},)"
              R"({"$type":"container_image","repository":"r","tag":"t","id":"i",)"
              R"("scanned_resource":{"$type":"directory","path":"/i/\"dir\""}}]}}]})");
    EXPECT_TRUE(nlohmann::json::accept(out));
}

}  // namespace
