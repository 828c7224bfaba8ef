// The SQL Server scanner against the fake TDS server over loopback TLS.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <map>
#include <sstream>

#include "common/http/curl_http_transport.hpp"
#include "common/json/json.hpp"
#include "common/logging/testing/capture.hpp"
#include "common/runtime/block_on.hpp"
#include "common/runtime/blocking.hpp"
#include "fake_tds/fake_tds.hpp"
#include "qnlscnr/scanner/database/key_digest.hpp"
#include "qnlscnr/scanner/database/mssql/mssql_scanner.hpp"
#include "test_support/async.hpp"
#include "test_support/pki.hpp"
#include "test_support/servers.hpp"
#include "test_support/shell.hpp"
#include "qnl_paths.hpp"

namespace qnlscnr::scanner::database::mssql {

// These are defined with the scanner, outside an unnamed namespace, so they must be declared out
// here with the same signatures or the link fails. The tests use their text twice: as the key
// under which the fake server finds its answer, and as the batches it is expected to have seen.
std::string column_master_keys_query(std::string_view database);
std::string column_encryption_keys_query(std::string_view database);
std::string_view database_encryption_keys_query();
std::string_view asymmetric_keys_query();
std::string_view databases_query();
using database::key_id_digest;

namespace {

namespace asio = boost::asio;
using config::ConfigValue;
using config::DatabaseConfig;
using config::DatabaseCredential;
using fake_tds::Bytes;
using fake_tds::DateTime;
using fake_tds::FakeAnswer;
using fake_tds::FakeTdsOptions;
using fake_tds::FakeTdsServer;
using fake_tds::FakeValue;
using Json = nlohmann::json;
namespace col = fake_tds::col;
using fake_tds::collapse_whitespace;

// Hands out "tok-1", "tok-2", ... and remembers what was asked.
class CountingIdentity final : public AzureIdentity {
public:
    // Shared between the identity, its credentials and the fixture, so a test can read the counts
    // after the scanner and its credentials are gone.
    struct State {
        // Atomic because get_token raises it outside the mutex; the two lists are guarded by the
        // mutex.
        std::atomic<int> tokens{0};
        std::vector<std::string> calls;
        std::vector<std::string> scopes;
        std::mutex mutex;
    };
    // With fail set, credentials are still made and recorded as usual, but each token request ends
    // in an error.
    explicit CountingIdentity(std::shared_ptr<State> s, bool fail = false) : state_(std::move(s)), fail_(fail) {}

    // Each credential writes to the same state, so the token numbers run on across credentials
    // instead of starting again at 1.
    class Token final : public TokenCredential {
    public:
        Token(std::shared_ptr<State> s, bool fail) : state_(std::move(s)), fail_(fail) {}
        asio::awaitable<common::Result<std::string>> get_token(std::vector<std::string> scopes) const override {
            {
                // The inner block ends the lock before the coroutine returns, so the mutex is not
                // held beyond the write to the list.
                std::lock_guard lock(state_->mutex);
                for (auto& s : scopes) state_->scopes.push_back(s);
            }
            // The scopes are recorded before this, so a failed request leaves a trace there, but
            // it uses up no token number.
            if (fail_) co_return common::fail("Token request failed: 401 invalid_client");
            co_return "tok-" + std::to_string(++state_->tokens);
        }

    private:
        std::shared_ptr<State> state_;
        bool fail_;
    };
    // All three kinds of credential come through here. The recorded text tells them apart, and a
    // credential made for a second connection adds a second line.
    common::Result<std::unique_ptr<TokenCredential>> make(std::string what) const {
        std::lock_guard lock(state_->mutex);
        state_->calls.push_back(std::move(what));
        return std::unique_ptr<TokenCredential>(std::make_unique<Token>(state_, fail_));
    }
    common::Result<std::unique_ptr<TokenCredential>> client_secret(std::string tenant, std::string id,
                                                                   std::string secret) const override {
        // The secret is put into the recorded text on purpose: the tests compare it to see that
        // tenant, id and secret arrive in this order and are not swapped.
        return make("secret " + tenant + " " + id + " " + secret);
    }
    common::Result<std::unique_ptr<TokenCredential>> managed_identity() const override { return make("managed"); }
    common::Result<std::unique_ptr<TokenCredential>> azure_cli() const override { return make("cli"); }

private:
    std::shared_ptr<State> state_;
    bool fail_;
};

// Names from a table (no DNS is ever asked); one name's lookup never answers
// until released, as behind a resolver that drops every query.
class ScriptedResolver final : public NameResolver {
public:
    // Lives apart from the resolver because the test has to reach it while lookups still hang. The
    // mutex guards both released and hanging.
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool released = false;
        int hanging = 0;
    };
    ScriptedResolver(std::map<std::string, std::string> names, std::string never, std::shared_ptr<State> state)
        : names_(std::move(names)), never_(std::move(never)), state_(std::move(state)) {}

    // May block, since lookups run on the blocking pool and not on the io thread. A host that is
    // missing from the table gets the text a system resolver gives for an unknown name.
    common::Result<std::vector<asio::ip::tcp::endpoint>> resolve(const std::string& host,
                                                                 const std::string& port) const override {
        // The wait gives up the mutex while it sleeps, so several lookups can hang here together
        // and the test can still read their number.
        if (host == never_) {
            std::unique_lock lock(state_->mutex);
            ++state_->hanging;
            state_->changed.notify_all();
            // Bounded, so that a failing test still ends.
            state_->changed.wait_for(lock, std::chrono::seconds(30), [&] { return state_->released; });
            --state_->hanging;
            return common::fail("released");
        }
        const auto it = names_.find(host);
        if (it == names_.end()) return common::fail("failed to lookup address information: Name or service not known");
        // The address comes from the table and the port from the caller, so a test can give
        // several names to one loopback server.
        return std::vector<asio::ip::tcp::endpoint>{
            {asio::ip::make_address(it->second), static_cast<std::uint16_t>(std::stoi(port))}};
    }

private:
    std::map<std::string, std::string> names_;
    std::string never_;
    std::shared_ptr<State> state_;
};

// The default user and password are the ones that account() lets in; a test that wants a refused
// login changes the server's side or passes its own credential.
DatabaseConfig entry(std::string uri, DatabaseCredential::Variant credential = DatabaseCredential::Password{
                                          ConfigValue::value("sa"), ConfigValue::value("Secr3t!")}) {
    DatabaseConfig e;
    e.uri = std::move(uri);
    e.credential = std::move(credential);
    return e;
}

// The base for the servers here: one account and no scripted answers. Tests add the answers,
// tokens or certificates they need.
FakeTdsOptions account() {
    FakeTdsOptions o;
    o.accounts["sa"] = "Secr3t!";
    return o;
}

class MsSqlScannerTest : public ::testing::Test {
protected:
    // The limits are short so that the tests for silent peers end soon, yet long enough for a
    // loopback connection. The host for Azure SQL is an example name, which later shows that the
    // token scope is built from this option. The identity is new on each call but writes to the
    // fixture's shared state.
    MsSqlOptions options() {
        MsSqlOptions o;
        o.connect_limit = std::chrono::milliseconds(1000);
        o.silence_limit = std::chrono::milliseconds(3000);
        o.azure_sql_host = "sql.test.example";
        o.identity = std::make_shared<CountingIdentity>(identity);
        return o;
    }
    // The scanner is a local: run_until_complete returns after the coroutine has ended, so nothing
    // refers to it afterwards.
    common::Result<DatabaseScanOutcome> scan(const DatabaseConfig& e, MsSqlOptions o) {
        MsSqlDatabaseScanner scanner(std::move(o));
        return common::runtime::run_until_complete(io, scanner.scan_database(e));
    }
    common::Result<DatabaseScanOutcome> scan(const DatabaseConfig& e) { return scan(e, options()); }

