// The database extension with stand-in scanners against the fake platform.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "common/logging/testing/capture.hpp"
#include "common/runtime/block_on.hpp"
#include "common/runtime/blocking.hpp"
#include "fake_oracle_client/control.hpp"
#include "fake_platform/fake_platform.hpp"
#include "qnlscnr/scanner/database/database_extension.hpp"
#include "qnlscnr/scanner/database/oracle/oracle_scanner.hpp"
#include "test_support/async.hpp"

namespace qnlscnr::scanner::database {
namespace {

namespace asio = boost::asio;
using config::ConfigValue;
using config::DatabaseConfig;
using config::DatabaseCredential;
using Json = nlohmann::json;
using ::testing::ElementsAre;

constexpr const char* kConnection = "2f1c7a6e-3b4d-4e5f-8a9b-0c1d2e3f4a5b";
// A version 1 UUID (the 1 in 11ec), since the tests turn it into a TimeUuid and use the result
// without a check.
constexpr const char* kScan = "c232ab00-9414-11ec-b3c8-9f6bdeced846";

// Counts scans in flight; an entry whose URI ends in "fail" fails, one ending
// in "omit" leaves a finding out.
struct Tally {
    int in_flight = 0;
    int peak = 0;
    int started = 0;
};

// Takes its script from the end of the URI, so one list of entries can mix outcomes. Besides the
// endings named above, "hang" makes a scan wait for an hour, which a test ends by cancelling it.
class StandIn final : public DatabaseScanner {
public:
    explicit StandIn(std::shared_ptr<Tally> t) : tally_(std::move(t)) {}
    asio::awaitable<common::Result<DatabaseScanOutcome>> scan_database(DatabaseConfig entry) const override {
        ++tally_->started;
        // Counts this scan before comparing, so the peak includes it.
        tally_->peak = std::max(tally_->peak, ++tally_->in_flight);
        const bool hang = entry.uri.ends_with("hang");
        // Five milliseconds keep a scan open long enough for others to start beside it; if it
        // ended at once, the peak would say nothing about the limit.
        asio::steady_timer t(co_await asio::this_coro::executor, hang ? std::chrono::hours(1) : std::chrono::milliseconds(5));
        // as_tuple hands a cancellation back as an error code instead of an exception, so the
        // count below still goes down when the scan is cancelled.
        auto [ec] = co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
        --tally_->in_flight;
        if (ec) co_return common::fail("cancelled");
        // The context is the text the tests expect from message(); "inner cause" must not appear
        // in the list of errors.
        if (entry.uri.ends_with("fail")) co_return common::fail(common::Error("inner cause").context("scan of " + entry.uri + " failed"));
        DatabaseScanOutcome out;
        tarvesta_api_model::scans::OnPremScanResult r;
        r.resource_host_details.uri = entry.uri;
        out.results.push_back({tarvesta_api_model::scans::ScanResultDetails(std::move(r))});
        if (entry.uri.ends_with("omit")) out.omitted.push_back("left out of " + entry.uri);
        co_return out;
    }

private:
    std::shared_ptr<Tally> tally_;
};

// The password credential is a default that passes the creation step; tests for refused
// credentials hand in their own.
DatabaseConfig entry(std::string uri, DatabaseCredential::Variant credential = DatabaseCredential::Password{
                                          ConfigValue::value("u"), ConfigValue::value("p")}) {
    DatabaseConfig e;
    e.uri = std::move(uri);
    e.credential = std::move(credential);
    return e;
}

class DatabaseExtensionTest : public ::testing::Test {
protected:
    // Without an Oracle maker the extension treats oracle URIs as unsupported, which is how a test
    // asks for a build without that scanner.
    DatabaseOptions options(bool oracle) {
        DatabaseOptions o;
        o.mssql_scanner = [t = tally] { return std::unique_ptr<DatabaseScanner>(std::make_unique<StandIn>(t)); };
        if (oracle) o.oracle_scanner = oracle::oracle_scanner_maker();
        return o;
    }
    // Runs one whole scan: registers it with the platform, builds the extension and a client, and
    // returns the list of errors. It may be called more than once in a test; log records and
    // received requests then add up unless the test clears them.
    std::vector<std::string> scan(std::vector<DatabaseConfig> entries, bool oracle = true) {
        // The platform takes results only for a scan it knows.
        platform.add_pending_scan(kConnection, fake_platform::FakePlatform::scan_json(kConnection, kScan));
        DatabaseScannerExtension extension(*common::text::Uuid::parse(kConnection), std::move(entries), options(oracle));
        auto client = common::runtime::run_until_complete(
            io, http::ostra::OstraClient::create(platform.url(), std::nullopt, *common::text::Uuid::parse(kConnection),
                                                 config::OstraConnectionCredential(config::OstraConnectionCredential::Apikey{ConfigValue::value("k")}), std::nullopt, {}));
        EXPECT_TRUE(client) << client.error().message();
        tarvesta_api_model::generated::Scan s;
        s.scan_id = *time_uuid::TimeUuid::try_from(*common::text::Uuid::parse(kScan));
        auto errors = common::runtime::run_until_complete(io, extension.scan(*client, s));
        EXPECT_TRUE(errors);
        return *errors;
    }
    // Keeps the extension's own records and drops the fields that vary or are the same in all of
    // them, so tests can compare a whole record for equality.
    std::vector<Json> records() const {
        std::vector<Json> out;
        for (const auto& r : logs.records()) {
            if (r.target != kLogTarget) continue;
            Json j = Json::parse(r.line);
            j.erase("timestamp");
            j.erase("target");
            out.push_back(std::move(j));
        }
        return out;
    }
    // The URIs come in the order in which the platform got the posts. That follows the end of the
    // scans and not the order of the entries, so tests sort the list or compare it without order.
    std::vector<std::string> posted_uris() const {
        std::vector<std::string> out;
        for (const auto& r : platform.received()) {
            if (r.method != "PUT") continue;
            const auto body = Json::parse(r.body);
            EXPECT_EQ(r.operation, std::string("scans/") + kScan + "/results");
            for (const auto& item : body["items"]) out.push_back(item["details"]["resource_host_details"]["uri"]);
        }
        return out;
    }

