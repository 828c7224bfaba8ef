// The agent end to end: real launcher, real library build, fake platform
// over TLS. Waits are bounded by deadlines; each test stops its agent.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent.hpp"
#include "fake_platform/fake_platform.hpp"
#include "fake_tds/fake_tds.hpp"
#include "test_support/pki.hpp"
#include "qnl_paths.hpp"

namespace {

using namespace std::chrono_literals;
using e2e::wait_until;
using fake_platform::FakePlatform;
using fake_platform::Received;

// These ids tie the tests together: entry() derives a connection's API key from its id, and
// heartbeat_op() builds the heartbeat path from the same id.
constexpr const char* kConnA = "3f2b8a9e-1c4d-4e5f-9a6b-7c8d9e0f1a2b";
constexpr const char* kConnB = "8c7d6e5f-4a3b-4c2d-9e1f-0a9b8c7d6e5f";
constexpr const char* kConnBroken = "1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d";
constexpr const char* kScanA = "c232ab00-9414-11ec-b3c8-9f6bdeced846";
constexpr const char* kScanB = "d1e2f3a4-9414-11ec-b3c8-9f6bdeced846";

// The struct starts zeroed, so a failed uname would give an empty name instead of stack garbage.
std::string node_name() {
    struct utsname names {};
    ::uname(&names);
    return names.nodename;
}

// The test compares this with the heartbeat body as a whole string, so key order and the absence
// of spaces matter. The counts are zero because the test that uses it configures no databases.
std::string zero_heartbeat() {
    return R"({"hostname":")" + node_name() +
           R"(","resource_summary":{"database_count":0,"source_code_repo_count":0,"fs_known_agents_count":0,)"
           R"("container_image_count":0}})";
}

// One YAML list item, indented to sit under "connections:". It ends in a newline so that items can
// be joined with +, and so that a block indented by four spaces can follow and belong to the last
// item. The key is "key-" plus the id, which the tests expect back as api_key.
std::string entry(const char* id) {
    return std::string("  - connection_id: '") + id + "'\n    credential: {type: apikey, apikey: {value: 'key-" + id +
           "'}}\n";
}

// Returns copies, so a result stays fixed while the agent goes on sending. Both comparisons are
// exact, and the order of received() is kept, which the interval check relies on when it takes
// elements 0 and 1.
std::vector<Received> matching(const FakePlatform& platform, const std::string& method, const std::string& operation) {
    std::vector<Received> out;
    for (auto& r : platform.received()) {
        if (r.method == method && r.operation == operation) out.push_back(r);
    }
    return out;
}

std::string heartbeat_op(const char* id) { return std::string("connections/") + id + "/on_prem_details"; }
std::string status_op(const char* scan) { return std::string("scans/") + scan; }

