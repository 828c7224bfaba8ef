// The whole accumulator as agents meet it, over loopback with mutual TLS,
// against a baseline measured in the same run: a do-nothing Beast server
// with the same TLS settings that answers 200 "null" to every request
// without reading the body as JSON, driven by the same client.
//
//   bench_fs_accumulator_e2e [--full] [--only http1-100]
//
// Prints objects/s, MB/s and the p50/p99 latency of accumulate for 1, 10,
// 100 and 1,000 agents on HTTP/1.1 keep-alive and 8 agents on HTTP/2 with 32
// streams each, with the ratio to the baseline; then the accumulator
// process's peak RSS after 10,000 and 100,000 objects (also with
// `max_simultaneous_agents` 2 and 20 agents). --full measures the same with
// five times the requests and ten times the objects (100,000 and 1,000,000),
// which takes about six minutes instead of one.
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "common/runtime/runtime.hpp"
#include "fs_accumulator_server_lib/server/fs_accumulator_server.hpp"
#include "fs_accumulator_server_lib/server/tls.hpp"
#include "fs_agent/fs_agent.hpp"
#include "test_support/pki.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace cfg = fs_accumulator_server_lib::configs::accumulator_config;
namespace srv = fs_accumulator_server_lib::server;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::size_t kObjectSize = 1'000;

// Holds the process id, so it is worked out once in main, before the forks, and handed down; a
// child calling this would get another directory.
std::string temp_root() {
    return (std::filesystem::temp_directory_path() / ("qnl-acc-e2e-" + std::to_string(::getpid()))).string();
}

cfg::AccumulatorConfigs section(const std::string& datastore, std::uint32_t max_simultaneous_agents) {
    const auto& pki = test_support::TestPki::shared();
    cfg::AccumulatorConfigs c;
    // Port 0 lets the system pick a free port, which callers read back through bound_ports().
    c.server_configs.binding_ips_and_ports = {*cfg::SocketAddress::parse("127.0.0.1:0")};
    c.server_configs.tls = cfg::TlsConfig{pki.ca_cert.string(), pki.server_cert.string(), pki.server_key.string()};
    c.server_configs.max_simultaneous_agents = max_simultaneous_agents;
    c.datastore_configs.datastore_path = datastore;
    return c;
}

// The accumulator on its own run time; its port.
std::shared_ptr<srv::FsAccumulatorServer> start_accumulator(common::runtime::Runtime& rt, const std::string& datastore,
                                                            std::uint32_t max_simultaneous_agents) {
    auto start = [](cfg::AccumulatorConfigs c) -> asio::awaitable<std::shared_ptr<srv::FsAccumulatorServer>> {
        srv::AccumulatorOptions o;
        // Agents connect and register, then sit idle until the last of up to 1,000 is ready.
        // Timeouts as long as the client's own 600 s keep the server from dropping the early ones
        // meanwhile.
        o.server.idle_timeout = 600s;
        o.server.handshake_timeout = 600s;
        auto made = co_await srv::FsAccumulatorServer::create(std::move(c), std::move(o));
        // Without a server there is nothing to measure. In bench_memory this ends the child, and
        // the parent notices because no port arrives through the pipe.
        if (!made) {
            std::fprintf(stderr, "accumulator: %s\n", made.error().text().c_str());
            std::exit(1);
        }
        auto spawned = co_await (*made)->spawn();
        if (!spawned) std::exit(1);
        // Callers take bound_ports().at(0) straight after this returns, so the listener has to be
        // up first.
        co_await (*made)->wait_until_listening(60s);
        co_return *made;
    };
    auto starting = start(section(datastore, max_simultaneous_agents));
    return rt.block_on(asio::co_spawn(rt.executor(), std::move(starting), asio::use_awaitable));
}

// ---- the baseline: TLS, keep-alive, 200 "null", nothing else

asio::awaitable<void> null_session(tcp::socket socket, std::shared_ptr<asio::ssl::context> tls) {
    beast::ssl_stream<beast::tcp_stream> stream(std::move(socket), *tls);
    // as_tuple turns errors into values, so a failed handshake or a closed connection ends this
    // session quietly instead of throwing.
    auto [hec] = co_await stream.async_handshake(asio::ssl::stream_base::server, asio::as_tuple(asio::use_awaitable));
    if (hec) co_return;
    // Lives outside the loop because a read may take in bytes past the end of one request; they
    // belong to the next one on the connection.
    beast::flat_buffer buffer;
    for (;;) {
        http::request<http::string_body> req;
        auto [rec, rn] = co_await http::async_read(stream, buffer, req, asio::as_tuple(asio::use_awaitable));
        // This is also the normal way out: the client closing its connection makes the read fail.
        if (rec) co_return;
        http::response<http::string_body> res{http::status::ok, req.version()};
        res.set(http::field::content_type, "application/json");
        res.body() = "null";
        res.keep_alive(req.keep_alive());
        // Sets the Content-Length from the body, so it must come after the body is set. Without it
        // a keep-alive client could not tell where the answer ends.
        res.prepare_payload();
        auto [wec, wn] = co_await http::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
        if (wec || !req.keep_alive()) co_return;
    }
}