    // All entries at once on the test's one thread.
    std::vector<common::Result<DatabaseScanOutcome>> scan_all(const std::vector<DatabaseConfig>& entries,
                                                              MsSqlOptions o) {
        const MsSqlDatabaseScanner scanner(std::move(o));
        // Sized before the first coroutine starts, because each one holds a reference to its own
        // element and a growing vector would move them. The results therefore keep the order of
        // the entries, whichever scan ends first.
        std::vector<std::optional<common::Result<DatabaseScanOutcome>>> got(entries.size());
        std::size_t left = entries.size();
        for (std::size_t i = 0; i < entries.size(); ++i) {
            // The lambda has no captures on purpose. A coroutine made from a lambda refers to the
            // lambda object for its captures, and that object is gone at the end of this loop
            // pass; parameters are kept in the coroutine's own frame. The entry is taken by value
            // for the same reason, while the references point to locals that outlive the loop
            // below.
            auto one = [](const MsSqlDatabaseScanner& s, DatabaseConfig e,
                          std::optional<common::Result<DatabaseScanOutcome>>& out,
                          std::size_t& left) -> asio::awaitable<void> {
                auto r = co_await s.scan_database(std::move(e));
                out.emplace(std::move(r));
                --left;
            };
            asio::co_spawn(io, one(scanner, entries[i], got[i], left), asio::detached);
        }
        // While all the scans wait for the blocking pool, the io context may have no work of its
        // own. The guard keeps run_one waiting then, where it would otherwise return at once and
        // leave the context stopped.
        auto work = asio::make_work_guard(io);
        // An earlier run on the same context may have left it stopped, and run_one does nothing on
        // a stopped context.
        io.restart();
        while (left > 0) io.run_one();
        std::vector<common::Result<DatabaseScanOutcome>> out;
        // Each optional is filled by now, as a scan lowers the counter after it has stored its
        // result.
        for (auto& g : got) out.push_back(std::move(*g));
        return out;
    }

    // This scanner's records, without time stamps and targets.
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

    test_support::ScopedTestTrust trust;
    common::logging::testing::ScopedCapture logs;
    std::shared_ptr<CountingIdentity::State> identity = std::make_shared<CountingIdentity::State>();
    asio::io_context io;
    // Name lookups run on the blocking pool.
    asio::thread_pool pool{4};
    // The comma expression hands the pool to the io context during construction. It has to stay
    // below both, as members are initialised in the order of declaration.
    [[maybe_unused]] const bool pool_set = (common::runtime::use_blocking_pool(io, pool), true);
};

TEST_F(MsSqlScannerTest, UriErrorsEndTheScanUnloggedWithoutUserInfo) {
    // The bad ports cover one past the largest (65536), a negative one, a leading blank, an empty
    // one, a doubled sign and trailing letters. The entry with "user:pass@" shows the cut: its
    // error names just db:1433.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"mssql://db.example.com", "Invalid MSSQL uri: mssql://db.example.com"},
        {"mssql://[::1]:1433", "Invalid MSSQL uri: mssql://[::1]:1433"},
        {"mssql://user:pass@db:1433", "Invalid MSSQL uri: mssql://db:1433"},
        {"mssql://db:65536", "Unable to parse port number in mssql://db:65536"},
        {"mssql://db:-1", "Unable to parse port number in mssql://db:-1"},
        {"mssql://db: 1433", "Unable to parse port number in mssql://db: 1433"},
        {"mssql://db:", "Unable to parse port number in mssql://db:"},
        {"mssql://db:++1", "Unable to parse port number in mssql://db:++1"},
        {"mssql://db:1433x/sales", "Unable to parse port number in mssql://db:1433x/sales"},
    };
    for (const auto& [uri, text] : cases) {
        SCOPED_TRACE(uri);
        auto r = scan(entry(uri));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), text);
    }
    // A URI that cannot be read ends the scan before there is a connection, so no connection error
    // is logged either.
    EXPECT_TRUE(records().empty());
}

TEST_F(MsSqlScannerTest, ValidationLooksAtTheCredentialOnly) {
    using D = DatabaseCredential;
    const ConfigValue none;
    const ConfigValue v = ConfigValue::value("x");
    // With several values missing, the first one asked for decides the text: the user name before
    // the password, and client id, client secret and tenant in this order.
    const std::vector<std::pair<D::Variant, std::string>> cases = {
        {D::Password{none, v}, "Username is required"},
        {D::Password{none, none}, "Username is required"},
        {D::Password{v, none}, "Password is required"},
        {D::AzureClientSecret{none, none, none}, "Client Id is required"},
        {D::AzureClientSecret{v, none, none}, "Client Secret is required"},
        {D::AzureClientSecret{v, v, none}, "Tenant Id is required"},
        {D::WindowsAuthentication{}, "Windows Authentication is supported only on windows hosts"},
    };
    for (const auto& [credential, text] : cases) {
        SCOPED_TRACE(text);
        // The URI is nonsense and still the credential's error comes back, so this check cannot
        // stand in for the URI check in scan_database.
        auto r = MsSqlDatabaseScanner::validate_config(entry("not even a uri", credential));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), text);
    }
    // The password file does not exist, yet the check passes: it asks whether a value is
    // configured and does not read it. A file that cannot be read shows up later, when the scan
    // resolves the credential.
    for (const D::Variant& ok : {D::Variant(D::Password{v, ConfigValue::file("/nonexistent")}), D::Variant(D::AzureCli{}),
                                 D::Variant(D::AzureManagedIdentity{}), D::Variant(D::AzureClientSecret{v, v, v})})
        EXPECT_TRUE(MsSqlDatabaseScanner::validate_config(entry("x", ok)));
}