    test_support::ScopedTestTrust trust;
    common::logging::testing::ScopedCapture logs;
    fake_platform::FakePlatform platform;
    std::shared_ptr<Tally> tally = std::make_shared<Tally>();
    asio::io_context io;
    // The Oracle scanner opens its sessions on the blocking pool.
    asio::thread_pool pool{2};
    // The comma expression registers the pool while the fixture is being built; the bool just
    // gives it a place. Members are initialised in the order of declaration, so this has to stay
    // below io and pool.
    [[maybe_unused]] const bool pool_set = (common::runtime::use_blocking_pool(io, pool), true);
};

TEST_F(DatabaseExtensionTest, TwentyFiveEntriesTenAtATimeAllPosted) {
    std::vector<DatabaseConfig> entries;
    std::vector<std::string> uris;
    for (int i = 0; i < 25; ++i) {
        uris.push_back("mssql://db" + std::to_string(i) + ":1433");
        entries.push_back(entry(uris.back()));
    }
    EXPECT_TRUE(scan(entries).empty());
    EXPECT_EQ(tally->started, 25);
    // An exact value checks both directions: more than 10 would break the limit, and fewer would
    // mean that free places are not filled although 25 entries wait.
    EXPECT_EQ(tally->peak, 10);
    auto posted = posted_uris();
    // Both lists are sorted because the posts arrive in no fixed order. Equal lists also rule out
    // an entry that is posted twice.
    std::sort(posted.begin(), posted.end());
    std::sort(uris.begin(), uris.end());
    EXPECT_EQ(posted, uris);
    EXPECT_TRUE(records().empty());
}

TEST_F(DatabaseExtensionTest, CreationStepsInOrderThenScanFailures) {
    using D = DatabaseCredential;
    const ConfigValue none;
    // The entry that fails during its scan comes first, to show that creation errors are listed
    // ahead of it all the same. "MSSQL" shows that the scheme's case matters, and the postgres
    // entry that user and password are cut from the message.
    const std::vector<DatabaseConfig> entries = {
        entry("mssql://a:1/fail"),
        entry("MSSQL://h:1"),
        entry("mssql:/"),
        entry("mssql://h:1", D::WindowsAuthentication{}),
        entry("oracle://o:1521/XE", D::AzureCli{}),
        entry("oracle://o:1521/XE", D::Password{none, none}),
        entry("oracle://o:1521/XE", D::Password{ConfigValue::value("u"), none}),
        entry("postgres://user:pw@pg:5432"),
        entry("oracle://o:1521/XE"),
        entry("mssql://b:1/omit"),
        entry("mssql://c:1"),
    };
    const auto with_oracle = scan(entries, true);
    // Of the 11 entries, 7 are refused at creation and 4 are scanned. Of those 4, one fails, the
    // Oracle one cannot connect, one leaves a finding out and one ends well: 7 + 3 = 10.
    ASSERT_EQ(with_oracle.size(), 10u);
    // The creation steps all run before any scan ends; the scans' own
    // failures come in the order the scans end.
    EXPECT_THAT(std::vector<std::string>(with_oracle.begin(), with_oracle.begin() + 7),
                ElementsAre("Unsupported uri detected for database config: MSSQL://h:1",
                            "Unsupported uri detected for database config: mssql:/",
                            "Windows Authentication is supported only on windows hosts",
                            "Azure Entra and Windows Authentication methods not supported for Oracle",
                            "Username is required", "Password is required",
                            "Unsupported uri detected for database config: postgres://pg:5432"));
    EXPECT_THAT(std::vector<std::string>(with_oracle.begin() + 7, with_oracle.end()),
                ::testing::UnorderedElementsAre("ORA-12154: TNS:could not resolve the connect identifier specified",
                                                "scan of mssql://a:1/fail failed", "left out of mssql://b:1/omit"));
    const auto logged = records();
    // The seven creation errors are logged in the order of the list; the three messages from the
    // scans are returned but get no record here.
    ASSERT_EQ(logged.size(), 7u);
    for (std::size_t i = 0; i < logged.size(); ++i) {
        EXPECT_EQ(logged[i], (Json{{"level", "ERROR"}, {"message", "Create Database Scanner Error"},
                                   {"connection", kConnection}, {"error", with_oracle[i]}}));
    }
    // A scan that left something out is still posted with what it found, while the failed ones
    // post nothing.
    EXPECT_THAT(posted_uris(), ::testing::UnorderedElementsAre("mssql://b:1/omit", "mssql://c:1"));

    logs.clear();
    // Without the Oracle maker both entries get the URI error. The second would otherwise be
    // refused for its credential, so the URI is looked at first.
    const auto without = scan({entry("oracle://o:1521/XE"), entry("oracle://o:1521/XE", D::AzureCli{})}, false);
    EXPECT_THAT(without, ElementsAre("Unsupported uri detected for database config: oracle://o:1521/XE",
                                     "Unsupported uri detected for database config: oracle://o:1521/XE"));
    EXPECT_EQ(records().size(), 2u);
}

TEST_F(DatabaseExtensionTest, FailedPostIsLoggedAndListed) {
    // The single entry makes a single post, which is answered with a 500 and a body that is not
    // JSON.
    platform.script_call(1, fake_platform::FakePlatform::failure(500, "<html>oops</html>"));
    const auto errors = scan({entry("mssql://user:pw@a:1")});
    ASSERT_EQ(errors.size(), 1u);
    const auto logged = records();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0]["message"], "Posting scan results failed");
    EXPECT_EQ(logged[0]["connection"], kConnection);
    EXPECT_EQ(logged[0]["database_uri"], "mssql://a:1");
    // The returned text wraps the logged error and names the database without "user:pw@".
    EXPECT_EQ(errors[0], "Posting scan results for database mssql://a:1 failed: " + logged[0]["error"].get<std::string>());
    EXPECT_EQ(errors[0].find("pw"), std::string::npos);
}

