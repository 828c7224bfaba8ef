// The SQL Server scan against the fake SQL Server over loopback TLS.
//
// 1. Fifty entries on one fake that delays every answer by 100 ms, scanned
//    and posted by the database extension (ten at a time), against one entry
//    scanned alone in the same run. Goal: wall at most 1.1 x ceil(50/10) x
//    the single entry's wall.
// 2. One instance of 1,000 databases with 10 keys each (5 column master keys,
//    5 column encryption keys): the cost per query of the whole scan against
//    a bare "SELECT 1" round trip on one connection to the same fake (goal at
//    most 1.2x), the results body written in MB/s, and peak resident memory.
//
//   bench_mssql [databases]     (default 1000)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/logging/log.hpp"
#include "common/runtime/block_on.hpp"
#include "common/runtime/blocking.hpp"
#include "common/tds/client.hpp"
#include "fake_platform/fake_platform.hpp"
#include "fake_tds/fake_tds.hpp"
#include "model_types/json.hpp"
#include "qnlscnr/http/ostra/ostra_client.hpp"
#include "qnlscnr/scanner/database/database_extension.hpp"
#include "qnlscnr/scanner/database/mssql/mssql_scanner.hpp"
#include "test_support/async.hpp"

#include "../discarding_logger.hpp"
#include "../peak_memory.hpp"

namespace qnlscnr::scanner::database::mssql {
// The scanner's query texts, which the fake answers by their exact text.
std::string column_master_keys_query(std::string_view database);
std::string column_encryption_keys_query(std::string_view database);
// This text and the two below take no database name, so one answer each is enough. The two above
// are built per database, which is why a scan of N databases is counted as 3 + 2 x N queries
// further down.
std::string_view database_encryption_keys_query();
std::string_view asymmetric_keys_query();
std::string_view databases_query();
}  // namespace qnlscnr::scanner::database::mssql