TEST_F(MsSqlScannerTest, ConnectionFailuresAreLoggedWithTheUrisHostAndPort) {
    FakeTdsOptions refusing = account();
    // The server knows another password for "sa", so the login itself is refused, after the
    // connection has been made.
    refusing.accounts["sa"] = "other";
    FakeTdsServer server(refusing);
    // Connections to this port are not completed, so the attempt runs into the limit of one second
    // set in options().
    test_support::FullBacklogListener backlog;
    test_support::ScopedEnv unset("QNL_UNSET_DB_SECRET", std::nullopt);
    const auto port = std::to_string(server.port());
    // An empty text means that the message is not compared; the other checks still apply to that
    // case.
    struct Case {
        std::string uri;
        DatabaseCredential::Variant credential;
        std::string text;
    };
    // The cases fail at different stages: at the login, at reading the password from an unset
    // variable, at the kind of credential, at the time limit and at a refused port. The Windows
    // text differs from the one of validate_config because the scan has its own check for that
    // credential. Error 111 is Linux's number for a refused connection.
    const std::vector<Case> cases = {
        {"mssql://localhost:" + port, DatabaseCredential::Password{ConfigValue::value("sa"), ConfigValue::value("Secr3t!")},
         "Token error: 'Login failed for user 'sa'.' on server fake-sql executing  on line 1 (code: 18456, state: 1, "
         "class: 14)"},
        {"mssql://localhost:" + port, DatabaseCredential::Password{ConfigValue::value("sa"),
                                                                   ConfigValue::env_var("QNL_UNSET_DB_SECRET")},
         ""},
        {"mssql://localhost:" + port, DatabaseCredential::WindowsAuthentication{},
         "Windows Authentication supported only on windows host"},
        {"mssql://127.0.0.1:" + std::to_string(backlog.port()),
         DatabaseCredential::Password{ConfigValue::value("sa"), ConfigValue::value("x")},
         "Connection timeout deadline has elapsed"},
        {"mssql://.:1", DatabaseCredential::Password{ConfigValue::value("sa"), ConfigValue::value("x")},
         "Connection refused (os error 111)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        logs.clear();
        auto r = scan(entry(c.uri, c.credential));
        ASSERT_FALSE(r);
        if (!c.text.empty()) {
            EXPECT_EQ(r.error().message(), c.text);
        }
        EXPECT_EQ(r.error().message().find("Secr3t!"), std::string::npos);
        const auto logged = records();
        // One record per failure, whatever the stage, and its error field holds the same text that
        // the caller gets.
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_EQ(logged[0]["message"], "Db connection error");
        EXPECT_EQ(logged[0]["level"], "ERROR");
        EXPECT_EQ(logged[0]["error"], r.error().message());
        EXPECT_TRUE(logged[0]["host"].is_string());
        EXPECT_TRUE(logged[0]["port"].is_number());
    }
}

TEST_F(MsSqlScannerTest, AnEmptyHostReachesNoServerAndAUserNameIsNeverLogged) {
    FakeTdsServer server(account());
    const auto port = std::to_string(server.port());
    // An empty host is no name: not the loopback address, where a password
    // would go to whatever listens, without a certificate name to check.
    auto empty = scan(entry("mssql://:" + port + "/db"));
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().message(), "failed to lookup address information: Name or service not known");
    // The server listens on loopback at this very port, so a count of zero shows that the empty
    // host was not turned into the local machine.
    EXPECT_EQ(server.connection_count(), 0u);
    auto logged = records();
    ASSERT_EQ(logged.size(), 1u);
    // The whole record is compared: the host stays empty and the port is still the number from the
    // URI.
    EXPECT_EQ(logged[0], (Json{{"level", "ERROR"}, {"message", "Db connection error"}, {"host", ""},
                              {"port", server.port()}, {"error", empty.error().message()}}));

    // A user name without a password passes the URI's parse as part of the
    // host; it is looked up as written but never shown.
    logs.clear();
    auto o = options();
    // The table knows "localhost" but not "admin@localhost", so the lookup fails offline and the
    // same way on each machine.
    o.resolver = std::make_shared<ScriptedResolver>(std::map<std::string, std::string>{{"localhost", "127.0.0.1"}}, "",
                                                    std::make_shared<ScriptedResolver::State>());
    auto named = scan(entry("mssql://admin@localhost:" + port + "/db"), o);
    ASSERT_FALSE(named);
    logged = records();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0]["host"], "localhost");
    // Goes through the raw log lines of all targets and not through records(), so a line written
    // by another component would be found as well.
    for (const auto& r : logs.records()) EXPECT_EQ(r.line.find("admin"), std::string::npos) << r.line;
    EXPECT_EQ(server.connection_count(), 0u);
}

TEST_F(MsSqlScannerTest, ALookupThatNeverAnswersEndsAtTheLimitAndHoldsUpNoOtherScan) {
    FakeTdsServer server(account());
    const auto port = std::to_string(server.port());
    auto state = std::make_shared<ScriptedResolver::State>();
    auto o = options();
    // Must stay far below the 30 seconds for which a hanging lookup waits; the scans have to end
    // by their own limit and not by the resolver's answer.
    o.connect_limit = std::chrono::milliseconds(300);
    o.resolver = std::make_shared<ScriptedResolver>(std::map<std::string, std::string>{{"localhost", "127.0.0.1"}},
                                                    "blackholed.test", state);
    // The good entry stands between two that hang. The pool has four threads, so two hanging
    // lookups leave two free; with a pool of two, the good lookup could wait behind them and reach
    // its limit as well.
    const auto results = scan_all({entry("mssql://blackholed.test:" + port), entry("mssql://localhost:" + port),
                                   entry("mssql://blackholed.test:" + port)},
                                  o);
    {
        // Both lookups still hang: the scans stopped waiting for them.
        std::lock_guard lock(state->mutex);
        EXPECT_EQ(state->hanging, 2);
        // Lets the two lookups return. Without it, the fixture's pool would have to wait for them
        // when it is destroyed, until their own 30 seconds are over.
        state->released = true;
        state->changed.notify_all();
    }
    ASSERT_EQ(results.size(), 3u);
    // Results keep the order of the entries, so 0 and 2 are the hanging names and 1 is the good
    // one.
    for (std::size_t i : {0u, 2u}) {
        ASSERT_FALSE(results[i]);
        EXPECT_EQ(results[i].error().message(), "Connection timeout deadline has elapsed");
    }
    EXPECT_TRUE(results[1]) << results[1].error().message();
    std::size_t failures = 0;
    for (const auto& j : records()) {
        if (j["message"] != "Db connection error") continue;
        ++failures;
        EXPECT_EQ(j["host"], "blackholed.test");
    }
    // One record for each hanging entry: the late "released" error adds none, as nobody waits for
    // it any more.
    EXPECT_EQ(failures, 2u);
}

