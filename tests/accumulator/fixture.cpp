/*
 * Runs an accumulator inside the test process and lets tests look at what it stored. The
 * constructor makes a scratch directory, gets a configuration from section(), starts the server on
 * its own run time and keeps the port it was bound to, which endpoint() hands to agents.
 * upload_all() drives the scanner's extension against that live server, so it has to come before
 * stop(), which drops the server. The other helpers read datastore files by path and poll, as a
 * scan may reach the disk after its agent was answered.
 */
#include "fixture.hpp"

#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <thread>

#include <gtest/gtest.h>

#include "fake_platform/fake_platform.hpp"
#include "qnlscnr/scanner/fs_accumulator/fs_accumulator_extension.hpp"
#include "test_support/async.hpp"
#include "test_support/pki.hpp"

namespace accumulator_tests {

using namespace std::chrono_literals;
using Json = nlohmann::json;

namespace {
constexpr const char* kConnection = "2f1c7a6e-3b4d-4e5f-8a9b-0c1d2e3f4a5b";
// A version 1 (time-based) UUID, since upload_all() turns it into a TimeUuid.
constexpr const char* kScan = "c232ab00-9414-11ec-b3c8-9f6bdeced846";
}  // namespace

srv::AccumulatorOptions fast_options() {
    srv::AccumulatorOptions o;
    o.server.handshake_timeout = 3s;
    // Long enough for a loaded machine between two calls of one agent.
    o.server.idle_timeout = 10s;
    o.writer.pause = 10ms;
    return o;
}

// `bind` must parse as address and port, because the result is dereferenced at once. Port 0 leaves
// the choice to the system.
cfg::AccumulatorConfigs section(bool tls, const std::string& bind, const std::string& datastore) {
    const auto& pki = test_support::TestPki::shared();
    cfg::AccumulatorConfigs c;
    c.server_configs.binding_ips_and_ports = {*cfg::SocketAddress::parse(bind)};
    if (tls) c.server_configs.tls = cfg::TlsConfig{pki.ca_cert.string(), pki.server_cert.string(), pki.server_key.string()};
    else c.server_configs.tls.reset();
    c.datastore_configs.datastore_path = datastore;
    return c;
}

Accumulator::Accumulator(bool tls, std::string bind, srv::AccumulatorOptions options,
                         std::uint32_t max_simultaneous_agents, std::filesystem::path datastore)
    : tls_(tls), host_(bind.starts_with("[") ? "::1" : "127.0.0.1") {
    std::string templ = (std::filesystem::temp_directory_path() / "qnl-acc-XXXXXX").string();
    // mkdtemp writes the final name over the X's in place, so `templ` is a mutable string and
    // holds the real path afterwards.
    if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = templ;
    // A datastore given by the caller lies outside dir_ and so outlives this object; that lets a
    // test open one left by an earlier process.
    datastore_ = datastore.empty() ? dir_ / "datastore" : std::move(datastore);
    rt_ = std::move(*common::runtime::Runtime::create({.worker_threads = 4, .blocking_threads = 4}));
    auto c = section(tls, bind, datastore_.string());
    c.server_configs.max_simultaneous_agents = max_simultaneous_agents;
    // On the workers, as the scanner's services start it: its tasks run there.
    using Started = common::Result<std::shared_ptr<srv::FsAccumulatorServer>>;
    // Empty until the coroutine has run, so no placeholder Result has to be made up.
    std::optional<Started> started;
    // The lambda captures nothing and takes its configuration by value, so the coroutine frame
    // owns what it uses across suspensions. `out` may be a reference because block_on keeps this
    // constructor waiting until the coroutine ends.
    auto start = [](cfg::AccumulatorConfigs c, srv::AccumulatorOptions o,
                    std::optional<Started>& out) -> boost::asio::awaitable<void> {
        auto made = co_await qnlscnr::scanner::fs_accumulator::spawn_accumulator_server(std::move(c), std::move(o));
        out.emplace(std::move(made));
    };
    auto starting = start(std::move(c), std::move(options), started);
    rt_->block_on(boost::asio::co_spawn(rt_->executor(), std::move(starting), boost::asio::use_awaitable));
    if (!*started) throw std::runtime_error(started->error().message());
    server_ = **started;
    port_ = server_->bound_ports().at(0);
}

Accumulator::~Accumulator() {
    stop();
    std::error_code ec;
    // Comes after stop(), so the run time is shut down before its files go. The error_code
    // overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(dir_, ec);
}

void Accumulator::stop() {
    // server() is null from here on, while the Runtime object stays until destruction.
    server_.reset();
    if (rt_) rt_->shutdown();
}

std::map<std::string, std::vector<Json>> upload_all(Accumulator& acc) {
    qnlscnr::scanner::fs_accumulator::FsAccumulatorScannerExtension ext(acc.server());
    test_support::ScopedTestTrust trust;
    fake_platform::FakePlatform platform;
    // The pending scan carries the same id as the one passed to ext.scan() below.
    platform.add_pending_scan(kConnection, fake_platform::FakePlatform::scan_json(kConnection, kScan));
    auto client = acc.runtime().block_on(qnlscnr::http::ostra::OstraClient::create(
        platform.url(), std::nullopt, *common::text::Uuid::parse(kConnection),
        qnlscnr::config::OstraConnectionCredential(
            qnlscnr::config::OstraConnectionCredential::Apikey{qnlscnr::config::ConfigValue::value("k")}),
        std::nullopt, {}));
    EXPECT_TRUE(client);
    tarvesta_api_model::generated::Scan s;
    s.scan_id = *time_uuid::TimeUuid::try_from(*common::text::Uuid::parse(kScan));
    auto errors = acc.runtime().block_on(ext.scan(*client, s));
    EXPECT_TRUE(errors) << (errors ? "" : errors.error().message());
    if (errors) {
        EXPECT_TRUE(errors->empty());
    }
    std::map<std::string, std::vector<Json>> out;
    for (const auto& r : platform.received()) {
        if (r.method != "PUT") continue;
        const Json body = Json::parse(r.body);
        const auto& details = body["items"][0]["details"]["details"];
        std::vector<Json> objects;
        std::string host;
        for (const auto& d : details) {
            host = d["host_info"]["id"];
            objects.push_back(d["fs_scanned_object"]);
        }
        const std::string uri = body["items"][0]["details"]["resource_host_details"]["uri"];
        EXPECT_TRUE(out.emplace(uri.substr(std::string("fsagent://").size()), std::move(objects)).second) << uri;
    }
    return out;
}

TempDir::TempDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "qnl-acc-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::filesystem::path& path) {
    // A file that cannot be opened inserts nothing into `out`, so the result is the same as for an
    // empty file.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string last_completed_scan(const std::filesystem::path& summary) {
    // With exceptions off, a missing or half-written summary parses to a discarded value, which is
    // no object, and gives "". Callers can therefore poll this before the file exists.
    const auto info = Json::parse(read_file(summary), nullptr, false);
    if (!info.is_object() || !info.contains("last_completed_scan_id") || !info["last_completed_scan_id"].is_string())
        return {};
    return info["last_completed_scan_id"];
}

bool wait_until(const std::function<bool()>& done, std::chrono::seconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    // `done` is tested before the clock, so it runs at least once even with a zero bound, and once
    // more after the last sleep.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

fs_agent::Endpoint Accumulator::endpoint() const {
    const auto& pki = test_support::TestPki::shared();
    fs_agent::Endpoint e;
    e.host = host_;
    e.port = port_;
    e.tls = tls_;
    if (tls_) {
        e.ca_file = pki.ca_cert.string();
        e.cert_file = pki.client_chain.string();
        e.key_file = pki.client_key.string();
    }
    // A call held back by a full queue waits for the writer.
    e.timeout = 120s;
    return e;
}

}  // namespace accumulator_tests