asio::awaitable<void> null_server(std::shared_ptr<tcp::acceptor> acceptor, std::shared_ptr<asio::ssl::context> tls) {
    for (;;) {
        auto [ec, socket] = co_await acceptor->async_accept(asio::as_tuple(asio::use_awaitable));
        // Accepting fails once bench_throughput closes the acceptor, which ends this loop.
        if (ec) co_return;
        // Each session runs detached, so a slow client does not hold up the next accept. The
        // session's own copy of the shared pointer keeps the TLS context alive for as long as its
        // stream uses it.
        asio::co_spawn(acceptor->get_executor(), null_session(std::move(socket), tls), asio::detached);
    }
}

// ---- the client side, the same for both servers

struct Figures {
    // Set in the merged result of drive alone; the figures of a single agent thread keep 0 here.
    double seconds = 0;
    std::size_t objects = 0;
    // One entry per request, failed ones included. drive returns them in ascending order, which
    // percentile relies on.
    std::vector<double> latencies_ms;
    // Calls answered with a status other than 200. They still count in `objects`, so a rate with
    // failures in it is marked by report.
    std::size_t failures = 0;
};

std::string accumulate_body(const std::string& permit, std::size_t index) {
    return R"({"scan_permit":")" + permit + R"(","scanned_object":)" + fs_agent::object_json(index, kObjectSize) + "}";
}

// `agents` agents at once, each registering, sending `per_agent` objects
// (`streams` at a time, HTTP/2 only) and completing.
Figures drive(std::uint16_t port, std::size_t agents, std::size_t per_agent, fs_agent::Protocol protocol,
              std::size_t streams = 1) {
    const auto& pki = test_support::TestPki::shared();
    fs_agent::Endpoint at;
    at.port = port;
    at.ca_file = pki.ca_cert.string();
    at.cert_file = pki.client_chain.string();
    at.key_file = pki.client_key.string();
    at.timeout = 600s;
    // Each thread writes to its own slot of `each` and `clients`. Both vectors get their full size
    // before the first thread starts and do not grow, so no lock is needed.
    std::vector<Figures> each(agents);
    std::vector<std::thread> threads;
    // `ready` and `go` form a starting gate: threads count themselves in and spin, and the main
    // thread opens the gate when the count reaches `agents`.
    std::atomic<std::size_t> ready{0};
    std::atomic<bool> go{false};
    // Kept out here rather than in the threads, so that the connections are closed after the clock
    // has stopped.
    std::vector<std::unique_ptr<fs_agent::Client>> clients(agents);
    for (std::size_t i = 0; i < agents; ++i) {
        threads.emplace_back([&, i] {
            // Told apart from the server's threads in a profile.
            ::pthread_setname_np(::pthread_self(), "agent");
            clients[i] = fs_agent::connect(at, protocol);
            auto& client = *clients[i];
            // Each agent poses as a host of its own, "bench-0", "bench-1" and so on. Later calls
            // of drive use the same names again. If registering yields no permit, the nil UUID
            // stands in, so the requests keep their shape.
            fs_agent::Agent agent(client, fs_agent::host_json("bench-" + std::to_string(i)));
            // Registered and connected before the clock starts.
            std::string permit = agent.register_scan().value_or("00000000-0000-0000-0000-000000000000");
            ++ready;
            while (!go.load()) std::this_thread::yield();
            auto& f = each[i];
            for (std::size_t sent = 0; sent < per_agent;) {
                // The last batch may be short: 2,500 objects over 32 streams make 78 full batches
                // and one of 4.
                const std::size_t n = std::min(streams, per_agent - sent);
                std::vector<fs_agent::Request> batch;
                for (std::size_t k = 0; k < n; ++k)
                    batch.push_back({"/v1/accumulate_metadata", accumulate_body(permit, sent + k)});
                // A batch of one goes out as a plain call, which is what HTTP/1.1 uses throughout.
                // With more streams, the next batch waits until the whole of this one is answered.
                const auto replies = n == 1 ? std::vector<fs_agent::Reply>{client.call(batch[0])} : client.calls(batch);
                for (const auto& r : replies) {
                    if (r.status != 200) ++f.failures;
                    f.latencies_ms.push_back(std::chrono::duration<double, std::milli>(r.latency).count());
                }
                sent += n;
                f.objects += n;
            }
            (void)agent.complete(permit);
        });
    }
    while (ready.load() < agents) std::this_thread::sleep_for(1ms);
    // Taken before the gate opens, so no request can go out ahead of the clock.
    const auto start = Clock::now();
    go = true;
    // Joining comes before reading `each`, as it makes the threads' results visible here. The time
    // therefore includes each agent's completing call, which has no entry among the latencies.
    for (auto& t : threads) t.join();
    Figures all;
    all.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    for (auto& f : each) {
        all.objects += f.objects;
        all.failures += f.failures;
        all.latencies_ms.insert(all.latencies_ms.end(), f.latencies_ms.begin(), f.latencies_ms.end());
    }
    std::sort(all.latencies_ms.begin(), all.latencies_ms.end());
    return all;
}

