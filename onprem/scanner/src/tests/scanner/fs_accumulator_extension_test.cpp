// The filesystem-accumulator extension against a real accumulator's
// datastore and the fake platform.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include <nlohmann/json.hpp>

#include "common/logging/testing/capture.hpp"
#include "common/runtime/runtime.hpp"
#include "fake_platform/fake_platform.hpp"
#include "qnlscnr/scanner/fs_accumulator/fs_accumulator_extension.hpp"
#include "test_support/async.hpp"

namespace qnlscnr::scanner::fs_accumulator {
namespace {

namespace asio = boost::asio;
namespace cfg = fs_accumulator_server_lib::configs::accumulator_config;
namespace fas = fs_accumulator_server_lib::repository::file_agent_scans_and_objects;
using AR = fs_accumulator_data_models::AgentRecords;
using Json = nlohmann::json;
using config::ConfigValue;

// Stores agent summaries and scan files in a running accumulator's datastore, runs the extension's
// scan over them, and checks the PUT bodies, the returned error texts and the log records that
// come out. The fixture owns the runtime, datastore directory, configuration and main fake
// platform, and a test normally calls start() first, then agent() for each stored scan, then
// scan(). agent() needs a started server because it asks the datastore for its file paths. Later
// tests compare the raw upload bytes with a typed writer, cut an upload short, and check how
// servers are shared by their list of binding addresses.
constexpr const char* kConnection = "2f1c7a6e-3b4d-4e5f-8a9b-0c1d2e3f4a5b";
constexpr const char* kScan = "c232ab00-9414-11ec-b3c8-9f6bdeced846";

// Builds a fixed, well-formed id: byte 6 marks version 4, byte 8 the standard variant, and the
// last byte carries n. Only the low eight bits of n survive, so ids are distinct for 0 to 255;
// uuid(900) ends in 132 and would equal uuid(132).
common::text::Uuid uuid(unsigned n) {
    std::array<std::uint8_t, 16> b{};
    b[15] = static_cast<std::uint8_t>(n);
    b[6] = 0x40;
    b[8] = 0x80;
    return common::text::Uuid(b);
}

// The text is spliced unchanged into event lines and also into the expected upload, so one
// constant serves as both input and expectation. It pairs a numeric size with null permissions;
// the network object below has a null size as well.
const std::string kFsObject =
    R"({"file_info":{"file_path":"/etc/k.pem","file_size":1,"file_permissions":null,"modification_unix_millis":5},"metadata":{"pgp":{"Message":"Literal"}}})";
const std::string kNetObject =
    R"({"file_info":{"file_path":"/var/log/tls.log","file_size":null,"file_permissions":null,"modification_unix_millis":6},"metadata":{"zeek":[]}})";

// Wraps an object as one line of a scan file. The object text is inserted without escaping, so it
// must already be valid JSON, and kind becomes the key that tells filesystem from network objects.
// The newline is added by agent().
std::string object_line(const common::text::Uuid& scan, const std::string& kind, const std::string& object) {
    return R"({"ScannedObjectEvent":{"scan_id":")" + scan.to_string() + R"(","object":{")" + kind + "\":" + object +
           R"(},"received_at":"2024-01-01T00:00:00Z"}})";
}
// The event that closes a scan file. It adds one to the logged scan_events_count but puts no entry
// in the upload, which is why the counts below exceed the number of objects sent.
std::string completion_line(const common::text::Uuid& scan) {
    return R"({"AgentScanCompletedEvent":{"scan_id":")" + scan.to_string() + R"(","completed_at":"2024-01-01T00:00:01Z"}})";
}

class FsAccumulatorExtensionTest : public ::testing::Test {
protected:
    void SetUp() override {
        rt = std::move(*common::runtime::Runtime::create({.worker_threads = 2, .blocking_threads = 2}));
        // Process id and test name keep the directories of parallel or successive tests apart. The
        // removal below clears anything an earlier process with the same id left behind.
        dir = ::testing::TempDir() + "/fs-ext-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::remove_all(dir);
        // Port 0 lets the kernel choose a free port, so tests don't compete for a fixed one. The
        // real number is read back through bound_ports() where a test needs it.
        section.server_configs.binding_ips_and_ports = {*cfg::SocketAddress::parse("127.0.0.1:0")};
        section.server_configs.tls.reset();
        section.datastore_configs.datastore_path = dir;
        // A hundred years is 3,153,600,000 seconds, so the period cannot elapse during a test. The
        // product is too large for a signed 32-bit int, hence the ull suffix on the first factor.
        section.datastore_configs.cleanup_period = cfg::Duration{100ull * 365 * 86400, 0};
    }
    // The extension holds the server that was started on this runtime, so it is dropped before the
    // runtime shuts down. The directory goes last, after its users.
    void TearDown() override {
        extension.reset();
        rt->shutdown();
        std::filesystem::remove_all(dir);
    }
    // Spawns the server from the current section, so changes to the section must come before this
    // call. A failed ASSERT leaves just this helper, not the calling test, and the extension then
    // stays empty.
    void start(fs_accumulator_server_lib::server::AccumulatorOptions options = {}) {
        auto server = rt->block_on(spawn_accumulator_server(section, std::move(options)));
        ASSERT_TRUE(server) << server.error().message();
        extension.emplace(*server);
    }
    // One agent's summary and completed-scan file, written as the datastore writes them.
    void agent(const std::string& id, const std::string& hostname, unsigned scan, std::vector<std::string> lines,
               bool first_seen = true, bool write_objects = true) {
        // Both scan ids are set to the same scan, which makes it the agent's last completed one,
        // and its id also selects the objects file written below.
        AR::ScanInfo info;
        info.agent_group_id = uuid(900);
        info.agent_host_info = {id, hostname, {"10.0.0.1"}, "Linux 6.1"};
        info.last_started_scan_id = uuid(scan);
        info.last_completed_scan_id = uuid(scan);
        // One second plus 999,999,000 ns is 1999.999 ms, and the upload is expected to say 1999,
        // so the conversion has to cut off rather than round. Without a first-seen time the upload
        // carries 0.
        if (first_seen) info.agent_first_seen_at = fs_accumulator_data_models::UtcTime(1, 999'999'000);
        // This start time, not the completion time 100 seconds later, is what the upload gives as
        // last seen: 1,700,000,000.123456789 s becomes 1700000000123 ms.
        info.last_scan_started_at = fs_accumulator_data_models::UtcTime(1'700'000'000, 123'456'789);
        info.last_scan_completed_at = fs_accumulator_data_models::UtcTime(1'700'000'100, 0);
        info.started_scans_count = 1;
        info.completed_scans_count = 1;
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before a scan can read it.
        std::ofstream(extension->server()->datastore()->file_path(fas::Entity::host_info(id)))
            << fs_accumulator_data_models::datastore::to_pretty_json(info);
        // Stopping here leaves a summary that names a completed scan whose objects file does not
        // exist, the case the missing-file test agent needs.
        if (!write_objects) return;
        std::ofstream out(extension->server()->datastore()->file_path(fas::Entity::objects(id, uuid(scan))));
        for (const auto& l : lines) out << l << "\n";
    }
    common::Result<std::vector<std::string>> scan() { return scan_on(platform); }
    // Runs one scan against the given platform, which hides the member of the same name, so a test
    // can aim the same stored data at a second platform. The extension is called directly, without
    // the scanner's polling loop, and the scan record has just its id filled in here.
    common::Result<std::vector<std::string>> scan_on(fake_platform::FakePlatform& platform) {
        platform.add_pending_scan(kConnection, fake_platform::FakePlatform::scan_json(kConnection, kScan));
        auto client = rt->block_on(http::ostra::OstraClient::create(
            platform.url(), std::nullopt, *common::text::Uuid::parse(kConnection),
            config::OstraConnectionCredential(config::OstraConnectionCredential::Apikey{ConfigValue::value("k")}),
            std::nullopt, {}));
        // A non-fatal check, because the ASSERT macros return without a value and cannot be used
        // in a function that returns a result.
        EXPECT_TRUE(client);
        tarvesta_api_model::generated::Scan s;
        s.scan_id = *time_uuid::TimeUuid::try_from(*common::text::Uuid::parse(kScan));
        return rt->block_on(extension->scan(*client, s));
    }
    // Returns the upload bodies in the order the platform received them; other requests, which use
    // other methods, are skipped. Parsing drops whitespace and key order, so the byte-for-byte
    // tests read the raw bodies instead.
    std::vector<Json> uploads() const {
        std::vector<Json> out;
        for (const auto& r : platform.received())
            if (r.method == "PUT") out.push_back(Json::parse(r.body));
        return out;
    }
    // Keeps the extension's own records and removes the timestamp, which changes from run to run,
    // and the target, which is the same for all that pass the filter. What is left can be compared
    // as a whole object.
    std::vector<Json> records() const {
        std::vector<Json> out;
        for (const auto& r : logs.records()) {
            if (r.target != kTarget) continue;
            Json j = Json::parse(r.line);
            j.erase("timestamp");
            j.erase("target");
            out.push_back(std::move(j));
        }
        return out;
    }

    test_support::ScopedTestTrust trust;
    common::logging::testing::ScopedCapture logs;
    fake_platform::FakePlatform platform;
    std::unique_ptr<common::runtime::Runtime> rt;
    std::string dir;
    cfg::AccumulatorConfigs section;
    // Empty until a test fills it, since tests differ in how they do so: start() gives it a real
    // server, one test gives it a null server, and the registry test makes its own local
    // extension.
    std::optional<FsAccumulatorScannerExtension> extension;
};

TEST_F(FsAccumulatorExtensionTest, WithoutASectionNothingIsCountedPostedOrLogged) {
    // A null server stands for a configuration without an accumulator section. Summary, scan and
    // health check must then each succeed quietly instead of reporting an error.
    extension.emplace(nullptr);
    auto summary = rt->block_on(extension->fetch_resource_summary());
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->fs_known_agents_count, 0u);
    auto errors = scan();
    ASSERT_TRUE(errors);
    EXPECT_TRUE(errors->empty());
    rt->block_on(extension->check_health());
    EXPECT_TRUE(uploads().empty());
    EXPECT_TRUE(records().empty());
}

TEST_F(FsAccumulatorExtensionTest, EachAgentsLastCompletedScanIsOneUpload) {
    start();
    const auto s1 = uuid(1), s2 = uuid(2), s3 = uuid(3), s4 = uuid(4);
    std::vector<std::string> ten;
    for (int i = 0; i < 10; ++i) ten.push_back(object_line(s1, "Filesystem", kFsObject));
    ten[3] = "{\"ScannedObjectEvent\":";
    ten[6] = "not json";
    ten.push_back(completion_line(s1));
    agent("a-ten", "web01", 1, ten);
    // This agent has no objects and no first-seen time; its upload must still be sent, with an
    // empty list of details.
    agent("b-only-completion", "web02", 2, {completion_line(s2)}, false);
    agent("c-network", "web03", 3, {object_line(s3, "Network", kNetObject), completion_line(s3)});
    agent("d-missing", "web04", 4, {}, true, false);
    auto summary = rt->block_on(extension->fetch_resource_summary());
    ASSERT_TRUE(summary);
    // The agent whose objects file is missing is counted too, so the summary cannot depend on
    // those files being present.
    EXPECT_EQ(summary->fs_known_agents_count, 4u);

    auto errors = scan();
    ASSERT_TRUE(errors) << errors.error().message();
    const std::string prefix =
        "Filesystem Scanner Accumulator error while querying the accumulator datastore for 'scan events for an agent'. Reason: ";
    const std::string objects1 = extension->server()->datastore()->file_path(fas::Entity::objects("a-ten", s1));
    const std::string objects4 = extension->server()->datastore()->file_path(fas::Entity::objects("d-missing", s4));
    // Agents come in the directory's order; an agent's texts in file order.
    ASSERT_EQ(errors->size(), 3u);
    // Directory order is unspecified, so the position of an agent's errors in the list is not
    // fixed. The texts are sorted out by the agent id in the quoted file name, while the two from
    // one file keep their order.
    std::vector<std::string> ten_errors;
    std::string missing_error;
    for (const auto& e : *errors) {
        if (e.find("host_a-ten_") != std::string::npos) ten_errors.push_back(e);
        else missing_error = e;
    }
    ASSERT_EQ(ten_errors.size(), 2u);
    // rfind with position 0 can match just at the start, so a result of 0 means the text begins
    // with the prefix.
    EXPECT_EQ(ten_errors[0].rfind(prefix + "Deserializing { message: ", 0), 0u) << ten_errors[0];
    EXPECT_NE(ten_errors[0].find("line #4 of file '" + objects1 + "'"), std::string::npos) << ten_errors[0];
    EXPECT_NE(ten_errors[1].find("line #7 of file '" + objects1 + "'"), std::string::npos) << ten_errors[1];
    EXPECT_EQ(missing_error, prefix + "FsReading { message: \"Error opening file '" + objects4 +
                                 "' for reading as a Stream\", cause: Os { code: 2, kind: NotFound, message: \"No such file "
                                 "or directory\" } }");

    auto posted = uploads();
    // Unreadable lines and a missing file do not hold an upload back: four agents give four PUT
    // requests of one item each.
    ASSERT_EQ(posted.size(), 4u);
    for (const auto& p : posted) {
        ASSERT_EQ(p["items"].size(), 1u);
        EXPECT_EQ(p["items"][0]["details"]["$type"], "on_prem");
    }
    const auto uri = [](const Json& p) -> std::string { return p["items"][0]["details"]["resource_host_details"]["uri"]; };
    // Sorting by uri makes index 0 web01 and index 3 web04, whichever order the directory listing
    // gave.
    std::sort(posted.begin(), posted.end(), [&](const Json& a, const Json& b) { return uri(a) < uri(b); });
    std::vector<std::string> uris;
    for (const auto& p : posted) uris.push_back(uri(p));
    EXPECT_EQ(uris, (std::vector<std::string>{"fsagent://web01", "fsagent://web02", "fsagent://web03", "fsagent://web04"}));
    const auto& eight = posted[0]["items"][0]["details"]["details"];
    // Ten objects less the two broken lines. The broken lines come back as error texts and leave
    // no gap or placeholder in the upload.
    ASSERT_EQ(eight.size(), 8u);
    EXPECT_EQ(eight[0], Json::parse(R"({"$type":"filesystem","host_info":{"id":"a-ten","hostname":"web01","ips":["10.0.0.1"],"os_string":"Linux 6.1"},"agent_info":{"first_seen_at_unix_millis":1999,"last_seen_at_unix_millis":1700000000123},"fs_scanned_object":)" + kFsObject + "}"));
    EXPECT_TRUE(posted[1]["items"][0]["details"]["details"].empty());
    EXPECT_EQ(posted[2]["items"][0]["details"]["details"][0],
              Json::parse(R"({"$type":"network","host_info":{"id":"c-network","hostname":"web03","ips":["10.0.0.1"],"os_string":"Linux 6.1"},"agent_info":{"first_seen_at_unix_millis":1999,"last_seen_at_unix_millis":1700000000123},"scanned_object":)" + kNetObject + "}"));
    EXPECT_TRUE(posted[3]["items"][0]["details"]["details"].empty());

    const auto logged = records();
    // One record for the start of the dump and one for each of the four agents.
    ASSERT_EQ(logged.size(), 5u);
    EXPECT_EQ(logged[0], (Json{{"level", "INFO"}, {"message", "Filesystem Accumulator: Starting to dump Agent Scans"},
                               {"number_of_agents", 4}}));
    // Keyed by hostname because the per-agent records follow directory order. The loop starts at 1
    // to pass over the starting record, which has no hostname.
    std::map<std::string, Json> dumped;
    for (std::size_t i = 1; i < logged.size(); ++i) dumped[logged[i]["hostname"]] = logged[i];
    // The count includes lines that failed to parse: 8 good objects, 2 broken lines and 1
    // completion make 11.
    EXPECT_EQ(dumped["web01"], (Json{{"level", "INFO"}, {"message", "Filesystem Accumulator: dumping agent events"},
                                     {"hostname", "web01"}, {"os", "Linux 6.1"}, {"scan_events_count", 11}}));
    EXPECT_EQ(dumped["web02"]["scan_events_count"], 1);
    EXPECT_EQ(dumped["web03"]["scan_events_count"], 2);
    // The failure to open the file counts as one event, so an agent without a file logs 1 and not
    // 0.
    EXPECT_EQ(dumped["web04"]["scan_events_count"], 1);
}

TEST_F(FsAccumulatorExtensionTest, NoCompletedAgentAndAFailedUpload) {
    start();
    auto none = scan();
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    EXPECT_TRUE(uploads().empty());
    // With no agents the dump is still announced, with a count of 0, and the scan succeeds without
    // sending anything.
    ASSERT_EQ(records().size(), 1u);
    EXPECT_EQ(records()[0]["number_of_agents"], 0);

    for (unsigned i = 1; i <= 3; ++i) agent("h" + std::to_string(i), "host" + std::to_string(i), i, {completion_line(uuid(i))});
    // The second upload gets this 500. The first has been accepted by then, so the test shows that
    // a later failure still fails the scan as a whole.
    platform.script_call(2, fake_platform::FakePlatform::failure(500, "oops"));
    auto failed = scan();
    ASSERT_FALSE(failed);
    // The second upload in the directory's order fails; the third agent is not read.
    const auto tried = uploads();
    // The refused upload is recorded as well, since the platform read its body before answering. A
    // third entry would mean the scan went on after the failure.
    ASSERT_EQ(tried.size(), 2u);
    const std::string second = tried[1]["items"][0]["details"]["resource_host_details"]["uri"];
    ASSERT_TRUE(second.starts_with("fsagent://host"));
    EXPECT_EQ(failed.error().message().rfind("Posting FS Accumulator scan results failed for ScanInfo { agent_group_id: " +
                                                 uuid(900).to_string() + ", agent_host_info: HostInfo { id: \"h" +
                                                 second.substr(14) + "\"",
                                             0),
              0u)
        << failed.error().message();
    // 1,700,000,000 seconds after the epoch is 2023-11-14 22:13:20 UTC. The error text keeps all
    // nine fractional digits, unlike the upload, which has milliseconds.
    EXPECT_NE(failed.error().message().find("last_scan_started_at: 2023-11-14T22:13:20.123456789Z"), std::string::npos);
    EXPECT_TRUE(failed.error().message().ends_with(". Reason: oops")) << failed.error().message();
}

TEST_F(FsAccumulatorExtensionTest, HealthCheckLogsAWriterThatEnded) {
    fs_accumulator_server_lib::server::AccumulatorOptions options;
    // With a single run allowed, the writer is not started again once it ends, and the short pause
    // keeps the wait below brief.
    options.writer.runs = 1;
    options.writer.pause = std::chrono::milliseconds(1);
    start(std::move(options));
    rt->block_on(extension->check_health());
    EXPECT_TRUE(records().empty());
    // Closing the bus is what makes the writer end. The check before it shows that a healthy
    // server logs nothing.
    extension->server()->bus()->close();
    // Waits for at most 2000 steps of 5 ms, about 10 seconds, and goes on as soon as the writer
    // has stopped.
    for (int i = 0; i < 2000 && !extension->server()->writer().has_stopped_for_good(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::vector<Json> logged;
    // Repeats the check until a record appears and then stops, so exactly one failing check has
    // logged when the size is compared below.
    for (int i = 0; i < 2000 && logged.empty(); ++i) {
        rt->block_on(extension->check_health());
        logged = records();
        if (logged.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0], (Json{{"level", "ERROR"},
                               {"message", "FS Accumulator service is troubled -- most probably degraded. Please restart as soon as possible"},
                               {"error", "ServerLogicError { message: \"The `agent_writer` service isn't running\" }"}}));
}

TEST_F(FsAccumulatorExtensionTest, TwoInstancesShareOneAccumulatorAndAnotherOrderFails) {
    start();
    auto again = rt->block_on(spawn_accumulator_server(section));
    ASSERT_TRUE(again);
    // Pointer equality shows that the second spawn returned the running server. The key is the
    // configured text with port 0, not the port the kernel chose.
    EXPECT_EQ(again->get(), extension->server().get());
    const auto port = extension->server()->bound_ports().at(0);
    ASSERT_NE(port, 0);
    auto other = section;
    // The first address can be bound and the second is the port already in use, so the error must
    // name task #1 and leave task #0 out.
    other.server_configs.binding_ips_and_ports = {*cfg::SocketAddress::parse("127.0.0.1:0"),
                                                  *cfg::SocketAddress::parse("127.0.0.1:" + std::to_string(port))};
    // A separate datastore path, so the address clash is the reason for the failure. It is removed
    // before the assertions so that a failed one leaves no directory behind.
    other.datastore_configs.datastore_path = dir + "-other";
    auto refused = rt->block_on(spawn_accumulator_server(other));
    std::filesystem::remove_all(dir + "-other");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "Filesystem Scanner Accumulator error while asserting the server is really running @[127.0.0.1:0, 127.0.0.1:" +
                  std::to_string(port) + "]. Reason: ServerLogicError { message: \"Server task #1 listening @127.0.0.1:" +
                  std::to_string(port) + " probably never started: Address already in use (os error 98)\" }");
}

}  // namespace
}  // namespace qnlscnr::scanner::fs_accumulator

namespace qnlscnr::scanner::fs_accumulator {
namespace {

// The upload is written as its lines are read; it must be byte for byte what
// the records' own writer makes of the same records.
TEST_F(FsAccumulatorExtensionTest, TheStreamedUploadIsWhatTheRecordsWriterWrites) {
    start();
    const auto s1 = uuid(1);
    agent("web01-id", "web01", 1,
          {object_line(s1, "Filesystem", kFsObject), object_line(s1, "Network", kNetObject), completion_line(s1)},
          false);
    auto errors = scan();
    ASSERT_TRUE(errors) << errors.error().message();
    ASSERT_TRUE(errors->empty());
    std::string body;
    // Takes the raw body rather than uploads(), because parsing would hide differences in key
    // order, spacing and escapes.
    for (const auto& r : platform.received())
        if (r.method == "PUT") body = r.body;
    ASSERT_FALSE(body.empty());

    namespace scans = tarvesta_api_model::scans;
    namespace fso = fs_scan_models::filesystem_scanned_object;
    const fs_scan_models::host_info::HostInfo host{"web01-id", "web01", {"10.0.0.1"}, "Linux 6.1"};
    const tarvesta_models::scan_inventory::onprem::filesystem::OnPremFsAgentInfo agent_info{0, 1'700'000'000'123};
    auto fs_object = common::json::read_plain<fso::FilesystemScannedObject>(kFsObject);
    auto net_object = common::json::read_plain<fso::NetworkLogScannedObject>(kNetObject);
    ASSERT_TRUE(fs_object);
    ASSERT_TRUE(net_object);
    scans::OnPremScanResult item;
    item.resource_host_details.uri = "fsagent://web01";
    // The entries are added in the order of the lines in the scan file, filesystem first and
    // network second; the other order would give different bytes.
    item.details.emplace_back(scans::OnPremFilesystemDetails{host, agent_info, std::move(*fs_object)});
    item.details.emplace_back(scans::OnPremNetworkDetails{host, agent_info, std::move(*net_object)});
    scans::ScanResultsRequest request;
    request.items.push_back(scans::ScanResult{scans::ScanResultDetails(std::move(item))});
    std::string expected;
    ASSERT_TRUE(model_types::time::write_checked(expected, request));
    EXPECT_EQ(body, expected);
}

// Sent a piece at a time, an upload of many records with escapes, non-ASCII
// text and large values is byte for byte what the records' writer makes of
// the whole request; lines that do not parse leave no trace in it.
TEST_F(FsAccumulatorExtensionTest, AStreamedUploadOfUnusualRecordsIsWhatTheRecordsWriterWrites) {
    start();
    const auto s1 = uuid(1);
    const std::vector<std::string> paths = {
        R"(/etc/\"quoted\" and back\\slash)",
        R"(/tmp/control\u0001\t\n\r\b\f chars)",
        "/srv/caf\xc3\xa9/\xe6\x97\xa5\xe6\x9c\xac/\xf0\x9f\x94\x91.pem",
        R"(/opt/escaped \u00e9\u65e5\ud83d\udd11 and \/ slash)",
        "/var/" + std::string(100 * 1024, 'L') + ".key",
    };
    std::vector<std::string> lines;
    std::vector<std::pair<bool, std::string>> objects;  // filesystem?, object text
    for (int i = 0; i < 400; ++i) {
        const std::string& path = paths[i % paths.size()];
        // Size goes by i % 3, path by i % 5 and kind by i % 4. These have no common factor, so
        // every combination has occurred after 60 records. The largest size is the maximum of an
        // unsigned 64-bit integer, which a detour through a double would change.
        const std::string size = i % 3 == 0 ? "18446744073709551615" : i % 3 == 1 ? "null" : std::to_string(i);
        const std::string file_info = R"({"file_path":")" + path + R"(","file_size":)" + size +
                                      R"(,"file_permissions":null,"modification_unix_millis":18446744073709551615})";
        const bool fs = i % 4 != 3;
        const std::string object = fs ? R"({"file_info":)" + file_info + R"(,"metadata":{"pgp":{"Message":"Literal"}}})"
                                      : R"({"file_info":)" + file_info + R"(,"metadata":{"zeek":[]}})";
        lines.push_back(object_line(s1, fs ? "Filesystem" : "Network", object));
        objects.emplace_back(fs, object);
        // One broken line comes right after the first record and one in the middle, the places
        // where a stray or missing comma in the streamed array would show.
        if (i == 0 || i == 211) lines.push_back("{\"ScannedObjectEvent\":");  // not parsed, not sent
    }
    lines.push_back(completion_line(s1));
    // The hostname has a non-ASCII letter and quotation marks, so it must be escaped in the uri
    // and in the host info of each entry.
    agent("odd-id", "h\xc3\xb4te \"01\"", 1, lines);
    auto errors = scan();
    ASSERT_TRUE(errors) << errors.error().message();
    EXPECT_EQ(errors->size(), 2u);
    std::string body;
    for (const auto& r : platform.received())
        if (r.method == "PUT") body = r.body;
    // Makes sure the body is well past 512 KiB, so that the comparison covers an upload of many
    // pieces and not one small write.
    ASSERT_GT(body.size(), 8u * 64 * 1024);

    namespace scans = tarvesta_api_model::scans;
    namespace fso = fs_scan_models::filesystem_scanned_object;
    const fs_scan_models::host_info::HostInfo host{"odd-id", "h\xc3\xb4te \"01\"", {"10.0.0.1"}, "Linux 6.1"};
    const tarvesta_models::scan_inventory::onprem::filesystem::OnPremFsAgentInfo agent_info{1999, 1'700'000'000'123};
    scans::OnPremScanResult item;
    item.resource_host_details.uri = "fsagent://h\xc3\xb4te \"01\"";
    for (const auto& [fs, text] : objects) {
        if (fs) {
            auto o = common::json::read_plain<fso::FilesystemScannedObject>(text);
            ASSERT_TRUE(o) << text.substr(0, 200);
            item.details.emplace_back(scans::OnPremFilesystemDetails{host, agent_info, std::move(*o)});
        } else {
            auto o = common::json::read_plain<fso::NetworkLogScannedObject>(text);
            ASSERT_TRUE(o) << text.substr(0, 200);
            item.details.emplace_back(scans::OnPremNetworkDetails{host, agent_info, std::move(*o)});
        }
    }
    scans::ScanResultsRequest request;
    request.items.push_back(scans::ScanResult{scans::ScanResultDetails(std::move(item))});
    std::string expected;
    ASSERT_TRUE(model_types::time::write_checked(expected, request));
    // Sizes are compared first, and the contents as a plain bool, so a mismatch does not print
    // megabytes of text.
    ASSERT_EQ(body.size(), expected.size());
    EXPECT_TRUE(body == expected);
    ASSERT_EQ(records().size(), 2u);
    // 400 objects, 2 broken lines and 1 completion line.
    EXPECT_EQ(records()[1]["scan_events_count"], 403);
}

}  // namespace
}  // namespace qnlscnr::scanner::fs_accumulator

namespace qnlscnr::scanner::fs_accumulator {
namespace {

// A platform that stops taking the body part-way fails the upload and the
// scan; the stored scan stays and goes up whole at the next scan.
TEST_F(FsAccumulatorExtensionTest, AnUploadCutShortFailsAndTheNextScanSendsItWhole) {
    start();
    const auto s1 = uuid(1);
    // Each path is a slash and 8192 letters. 300 such records come to more than 2.4 million bytes,
    // far past the 256 KiB at which the platform below breaks off.
    const std::string big = R"({"file_info":{"file_path":"/)" + std::string(8 * 1024, 'p') +
                            R"(","file_size":1,"file_permissions":null,"modification_unix_millis":5},"metadata":{"pgp":{"Message":"Literal"}}})";
    std::vector<std::string> lines(300, object_line(s1, "Filesystem", big));
    lines.push_back(completion_line(s1));
    agent("cut-id", "cut", 1, lines);

    fake_platform::Options small;
    small.server.body_limit = 256 * 1024;  // ends the connection unanswered past this
    fake_platform::FakePlatform cutting(std::move(small));
    auto failed = scan_on(cutting);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().message().starts_with("Posting FS Accumulator scan results failed for ScanInfo { "))
        << failed.error().message();
    // A request whose body never finished arriving is not recorded, so no PUT may show up here.
    for (const auto& r : cutting.received()) EXPECT_NE(r.method, "PUT");

    // The same stored files now go to the fixture's own platform. Success with all 300 entries
    // shows that the failed attempt neither removed nor altered them.
    auto errors = scan();
    ASSERT_TRUE(errors) << errors.error().message();
    EXPECT_TRUE(errors->empty());
    const auto posted = uploads();
    ASSERT_EQ(posted.size(), 1u);
    const auto& details = posted[0]["items"][0]["details"]["details"];
    ASSERT_EQ(details.size(), 300u);
    EXPECT_EQ(details[299]["fs_scanned_object"]["file_info"]["file_path"].get<std::string>().size(), 8u * 1024 + 1);
}