// The search resumes one character after the last hit, so overlapping matches count: "aa" is found
// twice in "aaa".
std::size_t count(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

class AgentTest : public ::testing::Test {
protected:
    // The file name is the one rewrite_config() opens later, so this has to run first in a test
    // that changes the configuration.
    std::filesystem::path write_config(const std::string& url, const std::string& connections) {
        const auto path = dir.path() / "scanner.yaml";
        test_support::write_file(path, config_text(url, connections));
        return path;
    }
    // The connections come last and are pasted in as they are, so the caller supplies the
    // indentation. The log folder set here is the one log() reads from.
    std::string config_text(const std::string& url, const std::string& connections) const {
        return "ostra:\n  url: " + url + "\nlog:\n  folder: " + (dir.path() / "logs").string() +
               "\n  file_size_mb: 1\n  max_files: 1\n  level: info\nconnections:\n" + connections;
    }
    // A running agent's file rewritten with one write and no truncation: a truncation is a change of its own, and
    // the watcher, which compares at a burst's first change, could read the file empty.
    void rewrite_config(const std::string& url, const std::string& connections) {
        // The ASSERT macros leave by a plain return, which is why this helper is void; a failure
        // ends the helper and not the test that called it.
        const std::string text = config_text(url, connections);
        // Without O_CREAT the open fails if write_config() has not run.
        const int fd = ::open((dir.path() / "scanner.yaml").c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        // Seeking to the end yields the old size. The file position it leaves behind does not
        // matter, since pwrite takes its own offset.
        const off_t old_size = ::lseek(fd, 0, SEEK_END);
        ASSERT_GE(static_cast<off_t>(text.size()), old_size) << "a shorter text would leave the old tail";
        ASSERT_EQ(::pwrite(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
        ::close(fd);
    }
    std::string log() const { return e2e::read_file(dir.path() / "logs" / "audit.log"); }
    // Waits (bounded) until the log holds `needle` at least `times` times.
    bool logged(const std::string& needle, std::size_t times = 1) const {
        // The log is read again on each attempt, so lines written during the wait are seen. A
        // timeout shows up as false, which the caller has to assert on.
        return wait_until([&] { return count(log(), needle) >= times; }, 10s);
    }
    // GoogleTest evaluates a streamed message when the assertion fails, so this full dump costs a
    // passing test nothing. The agent may still be null if a test fails before starting it.
    std::string diagnose(const FakePlatform& platform) const {
        std::string out = "platform saw:\n";
        for (const auto& r : platform.received()) out += describe(r) + "\n";
        return out + "agent stderr:\n" + (agent ? agent->err() : "") + "\naudit.log:\n" + log();
    }

    // Declared before agent and so destroyed after it: the directory with the configuration and
    // logs outlives the agent object.
    e2e::ScratchDir dir;
    std::unique_ptr<e2e::Agent> agent;  // stopped before the platform goes
};

TEST_F(AgentTest, HeartbeatsEveryTenSecondsAndRunsThePendingScan) {
    auto platform = std::make_unique<FakePlatform>();
    // The scan is queued before the agent starts, so that its first poll can find it.
    platform->add_pending_scan(kConnA, FakePlatform::scan_json(kConnA, kScanA));
    agent = std::make_unique<e2e::Agent>(QNL_LAUNCHER, write_config(platform->url(), entry(kConnA)), dir.path());

    // Two heartbeats are needed to measure an interval. The second is due about ten seconds after
    // the first, so 30 seconds leaves room for start-up and for the scan.
    ASSERT_TRUE(wait_until(
        [&] { return matching(*platform, "PATCH", heartbeat_op(kConnA)).size() >= 2 &&
                     !matching(*platform, "PATCH", status_op(kScanA)).empty(); },
        30s, agent.get()))
        << diagnose(*platform);
    EXPECT_TRUE(agent->running());

    const auto beats = matching(*platform, "PATCH", heartbeat_op(kConnA));
    for (const auto& beat : beats) {
        EXPECT_EQ(beat.body, zero_heartbeat());
        EXPECT_EQ(beat.connection_id, kConnA);
        EXPECT_EQ(beat.api_key, std::string("key-") + kConnA);
    }
    // Taken from the platform's own timestamps, with 1.5 seconds of tolerance on both sides of
    // ten. The wait above guarantees that beats[1] exists.
    const auto interval = std::chrono::duration_cast<std::chrono::milliseconds>(beats[1].at - beats[0].at);
    // Ten seconds on the schedule; the first request also set up the connection.
    EXPECT_GE(interval, 8500ms);
    EXPECT_LE(interval, 11500ms);

    const auto polls = matching(*platform, "GET", "scans?limit=1");
    ASSERT_FALSE(polls.empty());
    const auto status = matching(*platform, "PATCH", status_op(kScanA));
    // Exactly one report: a scan that was run or reported twice would fail here. It also guards
    // the index below.
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0].body, R"({"scan_status":"completed","scan_errors":[]})");
    EXPECT_LT(polls[0].at, status[0].at);

    // The agent logs each of these once it has read the platform's reply,
    // which comes after the platform has recorded the request.
    ASSERT_TRUE(logged("\"Completed scan\"")) << diagnose(*platform);
    ASSERT_TRUE(logged(std::string(R"("connection":")") + kConnA + R"(","level":"INFO","message":"Sent heartbeat")"))
        << diagnose(*platform);
    // Needs no wait of its own, because the "Completed scan" line has already been seen.
    EXPECT_THAT(log(), ::testing::HasSubstr(R"("message":"Initiating scan","scan":")" + std::string(kScanA)));

    // A second connection written into the file: logged, not started.
    ASSERT_TRUE(logged("\"Monitoring scanner config file\"")) << diagnose(*platform);
    // The wait above makes sure watching has begun before the file changes. The first entry is
    // kept and the second appended, so the text grows, as rewrite_config() requires.
    rewrite_config(platform->url(), entry(kConnA) + entry(kConnB));
    ASSERT_TRUE(logged("\"Scanner configuration modified. Please restart scanner for changes to take effect\""))
        << diagnose(*platform);
    ASSERT_TRUE(logged(std::string(R"("connection":")") + kConnB +
                       R"(","level":"INFO","message":"New connection configuration has been added")"))
        << diagnose(*platform);
    // The baseline is taken after the change has been logged, so one more heartbeat shows that the
    // first connection outlived it. That wait also gives the second connection time to show itself
    // before the check that it sent nothing.
    const std::size_t beats_before = matching(*platform, "PATCH", heartbeat_op(kConnA)).size();
    ASSERT_TRUE(wait_until([&] { return matching(*platform, "PATCH", heartbeat_op(kConnA)).size() > beats_before; },
                           15s, agent.get()))
        << diagnose(*platform);
    EXPECT_TRUE(matching(*platform, "PATCH", heartbeat_op(kConnB)).empty());
    EXPECT_TRUE(agent->running());
    agent->stop();
}

TEST_F(AgentTest, TwoConnectionsRunSideBySideAndOneWithoutAClientEndsOnlyItsOwnTasks) {
    auto platform = std::make_unique<FakePlatform>();
    platform->add_pending_scan(kConnA, FakePlatform::scan_json(kConnA, kScanA));
    platform->add_pending_scan(kConnB, FakePlatform::scan_json(kConnB, kScanB));
    // Its client identity cannot be read, so neither of its loops can build a client.
    const std::string broken = std::string("  - connection_id: '") + kConnBroken +
                               "'\n    credential: {type: certificate, authentication_key: {file: '" +
                               (dir.path() / "missing.key").string() + "'}, authentication_cert: {file: '" +
                               (dir.path() / "missing.pem").string() + "'}}\n";
    agent = std::make_unique<e2e::Agent>(
        QNL_LAUNCHER,
        write_config("https://127.0.0.1:" + std::to_string(platform->port()), entry(kConnA) + broken + entry(kConnB)),
        dir.path());
    ASSERT_TRUE(wait_until(
        [&] {
            return !matching(*platform, "PATCH", status_op(kScanA)).empty() &&
                   !matching(*platform, "PATCH", status_op(kScanB)).empty() &&
                   !matching(*platform, "PATCH", heartbeat_op(kConnA)).empty() &&
                   !matching(*platform, "PATCH", heartbeat_op(kConnB)).empty();
        },
        20s, agent.get()))
        << diagnose(*platform);
    EXPECT_TRUE(agent->running());
    // Every request carries the identity of the connection it is for.
    for (const auto& r : platform->received()) {
        SCOPED_TRACE(describe(r));
        // An ASSERT, because the lines below dereference the optional.
        ASSERT_TRUE(r.connection_id.has_value());
        EXPECT_EQ(r.api_key, "key-" + *r.connection_id);
        if (r.operation.starts_with("connections/")) {
            EXPECT_EQ(r.operation, heartbeat_op(r.connection_id->c_str()));
        }
        // Status reports name a scan after "scans/". A poll is "scans?limit=1", which this prefix
        // leaves out.
        if (r.method == "PATCH" && r.operation.starts_with("scans/")) {
            // Two outcomes are enough: a request from a third connection would be compared with
            // kScanB here and is also caught by the last check when it is the broken one.
            EXPECT_EQ(r.operation, status_op(*r.connection_id == kConnA ? kScanA : kScanB));
        }
        EXPECT_NE(r.connection_id, kConnBroken);
    }
    // Two lines are expected, one for the heartbeat loop and one for the scan loop of the broken
    // connection. A third would mean that a healthy connection had lost a task.
    ASSERT_TRUE(wait_until([&] { return count(log(), "A Scanner/Heartbeat service exited.") == 2; }, 5s)) << log();
    // Three connections are configured, but two such lines are expected, matching the two whose
    // credentials can be read.
    EXPECT_EQ(count(agent->err(), "Valid Ostra Client: "), 2u) << agent->err();
    agent->stop();
}

TEST_F(AgentTest, KeepsRunningThroughPlatformErrorsAndAnOutageAndResumesWithoutARestart) {
    auto platform = std::make_unique<FakePlatform>();
    // The first heartbeat and the first poll are answered with 500.
    platform->script_call(1, FakePlatform::failure(500));
    // Calls are scripted by number and both get the same answer, so it does not matter whether the
    // heartbeat or the poll arrives first.
    platform->script_call(2, FakePlatform::failure(500));
    // Saved because the platform object is destroyed below, while the agent's configuration keeps
    // pointing at this port.
    const std::uint16_t port = platform->port();
    agent = std::make_unique<e2e::Agent>(QNL_LAUNCHER, write_config(platform->url(), entry(kConnA)), dir.path());
    // Both scripted failures must have been used up before the platform goes away; otherwise the
    // outage could take the place of one of them.
    ASSERT_TRUE(wait_until([&] { return platform->received().size() >= 2; }, 10s, agent.get())) << diagnose(*platform);

    // Then the platform is down until the next heartbeat has failed against it.
    platform.reset();
    // The first such line comes from the 500 answer, the second from the outage. The message
    // streams log() and not diagnose(), since there is no platform to dereference at this point.
    ASSERT_TRUE(wait_until([&] { return count(log(), "\"Sending heartbeat failed\"") >= 2; }, 20s)) << log();

    fake_platform::Options options;
    options.server.port = port;
    // The old server's closed connections may hold the port for a moment.
    ASSERT_TRUE(wait_until(
        [&] {
            // An exception from the constructor becomes false, which makes wait_until try again
            // until the port is free or the time is up.
            try {
                platform = std::make_unique<FakePlatform>(options);
                return true;
            } catch (const std::exception&) {
                return false;
            }
        },
        5s))
        << "port " << port << " stayed in use";
    // The new platform starts without scans or recorded requests, so the scan is added afresh and
    // whatever matches below was sent after the outage.
    platform->add_pending_scan(kConnA, FakePlatform::scan_json(kConnA, kScanA));
    ASSERT_TRUE(wait_until(
        [&] { return !matching(*platform, "PATCH", status_op(kScanA)).empty() &&
                     !matching(*platform, "PATCH", heartbeat_op(kConnA)).empty(); },
        25s, agent.get()))
        << diagnose(*platform);
    EXPECT_TRUE(agent->running());
    // The platform records a request before it answers; the agent logs what
    // it did only once it has read the answer.
    EXPECT_TRUE(logged("\"Completed scan\"")) << diagnose(*platform);
    EXPECT_TRUE(logged("\"Sent heartbeat\"")) << diagnose(*platform);
    EXPECT_TRUE(logged("\"Checking for pending scans failed\"")) << diagnose(*platform);
    EXPECT_TRUE(logged("\"Scan execution failed\"")) << diagnose(*platform);

    // Both counts are made on one snapshot of the log.
    const std::string text = log();
    // The same process and library went on: one start, no task ended.
    EXPECT_EQ(count(text, "\"Quintrel scanner version\""), 1u);
    EXPECT_EQ(count(text, "A Scanner/Heartbeat service exited."), 0u);
    agent->stop();
}

// Both builds scan SQL Server entries against the fake server; the Oracle
// build scans "oracle://" entries through the stand-in client library (driven
// by a fixture file), which the other build never loads.
class DatabaseAgentTest : public AgentTest, public ::testing::WithParamInterface<bool> {};

TEST_P(DatabaseAgentTest, ScansSqlServerEntriesAndListsWhatFailed) {
    const bool oracle_build = GetParam();
    fake_tds::FakeTdsOptions good;
    good.accounts["sa"] = "Secr3t!";
    // The answer is stored under the full query text. Its single row has is_encrypted 0 and a null
    // encryption_state, which the expected body further down reports as "unencrypted".
    good.answers["SELECT db.name as DatabaseName, db.is_encrypted, dek.encryption_state FROM sys.databases db LEFT "
                 "OUTER JOIN sys.dm_database_encryption_keys dek ON db.database_id = dek.database_id"] =
        fake_tds::FakeAnswer::single({{"DatabaseName", fake_tds::col::nvarchar},
                                      {"is_encrypted", fake_tds::col::bitn},
                                      {"encryption_state", fake_tds::col::intn}},
                                     {{std::string("master"), std::int64_t{0}, std::monostate{}}});
    fake_tds::FakeTdsServer server(good);
    fake_tds::FakeTdsOptions refusing;
    // Same user name but another password, so the login that succeeds on the first server is
    // refused on this one.
    refusing.accounts["sa"] = "other";
    fake_tds::FakeTdsServer refuser(refusing);
    auto platform = std::make_unique<FakePlatform>();
    platform->add_pending_scan(kConnA, FakePlatform::scan_json(kConnA, kScanA));
    // Kept in a variable because the expected result must repeat the configured address exactly.
    const std::string good_uri = "mssql://localhost:" + std::to_string(server.port());
    // The indentation makes this part of the connection entry it is appended to. The three
    // databases stand for one success, one refused login and one address whose outcome depends on
    // the parameter.
    const std::string databases =
        "    databases:\n"
        "      - {uri: '" + good_uri + "', credential: {type: password, username: {value: sa}, password: {value: 'Secr3t!'}}}\n"
        "      - {uri: 'mssql://localhost:" + std::to_string(refuser.port()) +
        "', credential: {type: password, username: {value: sa}, password: {value: 'Secr3t!'}}}\n"
        "      - {uri: 'oracle://db.example:1521/XE', credential: {type: password, username: {value: u}, password: {value: p}}}\n";
    std::vector<std::string> env;
    const auto oci_report = dir.path() / "oci-report.json";
    if (oracle_build) {
        env.push_back(std::string("LD_LIBRARY_PATH=") + QNL_FAKE_ORACLE_CLIENT_DIR);
        env.push_back(std::string("QNL_FAKE_OCI_FIXTURE=") + QNL_E2E_DATA_DIR + "/oracle_fixture.json");
        env.push_back("QNL_FAKE_OCI_REPORT=" + oci_report.string());
    }
    agent = std::make_unique<e2e::Agent>(QNL_LAUNCHER, write_config(platform->url(), entry(kConnA) + databases),
                                         dir.path(), env);
    ASSERT_TRUE(wait_until([&] { return !matching(*platform, "PATCH", status_op(kScanA)).empty(); }, 40s, agent.get()))
        << diagnose(*platform);
    const auto status = matching(*platform, "PATCH", status_op(kScanA));
    ASSERT_EQ(status.size(), 1u);
    // The two spaces after "executing" belong to the expected text.
    const std::string refused =
        "Token error: 'Login failed for user 'sa'.' on server fake-sql executing  on line 1 (code: 18456, state: 1, "
        "class: 14)";
    const std::string mssql_body =
        R"({"items":[{"details":{"$type":"on_prem","resource_host_details":{"uri":")" + good_uri +
        R"("},"details":[{"$type":"ms_sql_database","database_id":"master","database_name":"master",)"
        R"("encrypted":"unencrypted","encryption_key_details":[]}]}}]})";
    // Read without a wait: this relies on the agent uploading its results before it sends the
    // closing status, which has already arrived.
    const auto results = matching(*platform, "PUT", std::string("scans/") + kScanA + "/results");
    if (oracle_build) {
        EXPECT_EQ(status[0].body, std::string(R"({"scan_status":"completed","scan_errors":[")") + refused + R"("]})")
            << diagnose(*platform);
        // Compared as a whole string and dependent on oracle_fixture.json, so a change to one
        // needs a matching change to the other.
        const std::string oracle_body =
            R"({"items":[{"details":{"$type":"on_prem","resource_host_details":{"uri":"oracle://db.example:1521/XE"},)"
            R"("details":[{"$type":"oracle_database","database_id":"USERS","database_name":"USERS","encryption_wallet":)"
            R"({"wallet_type":{"$type":"file_system_key_store","location":"wallet-dir"},"name":"3_USERS","order":"single",)"
            R"("encryption_key_details":[{"encryption_key_id":"AUsersTdeKey","encryption_key_use":"tde"},)"
            R"({"encryption_key_id":"9B80F7113DAFB1E7176C9FDABC1106542E01CEB41A15D287EBF5367A74C8FFB3",)"
            R"("encryption_key_use":"column_level"}],"status":"open"}},{"$type":"oracle_database_encryption_key",)"
            R"("id":"KA2","name":null,"version":"2","status":"valid","created_at":"20240305T081530Z",)"
            R"("activated_at":"20240305T081600Z","expires_at":null,"key_source":"file_system_key_store",)"
            R"("key_category":"master_key","encryption_algorithm":"aes256","key_rotation_status":{"$type":"not_rotated"},)"
            R"("connection_id":"3"}]}}]})";
        // One upload per database that could be scanned. The two may arrive in either order, hence
        // the unordered comparison below.
        ASSERT_EQ(results.size(), 2u) << diagnose(*platform);
        EXPECT_THAT((std::vector<std::string>{results[0].body, results[1].body}),
                    ::testing::UnorderedElementsAre(mssql_body, oracle_body));
        // The stand-in's report once the scan's environment is freed: nothing left.
        std::string report;
        // The file is read again until it mentions the session. The last text read stays in
        // report, for the failure message and for the check that no handle is left.
        EXPECT_TRUE(wait_until(
            [&] {
                report = e2e::read_file(oci_report);
                return report.find(R"("sessions":1)") != std::string::npos;
            },
            20s))
            << report;
        EXPECT_THAT(report, ::testing::HasSubstr(
                                R"("live":{"authinfo":0,"descriptor":0,"env":0,"error":0,"session":0,"statement":0})"));
    } else {
        const std::string oracle = "Unsupported uri detected for database config: oracle://db.example:1521/XE";
        // The two failures end in either order.
        EXPECT_THAT(status[0].body, ::testing::AnyOf(
            std::string(R"({"scan_status":"completed","scan_errors":[")") + refused + R"(",")" + oracle + R"("]})",
            std::string(R"({"scan_status":"completed","scan_errors":[")") + oracle + R"(",")" + refused + R"("]})")) << diagnose(*platform);
        ASSERT_EQ(results.size(), 1u) << diagnose(*platform);
        EXPECT_EQ(results[0].body, mssql_body);
        // The report path is set up for both parameters so that its absence can be checked here.
        EXPECT_FALSE(std::filesystem::exists(oci_report));
    }
    ASSERT_TRUE(logged("\"Completed scan\"")) << diagnose(*platform);
    EXPECT_THAT(log(), ::testing::HasSubstr(R"("host":"localhost","level":"INFO","message":"Connected to db")"));
    EXPECT_THAT(log(), ::testing::HasSubstr(R"("level":"ERROR","message":"Db connection error")"));
    agent->stop();
}

// The generator turns the parameter into a readable test name suffix, "plain" for false and
// "oracle" for true.
INSTANTIATE_TEST_SUITE_P(BothBuilds, DatabaseAgentTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "oracle" : "plain"; });

}  // namespace
