// The on-premises, CLM and KVX services against the fake platform over
// loopback TLS, and the per-connection service start.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/logging/testing/capture.hpp"
#include "common/runtime/block_on.hpp"
#include "common/runtime/runtime.hpp"
#include "common/runtime/task_set.hpp"
#include "fake_platform/fake_platform.hpp"
#include "fake_scanner/fake_scanner.hpp"
#include "qnlscnr/config/config.hpp"
#include "qnlscnr/scanner/clm/clm_scanner_service.hpp"
#include "qnlscnr/scanner/kvx/kvx_scanner_service.hpp"
#include "qnlscnr/scanner/on_prem/on_prem_scanner_service.hpp"
#include "qnlscnr/scanner/start_service.hpp"
#include "test_support/async.hpp"

namespace qnlscnr::scanner {
namespace {

namespace asio = boost::asio;
using ::testing::ElementsAre;
using Json = nlohmann::json;

constexpr const char* kOnPrem = "2f1c7a6e-3b4d-4e5f-8a9b-0c1d2e3f4a5b";
constexpr const char* kClm = "5b6c7d8e-9f0a-4b1c-8d2e-3f4a5b6c7d8e";
constexpr const char* kKvx = "7e8f9a0b-1c2d-4e3f-9a4b-5c6d7e8f9a0b";
constexpr const char* kScan = "c232ab00-9414-11ec-b3c8-9f6bdeced846";

const std::string kEmptyOnPrem = std::string("  - connection_id: '") + kOnPrem +
                                 "'\n    credential: {type: apikey, apikey: {value: 'k1'}}\n";

const std::string kFullOnPrem = kEmptyOnPrem +
                                "    databases:\n"
                                "      - {uri: 'mssql://127.0.0.1:1', credential: {type: password, username: {value: u}, "
                                "password: {value: p}}}\n"
                                "      - {uri: 'mssql:/nowhere', credential: {type: azure_cli}}\n"
                                "    code_repos:\n"
                                "      - {uri: 'https://git.example/a.git'}\n"
                                "    container_images:\n"
                                "      artifacts:\n"
                                "        - {type: local_docker_image_tar, path: '/images/a.tar'}\n"
                                "        - {type: local_docker_image_tar, path: '/images/b.tar'}\n"
                                "        - {type: local_docker_image_tar, path: '/images/c.tar'}\n"
                                "    fs_accumulator:\n"
                                "      enabled: true\n"
                                "      server_configs: {binding_ips_and_ports: ['127.0.0.1:0'], tls: null}\n"
                                "      datastore_configs: {datastore_path: '@DATASTORE@'}\n";

const std::string kClmEntry = std::string("  - connection_id: '") + kClm +
                              "'\n    credential: {type: apikey, apikey: {value: 'k2'}}\n"
                              "    clm:\n      url: '   '\n      provider: keyfactor\n"
                              "      credential: {type: secret, username: {value: 'u'}, password: {unspecified: }, "
                              "client_id: {value: 'c'}}\n";

const std::string kKvxEntry = std::string("  - connection_id: '") + kKvx +
                              "'\n    credential: {type: apikey, apikey: {value: 'k3'}}\n"
                              "    kvx:\n      url: 'https://kvx.example.com'\n"
                              "      app_id: '0b1c2d3e-4f5a-4b6c-8d7e-9f0a1b2c3d4e'\n"
                              "      credential: {type: certificate, authentication_key: {value: 'k'}, "
                              "authentication_cert: {value: 'c'}}\n";

tarvesta_api_model::generated::Scan pending_scan() {
    tarvesta_api_model::generated::Scan scan;
    scan.scan_id = *time_uuid::TimeUuid::try_from(*common::text::Uuid::parse(kScan));
    scan.connection_id = *common::text::Uuid::parse(kOnPrem);
    return scan;
}

class ServicesTest : public ::testing::Test {
protected:
    config::Config read(std::string connections) {
        // The accumulator's datastore goes under the test's own directory.
        if (const auto at = connections.find("@DATASTORE@"); at != std::string::npos)
            connections.replace(at, 11, (dir.path() / "datastore").string());
        auto config = config::Config::from_str("ostra:\n  url: " + platform.url() + "\nconnections:\n" + connections);
        EXPECT_TRUE(config) << (config ? "" : config.error().message());
        return std::move(config).value();
    }
    template <class T>
    T run(asio::awaitable<T> task) {
        return rt->block_on(std::move(task));
    }
    // The scanning programs and their files under the test's own directory.
    ServiceOptions tools() {
        ServiceOptions options;
        options.external_tools.container_image_program = (dir.path() / "container-image-scanner").string();
        options.external_tools.source_code_program = (dir.path() / "source-code-scanner").string();
        options.external_tools.cbom_directory = (dir.path() / "cbom").string() + "/";
        options.external_tools.workspace_directory = (dir.path() / "workspace").string() + "/";
        return options;
    }
    ServiceOptions host(std::string name) {
        ServiceOptions options = tools();
        options.host_name = std::make_shared<common::utils::FakeHostName>(std::move(name));
        return options;
    }
    on_prem::OnPremScannerService onprem(const config::Config& config) { return onprem(config, tools()); }
    on_prem::OnPremScannerService onprem(const config::Config& config, ServiceOptions options) {
        auto service = run(on_prem::OnPremScannerService::create(config.ostra, *config.connections.at(0).onprem(),
                                                                 std::move(options)));
        EXPECT_TRUE(service);
        return std::move(service).value();
    }
    template <class Service>
    http::ostra::OstraClient client(const Service& service) {
        auto c = run(service.ostra_client());
        EXPECT_TRUE(c) << (c ? "" : c.error().message());
        return std::move(c).value();
    }

