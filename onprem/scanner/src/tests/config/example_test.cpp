/*
 * Parses a whole configuration through `Config`, once from the example on disk and once from
 * legacy text, then runs `validate_config` on the parsed entries. Standard error is captured
 * around the parse, because a fall back to the legacy layout shows up there. The log capture is
 * opened only after parsing, so `messages` returns just what the start-up checks wrote, in order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/logging/testing/capture.hpp"
#include "qnlscnr/config/config.hpp"
#include "qnl_paths.hpp"

namespace qnlscnr::config {
namespace {

using common::logging::testing::ScopedCapture;

// Cuts the message text out of each captured JSON log line. The key with its quotes and colon is
// 11 characters long, so the value starts at `at + 11` and ends at the next quote. A line must
// therefore hold the key, and a message with an escaped quote would be cut short.
std::vector<std::string> messages(const ScopedCapture& logs) {
    std::vector<std::string> out;
    for (const auto& line : logs.lines()) {
        const auto at = line.find("\"message\":\"");
        out.push_back(line.substr(at + 11, line.find('"', at + 11) - at - 11));
    }
    return out;
}

// The example file that the demo and the end-to-end tests start from: one
// connection of each kind, every section filled in.
TEST(ExampleConfiguration, OneConnectionOfEachKind) {
    testing::internal::CaptureStderr();
    auto r = Config::from_file(std::string(QNL_SOURCE_DIR) + "/examples/scanner.yaml");
    // An empty capture proves that the current format was read at the first attempt, since a fall
    // back to the legacy reader prints to standard error.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(r.has_value()) << r.error().message();

    const OstraOnPremConnectionConfig* onprem = nullptr;
    const OstraClmConnectionConfig* clm = nullptr;
    const OstraKvxConnectionConfig* kvx = nullptr;
    // An accessor gives null for an entry of another kind. The pointers lead into
    // `r->connections`, so `r` has to outlive them. The first on-premises entry is kept, but the
    // last of the other two kinds.
    for (const auto& c : r->connections) {
        if (!onprem && c.onprem()) onprem = c.onprem();
        if (c.clm()) clm = c.clm();
        if (c.kvx()) kvx = c.kvx();
    }
    ASSERT_NE(onprem, nullptr);
    ASSERT_NE(clm, nullptr);
    ASSERT_NE(kvx, nullptr);

    const auto& images = onprem->container_images;
    ASSERT_EQ(images.oci_auth_configs.size(), 3u);
    std::vector<std::size_t> auth_kinds;
    for (const auto& a : images.oci_auth_configs) auth_kinds.push_back(a.auth.get().index());
    // `index()` is the position of the alternative that the variant holds, so 0, 1, 2 means three
    // different kinds of authentication, in file order.
    EXPECT_EQ(auth_kinds, (std::vector<std::size_t>{0, 1, 2}));
    ASSERT_EQ(images.daemons.size(), 1u);
    std::vector<std::string> artifact_kinds;
    for (const auto& a : images.artifacts) artifact_kinds.emplace_back(a.type_name());
    EXPECT_EQ(artifact_kinds, (std::vector<std::string>{"local_docker_image_tar", "local_docker_image_directory",
                                                        "local_oci_image_tar", "oci_repository_image",
                                                        "oci_repository_image", "daemon_repository_image"}));
    ASSERT_TRUE(onprem->fs_accumulator);
    EXPECT_TRUE(onprem->fs_accumulator->enabled);
    const auto& server = onprem->fs_accumulator->server_configs;
    ASSERT_EQ(server.binding_ips_and_ports.size(), 2u);
    EXPECT_EQ(server.binding_ips_and_ports[0].to_string(), "0.0.0.0:8443");
    EXPECT_EQ(server.binding_ips_and_ports[1].to_string(), "[::]:8443");
    ASSERT_TRUE(server.tls);
    EXPECT_EQ(server.tls->ca_file, "/etc/quintrel/accumulator/pki/ca-cert.pem");
    EXPECT_EQ(server.agent_timeout.secs, 3600u);
    // 30 days of 86400 seconds each, as the timeout above is one hour.
    EXPECT_EQ(onprem->fs_accumulator->datastore_configs.cleanup_period.secs, 2592000u);

    EXPECT_EQ(clm->clm.provider, tarvesta_models::scan_inventory::clm::ClmProvider::Venafi);
    EXPECT_FALSE(clm->clm.url.empty());
    ASSERT_TRUE(kvx->kvx.app_id);
    ASSERT_TRUE(kvx->kvx.proxy);
    EXPECT_TRUE(kvx->kvx.proxy->validate_proxy_config().has_value());

    // Everything is configured, so the start-up checks report only what runs.
    ScopedCapture logs;
    onprem->validate_config();
    clm->validate_config();
    // The on-premises entry gives all four lines; the CLM check adds none when its section is
    // complete.
    EXPECT_EQ(messages(logs), (std::vector<std::string>{"Starting database scanner", "Starting Code Repos Scanner",
                                                        "Starting Container Images Scanner",
                                                        "Starting Filesystem Scanner Accumulator"}));
}

// The legacy layout becomes a full on-premises entry: its databases and
// accumulator, empty container images, and the checks see it as any other.
TEST(LegacyConversion, GivesAFullOnPremisesEntry) {
    testing::internal::CaptureStderr();
    auto r = Config::from_str(
        "quintrel:\n  url: https://legacy.example\n  connection_id: 3f2b8a9e-1c4d-4e5f-9a6b-7c8d9e0f1a2b\n"
        "  credential: {type: apikey, apikey: {value: k}}\n"
        "databases: [{uri: 'mssql://a', username: {value: u}, password: {value: p}}, {uri: 'mssql://a'}]\n"
        "container_images: {artifacts: [[local_oci_image_tar, /i.tar]]}\n"
        "fs_accumulator: {enabled: true, datastore_configs: {datastore_path: /d}}\n");
    // Ending the capture before the first assertion keeps a failed one from leaving standard error
    // redirected.
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_TRUE(err.ends_with("Found deprecated config format\n")) << err;
    ASSERT_EQ(r->connections.size(), 1u);
    const auto* e = r->connections[0].onprem();
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->databases.size(), 1u);
    EXPECT_EQ(e->databases[0].credential, DatabaseCredential(DatabaseCredential::Password{}));
    EXPECT_TRUE(e->code_repos.empty());
    // The tar artifact in the legacy text is not carried over.
    EXPECT_EQ(e->container_images, ContainerImageConfig{});
    ASSERT_TRUE(e->fs_accumulator);
    EXPECT_TRUE(e->fs_accumulator->enabled);
    EXPECT_EQ(e->fs_accumulator->datastore_configs.datastore_path, "/d");
    // The legacy text gives no `server_configs`, so the defaults apply.
    EXPECT_EQ(e->fs_accumulator->server_configs, fs_accumulator_server_lib::configs::accumulator_config::HttpsServerConfigs{});

    ScopedCapture logs;
    e->validate_config();
    EXPECT_EQ(messages(logs), (std::vector<std::string>{"Starting database scanner", "No Code Repos configured for scanning",
                                                        "No Container Images configured for scanning",
                                                        "Starting Filesystem Scanner Accumulator"}));
}

}  // namespace
}  // namespace qnlscnr::config