TEST_F(MsSqlScannerTest, ColumnMasterKeyAlgorithms) {
    // NULL counts as rsa_oaep, and names that are not known become "unknown". The match is on
    // exact case: "RSA_OAEP" is known and "rsa_oaep" is not.
    const std::vector<std::pair<FakeValue, std::string>> cases = {
        {std::monostate{}, "rsa_oaep"},        {std::string("RSA_OAEP"), "rsa_oaep"},
        {std::string("RSA_2048"), "rsa2048"},  {std::string("RSA_3072"), "rsa3072"},
        {std::string("AES_256"), "aes256"},    {std::string("ECC_P256"), "unknown"},
        {std::string("rsa_oaep"), "unknown"},
    };
    auto o = account();
    // One database is enough, since the key query is sent per database. The queries left without a
    // scripted answer do not make the scan fail.
    o.answers[collapse_whitespace(databases_query())] = FakeAnswer::single(
        {{"DatabaseName", col::nvarchar}, {"is_encrypted", col::bitn}, {"encryption_state", col::intn}},
        {{std::string("db"), std::int64_t{0}, std::monostate{}}});
    // Each row has its own id and name, so the rows stay distinct and the name in the trace tells
    // which case failed.
    std::vector<std::vector<FakeValue>> rows;
    for (std::size_t i = 0; i < cases.size(); ++i)
        rows.push_back({std::int64_t(i + 1), std::string("CMK") + std::to_string(i), DateTime{2023, 1, 1},
                        std::string("MSSQL_CERTIFICATE_STORE"), cases[i].first});
    o.answers[collapse_whitespace(column_master_keys_query("db"))] = FakeAnswer::single(
        {{"column_master_key_id", col::intn}, {"key_name", col::nvarchar}, {"create_date", col::datetime2n},
         {"key_store_provider_name", col::nvarchar}, {"encryption_algorithm_name", col::nvarchar}},
        rows);
    FakeTdsServer server(o);
    auto r = scan(entry("mssql://localhost:" + std::to_string(server.port())));
    ASSERT_TRUE(r) << r.error().message();
    // Goes through the request body that would be posted, so the test checks the written JSON and
    // not just the value in memory.
    tarvesta_api_model::scans::ScanResultsRequest body{r->results};
    std::string written;
    ASSERT_TRUE(model_types::time::write_checked(written, body));
    const Json details = Json::parse(written)["items"][0]["details"]["details"];
    ASSERT_EQ(details.size(), cases.size() + 1);  // and the database's own item
    // The column master keys come first and in row order, and the database's item follows them;
    // that is why the index of the case is also the index of the item.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(details[i]["name"].get<std::string>());
        EXPECT_EQ(details[i]["encryption_algorithm"], cases[i].second);
    }
}