    fake_scanner::TempDir dir;
    test_support::ScopedTestTrust trust;
    fake_platform::FakePlatform platform;
    // The accumulator's start needs the run time's blocking pool.
    std::unique_ptr<common::runtime::Runtime> rt =
        std::move(*common::runtime::Runtime::create({.worker_threads = 2, .blocking_threads = 2}));
};

TEST_F(ServicesTest, OnPremHeartbeatSendsHostNameAndEachExtensionsCount) {
    struct Case {
        const char* name;
        std::string entry;
        std::string host;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"configured sections", kFullOnPrem, "scanner-host",
         R"({"hostname":"scanner-host","resource_summary":{"database_count":2,"source_code_repo_count":1,)"
         R"("fs_known_agents_count":0,"container_image_count":3}})"},
        {"nothing configured", kEmptyOnPrem, "scanner-host",
         R"({"hostname":"scanner-host","resource_summary":{"database_count":0,"source_code_repo_count":0,)"
         R"("fs_known_agents_count":0,"container_image_count":0}})"},
        {"host name not UTF-8", kEmptyOnPrem, "host\xff",
         R"({"hostname":"","resource_summary":{"database_count":0,"source_code_repo_count":0,)"
         R"("fs_known_agents_count":0,"container_image_count":0}})"},
    };
    std::size_t seen = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto config = read(c.entry);
        const auto service = onprem(config, host(c.host));
        const auto ostra = client(service);
        auto sent = run(service.update_connection_details(ostra, service.connection_id()));
        ASSERT_TRUE(sent) << sent.error().message();
        const auto received = platform.received();
        ASSERT_EQ(received.size(), seen + 1);
        seen = received.size();
        EXPECT_EQ(received.back().method, "PATCH");
        EXPECT_EQ(received.back().operation, std::string("connections/") + kOnPrem + "/on_prem_details");
        EXPECT_EQ(received.back().body, c.body);
    }
}

TEST_F(ServicesTest, OnPremScanJoinsTheExtensionsTextsInTheirOrder) {
    const auto full = read(kFullOnPrem);
    const auto service = onprem(full);
    const auto ostra = client(service);
    auto errors = run(service.scan(pending_scan(), ostra));
    ASSERT_TRUE(errors);
    // The scanning programs are not installed here: each item fails to start.
    EXPECT_THAT(*errors, ElementsAre("Unsupported uri detected for database config: mssql:/nowhere",
                                     "Connection refused (os error 111)",
                                     "No such file or directory (os error 2)",
                                     "No such file or directory (os error 2)",
                                     "No such file or directory (os error 2)",
                                     "No such file or directory (os error 2)"));

    const auto empty = read(kEmptyOnPrem);
    const auto quiet = onprem(empty);
    auto none = run(quiet.scan(pending_scan(), ostra));
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    EXPECT_TRUE(platform.received().empty());  // nothing was uploaded
}