// A port nothing listens on right now (the kernel does not hand it out
// again at once).
std::uint16_t free_port() {
    asio::io_context ioc;
    asio::ip::tcp::acceptor a(ioc, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    return a.local_endpoint().port();
}

TEST_F(FsAccumulatorExtensionTest, TheRegistryKeysOnTheOrderedBindingList) {
    // Whatever `enabled` says, a present section starts the accumulator.
    section.enabled = false;
    const std::uint16_t p1 = free_port(), p2 = free_port();
    const auto a1 = *cfg::SocketAddress::parse("127.0.0.1:" + std::to_string(p1));
    const auto a2 = *cfg::SocketAddress::parse("127.0.0.1:" + std::to_string(p2));
    section.server_configs.binding_ips_and_ports = {a1, a2};
    auto created = rt->block_on(FsAccumulatorScannerExtension::create(*common::text::Uuid::parse(kConnection), section));
    ASSERT_TRUE(created) << created.error().message();
    ASSERT_TRUE(created->server());
    // The ports come back in the order of the configured list, the same order that forms the key.
    EXPECT_EQ(created->server()->bound_ports(), (std::vector<std::uint16_t>{p1, p2}));

    // Another section with the same list gets the first record unchanged.
    auto other = section;
    other.datastore_configs.datastore_path = dir + "-other";
    other.server_configs.max_simultaneous_agents = 3;
    auto same = rt->block_on(spawn_accumulator_server(other));
    ASSERT_TRUE(same);
    EXPECT_EQ(same->get(), created->server().get());
    // The record still has the first section's settings: the second caller's datastore path and
    // agent limit had no effect, and its directory was not even created.
    EXPECT_EQ((*same)->config(), section);
    EXPECT_FALSE(std::filesystem::exists(dir + "-other"));

    // The same addresses in another order are another key: both its tasks
    // find their address taken; the registry keeps the first.
    other.server_configs.binding_ips_and_ports = {a2, a1};
    // Unlike the earlier clash, where one address was free, both addresses are held here, so the
    // error lists task #0 and task #1 in the reversed order.
    auto refused = rt->block_on(spawn_accumulator_server(other));
    std::filesystem::remove_all(dir + "-other");
    ASSERT_FALSE(refused);
    const std::string list = "[" + a2.to_string() + ", " + a1.to_string() + "]";
    EXPECT_EQ(refused.error().message(),
              "Filesystem Scanner Accumulator error while asserting the server is really running @" + list +
                  ". Reason: ServerLogicError { message: \"Server task #0 listening @" + a2.to_string() +
                  " probably never started: Address already in use (os error 98); Server task #1 listening @" +
                  a1.to_string() + " probably never started: Address already in use (os error 98)\" }");
    // The failed attempt must not replace or stop the first server: the original list still finds
    // the same one, and it still reports that it is running.
    auto again = rt->block_on(spawn_accumulator_server(section));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->get(), created->server().get());
    EXPECT_EQ(rt->block_on(created->server()->assert_running()).has_value(), true);
}

}  // namespace
}  // namespace qnlscnr::scanner::fs_accumulator