TEST_F(MsSqlScannerTest, EachTokenKindAsksANewTokenForTheScopeAndFollowsOneRedirect) {
    // The target takes just the even tokens and the router the odd ones. A token used again after
    // the redirect, such as tok-1 at the target, would be refused, so a passing scan shows that a
    // new one was requested.
    FakeTdsOptions second;
    second.tokens = {"tok-2", "tok-4", "tok-6"};
    FakeTdsServer target(second);
    FakeTdsOptions first;
    first.tokens = {"tok-1", "tok-3", "tok-5"};
    // Sends each login on to the second server, which has the same host name and another port.
    first.route = {{"localhost", target.port()}};
    FakeTdsServer router(first);
    using D = DatabaseCredential;
    const std::vector<D::Variant> kinds = {D::AzureCli{}, D::AzureManagedIdentity{},
                                  D::Variant(D::AzureClientSecret{ConfigValue::value("client"), ConfigValue::value("s3cret"),
                                                         ConfigValue::value("tenant")})};
    // The token numbers run on over the loop: tok-1 and tok-2 for the CLI, tok-3 and tok-4 for
    // managed identity, tok-5 and tok-6 for the client secret.
    for (const auto& kind : kinds) {
        logs.clear();
        auto r = scan(entry("mssql://localhost:" + std::to_string(router.port()) + "/db", kind));
        ASSERT_TRUE(r) << r.error().message();
        const auto logged = records();
        ASSERT_FALSE(logged.empty());
        // The record names the router's port, the one from the URI, and not the port of the server
        // that the redirect led to.
        EXPECT_EQ(logged[0], (Json{{"level", "INFO"}, {"message", "Connected to db"}, {"host", "localhost"},
                                  {"port", router.port()}}));
    }
    // Three kinds with two connections each make six tokens. The calls below show that the
    // credential, too, is made once per connection.
    EXPECT_EQ(identity->tokens.load(), 6);
    EXPECT_THAT(identity->calls, ::testing::ElementsAre("cli", "cli", "managed", "managed",
                                                        "secret tenant client s3cret", "secret tenant client s3cret"));
    // The host comes from azure_sql_host in the options and not from the URI, whose host is
    // localhost.
    for (const auto& s : identity->scopes) EXPECT_EQ(s, "https://sql.test.example//.default");
    const auto seen = target.connections();
    ASSERT_EQ(seen.size(), 3u);
    // The first scan logged in at the router with tok-1 and here with tok-2. The fedauth flag
    // shows that the token went in as a federated login and not as a password.
    EXPECT_EQ(seen[0].login->token, "tok-2");
    EXPECT_TRUE(seen[0].login->fedauth);

    // A second redirect ends the scan with the routing text.
    FakeTdsOptions again;
    // The counter stands at 6 after the loop, so the next scan uses tok-7 at the router and tok-8
    // at this server.
    again.tokens = {"tok-7", "tok-8"};
    // Is not expected to be contacted: the scan ends with this address in its error instead of
    // following it.
    again.route = {{"elsewhere.example", 1444}};
    FakeTdsServer bouncing(again);
    first.route = {{"localhost", bouncing.port()}};
    first.tokens = {"tok-7"};
    FakeTdsServer router3(first);
    auto r = scan(entry("mssql://localhost:" + std::to_string(router3.port()), D::AzureCli{}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Server requested a connection to an alternative address: `elsewhere.example:1444`");
    // A provider's failure is the connection's error.
    auto failing = options();
    // Shares the state but fails each token request. The error is the provider's and not that of a
    // refused connection, although the URI points at port 1.
    failing.identity = std::make_shared<CountingIdentity>(identity, true);
    auto f = scan(entry("mssql://localhost:1", D::AzureManagedIdentity{}), failing);
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().message(), "Token request failed: 401 invalid_client");
}

// One instance covering the mapping tables in few rows.
FakeTdsOptions scripted_instance() {
    auto o = account();
    // Small packets make the longer answers run over several of them, so the reader has to put
    // rows together across packet borders.
    o.packet_size = 512;
    // Six rows with different providers, algorithms and gaps: a certificate without a provider,
    // three DLL paths, an empty path, dates that are NULL or lie before 1970, and a row whose
    // name, id and thumbprint are all NULL. The last row names Sales a second time, with another
    // thumbprint and no algorithm. The thumbprints are built with an explicit length because they
    // are bytes and not text.
    auto q1 = FakeAnswer::single(
        {{"DatabaseName", col::nvarchar}, {"database_id", col::intn}, {"create_date", col::datetimn},
         {"regenerate_date", col::datetimn}, {"dll_path", col::nvarchar}, {"encryptor_thumbprint", col::bigvarbinary},
         {"encryptor_type", col::nvarchar}, {"key_algorithm", col::nvarchar}},
        {
            {std::string("Sales"), std::int64_t{5}, DateTime{2020, 1, 1}, DateTime{2021, 6, 1, 12}, std::monostate{},
             Bytes{std::string("\xAB\x01", 2)}, std::string("CERTIFICATE"), std::string("AES_256")},
            {std::string("HR"), std::int64_t{6}, DateTime{2020, 1, 1}, DateTime{2020, 1, 1}, std::string("C:\\ekm\\QuintrelKmsEkmProvider.dll"),
             Bytes{std::string("\x01\x02", 2)}, std::string("ASYMMETRIC KEY"), std::string("TRIPLE_DES_3KEY_192")},
            {std::string("a] b"), std::int64_t{7}, std::monostate{}, std::monostate{},
             std::string("C:\\x\\Microsoft.AzureKeyVaultService.EKM.dll"), Bytes{std::string("\x03\x04", 2)},
             std::string("ASYMMETRIC KEY"), std::string("AES_128")},
            {std::string("Ops"), std::int64_t{8}, DateTime{1969, 12, 31}, DateTime{2022, 1, 1}, std::string(""),
             Bytes{std::string("\x05\x06", 2)}, std::string("ASYMMETRIC KEY"), std::string("AES_192")},
            {std::monostate{}, std::monostate{}, std::monostate{}, std::monostate{}, std::string("D:\\hsm.dll"),
             std::monostate{}, std::string("ASYMMETRIC KEY"), std::string("AES_512")},
            {std::string("Sales"), std::int64_t{5}, DateTime{2020, 1, 1}, std::monostate{}, std::string("D:\\hsm.dll"),
             Bytes{std::string("\x07\x08", 2)}, std::monostate{}, std::monostate{}},
        });
    // Sends these rows in the form that starts with a bitmap of the NULL columns and leaves those
    // columns out, so that this reading path is covered next to the plain rows of the other
    // answers.
    q1.nbc_rows = true;
    o.answers[collapse_whitespace(database_encryption_keys_query())] = q1;
    // The first key has the thumbprint 01 02 and the DLL path of the HR row above, so the two
    // answers share a key. The second thumbprint occurs in no row there, and the third is NULL.
    // The quotes in the second name have to be escaped in the JSON.
    o.answers[collapse_whitespace(asymmetric_keys_query())] = FakeAnswer::single(
        {{"thumbprint", col::bigvarbinary}, {"name", col::nvarchar}, {"pvt_key_encryption_type", col::bigchar},
         {"algorithm_desc", col::nvarchar}, {"dll_path", col::nvarchar}},
        {{Bytes{std::string("\x01\x02", 2)}, std::string("QuintrelKey"), std::string("CP"), std::string("RSA_2048"),
          std::string("C:\\ekm\\QuintrelKmsEkmProvider.dll")},
         {Bytes{std::string("\xFF\xEE", 2)}, std::string("Plain \"key\""), std::string("PW"), std::string("RSA_512"),
          std::monostate{}},
         {std::monostate{}, std::monostate{}, std::monostate{}, std::string("RSA_3072"), std::string("")}});
    // Seven rows with the encryption states NULL, 3, 3, 2, 1, 0 and 9. The sixth has no name: it
    // counts towards the total of 7, but no batch can be sent for it.
    o.answers[collapse_whitespace(databases_query())] = FakeAnswer::single(
        {{"DatabaseName", col::nvarchar}, {"is_encrypted", col::bitn}, {"encryption_state", col::intn}},
        {{std::string("master"), std::int64_t{0}, std::monostate{}},
         {std::string("tempdb"), std::int64_t{1}, std::int64_t{3}},
         {std::string("Sales"), std::int64_t{1}, std::int64_t{3}},
         {std::string("a] b"), std::int64_t{1}, std::int64_t{2}},
         {std::string("Broken"), std::int64_t{0}, std::int64_t{1}},
         {std::monostate{}, std::int64_t{0}, std::int64_t{0}},
         {std::string("HR"), std::int64_t{1}, std::int64_t{9}}});
    // The column lists are shared by the answers of two databases, so both are read with the same
    // layout.
    const std::vector<fake_tds::FakeColumn> cmk = {{"column_master_key_id", col::intn}, {"key_name", col::nvarchar},
                                                  {"create_date", col::datetime2n},
                                                  {"key_store_provider_name", col::nvarchar},
                                                  {"encryption_algorithm_name", col::nvarchar}};
    const std::vector<fake_tds::FakeColumn> cek = {{"key_name", col::nvarchar}, {"create_date", col::datetimn},
                                                  {"key_store_provider_name", col::nvarchar}};
    // The same key twice, to cover a repeated row. The log counts rows as they arrive and
    // therefore says 2.
    o.answers[collapse_whitespace(column_master_keys_query("Sales"))] = FakeAnswer::single(
        cmk, {{std::int64_t{1}, std::string("CMK1"), DateTime{2023, 3, 4, 5, 6, 7}, std::string("MSSQL_CERTIFICATE_STORE"),
               std::string("RSA_OAEP")},
              {std::int64_t{1}, std::string("CMK1"), DateTime{2023, 3, 4, 5, 6, 7}, std::string("MSSQL_CERTIFICATE_STORE"),
               std::string("RSA_OAEP")}});
    // The second key has neither a date nor a provider, so both must be allowed to be missing.
    o.answers[collapse_whitespace(column_encryption_keys_query("Sales"))] = FakeAnswer::single(
        cek, {{std::string("CEK1"), DateTime{2023, 3, 5}, std::string("MSSQL_CERTIFICATE_STORE")},
              {std::string("CEK2"), std::monostate{}, std::monostate{}}});
    // The name holds a closing bracket and a blank, which test the quoting of the database name in
    // the query and in the answer's key.
    o.answers[collapse_whitespace(column_master_keys_query("a] b"))] = FakeAnswer::single(
        cmk, {{std::int64_t{2}, std::string("CMK2"), std::monostate{}, std::string("AZURE_KEY_VAULT"), std::string("RSA_4096")}});
    o.answers[collapse_whitespace(column_encryption_keys_query("a] b"))] =
        FakeAnswer::single(cek, {{std::string("CEK3"), DateTime{2024, 1, 1}, std::string("AZURE_KEY_VAULT")}});
    FakeAnswer broken;
    broken.error_before = fake_tds::FakeServerError{916, 1, 14, "The server principal is not able to access the database.", "", 1};
    o.answers[collapse_whitespace(column_encryption_keys_query("Broken"))] = broken;
    return o;
}

// A file that cannot be opened gives an empty string, which then fails the comparison with the
// golden text.
std::string read_text(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// An independent second opinion on the digest. printf adds no newline that would change the hash,
// and the -r form starts with the 64 hex digits, which are cut off and put in upper case. The text
// stands in single quotes for the shell, so it must not contain one itself.
std::string openssl_sha256(const std::string& text) {
    const std::string cmd = "printf '%s' '" + text + "' | openssl dgst -sha256 -r";
    std::string hex = test_support::shell(cmd, test_support::StdErr::to_test_log).out.substr(0, 64);
    // toupper is undefined for negative values, hence the cast to unsigned char first.
    for (auto& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return hex;
}

TEST_F(MsSqlScannerTest, InventoryOfAScriptedInstance) {
    FakeTdsServer server(scripted_instance());
    // The path does not narrow the scan: the batches below go to six databases, and none of them
    // has this name.
    const std::string uri = "mssql://localhost:" + std::to_string(server.port()) + "/ignored";
    auto r = scan(entry(uri));
    ASSERT_TRUE(r) << r.error().message();
    // One result holds the whole server; the databases are items inside it and not results of
    // their own.
    ASSERT_EQ(r->results.size(), 1u);
    EXPECT_THAT(r->omitted, ::testing::ElementsAre("Token error: 'The server principal is not able to access the "
                                                   "database.' on server fake-sql executing  on line 1 (code: 916, "
                                                   "state: 1, class: 14)"));
    tarvesta_api_model::scans::ScanResultsRequest body{r->results};
    std::string written;
    ASSERT_TRUE(model_types::time::write_checked(written, body));
    // The URI carries the test's port: the golden file has PORT in its place.
    const std::string port = std::to_string(server.port());
    // Replaces each occurrence and ends for certain, because the replacement has no digits and
    // cannot bring the port back. The fake server's port changes from run to run, so the golden
    // text could not match otherwise.
    for (std::size_t at; (at = written.find(port)) != std::string::npos;) written.replace(at, port.size(), "PORT");
    const std::string golden = read_text(std::string(QNL_SOURCE_DIR) + "/onprem/scanner/src/tests/database/data/mssql_inventory.json");
    // The written body is a single compact text. It is laid out before the comparison, and the
    // newline is added because the golden file ends with one.
    EXPECT_EQ(common::json::pretty(written) + "\n", golden);

    // Key ids are SHA-256 digests as openssl computes them.
    EXPECT_EQ(key_id_digest("AB015"), openssl_sha256("AB015"));
    // The inputs are put together from the rows above: "AB015" is the thumbprint AB 01 followed by
    // database id 5, "1 - CMK1" is the key's id and name, and "Sales - CEK1" is the database and
    // the key's name.
    EXPECT_EQ(key_id_digest("1 - CMK1"), openssl_sha256("1 - CMK1"));
    EXPECT_EQ(key_id_digest("Sales - CEK1"), openssl_sha256("Sales - CEK1"));

    // The batches, in order: four per database that is reached, none more.
    const auto seen = server.connections();
    ASSERT_EQ(seen.size(), 1u);
    // Three queries for the whole server come first, then two for each of the six named databases:
    // 3 + 6 * 2 = 15 batches, all on one connection. Broken still gets both of its own, as its
    // error comes with the second.
    std::vector<std::string> expected = {std::string(database_encryption_keys_query()),
                                         std::string(asymmetric_keys_query()), std::string(databases_query())};
    for (const char* db : {"master", "tempdb", "Sales", "a] b", "Broken", "HR"}) {
        expected.push_back(column_master_keys_query(db));
        expected.push_back(column_encryption_keys_query(db));
    }
    EXPECT_EQ(seen[0].batches, expected);
    // Batches 0 to 2 are for the server, 3 and 4 for master, 5 and 6 for tempdb, 7 and 8 for
    // Sales, so 9 is the first one for "a] b". The closing bracket is doubled inside the brackets;
    // a single one would end the name early.
    EXPECT_NE(seen[0].batches[9].find("FROM [a]] b].sys.column_master_keys AS master_keys"), std::string::npos);

    // Folds each record into one string, for example "Found column master encryption keys [Sales]
    // 2", so that the whole sequence can be compared at a glance.
    std::vector<std::string> messages;
    for (const auto& j : records()) {
        std::string m = j["message"];
        if (j.contains("database")) m += " [" + j["database"].get<std::string>() + "]";
        if (j.contains("count")) m += " " + std::to_string(j["count"].get<int>());
        EXPECT_EQ(j["host"], "localhost");
        messages.push_back(m);
    }
    // The order is part of the check. Column encryption keys have a text of their own for none
    // found, while master keys report a count of 0. The failed query of Broken has neither a
    // "Finished" line nor a "Scanned 5/7"; the next line is 6/7, for the row without a name, which
    // is counted but not queried.
    EXPECT_THAT(messages,
                ::testing::ElementsAre(
                    "Connected to db", "Querying database data encryption keys", "Found database data encryption keys 6",
                    "Finished processing database data encryption keys", "Querying database master encryption keys",
                    "Found database master encryption keys 3", "Finished processing database master encryption keys",
                    "Querying list of databases in server", "Found databases 7",
                    "Querying column master encryption keys [master]", "Found column master encryption keys [master] 0",
                    "Finished processing column master encryption keys [master]",
                    "Querying column encryption keys [master]", "No column encryption keys found [master]",
                    "Finished processing column encryption keys [master]", "Scanned 1/7 databases",
                    "Querying column master encryption keys [tempdb]", "Found column master encryption keys [tempdb] 0",
                    "Finished processing column master encryption keys [tempdb]",
                    "Querying column encryption keys [tempdb]", "No column encryption keys found [tempdb]",
                    "Finished processing column encryption keys [tempdb]", "Scanned 2/7 databases",
                    "Querying column master encryption keys [Sales]", "Found column master encryption keys [Sales] 2",
                    "Finished processing column master encryption keys [Sales]",
                    "Querying column encryption keys [Sales]", "Found column encryption keys [Sales] 2",
                    "Finished processing column encryption keys [Sales]", "Scanned 3/7 databases",
                    "Querying column master encryption keys [a] b]", "Found column master encryption keys [a] b] 1",
                    "Finished processing column master encryption keys [a] b]",
                    "Querying column encryption keys [a] b]", "Found column encryption keys [a] b] 1",
                    "Finished processing column encryption keys [a] b]", "Scanned 4/7 databases",
                    "Querying column master encryption keys [Broken]", "Found column master encryption keys [Broken] 0",
                    "Finished processing column master encryption keys [Broken]",
                    "Querying column encryption keys [Broken]", "Scanned 6/7 databases",
                    "Querying column master encryption keys [HR]", "Found column master encryption keys [HR] 0",
                    "Finished processing column master encryption keys [HR]", "Querying column encryption keys [HR]",
                    "No column encryption keys found [HR]", "Finished processing column encryption keys [HR]",
                    "Scanned 7/7 databases"));
}

TEST_F(MsSqlScannerTest, FirstQueryFailingEndsTheScanAnErrorAfterMetadataLosesOnlyItsRows) {
    auto o = account();
    FakeAnswer refused;
    // Error 229 takes the place of the answer to the first query of the scan.
    refused.error_before = fake_tds::FakeServerError{229, 5, 14, "The SELECT permission was denied.", "", 1};
    o.answers[collapse_whitespace(database_encryption_keys_query())] = refused;
    {
        FakeTdsServer server(o);
        auto r = scan(entry("mssql://localhost:" + std::to_string(server.port())));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(),
                  "Token error: 'The SELECT permission was denied.' on server fake-sql executing  on line 1 (code: 229, "
                  "state: 5, class: 14)");
        // A single batch shows that the scan stopped there and did not go on to the other queries.
        EXPECT_EQ(server.connections()[0].batches.size(), 1u);
    }
    auto half = FakeAnswer::single({{"thumbprint", col::bigvarbinary}, {"name", col::nvarchar},
                                    {"algorithm_desc", col::nvarchar}, {"dll_path", col::nvarchar}},
                                   {{Bytes{"x"}, std::string("k1"), std::string("RSA_512"), std::monostate{}},
                                    {Bytes{"y"}, std::string("k2"), std::string("RSA_512"), std::monostate{}}});
    // The first row is delivered and the error comes before the second. By then the columns are
    // known, so this failure belongs to one query and not to the scan.
    half.error_after_rows = 1;
    half.error_after = {8115, 2, 16, "Arithmetic overflow error.", "", 4};
    // Takes the refusal out again; otherwise the scan would end at the first query and not get to
    // this one.
    o.answers.clear();
    o.answers[collapse_whitespace(asymmetric_keys_query())] = half;
    FakeTdsServer server(o);
    auto r = scan(entry("mssql://localhost:" + std::to_string(server.port())));
    ASSERT_TRUE(r) << r.error().message();
    const auto& details = std::get<tarvesta_api_model::scans::OnPremScanResult>(r->results.at(0).details).details;
    // Also k1, which had arrived in full, is missing: a query that breaks off contributes nothing,
    // and its error goes to the omitted list instead.
    EXPECT_TRUE(details.empty());
    EXPECT_THAT(r->omitted, ::testing::ElementsAre("Token error: 'Arithmetic overflow error.' on server fake-sql "
                                                   "executing  on line 4 (code: 8115, state: 2, class: 16)"));
    // A column of another type than the inventory reads ends the scan.
    o.answers.clear();
    // The name column is declared as an integer. Unlike the server errors above, this ends the
    // scan with an error that names the column, instead of leaving out the query's rows.
    o.answers[collapse_whitespace(databases_query())] =
        FakeAnswer::single({{"DatabaseName", col::intn}, {"encryption_state", col::intn}}, {{std::int64_t{1}, std::int64_t{1}}});
    FakeTdsServer typed(o);
    auto t = scan(entry("mssql://localhost:" + std::to_string(typed.port())));
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().message(), "Conversion error: column 'DatabaseName' of type 0x26 cannot be read as text");
}

// TLS errors are queued per thread, and every connection of the agent shares
// its threads: SQL Server sessions (our TDS client over OpenSSL) and the
// platform and key-management clients (libcurl over OpenSSL). Half of the
// peers here present a bad certificate; every round all of them connect at
// once on the one thread, and a good peer must connect every time, a bad one
// fail with exactly the text it fails with alone.
TEST_F(MsSqlScannerTest, TlsFailuresOfSomeConnectionsNeverReachOthersOnTheSameThread) {
    const auto& pki = test_support::TestPki::shared();
    // Replaces the certificate and leaves the key at its default, so these certificates have to
    // belong to the same key as the usual one.
    const auto with_cert = [](const std::filesystem::path& cert) {
        auto o = account();
        o.cert_file = cert.string();
        return o;
    };
    FakeTdsServer good(account());  // also reached under a name its certificate lacks
    FakeTdsServer untrusted(with_cert(pki.self_signed_cert));
    FakeTdsServer expired(with_cert(pki.expired_cert));
    auto o = options();
    // Both names lead to loopback. The second reaches the good server under a name that its
    // certificate does not carry, which gives a host name error without a further server.
    o.resolver = std::make_shared<ScriptedResolver>(
        std::map<std::string, std::string>{{"localhost", "127.0.0.1"}, {"wrong-name.test", "127.0.0.1"}}, "",
        std::make_shared<ScriptedResolver::State>());
    const auto at = [](const std::string& host, const FakeTdsServer& s) {
        return entry("mssql://" + host + ":" + std::to_string(s.port()));
    };
    // The reason is the end of the text as it comes from the TLS library; an empty one marks a
    // peer that has to connect.
    struct Peer {
        DatabaseConfig entry;
        std::string reason;  // in the error text of a bad one; empty for a good one
    };
    std::vector<Peer> databases;
    // Gives 12 entries in which good and bad take turns: good, wrong name, good, self-signed,
    // good, expired, and then the same again. A bad handshake thus has good ones on both sides
    // when all of them start together.
    for (int i = 0; i < 6; ++i) {
        databases.push_back({at("localhost", good), ""});
        const int kind = i % 3;
        if (kind == 0) databases.push_back({at("wrong-name.test", good), "hostname mismatch"});
        if (kind == 1) databases.push_back({at("localhost", untrusted), "self-signed certificate"});
        if (kind == 2) databases.push_back({at("localhost", expired), "certificate has expired"});
    }

    // Uses one key for all four certificates, so the servers differ in nothing but the certificate
    // they present.
    const auto https = [&](const std::filesystem::path& cert) {
        return std::make_unique<test_support::HttpsServer>(
            test_support::HttpsServerOptions{.cert_file = cert.string(), .key_file = pki.server_key.string()});
    };
    std::vector<std::unique_ptr<test_support::HttpsServer>> web;
    // The good certificate has to stay at index 0, because the request list below takes that index
    // as the mark of a good peer.
    web.push_back(https(pki.server_cert));
    web.push_back(https(pki.other_name_cert));
    web.push_back(https(pki.self_signed_cert));
    web.push_back(https(pki.expired_cert));
    struct Request {
        std::string url;
        bool good;
    };
    // Three requests to each of the four servers, 12 in all, of which 3 must succeed.
    std::vector<Request> requests;
    for (int i = 0; i < 3; ++i)
        for (std::size_t w = 0; w < web.size(); ++w) requests.push_back({web[w]->url("/api"), w == 0});
    common::http::CurlTransportOptions client;
    // The client trusts the test CA, so a request to the good server passes the same check that
    // makes the bad ones fail.
    client.ca_file = pki.ca_cert.string();

    // Each bad peer alone: the text it must carry in a crowd too.
    std::vector<std::string> alone_tds;
    for (const auto& d : databases) {
        if (d.reason.empty()) {
            // An empty text keeps this list in step with the databases, so both can be read with
            // the same index later; it also stands for success there.
            alone_tds.emplace_back();
            continue;
        }
        auto r = scan(d.entry, o);
        ASSERT_FALSE(r);
        EXPECT_THAT(r.error().message(), ::testing::StartsWith("Error forming TLS connection: "));
        EXPECT_THAT(r.error().message(), ::testing::EndsWith(d.reason));
        alone_tds.push_back(r.error().message());
    }
    std::vector<std::string> alone_http;
    // Here the good peers are tried as well, so a setup that fails even without a crowd is noticed
    // before the rounds begin. Each request has a transport of its own and cannot reuse a
    // connection.
    for (const auto& q : requests) {
        common::http::CurlHttpTransport transport(io.get_executor(), client);
        auto r = common::runtime::run_until_complete(io, transport.send({"GET", q.url, {}, {}}));
        ASSERT_EQ(static_cast<bool>(r), q.good) << q.url;
        alone_http.push_back(r ? std::string() : r.error().message());
    }

    // Deviations are collected instead of asserted one by one, so all rounds run and the final
    // message shows how many peers were affected and in which rounds.
    std::vector<std::string> mismatches;
    for (int round = 0; round < 8; ++round) {
        // New clients every round, so that every request makes its own handshake.
        std::vector<std::unique_ptr<common::http::CurlHttpTransport>> transports;
        // Has its full size before the coroutines start, as each of them writes through a
        // reference to its own element.
        std::vector<std::optional<common::http::TransportResult>> answers(requests.size());
        std::size_t left = requests.size();
        for (std::size_t i = 0; i < requests.size(); ++i) {
            transports.push_back(std::make_unique<common::http::CurlHttpTransport>(io.get_executor(), client));
            // Free of captures for the same reason as in scan_all: the lambda object ends with the
            // loop pass while the coroutine goes on. The transport is owned by the list outside,
            // which lives until the end of the round.
            auto one = [](common::http::CurlHttpTransport& t, std::string url,
                          std::optional<common::http::TransportResult>& out, std::size_t& left) -> asio::awaitable<void> {
                common::http::HttpRequest request{"GET", std::move(url), {}, {}};
                auto r = co_await t.send(std::move(request));
                out.emplace(std::move(r));
                --left;
            };
            // Just queues the request. Nothing runs before scan_all drives the io context, so the
            // requests and the scans start together.
            asio::co_spawn(io, one(*transports.back(), requests[i].url, answers[i], left), asio::detached);
        }
        std::vector<DatabaseConfig> entries;
        for (const auto& d : databases) entries.push_back(d.entry);
        const auto results = scan_all(entries, o);  // runs the requests' handshakes beside the scans'
        // scan_all returns when the last scan is done, and some requests may still be open then.
        // They are finished here, before the transports and answers they refer to go out of scope.
        auto work = asio::make_work_guard(io);
        while (left > 0) io.run_one();

        const std::string tag = "round " + std::to_string(round) + ": ";
        for (std::size_t i = 0; i < databases.size(); ++i) {
            // Success becomes an empty text, so one comparison covers all the ways to go wrong: a
            // good peer that fails, a bad one that connects, and a bad one that fails with the
            // text of another.
            const std::string got = results[i] ? std::string() : results[i].error().message();
            if (got != alone_tds[i]) mismatches.push_back(tag + databases[i].entry.uri + " gave \"" + got + "\"");
        }
        for (std::size_t i = 0; i < requests.size(); ++i) {
            const auto& a = *answers[i];
            const std::string got = a ? std::string() : a.error().message();
            // For the good requests the status is checked as well, so a connection that works but
            // brings another reply also counts as a mismatch.
            if (got != alone_http[i] || (a && a->status != 200))
                mismatches.push_back(tag + requests[i].url + " gave \"" + got + "\"");
        }
    }
    // Empty after 8 rounds of 24 connections each, 12 scans and 12 requests.
    EXPECT_THAT(mismatches, ::testing::IsEmpty());
}

}  // namespace
}  // namespace qnlscnr::scanner::database::mssql
