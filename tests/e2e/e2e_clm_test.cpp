// A CLM connection end to end: the real launcher and library build against
// the fake CLM service and the fake platform.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "agent.hpp"
#include "fake_clm/fake_clm.hpp"
#include "fake_platform/fake_platform.hpp"
#include "test_support/pki.hpp"
#include "qnl_paths.hpp"

namespace {

using namespace std::chrono_literals;
using e2e::wait_until;
using fake_platform::FakePlatform;

// Runs the real launcher against two in-process fakes and judges it by the requests they record. A
// scan is queued on the platform, a config file points the agent at both fakes, and the test polls
// until the scan's status arrives. Result posts, heartbeats and request counts are then read
// without further waiting, so they must already be there when the status comes in.
constexpr const char* kConn = "5b6c7d8e-9f0a-4b1c-8d2e-3f4a5b6c7d8e";
constexpr const char* kScan = "e3f4a5b6-9414-11ec-b3c8-9f6bdeced846";

TEST(ClmAgent, ScansFourHundredFiftyCertificatesInThreePostsAndReportsTheProvider) {
    e2e::ScratchDir dir;
    FakePlatform platform;
    platform.add_pending_scan(kConn, FakePlatform::scan_json(kConn, kScan));
    fake_clm::Options options;
    // 450 certificates at 100 a page make four full pages and one of 50, hence the five list calls
    // expected at the end.
    options.generated = 450;
    options.page_size = 100;
    fake_clm::FakeClm clm(options);
    const auto config = dir.path() / "scanner.yaml";
    test_support::write_file(
        config, "ostra:\n  url: " + platform.url() + "\nlog:\n  folder: " + (dir.path() / "logs").string() +
                    "\n  file_size_mb: 1\n  max_files: 1\n  level: info\nconnections:\n  - connection_id: '" + kConn +
                    "'\n    credential: {type: apikey, apikey: {value: 'key'}}\n    clm:\n      url: '" + clm.url("") +
                    "'\n      provider: venafi\n      credential: {type: secret, username: {value: 'scanner'}, "
                    "password: {value: 'secret'}}\n");
    // Started after the scan is queued and the config written. Being declared after the fakes, it
    // is destroyed before them, even when an ASSERT returns early.
    e2e::Agent agent(QNL_LAUNCHER, config, dir.path());
    const std::string status_op = std::string("scans/") + kScan;
    // Matches by prefix on a fresh read of the recorded requests. The status path is also a prefix
    // of the results path, so only the method keeps PATCH and PUT apart.
    auto find = [&](const std::string& method, const std::string& operation) {
        std::vector<fake_platform::Received> out;
        for (const auto& r : platform.received())
            if (r.method == method && r.operation.rfind(operation, 0) == 0) out.push_back(r);
        return out;
    };
    ASSERT_TRUE(wait_until([&] { return !find("PATCH", status_op).empty(); }, 60s, agent)) << agent.err();
    const auto status = find("PATCH", status_op);
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0].body, R"({"scan_status":"completed","scan_errors":[]})");
    const auto posts = find("PUT", status_op + "/results");
    ASSERT_EQ(posts.size(), 3u);
    std::size_t items = 0;
    for (const auto& p : posts) items += nlohmann::json::parse(p.body).at("items").size();
    EXPECT_EQ(items, 450u);
    const auto beats = find("PATCH", std::string("connections/") + kConn + "/clm_agent_details");
    ASSERT_FALSE(beats.empty());
    EXPECT_THAT(beats[0].body, ::testing::HasSubstr(R"("clm_provider_url":")" + clm.url("/") + R"(","provider":"venafi"})"));
    // Exact counts: one certificate request per item, so a repeated fetch would fail here.
    const auto counts = clm.counters();
    EXPECT_EQ(counts.token, 2u);
    EXPECT_EQ(counts.list, 5u);
    EXPECT_EQ(counts.certificate, 450u);
    agent.stop();
}

}  // namespace