TEST_F(ServicesTest, ClmAndKvxHeartbeatsSendTheirDetailsAndTheirScansSayWhatIsMissing) {
    const auto config = read(kClmEntry + kKvxEntry);
    std::string clm_url_entry = kClmEntry;
    // User-info in the URL never reaches the platform.
    clm_url_entry.replace(clm_url_entry.find("'   '"), 5, "'https://clm-user:clm-pw@clm.example.com'");
    const auto clm_config = read(clm_url_entry);

    const clm::ClmScannerService blank_clm(config.ostra, *config.connections.at(0).clm(), host("agent"));
    const clm::ClmScannerService clm(clm_config.ostra, *clm_config.connections.at(0).clm(), host("agent"));
    kvx::KvxScannerService kvx(config.ostra, *config.connections.at(1).kvx(), host("agent"));
    const auto clm_client = client(clm);
    const auto kvx_client = client(kvx);

    // A URL that does not parse is the heartbeat's error; nothing is sent.
    auto blank = run(blank_clm.update_connection_details(clm_client, blank_clm.connection_id()));
    ASSERT_FALSE(blank);
    EXPECT_TRUE(platform.received().empty());

    ASSERT_TRUE(run(clm.update_connection_details(clm_client, clm.connection_id())));
    // The KVX key is no PKCS#8 key: the account id cannot be learnt, nothing is sent.
    auto kvx_beat = run(kvx.update_connection_details(kvx_client, kvx.connection_id()));
    ASSERT_FALSE(kvx_beat);
    EXPECT_EQ(kvx_beat.error().message(), "expected PKCS#8 PEM");
    const auto received = platform.received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].operation, std::string("connections/") + kClm + "/clm_agent_details");
    EXPECT_EQ(received[0].body,
              R"({"agent_hostname":"agent","clm_provider_url":"https://clm.example.com/","provider":"keyfactor"})");

    // The password cannot be resolved: set-up fails before anything is sent.
    auto clm_scan = run(clm.scan(pending_scan(), clm_client));
    ASSERT_FALSE(clm_scan);
    EXPECT_THAT(clm_scan.error().message(),
                ::testing::StartsWith("Unable to initialize CLM SDK for provider Keyfactor due to error: "));
    auto kvx_scan = run(kvx.scan(pending_scan(), kvx_client));
    ASSERT_FALSE(kvx_scan);
    EXPECT_EQ(kvx_scan.error().message(), "expected PKCS#8 PEM");
    EXPECT_EQ(platform.received().size(), 1u);
}

TEST_F(ServicesTest, ServiceStartLogsEachConnectionInOrderAndSpawnsBothLoops) {
    const auto config = read(kKvxEntry + kClmEntry + kEmptyOnPrem);
    common::logging::testing::ScopedCapture logs{common::logging::Level::info};
    common::runtime::TaskSet<> tasks(rt->executor());
    std::size_t spawned = 0;
    run([](const config::Config& config, common::runtime::TaskSet<>& tasks,
           std::size_t& spawned) -> asio::awaitable<void> {
        for (const auto& connection : config.connections) {
            co_await start_heartbeat_service(config.ostra.clone(), connection.clone(), tasks);
            co_await start_scanner_service(config.ostra.clone(), connection.clone(), tasks);
        }
        spawned = tasks.size();
        co_await tasks.shutdown();
    }(config, tasks, spawned));
    EXPECT_EQ(spawned, 6u);

    // The start records and the checks' records. A loop spawned early may
    // already have polled once on a loaded machine; its record is not one of them.
    std::vector<Json> started;
    for (const auto& r : logs.records()) {
        if (r.target != kScannerTarget && r.target != "qnlscnr::config") continue;
        Json j = Json::parse(r.line);
        const std::string message = j["message"];
        if (message == "No pending scans found") continue;
        if (message.starts_with("Start") || message.starts_with("No ") || message.starts_with("CLM"))
            started.push_back(std::move(j));
    }
    std::vector<std::string> lines;
    for (auto& j : started) {
        j.erase("timestamp");
        lines.push_back(j["message"].get<std::string>() + " " + j.value("connection", std::string()));
    }
    const std::string kvx = std::string(" ") + kKvx, clm = std::string(" ") + kClm, op = std::string(" ") + kOnPrem;
    EXPECT_THAT(lines, ElementsAre("Starting kvx scanner heartbeats" + kvx, "Starting kvx scanner service" + kvx,
                                   "Starting clm scanner heartbeats" + clm, "Starting clm scanner service" + clm,
                                   "CLM URL is empty" + clm, "CLM credential fields missing" + clm,
                                   "Starting onprem infra scanner heartbeats" + op,
                                   "No databases configured for scanning" + op,
                                   "No Code Repos configured for scanning" + op,
                                   "No Container Images configured for scanning" + op,
                                   "No Filesystem Accumulator configured for scanning" + op,
                                   "Starting onprem infra scanner service" + op));
    ASSERT_EQ(started.size(), 12u);
    EXPECT_EQ(started[3], (Json{{"connection", kClm},
                                {"level", "INFO"},
                                {"message", "Starting clm scanner service"},
                                {"provider", "keyfactor"}}));
    EXPECT_EQ(started[5]["missing"], "password");
    // Keys in byte order, as every record.
    for (const auto& r : logs.records()) {
        if (r.line.find("\"Starting clm scanner service\"") != std::string::npos) {
            EXPECT_TRUE(r.line.starts_with(R"({"connection":")")) << r.line;
        }
    }
}

}  // namespace
}  // namespace qnlscnr::scanner
