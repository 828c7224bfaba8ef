#include "fixture.hpp"

#include <array>
#include <cstdio>
#include <optional>
#include <stdexcept>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <thread>

#include "test_support/pki.hpp"

namespace accumulator_tests {

using namespace std::chrono_literals;

srv::AccumulatorOptions fast_options() {
    srv::AccumulatorOptions o;
    o.server.handshake_timeout = 3s;
    // Long enough for a loaded machine between two calls of one agent.
    o.server.idle_timeout = 10s;
    o.writer.pause = 10ms;
    return o;
}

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
                         std::uint32_t max_simultaneous_agents)
    : tls_(tls), host_(bind.starts_with("[") ? "::1" : "127.0.0.1") {
    std::string templ = (std::filesystem::temp_directory_path() / "qnl-acc-XXXXXX").string();
    if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = templ;
    datastore_ = dir_ / "datastore";
    rt_ = std::move(*common::runtime::Runtime::create({.worker_threads = 4, .blocking_threads = 4}));
    auto c = section(tls, bind, datastore_.string());
    c.server_configs.max_simultaneous_agents = max_simultaneous_agents;
    // On the workers, as the scanner's services start it: its tasks run there.
    using Started = common::Result<std::shared_ptr<srv::FsAccumulatorServer>>;
    std::optional<Started> started;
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
    std::filesystem::remove_all(dir_, ec);
}

void Accumulator::stop() {
    server_.reset();
    if (rt_) rt_->shutdown();
}

Ran shell(const std::string& command) {
    Ran r;
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    std::array<char, 4096> buf;
    while (std::size_t n = std::fread(buf.data(), 1, buf.size(), p)) r.out.append(buf.data(), n);
    r.status = ::pclose(p);
    return r;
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