namespace {

namespace asio = boost::asio;
namespace col = fake_tds::col;
namespace mssql = qnlscnr::scanner::database::mssql;
using Clock = std::chrono::steady_clock;
using fake_tds::collapse_whitespace;
using fake_tds::DateTime;
using fake_tds::FakeAnswer;
using qnlscnr::config::ConfigValue;
using qnlscnr::config::DatabaseConfig;
using qnlscnr::config::DatabaseCredential;

constexpr const char* kConnection = "2f1c7a6e-3b4d-4e5f-8a9b-0c1d2e3f4a5b";
// Has to be a time-based UUID, as the third group's leading 1 shows: scan_entries dereferences the
// result of TimeUuid::try_from without a check.
constexpr const char* kScan = "c232ab00-9414-11ec-b3c8-9f6bdeced846";

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Rows are matched to these columns by position, so a change here needs the same change in the
// rows that instance() builds. The same holds for the four lists below.
const std::vector<fake_tds::FakeColumn> kTdeColumns = {
    {"DatabaseName", col::nvarchar},  {"database_id", col::intn},
    {"create_date", col::datetimn},   {"regenerate_date", col::datetimn},
    {"dll_path", col::nvarchar},      {"encryptor_thumbprint", col::bigvarbinary},
    {"encryptor_type", col::nvarchar}, {"key_algorithm", col::nvarchar}};
const std::vector<fake_tds::FakeColumn> kAsymmetricColumns = {{"thumbprint", col::bigvarbinary},
                                                              {"name", col::nvarchar},
                                                              {"pvt_key_encryption_type", col::bigchar},
                                                              {"algorithm_desc", col::nvarchar},
                                                              {"dll_path", col::nvarchar}};
const std::vector<fake_tds::FakeColumn> kDatabaseColumns = {
    {"DatabaseName", col::nvarchar}, {"is_encrypted", col::bitn}, {"encryption_state", col::intn}};
const std::vector<fake_tds::FakeColumn> kCmkColumns = {{"column_master_key_id", col::intn},
                                                       {"key_name", col::nvarchar},
                                                       {"create_date", col::datetime2n},
                                                       {"key_store_provider_name", col::nvarchar},
                                                       {"encryption_algorithm_name", col::nvarchar}};
// The creation date is a datetimn here but a datetime2n for the master keys, so the two key
// queries exercise different date decodings.
const std::vector<fake_tds::FakeColumn> kCekColumns = {
    {"key_name", col::nvarchar}, {"create_date", col::datetimn}, {"key_store_provider_name", col::nvarchar}};

// An instance of `databases` encrypted databases, each with 5 column master
// keys and 5 column encryption keys; every answer after `delay`.
fake_tds::FakeTdsOptions instance(std::size_t databases, std::chrono::milliseconds delay) {
    fake_tds::FakeTdsOptions o;
    // The scans log in with this account and password, which entry() repeats; the token on the
    // next line is what open() presents for the bare connection.
    o.accounts["bench"] = "bench-password";
    o.tokens = {"bench"};
    auto with_delay = [&](FakeAnswer a) {
        a.delay = delay;
        return a;
    };
    // Both lists are filled in one loop, so the encryption key answer and the database list name
    // the same databases.
    std::vector<std::vector<fake_tds::FakeValue>> tde, names;
    for (std::size_t i = 0; i < databases; ++i) {
        const std::string name = "Database_" + std::to_string(i);
        // Ids start at 5, so Database_0 has id 5. The thumbprint is 20 copies of the low byte of i
        // and repeats every 256 databases: Database_0 and Database_256 share one. The monostate
        // stands for a null dll_path.
        tde.push_back({name, static_cast<std::int64_t>(i + 5), DateTime{2020, 1, 1}, DateTime{2021, 6, 1},
                       std::monostate{}, fake_tds::Bytes{std::string(20, static_cast<char>(i))},
                       std::string("CERTIFICATE"), std::string("AES_256")});
        names.push_back({name, std::int64_t{1}, std::int64_t{3}});
    }
    // The fake looks an answer up by query text. Collapsing the whitespace makes the key
    // independent of how the query is laid out over lines.
    o.answers[collapse_whitespace(mssql::database_encryption_keys_query())] =
        with_delay(FakeAnswer::single(kTdeColumns, std::move(tde)));
    o.answers[collapse_whitespace(mssql::asymmetric_keys_query())] = with_delay(FakeAnswer::single(
        kAsymmetricColumns, {{fake_tds::Bytes{std::string(20, '\x7F')}, std::string("ServerKey"), std::string("CP"),
                              std::string("RSA_2048"), std::monostate{}}}));
    o.answers[collapse_whitespace(mssql::databases_query())] =
        with_delay(FakeAnswer::single(kDatabaseColumns, std::move(names)));
    // The database name is part of these two query texts, so each database needs its own pair of
    // answers: 1,000 databases put 2,000 more entries in the map beside the three above.
    for (std::size_t i = 0; i < databases; ++i) {
        const std::string name = "Database_" + std::to_string(i);
        std::vector<std::vector<fake_tds::FakeValue>> cmks, ceks;
        // Ids run from 1 to 5 and names from CMK0 to CMK4. They repeat in each database, so a key
        // is told apart by its database and not by its name alone.
        for (int k = 0; k < 5; ++k) {
            cmks.push_back({std::int64_t{k + 1}, "CMK" + std::to_string(k), DateTime{2023, 3, 4, 5, 6, 7},
                            std::string("MSSQL_CERTIFICATE_STORE"), std::string("RSA_OAEP")});
            ceks.push_back({"CEK" + std::to_string(k), DateTime{2023, 3, 5}, std::string("AZURE_KEY_VAULT")});
        }
        o.answers[collapse_whitespace(mssql::column_master_keys_query(name))] =
            with_delay(FakeAnswer::single(kCmkColumns, std::move(cmks)));
        o.answers[collapse_whitespace(mssql::column_encryption_keys_query(name))] =
            with_delay(FakeAnswer::single(kCekColumns, std::move(ceks)));
    }
    return o;
}

DatabaseConfig entry(std::uint16_t port, std::size_t i) {
    DatabaseConfig e;
    // The path differs per entry, so the fifty entries have distinct URIs although they all reach
    // the same fake on the same port.
    e.uri = "mssql://localhost:" + std::to_string(port) + "/entry" + std::to_string(i);
    e.credential = DatabaseCredential::Variant(
        DatabaseCredential::Password{ConfigValue::value("bench"), ConfigValue::value("bench-password")});
    return e;
}

// The extension's scan of `n` entries on the fake, results posted to the fake
// platform; its wall time.
double scan_entries(asio::io_context& io, fake_platform::FakePlatform& platform,
                    const qnlscnr::http::ostra::OstraClient& client, std::uint16_t port, std::size_t n) {
    // The platform has to know the scan before the extension posts results for it, and each call
    // registers it again for its own run. Connection and scan ids must match those given to the
    // extension and to the Scan below.
    platform.add_pending_scan(kConnection, fake_platform::FakePlatform::scan_json(kConnection, kScan));
    std::vector<DatabaseConfig> entries;
    for (std::size_t i = 0; i < n; ++i) entries.push_back(entry(port, i));
    qnlscnr::scanner::database::DatabaseScannerExtension extension(*common::text::Uuid::parse(kConnection),
                                                                  std::move(entries));
    tarvesta_api_model::generated::Scan scan;
    scan.scan_id = *time_uuid::TimeUuid::try_from(*common::text::Uuid::parse(kScan));
    // Started after the entries and the extension are built, so the wall time holds the scanning
    // and posting but not the set-up.
    const auto start = Clock::now();
    auto errors = common::runtime::run_until_complete(io, extension.scan(client, scan));
    const double wall = seconds_since(start);
    // Two kinds of failure end the run: the scan as a whole returned an error, or it finished with
    // a list of messages that is not empty. A partly failed scan would do less work and give a
    // time that looks too good.
    if (!errors || !errors->empty()) {
        std::fprintf(stderr, "the scan of %zu entries failed: %s\n", n,
                     errors ? errors->front().c_str() : errors.error().message().c_str());
        std::exit(1);
    }
    return wall;
}

void fifty_delayed_entries() {
    constexpr std::size_t entries = 50;
    constexpr auto delay = std::chrono::milliseconds(100);
    // One database keeps an entry at 3 + 2 x 1 = 5 queries. At 100 ms an answer the wait outweighs
    // the processing, so the ratio shows how well the entries overlap.
    fake_tds::FakeTdsServer server(instance(1, delay));
    fake_platform::FakePlatform platform;
    asio::io_context io;
    asio::thread_pool pool(2);  // name lookups run there
    common::runtime::use_blocking_pool(io, pool);
    // The client is created on the same context that later runs the scans, and both calls of
    // scan_entries share it.
    auto client = common::runtime::run_until_complete(
        io, qnlscnr::http::ostra::OstraClient::create(
                platform.url(), std::nullopt, *common::text::Uuid::parse(kConnection),
                qnlscnr::config::OstraConnectionCredential(
                    qnlscnr::config::OstraConnectionCredential::Apikey{ConfigValue::value("k")}),
                std::nullopt, {}));
    if (!client) {
        std::fprintf(stderr, "no platform client: %s\n", client.error().message().c_str());
        std::exit(1);
    }
    // The single entry runs first against the same server, client and context as the fifty, so the
    // two walls differ by the number of entries and not by the surroundings.
    const double alone = scan_entries(io, platform, *client, server.port(), 1);
    const double all = scan_entries(io, platform, *client, server.port(), entries);
    // Integer division rounded up: with ten scans in flight, (50 + 10 - 1) / 10 = 59 / 10 = 5
    // rounds.
    const std::size_t rounds = (entries + qnlscnr::scanner::database::kMaxScansInFlight - 1) /
                               qnlscnr::scanner::database::kMaxScansInFlight;
    // A ratio of 1 means full rounds with no loss. If one entry takes 0.6 s, five rounds allow 3.0
    // s, and a wall of 3.15 s prints 1.05x. The peak session count shows whether the entries
    // really overlapped.
    std::printf("%zu entries, every answer after %lld ms: one alone %.3f s, all %.3f s; ratio %.2fx of %zu x alone "
                "(goal <= 1.1x); peak %zu sessions on the fake\n",
                entries, static_cast<long long>(delay.count()), alone, all, all / (rounds * alone), rounds,
                server.peak_sessions());
}

asio::awaitable<common::Result<std::unique_ptr<common::tds::Client>, common::tds::Error>> open(std::uint16_t port) {
    auto socket = co_await mssql::tcp_stream("localhost:" + std::to_string(port), std::chrono::seconds(5));
    // A failed TCP connection aborts here, while a failed login travels back in the result for the
    // caller to report.
    if (!socket) std::abort();
    // A local of the coroutine, so it stays alive in the frame while connect is suspended.
    common::tds::Config c;
    c.host = "localhost";
    c.port = port;
    c.auth = common::tds::AccessToken{"bench"};
    auto client = co_await common::tds::Client::connect(c, std::move(*socket));
    co_return client;
}

void thousand_databases(std::size_t databases) {
    // With no delay, what is left is the cost of sending, answering and decoding, which is what
    // the comparison with the bare query needs.
    fake_tds::FakeTdsServer server(instance(databases, std::chrono::milliseconds(0)));
    asio::io_context io;
    asio::thread_pool pool(2);  // name lookups run there
    common::runtime::use_blocking_pool(io, pool);

    // The baseline: bare round trips on one connection.
    auto bare_client = common::runtime::run_until_complete(io, open(server.port()));
    if (!bare_client) {
        std::fprintf(stderr, "login failed: %s\n", bare_client.error().text().c_str());
        std::exit(1);
    }
    constexpr int rounds = 2000;
    // A start value above any real time, so the first round replaces it.
    double bare_us = 1e300;
    for (int best = 0; best < 3; ++best) {
        const auto t0 = Clock::now();
        for (int i = 0; i < rounds; ++i) {
            // Each query is waited for before the next is sent, so the figure is the time of one
            // full round trip and not a pipelined throughput.
            auto r = common::runtime::run_until_complete(io, (*bare_client)->query("SELECT 1"));
            if (!r) std::abort();
        }
        bare_us = std::min(bare_us, seconds_since(t0) * 1e6 / rounds);
    }
    // Closes the bare connection before the memory baseline is taken, so its buffers are not held
    // during the scan.
    bare_client->reset();

    // The first scan gives the memory figure (later ones reuse what it left
    // resident); the time is the best of three.
    mssql::MsSqlDatabaseScanner scanner;
    // The order matters: the peak is reset first, then the current size is read, then the scan
    // runs. The answer tables built for the fake are in this process already and so belong to the
    // baseline.
    bench::reset_peak();
    const long rss_before = bench::status_kib("VmRSS:");
    auto t0 = Clock::now();
    auto outcome = common::runtime::run_until_complete(io, scanner.scan_database(entry(server.port(), 0)));
    double scan_s = seconds_since(t0);
    // One entry must give exactly one result with nothing omitted. Otherwise the query count used
    // for the division below would not match the work done.
    if (!outcome || outcome->results.size() != 1 || !outcome->omitted.empty()) {
        std::fprintf(stderr, "the scan failed: %s\n", outcome ? "unexpected outcome" : outcome.error().message().c_str());
        std::exit(1);
    }
    // Starts at 1 because the scan above was the first of the three. These repeats drop their
    // results; the first outcome is kept for the results body.
    for (int best = 1; best < 3; ++best) {
        t0 = Clock::now();
        auto again = common::runtime::run_until_complete(io, scanner.scan_database(entry(server.port(), 0)));
        if (!again) std::abort();
        scan_s = std::min(scan_s, seconds_since(t0));
    }
    // Three instance-wide queries and two per database: 1,000 databases give 2,003. Connecting and
    // logging in are part of the scan's time and are spread over that count.
    const std::size_t queries = 3 + 2 * databases;
    const double per_query_us = scan_s * 1e6 / queries;

    // Moves the results out, so outcome must not be used for them after this line.
    tarvesta_api_model::scans::ScanResultsRequest request{std::move(outcome->results)};
    std::string body;
    t0 = Clock::now();
    if (!model_types::time::write_checked(body, request)) std::abort();
    const double write_s = seconds_since(t0);
    // Read after the body is written, so the peak covers both the scan's results and the whole
    // text held in memory at once.
    const long rss_peak = bench::status_kib("VmHWM:");

    std::printf("%zu databases x 10 keys: scan %.3f s over %zu queries = %.1f us a query; bare SELECT 1 %.1f us; "
                "ratio %.2fx (goal <= 1.2x)\n",
                databases, scan_s, queries, per_query_us, bare_us, per_query_us / bare_us);
    // Body sizes are in millions of bytes, while the memory figure turns KiB into MiB by dividing
    // by 1024.
    std::printf("results body %.2f MB written in %.4f s = %.0f MB/s; peak RSS %.1f MB above the start\n",
                body.size() / 1e6, write_s, body.size() / 1e6 / write_s, (rss_peak - rss_before) / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
    // Sizes the second benchmark; the first uses one database per entry whatever is given. Text
    // that is not a number reads as 0.
    const std::size_t databases = argc > 1 ? static_cast<std::size_t>(std::atol(argv[1])) : 1000;
    // Must outlive both benchmarks, because each opens TLS connections to a fake.
    test_support::ScopedTestTrust trust;
    // Set before the first scan, so the times hold no output of log records.
    common::logging::set_logger(std::make_unique<bench::DiscardingLogger>());
    fifty_delayed_entries();
    thousand_databases(databases);
    (void)common::logging::remove_logger();
    return 0;
}