TEST_F(DatabaseExtensionTest, NoEntriesNoPostsAndTheCount) {
    EXPECT_TRUE(scan({}).empty());
    EXPECT_TRUE(platform.received().empty());
    // The summary counts the entries as they are configured: "a" and "b" are no usable URIs and
    // still give 2.
    DatabaseScannerExtension extension(*common::text::Uuid::parse(kConnection), {entry("a"), entry("b")});
    auto summary = common::runtime::run_until_complete(io, extension.fetch_resource_summary());
    EXPECT_EQ(*summary, (tarvesta_models::scan_inventory::ResourceSummary{2, 0, 0, 0}));
}

TEST_F(DatabaseExtensionTest, CancellingTheScanCancelsAndAwaitsTheScansInFlight) {
    std::vector<DatabaseConfig> entries;
    // Twelve entries are two more than may run at once, so some are still waiting when the
    // cancellation comes.
    for (int i = 0; i < 12; ++i) entries.push_back(entry("mssql://db" + std::to_string(i) + ":1/hang"));
    DatabaseScannerExtension extension(*common::text::Uuid::parse(kConnection), std::move(entries), options(false));
    auto client = common::runtime::run_until_complete(
        io, http::ostra::OstraClient::create(
                platform.url(), std::nullopt, *common::text::Uuid::parse(kConnection),
                config::OstraConnectionCredential(config::OstraConnectionCredential::Apikey{ConfigValue::value("k")}),
                std::nullopt, {}));
    ASSERT_TRUE(client);
    tarvesta_api_model::generated::Scan s;
    s.scan_id = *time_uuid::TimeUuid::try_from(*common::text::Uuid::parse(kScan));
    asio::cancellation_signal cancel;
    bool ended = false;
    // The client's creation has run the io context to its end; a stopped context would return from
    // each run call at once without running a handler.
    io.restart();
    // The coroutine refers to the client and runs beyond this statement, so the client, the
    // extension and the signal are locals that last until the test has seen it end.
    asio::co_spawn(io, extension.scan(*client, s),
                   asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr, auto) { ended = true; }));
    // Cancel once ten scans hang; the two left are never started.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (tally->in_flight < 10 && std::chrono::steady_clock::now() < deadline) io.run_one_for(std::chrono::milliseconds(50));
    // Stops the test if the deadline passed first, since a cancellation with fewer scans open
    // would prove less.
    ASSERT_EQ(tally->in_flight, 10);
    cancel.emit(asio::cancellation_type::terminal);
    while (!ended && std::chrono::steady_clock::now() < deadline) io.run_one_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(ended);
    // Zero means that each of the ten got past its timer and counted itself out before the
    // extension's own scan ended; none was abandoned.
    EXPECT_EQ(tally->in_flight, 0);
    EXPECT_EQ(tally->started, 10);
    EXPECT_TRUE(platform.received().empty());
}

