// The accumulator end to end: the real launcher with an accumulator section on
// a loopback port, one agent's scan over mutual TLS, its upload seen by the
// fake platform, and the agent counted in the next heartbeat.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "agent.hpp"
#include "fake_platform/fake_platform.hpp"
#include "fs_agent/fs_agent.hpp"
#include "test_support/pki.hpp"
#include "qnl_paths.hpp"

namespace {

using namespace std::chrono_literals;
using e2e::wait_until;
using fake_platform::FakePlatform;

// Written into the configuration and into the pending scan, which must name the same connection.
constexpr const char* kConn = "4b3c2d1e-0f9a-4b8c-9d7e-6f5a4b3c2d1e";
constexpr const char* kScan = "e3f4a5b6-9414-11ec-b3c8-9f6bdeced846";

// A port nothing listens on right now.
std::uint16_t free_port() {
    boost::asio::io_context ioc;
    // Port 0 lets the system choose. The acceptor closes on return, which frees the port for the
    // accumulator but does not reserve it.
    boost::asio::ip::tcp::acceptor a(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
    return a.local_endpoint().port();
}

// The order of the steps matters: a probe shows that the accumulator answers, one scan is
// completed, a heartbeat counts its agent, and only then does the platform ask for a scan, whose
// upload and closing PATCH are awaited in turn.
TEST(AccumulatorEndToEnd, AnAgentsScanIsUploadedAndCounted) {
    e2e::ScratchDir dir;
    const auto& pki = test_support::TestPki::shared();
    FakePlatform platform;
    const std::uint16_t port = free_port();
    // The indentation inside these literals is YAML structure. Logs and datastore lie in the
    // scratch directory and vanish with it.
    const std::string config =
        "ostra:\n  url: " + platform.url() + "\nlog:\n  folder: " + (dir.path() / "logs").string() +
        "\n  file_size_mb: 1\n  max_files: 1\n  level: info\nconnections:\n  - connection_id: '" + kConn +
        "'\n    credential: {type: apikey, apikey: {value: 'key'}}\n    fs_accumulator:\n      enabled: true\n"
        "      server_configs:\n        binding_ips_and_ports: ['127.0.0.1:" + std::to_string(port) + "']\n"
        "        tls: {ca_file: '" + pki.ca_cert.string() + "', certificate_chain_file: '" + pki.server_cert.string() +
        "', certificate_key_file: '" + pki.server_key.string() + "'}\n"
        "      datastore_configs: {datastore_path: '" + (dir.path() / "datastore").string() + "'}\n";
    test_support::write_file(dir.path() / "scanner.yaml", config);
    // Declared after `dir` and `platform`, so it is destroyed before them: a failed ASSERT returns
    // early, and the agent is still stopped while both exist.
    e2e::Agent agent(QNL_LAUNCHER, dir.path() / "scanner.yaml", dir.path());
    // Streamed after the assertions, so it runs only when one fails and shows the state at that
    // moment.
    const auto diagnose = [&] {
        std::string out = "platform saw:\n";
        for (const auto& r : platform.received()) out += r.method + " " + r.operation + " " + r.body + "\n";
        return out + "agent stderr:\n" + agent.err();
    };

    fs_agent::Endpoint at{.port = port,
                          .ca_file = pki.ca_cert.string(),
                          .cert_file = pki.client_chain.string(),
                          .key_file = pki.client_key.string()};
    std::unique_ptr<fs_agent::Client> client;
    // The accumulator starts with the connection's services.
    bool registered = false;
    std::optional<std::string> permit;
    ASSERT_TRUE(wait_until(
        [&] {
            // Each try connects anew, because the port may not have been open before. The client
            // of the successful try outlives the loop and carries the real scan.
            client = fs_agent::connect(at, fs_agent::Protocol::http1);
            // The probe registers under a host of its own and never completes its scan, so the
            // later checks still expect one known agent and one uploaded item.
            fs_agent::Agent probe(*client, fs_agent::host_json("probe"));
            registered = probe.register_scan().has_value();
            return registered;
        },
        30s, agent))
        << diagnose();
    fs_agent::Agent scanner(*client, fs_agent::host_json("web01-id", "web01"));
    ASSERT_TRUE(scanner.run_scan(3, 200)) << diagnose();

    // Counted once the writer has stored the completion.
    ASSERT_TRUE(wait_until(
        [&] {
            // Goes through all requests received so far on each poll, so a heartbeat that arrived
            // between two polls is not missed.
            for (const auto& r : platform.received())
                if (r.method == "PATCH" && r.body.find("\"fs_known_agents_count\":1") != std::string::npos) return true;
            return false;
        },
        40s, agent))
        << diagnose();
    // Added only after the count has shown the completion to be stored; asked for earlier, the
    // upload could lack the scan.
    platform.add_pending_scan(kConn, FakePlatform::scan_json(kConn, kScan));
    std::string upload;
    ASSERT_TRUE(wait_until(
        [&] {
            // The body is kept for the checks below; if several uploads match, the last one wins.
            for (const auto& r : platform.received())
                if (r.method == "PUT" && r.operation == std::string("scans/") + kScan + "/results") upload = r.body;
            return !upload.empty();
        },
        40s, agent))
        << diagnose();
    const auto body = nlohmann::json::parse(upload);
    ASSERT_EQ(body["items"].size(), 1u);
    const auto& item = body["items"][0]["details"];
    // The URI is built from the second argument given to `host_json`, `web01`, not from the id
    // `web01-id`.
    EXPECT_EQ(item["resource_host_details"]["uri"], "fsagent://web01");
    ASSERT_EQ(item["details"].size(), 3u);
    // The three objects must come back in the order they were accepted. The agent sent each
    // wrapped in `Filesystem`; the platform gets the inner object beside a `$type`. Comparing
    // parsed JSON ignores spacing and key order.
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(item["details"][i]["$type"], "filesystem");
        EXPECT_EQ(item["details"][i]["fs_scanned_object"],
                  nlohmann::json::parse(scanner.accepted()[i])["Filesystem"]);
    }
    // The results went to `scans/<id>/results`; this waits for the PATCH on the scan itself,
    // whatever its body says.
    ASSERT_TRUE(wait_until(
        [&] {
            for (const auto& r : platform.received())
                if (r.method == "PATCH" && r.operation == std::string("scans/") + kScan) return true;
            return false;
        },
        20s, agent))
        << diagnose();
    agent.stop();
}

}  // namespace
