// A KVX connection end to end: the real launcher and library build against
// the fake key-management service and the fake platform.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent.hpp"
#include "fake_kms/fake_kms.hpp"
#include "fake_platform/fake_platform.hpp"
#include "korbo/testing/account_builders.hpp"
#include "test_support/pki.hpp"
#include "qnl_paths.hpp"

namespace {

using namespace std::chrono_literals;
using e2e::wait_until;
using fake_platform::FakePlatform;

// Drives the real launcher through one scan of 2500 generated objects and checks what reaches the
// fake platform and how often the key service was called. The scan's status is awaited first, then
// a second heartbeat, and only then are the counters read, so they cover both the scan and a
// repeated heartbeat.
constexpr const char* kConn = "6c7d8e9f-0a1b-4c2d-8e3f-4a5b6c7d8e9f";
constexpr const char* kScan = "f4a5b6c7-9414-11ec-b3c8-9f6bdeced846";

TEST(KvxAgent, ScansTwoThousandFiveHundredObjectsInThreePostsAndReportsTheAccount) {
    e2e::ScratchDir dir;
    FakePlatform platform;
    platform.add_pending_scan(kConn, FakePlatform::scan_json(kConn, kScan));
    fake_kms::FakeKms kms;
    // The second argument matches the four group and four key requests counted at the end.
    kms.generate_objects(2500, 4);
    kms.set_accounts(200, "[]");
    // Every group is served from this one template; the name check below expects {id} to be
    // replaced by the group's own id.
    kms.set_default_group(200, fake_kms::group_template("group {id}", korbo::testing::bodies::every_zrb_connection()));
    const auto config = dir.path() / "scanner.yaml";
    test_support::write_file(
        config, "ostra:\n  url: " + platform.url() + "\nlog:\n  folder: " + (dir.path() / "logs").string() +
                    "\n  file_size_mb: 1\n  max_files: 1\n  level: info\nconnections:\n" +
                    fake_kms::kvx_connection_yaml(kConn, kms.url()));
    e2e::Agent agent(QNL_LAUNCHER, config, dir.path());
    const std::string status_op = std::string("scans/") + kScan;
    const std::string beat_op = std::string("connections/") + kConn + "/kvx_agent_details";
    auto find = [&](const std::string& method, const std::string& operation) {
        std::vector<fake_platform::Received> out;
        for (const auto& r : platform.received())
            if (r.method == method && r.operation.rfind(operation, 0) == 0) out.push_back(r);
        return out;
    };
    ASSERT_TRUE(wait_until([&] { return !find("PATCH", status_op).empty(); }, 60s, agent)) << agent.err();
    const auto status = find("PATCH", status_op);
    // Stops the test before status[0] is read if there is none, and also rejects a status sent
    // twice.
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0].body, R"({"scan_status":"completed","scan_errors":[]})");
    const auto posts = find("PUT", status_op + "/results");
    ASSERT_EQ(posts.size(), 3u);
    std::vector<std::size_t> items;
    for (const auto& p : posts) items.push_back(nlohmann::json::parse(p.body).at("items").size());
    // Compares sizes in order of arrival: two full posts of 1000, then the remaining 500. Summing
    // them would miss an uneven split.
    EXPECT_EQ(items, (std::vector<std::size_t>{1000, 1000, 500}));
    // The first item of the first post is expected to belong to generated group 0, so this depends
    // on the order in which objects are reported.
    const auto first = nlohmann::json::parse(posts[0].body).at("items").at(0).at("details").at("details").at("details");
    EXPECT_EQ(first.at("kvx_group_name"), "group " + fake_kms::FakeKms::generated_group(0));
    EXPECT_EQ(first.at("zrb_configs").size(), 18u);
    // npos means the text is absent; only the first post is searched.
    EXPECT_EQ(posts[0].body.find("aws-secret"), std::string::npos);

    // One heartbeat could not show that the account is remembered. With two seen, a session opened
    // per heartbeat would push the count below past 2.
    ASSERT_TRUE(wait_until([&] { return find("PATCH", beat_op).size() >= 2; }, 60s, agent)) << agent.err();
    const auto beats = find("PATCH", beat_op);
    for (const auto& b : beats)
        EXPECT_THAT(b.body, ::testing::HasSubstr(R"("kvx_account_id":")" + kms.account_id() + "\""));
    // The heartbeat learnt the account once; the scan opened its own session.
    const auto counts = kms.counters();
    EXPECT_EQ(counts.session, 2u);
    EXPECT_EQ(counts.groups, 4u);
    EXPECT_EQ(counts.keys, 4u);
    agent.stop();
}

}  // namespace
