// The TDS client reading a 100,000-row result of the TDE-key query's shape
// over loopback TLS, against tedious reading the same result from the same
// fake in the same run; the peak memory it takes against the bytes on the
// wire; and the cost of one small catalogue query against a bare SELECT 1.

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/runtime/block_on.hpp"
#include "common/tds/client.hpp"
#include "fake_tds/fake_tds.hpp"
#include "test_support/async.hpp"
#include "test_support/pki.hpp"
#include "qnl_paths.hpp"

namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
namespace col = fake_tds::col;

long peak_rss_kb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

fake_tds::FakeAnswer tde_rows(std::size_t n) {
    std::vector<std::vector<fake_tds::FakeValue>> rows;
    rows.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        rows.push_back({std::string("Database_") + std::to_string(i), static_cast<std::int64_t>(i),
                        fake_tds::DateTime{2020, 1, 1}, fake_tds::DateTime{2021, 6, 1}, std::string("C:\\\\ekm\\\\p.dll"),
                        fake_tds::Bytes{std::string(20, '\xAB')}, std::string("ASYMMETRIC KEY"), std::string("AES_256")});
    }
    return fake_tds::FakeAnswer::single({{"DatabaseName", col::nvarchar}, {"database_id", col::intn},
                                         {"create_date", col::datetimn}, {"regenerate_date", col::datetimn},
                                         {"dll_path", col::nvarchar}, {"encryptor_thumbprint", col::bigvarbinary},
                                         {"encryptor_type", col::nvarchar}, {"key_algorithm", col::nvarchar}},
                                        std::move(rows));
}

// TDS bytes of the reply to "SELECT rows": each row's eight values with
// their length prefixes, and the token and packet framing.
std::size_t reply_bytes(std::size_t n) {
    std::size_t per_row = 1;  // ROW token
    const std::size_t name = 2 + 2 * std::string("Database_50000").size();
    per_row += name + 5 + 9 + 9 + (2 + 2 * 15) + (2 + 20) + (2 + 2 * 14) + (2 + 2 * 7);
    const std::size_t body = n * per_row;
    return body + body / 4088 * 8;
}

asio::awaitable<common::Result<std::unique_ptr<common::tds::Client>, common::tds::Error>> open(std::uint16_t port) {
    asio::ip::tcp::socket socket(co_await asio::this_coro::executor);
    co_await socket.async_connect({asio::ip::make_address("127.0.0.1"), port}, asio::use_awaitable);
    socket.set_option(asio::ip::tcp::no_delay(true));
    common::tds::Config c;
    c.host = "localhost";
    c.port = port;
    c.auth = common::tds::AccessToken{"bench"};
    auto client = co_await common::tds::Client::connect(c, std::move(socket));
    co_return client;
}

}  // namespace

int main() {
    test_support::ScopedTestTrust trust;
    constexpr std::size_t rows = 100000;
    fake_tds::FakeTdsOptions o;
    o.tokens = {"bench"};
    o.answers["SELECT rows"] = tde_rows(rows);
    o.answers["SELECT 1"] = fake_tds::FakeAnswer::single({{"one", col::intn}}, {{std::int64_t{1}}});
    o.answers["SELECT keys"] = fake_tds::FakeAnswer::single(
        {{"key_name", col::nvarchar}, {"create_date", col::datetimn}, {"key_store_provider_name", col::nvarchar}},
        std::vector<std::vector<fake_tds::FakeValue>>(10, {std::string("CEK"), fake_tds::DateTime{2023, 1, 1},
                                                           std::string("MSSQL_CERTIFICATE_STORE")}));
    // The fake runs in a child process, so that the memory figures are the client's alone.
    int ports[2];
    if (::pipe(ports) != 0) return 1;
    const pid_t child = ::fork();
    if (child == 0) {
        fake_tds::FakeTdsServer server(o);
        const std::uint16_t port = server.port();
        if (::write(ports[1], &port, sizeof port) != sizeof port) _exit(1);
        for (;;) ::pause();
    }
    std::uint16_t port = 0;
    if (::read(ports[0], &port, sizeof port) != sizeof port) return 1;
    struct Reaper {
        pid_t pid;
        ~Reaper() {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    } reaper{child};
    asio::io_context io;
    auto client = common::runtime::run_until_complete(io, open(port));
    if (!client) {
        std::fprintf(stderr, "login failed: %s\n", client.error().text().c_str());
        return 1;
    }
    const long rss_before = peak_rss_kb();
    const auto start = Clock::now();
    auto result = common::runtime::run_until_complete(io, (*client)->query("SELECT rows"));
    const double ours = std::chrono::duration<double>(Clock::now() - start).count();
    const long rss_after = peak_rss_kb();
    if (!result || result->rows.size() != rows) {
        std::fprintf(stderr, "query failed\n");
        return 1;
    }
    // The reply's size on the wire: its TDS bytes (TLS adds about 2 %).
    const double wire_bytes = static_cast<double>(reply_bytes(rows));
    std::printf("tds client: %zu rows in %.3f s = %.0f rows/s; peak RSS growth %.1f MB (%.2fx the %.1f MB "
                "on the wire)\n",
                rows, ours, rows / ours, (rss_after - rss_before) / 1024.0,
                (rss_after - rss_before) * 1024.0 / wire_bytes, wire_bytes / 1e6);

    const std::filesystem::path node_dir = std::filesystem::path(QNL_SOURCE_DIR) / "tests/fakes/tds/node";
    if (std::filesystem::exists(node_dir / "node_modules/tedious")) {
        const std::string cmd = "cd '" + node_dir.string() + "' && node check.js " + std::to_string(port) +
                                " bench '" + test_support::TestPki::shared().ca_cert.string() +
                                "' 'SELECT rows' > /dev/null";
        const auto t0 = Clock::now();
        const int status = std::system(cmd.c_str());
        const double theirs = std::chrono::duration<double>(Clock::now() - t0).count();
        std::printf("tedious:    %zu rows in %.3f s = %.0f rows/s (status %d, process start included); ratio %.2fx\n",
                    rows, theirs, rows / theirs, status, theirs / ours);
    } else {
        std::printf("tedious:    not installed (scripts/setup), no baseline\n");
    }

    constexpr int rounds = 500;
    auto time_query = [&](const char* text) {
        const auto t0 = Clock::now();
        for (int i = 0; i < rounds; ++i) {
            auto r = common::runtime::run_until_complete(io, (*client)->query(text));
            if (!r) std::abort();
        }
        return std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / rounds;
    };
    const double bare = time_query("SELECT 1");
    const double keys = time_query("SELECT keys");
    std::printf("round trip: SELECT 1 %.1f us, a 10-row key query %.1f us; ratio %.2fx\n", bare, keys, keys / bare);
    return 0;
}