// Takes the value at index p * size, rounded down, without interpolating. Of 20 values, p50 is
// index 10 and p99 is index 19. The cap keeps p = 1 inside the vector, and an empty one gives 0.
double percentile(const std::vector<double>& sorted, double p) {
    if (sorted.empty()) return 0;
    return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(p * static_cast<double>(sorted.size())))];
}

void report(const char* what, std::size_t agents, const Figures& ours, const Figures& base, const char* goal) {
    // The size of one sample body stands for them all, so MB/s covers request bodies without
    // headers or TLS.
    const double body = static_cast<double>(accumulate_body("00000000-0000-0000-0000-000000000000", 0).size());
    // Rates are compared, not times, so that the ratio holds even if the two runs sent different
    // numbers of objects.
    const double rate = static_cast<double>(ours.objects) / ours.seconds;
    const double base_rate = static_cast<double>(base.objects) / base.seconds;
    std::printf("%s, %4zu agents: %8.0f objects/s, %6.1f MB/s, accumulate p50 %6.2f ms p99 %7.2f ms; baseline %8.0f "
                "requests/s, p50 %6.2f ms p99 %7.2f ms; ratio %.2fx%s%s\n",
                what, agents, rate, rate * body / 1e6, percentile(ours.latencies_ms, 0.50),
                percentile(ours.latencies_ms, 0.99), base_rate, percentile(base.latencies_ms, 0.50),
                percentile(base.latencies_ms, 0.99), rate / base_rate, goal,
                ours.failures + base.failures ? " (SOME CALLS FAILED)" : "");
}