// Ten Oracle databases at once, each with its own environment and session:
// every one is posted with its own tablespace and key, and nothing is left.
TEST_F(DatabaseExtensionTest, TenConcurrentOracleEntriesShareNothing) {
    using oracle::kKeyListQuery;
    using oracle::kTablespacesQuery;
    using oracle::kWalletQuery;
    // Ten entries fill the extension's limit exactly, so all of them can be open together. Names,
    // users, passwords and rows carry the entry's number, which makes a mix-up between sessions
    // visible.
    Json databases = Json::object();
    std::vector<DatabaseConfig> entries;
    for (int i = 0; i < 10; ++i) {
        const std::string n = std::to_string(i);
        const Json ts_column = {{"name", "TABLESPACE_NAME"}, {"type", "VARCHAR2"}, {"size", 30}};
        const Json wallet_columns = Json::array(
            {{{"name", "WRL_TYPE"}}, {{"name", "WRL_PARAMETER"}}, {{"name", "STATUS"}}, {{"name", "WALLET_ORDER"}},
             {{"name", "CON_ID"}, {"type", "NUMBER"}}});
        const Json key_columns = Json::array(
            {{{"name", "KEY_ID"}}, {{"name", "KEY_VERSION"}, {"type", "NUMBER"}},
             {{"name", "CREATION_TIME"}, {"type", "TIMESTAMP WITH TIME ZONE"}},
             {{"name", "ACTIVATION_TIME"}, {"type", "TIMESTAMP WITH TIME ZONE"}}, {{"name", "KEYSTORE_TYPE"}},
             {{"name", "ENCRYPTIONALG"}}, {{"name", "ACTIVATING_PDBNAME"}}, {{"name", "CON_ID"}, {"type", "NUMBER"}}});
        const Json t = "2024-03-05 10:15:30.123456 +02:00";
        // The key is the entry's URI without "oracle:". The first and the last statement stay
        // pending for 20 ms, which gives the other sessions time to run in between, and the wallet
        // query is bound to this database's own tablespace and returns no rows.
        databases["//db" + n + ":1521/S"] = {
            {"user", "u" + n},
            {"password", "p" + n},
            {"statements",
             {{{"text", kTablespacesQuery}, {"columns", {ts_column}}, {"rows", {{"TS" + n}}}, {"pending", {{"ms", 20}}}},
              {{"text", kWalletQuery}, {"binds", {"TS" + n}}, {"columns", wallet_columns}, {"rows", Json::array()}},
              {{"text", kKeyListQuery},
               {"columns", key_columns},
               {"rows", {{"K" + n, i, t, t, "HSM", "AES256", "P", i}}},
               {"pending", {{"ms", 20}}}}}}};
        entries.push_back(entry("oracle://db" + n + ":1521/S", DatabaseCredential::Password{
                                                                    ConfigValue::value("u" + n), ConfigValue::value("p" + n)}));
    }
    fake_oracle_client::load(Json{{"databases", databases}});
    EXPECT_TRUE(scan(entries).empty());
    std::map<std::string, Json> posted;
    for (const auto& r : platform.received()) {
        if (r.method != "PUT") continue;
        const auto body = Json::parse(r.body);
        // Keyed by URI because the order of the posts is open.
        for (const auto& item : body["items"]) posted[item["details"]["resource_host_details"]["uri"]] = item["details"]["details"];
    }
    ASSERT_EQ(posted.size(), 10u);
    for (int i = 0; i < 10; ++i) {
        const std::string n = std::to_string(i);
        const Json& details = posted["oracle://db" + n + ":1521/S"];
        ASSERT_EQ(details.size(), 2u) << details;
        EXPECT_EQ(details[0]["database_id"], "TS" + n);
        EXPECT_EQ(details[1]["id"], "K" + n);
        // The row's number i comes out as text, for example 3 as "3".
        EXPECT_EQ(details[1]["connection_id"], n);
    }
    // Waits until the work given to the pool is done. The report below counts handles that are
    // still open, and one read earlier could count a session that is just being closed. The pool
    // takes no more work after this.
    pool.join();
    const Json report = fake_oracle_client::report();
    EXPECT_EQ(report["counts"]["environments"], 10);
    EXPECT_EQ(report["counts"]["sessions"], 10);
    EXPECT_EQ(report["live"], (Json{{"env", 0}, {"error", 0}, {"authinfo", 0}, {"session", 0}, {"statement", 0}, {"descriptor", 0}}));
    // Every scan overlapped the others: all ten logged in before the first key list ran.
    std::vector<std::string> order = report["statements"].get<std::vector<std::string>>();
    const auto first_key_list = std::find(order.begin(), order.end(), std::string(kKeyListQuery));
    // Scans run one after another would show a single tablespace query ahead of the first key
    // list; ten show that all sessions were open together.
    EXPECT_EQ(std::count(order.begin(), first_key_list, std::string(kTablespacesQuery)), 10);
}

}  // namespace
}  // namespace qnlscnr::scanner::database