// `only`: one row, "http1-N" or "http2" (for profiling); empty: all.
void bench_throughput(bool quick, const std::string& root, const std::string& only = {}) {
    // Both servers share this runtime and its four workers, but they are driven in turn, so one is
    // idle while the other is measured.
    auto rt = std::move(*common::runtime::Runtime::create({.worker_threads = 4, .blocking_threads = 8}));
    // The limit on simultaneous agents is set far above the largest row, 1,000 agents, so it plays
    // no part in these figures.
    auto acc = start_accumulator(*rt, root + "/throughput", 65535);
    const std::uint16_t port = acc->bound_ports().at(0);

    const auto& pki = test_support::TestPki::shared();
    // Made from the same certificate files as the accumulator's configuration, so both sides pay
    // for the same mutual handshake.
    auto tls = srv::tls_config_mtls(pki.ca_cert.string(), pki.server_cert.string(), pki.server_key.string());
    if (!tls) std::exit(1);
    auto acceptor = std::make_shared<tcp::acceptor>(rt->executor(), tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    const std::uint16_t base_port = acceptor->local_endpoint().port();
    asio::co_spawn(rt->executor(), null_server(acceptor, *tls), asio::detached);

    const std::size_t total = quick ? 20'000 : 100'000;
    for (std::size_t agents : {1, 10, 100, 1000}) {
        // A name that matches no row, such as "http1-50", runs nothing and prints nothing.
        if (!only.empty() && only != "http1-" + std::to_string(agents)) continue;
        // The total is shared out among the agents, and a lone agent gets a fifth of it. With
        // 20,000 that makes 4,000, 2,000, 200 and 20 requests per agent for the four rows; the
        // floor of 20 guards smaller totals.
        const std::size_t per_agent = std::max<std::size_t>(20, total / agents / (agents == 1 ? 5 : 1));
        const auto base = drive(base_port, agents, per_agent, fs_agent::Protocol::http1);
        const auto ours = drive(port, agents, per_agent, fs_agent::Protocol::http1);
        report("HTTP/1.1", agents, ours, base, agents == 100 ? " (goal >= 0.5x)" : "");
    }
    if (only.empty() || only == "http2") {
        const std::size_t per_agent = total / 8;
        // The baseline server reads HTTP/1 alone, so it is driven with one request at a time per
        // agent, for the same number of objects.
        const auto base = drive(base_port, 8, per_agent, fs_agent::Protocol::http1);
        const auto ours = drive(port, 8, per_agent, fs_agent::Protocol::h2, 32);
        report("HTTP/2 x32 streams (baseline HTTP/1.1)", 8, ours, base, "");
    }
    // Closing makes the pending accept fail, which lets null_server return. The captured pointer
    // keeps the acceptor alive until the posted call has run.
    asio::post(rt->executor(), [acceptor] { acceptor->close(); });
    // The accumulator shuts down while the runtime still runs, because its shutdown is itself a
    // coroutine on that runtime.
    rt->block_on([](std::shared_ptr<srv::FsAccumulatorServer> s) -> asio::awaitable<void> { co_await s->shutdown(); }(acc));
    rt->shutdown();
}

// ---- memory: the accumulator in a child process, its VmHWM read from here

long child_peak_kib(pid_t pid) {
    // A line reads like "VmHWM:   123456 kB". The six characters of the label are skipped, and
    // atol passes over the blanks and stops at the unit. The value is a high-water mark, so later
    // readings do not fall.
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    // Reached when the process is gone or its status has no such line.
    return 0;
}

void bench_memory(const char* what, std::size_t agents, std::uint32_t max_simultaneous, std::size_t first,
                  std::size_t second, const std::string& root) {
    // The pipe carries one thing, the port the child's accumulator was given.
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) std::exit(1);
    const std::string datastore = root + "/memory-" + std::to_string(agents);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipe_fds[0]);
        // The runtime and its threads are created after the fork, since a fork copies just the
        // calling thread.
        auto rt = std::move(*common::runtime::Runtime::create({.worker_threads = 4, .blocking_threads = 8}));
        auto acc = start_accumulator(*rt, datastore, max_simultaneous);
        const std::uint16_t port = acc->bound_ports().at(0);
        (void)!::write(pipe_fds[1], &port, sizeof port);
        // The child stays here, serving from its runtime's threads, until the parent kills it. No
        // destructor runs then, so its datastore is left for main to remove with the root
        // directory.
        for (;;) ::pause();
    }
    ::close(pipe_fds[1]);
    std::uint16_t port = 0;
    // Blocks until the child is listening. If the child exits early, the pipe has no writer left,
    // since the parent closed its own end, and the short read ends the run.
    if (::read(pipe_fds[0], &port, sizeof port) != sizeof port) std::exit(1);
    ::close(pipe_fds[0]);
    // Scans end one after another, so that the limit of simultaneous agents
    // lets every agent through: each round is one scan per agent.
    auto run_until = [&](std::size_t objects) {
        std::size_t sent = 0;
        const std::size_t per_scan = 1'000;
        while (sent < objects) {
            // A round is at most 1,000 objects per agent. For 20 agents and 90,000 objects that
            // makes four rounds of 20,000 and one of 10,000, or 500 each. `objects` must be a
            // multiple of `agents`: the division below drops a remainder, and a rest smaller than
            // `agents` would send nothing and leave `sent` where it is.
            const std::size_t round = std::min(objects - sent, agents * per_scan);
            const auto f = drive(port, agents, round / agents, fs_agent::Protocol::http1);
            // Failed calls count as sent, so the loop ends even when the server refuses some.
            sent += f.objects;
            if (f.failures) std::printf("  (%zu calls failed)\n", f.failures);
        }
    };
    run_until(first);
    const long after_first = child_peak_kib(pid);
    // The same child goes on with the scans already stored, so just the difference is sent to
    // reach `second` in total.
    run_until(second - first);
    const long after_second = child_peak_kib(pid);
    std::printf("memory, %s: peak RSS %ld KiB after %zu objects, %ld KiB after %zu; ratio %.2fx (goal within 10%%)\n",
                what, after_first, first, after_second, second, static_cast<double>(after_second) / static_cast<double>(after_first));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
    // --full counts only as the first argument, while --only and its row are looked for in the
    // last two places, so "--full --only http2" gives the long version of one row.
    const bool quick = !(argc > 1 && std::string(argv[1]) == "--full");
    const std::string root = temp_root();
    std::filesystem::create_directories(root);
    (void)test_support::TestPki::shared();
    // --only ROW: that throughput row alone, for profiling.
    if (argc > 2 && std::string(argv[argc - 2]) == "--only") {
        bench_throughput(quick, root, argv[argc - 1]);
        std::filesystem::remove_all(root);
        return 0;
    }
    // Children first, while this process has no threads of its own.
    const std::size_t second = quick ? 100'000 : 1'000'000;
    // The certificates exist before this fork, so the child's server and the clients here share
    // them. drive joins its threads, so the next call forks from a single thread again.
    bench_memory("100 agents", 100, 65535, second / 10, second, root);
    bench_memory("max_simultaneous_agents 2, 20 agents", 20, 2, second / 10, second, root);
    bench_throughput(quick, root);
    std::filesystem::remove_all(root);
    return 0;
}
