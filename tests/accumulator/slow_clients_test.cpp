// Slow and idle clients on both transports, plain and over mutual TLS:
// stalled bodies, stalled heads, readers that drip, many idle connections.
// Each is cut within its limit while an agent beside them is served as usual.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fixture.hpp"
#include "support.hpp"

namespace accumulator_tests {
namespace {

using namespace std::chrono_literals;
namespace h2 = fs_agent::h2frames;
using Clock = std::chrono::steady_clock;

constexpr auto kLimit = 3s;
// Room for a loaded machine between a limit and the cut it makes.
constexpr auto kSlack = 20s;

srv::AccumulatorOptions limits(std::size_t max_connections = 0, std::chrono::seconds limit = kLimit) {
    auto o = fast_options();
    o.server.handshake_timeout = limit;
    o.server.idle_timeout = limit;
    o.server.max_connections = max_connections;
    return o;
}

// An agent that keeps scanning until told to stop, on its own connection.
class Bystander {
public:
    Bystander(const Accumulator& acc, fs_agent::Protocol protocol)
        : thread_([this, at = acc.endpoint(), protocol] {
              auto client = fs_agent::connect(at, protocol);
              while (!stop_.load()) {
                  fs_agent::Agent agent(*client, fs_agent::host_json("bystander"));
                  const bool ok = agent.run_scan(5, 200);
                  scans_ += ok;
                  failures_ += !ok;
                  for (const auto& c : agent.calls()) {
                      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(c.reply.latency);
                      std::lock_guard lock(mutex_);
                      slowest_ = std::max(slowest_, ms);
                  }
              }
              connections_ = client->connections();
          }) {}
    ~Bystander() { finish(); }
    void finish() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    std::size_t scans() const { return scans_.load(); }
    std::size_t failures() const { return failures_.load(); }
    // Connections it needed (known once finished).
    std::size_t connections() const { return connections_.load(); }
    std::chrono::milliseconds slowest() {
        std::lock_guard lock(mutex_);
        return slowest_;
    }

private:
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> scans_{0};
    std::atomic<std::size_t> failures_{0};
    std::atomic<std::size_t> connections_{0};
    std::mutex mutex_;
    std::chrono::milliseconds slowest_{0};
    std::thread thread_;
};

struct Offender {
    std::string name;
    fs_agent::RawExchange exchange;
    // What the server must have sent before it closed, checked on what arrived.
    std::function<void(const fs_agent::RawResult&)> check = [](const fs_agent::RawResult&) {};
    // The HTTP/2 library's own flood limits may cut it before the time limit.
    bool may_end_sooner = false;
    // Reads too slowly to see the close behind what the server queued for
    // it: judged by the server letting its connection go instead.
    bool still_reading = false;
};

void expect_cut(const fs_agent::RawResult& r, const std::string& name, bool may_end_sooner = false,
                std::chrono::seconds limit = kLimit) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(r.closed_by_server) << r.error;
    if (!may_end_sooner) {
        EXPECT_GE(r.elapsed, limit - 200ms);
    }
    EXPECT_LT(r.elapsed, limit + kSlack);
}

// A registration whose host id the answer quotes back: a large answer for a
// small request head.
std::string echoing_registration(std::size_t id_bytes) {
    return R"({"agent_group_id":"6f9619ff-8b86-d011-b42d-00c04fc964ff","agent_host_info":{"id":")" +
           std::string(id_bytes, '/') + R"(","hostname":"h","ips":[],"os_string":"o"}})";
}

std::vector<Offender> http1_offenders() {
    const std::string head = "POST /v1/register_new_scan HTTP/1.1\r\nHost: a\r\nContent-Type: application/json\r\n";
    std::string pipelined;
    const std::string big = echoing_registration(1'500'000);
    for (int i = 0; i < 8; ++i) pipelined += head + "Content-Length: " + std::to_string(big.size()) + "\r\n\r\n" + big;
    return {
        {"stalled body", {.send = head + "Content-Length: 100\r\n\r\n{\"agent_gro", .wait = 120s}},
        {"stalled head", {.send = head + "Content-Le", .wait = 120s},
         [](const fs_agent::RawResult& r) { EXPECT_EQ(r.received, ""); }},
        // 12 MB of answers to a reader taking 1 KiB each 100 ms: an answer
        // cannot be written within the limit. (Much less per read and, over
        // TLS, the client's own buffered record alone takes longer than the
        // limit to drain.)
        {"slow-drip reader",
         {.send = pipelined, .wait = 120s, .read_chunk = 1024, .read_drip = 100ms, .receive_buffer = 4096},
         [](const fs_agent::RawResult& r) { EXPECT_TRUE(r.received.starts_with("HTTP/1.1 422 ")) << r.received.substr(0, 40); }},
    };
}

std::vector<Offender> http2_offenders() {
    const std::string start = std::string(h2::kPreface) + h2::settings();
    const auto fields = [](std::string length) {
        return std::vector<std::pair<std::string, std::string>>{
            {":method", "POST"}, {":scheme", "http"}, {":authority", "a"}, {":path", "/v1/register_new_scan"},
            {"content-type", "application/json"}, {"content-length", std::move(length)}};
    };
    const auto reset_of = [](std::uint32_t stream) {
        return [stream](const fs_agent::RawResult& r) {
            bool reset = false;
            for (const auto& f : h2::frames(r.received)) reset = reset || (f.type == 0x3 && f.stream == stream);
            EXPECT_TRUE(reset) << "no RST_STREAM for stream " << stream;
            EXPECT_FALSE(h2::goaway_codes(r.received).empty());
        };
    };
    // Thousands of bodiless requests, each answered with a short error, to a
    // reader that takes 64 bytes each 100 ms: what the server sends waits in
    // the socket's buffers or for a window the peer never opens.
    std::string many = std::string(h2::kPreface) + h2::settings();
    for (std::uint32_t id = 1; id < 2 * 40'000; id += 2) many += h2::post(id, "/v1/report_scan_completed", true);
    return {
        {"stalled body", {.send = start + h2::headers(1, fields("100"), false, true) + h2::data(1, "{\"agent_gro", false),
                          .wait = 120s},
         reset_of(1)},
        {"stalled header block",
         {.send = start + h2::headers(1, fields("2"), false, false), .wait = 120s}},
        // A window of 0: no answer's body can ever be sent.
        {"reader without window",
         {.send = std::string(h2::kPreface) + h2::settings_window(0) + h2::headers(1, fields("2"), false, true) +
                      h2::data(1, "{}", true),
          .wait = 120s},
         reset_of(1)},
        {"slow-drip reader",
         {.send = many, .wait = kLimit + kSlack + 15s, .read_chunk = 64, .read_drip = 100ms, .receive_buffer = 4096},
         [](const fs_agent::RawResult&) {},
         true,
         true},
    };
}

struct Way {
    std::string name;
    bool tls;
    fs_agent::Protocol protocol;
};

class SlowClients : public ::testing::TestWithParam<Way> {};

TEST_P(SlowClients, EachIsCutWithinItsLimitAndAnAgentBesideThemIsServed) {
    const auto& way = GetParam();
    Accumulator acc(way.tls, "127.0.0.1:0", limits());
    auto at = acc.endpoint();
    auto offenders = way.protocol == fs_agent::Protocol::http1 ? http1_offenders() : http2_offenders();
    // Idle connections: TCP only (over TLS: no handshake), or a finished
    // handshake then nothing, or (HTTP/2) the preface then nothing.
    for (int i = 0; i < 40; ++i) {
        const bool handshake = i % 3 != 0;
        const bool preface = way.protocol == fs_agent::Protocol::h2 && handshake && i % 2;
        offenders.push_back({"idle " + std::to_string(i),
                             {.send = preface ? std::string(h2::kPreface) : "", .handshake = handshake, .wait = 120s}});
    }
    std::vector<Offender> still_reading, cut;
    for (auto& o : offenders) (o.still_reading ? still_reading : cut).push_back(std::move(o));
    offenders = std::move(cut);
    {
        Bystander bystander(acc, way.protocol);
        std::vector<std::future<fs_agent::RawResult>> runs;
        for (const auto& o : offenders)
            runs.push_back(std::async(std::launch::async, [at, x = o.exchange] { return fs_agent::raw_exchange(at, x); }));
        for (std::size_t i = 0; i < offenders.size(); ++i) {
            const auto r = runs[i].get();
            expect_cut(r, offenders[i].name, offenders[i].may_end_sooner);
            SCOPED_TRACE(offenders[i].name);
            offenders[i].check(r);
        }
        bystander.finish();
        EXPECT_GT(bystander.scans(), 0u);
        EXPECT_EQ(bystander.failures(), 0u);
        // Busy for longer than the limit, its connection was never cut.
        EXPECT_EQ(bystander.connections(), 1u);
        // Normal latency: no call of the agent waited for any offender's limit.
        EXPECT_LT(bystander.slowest(), kLimit);
    }
    // One at a time, from a server that holds no connection: it takes this
    // one and lets it go within the limit while the peer still reads.
    const auto held = [&] { return acc.server()->open_connections_for_test(); };
    for (const auto& o : still_reading) {
        SCOPED_TRACE(o.name);
        ASSERT_TRUE(wait_until([&] { return held() == 0; }, kSlack));
        auto run = std::async(std::launch::async, [at, x = o.exchange] { return fs_agent::raw_exchange(at, x); });
        EXPECT_TRUE(wait_until([&] { return held() == 1; }, kSlack));
        EXPECT_TRUE(wait_until([&] { return held() == 0; }, kLimit + kSlack)) << held() << " still held";
        o.check(run.get());
    }
}

INSTANTIATE_TEST_SUITE_P(BothTransports, SlowClients,
                         ::testing::Values(Way{"Http1Plain", false, fs_agent::Protocol::http1},
                                           Way{"Http1MutualTls", true, fs_agent::Protocol::http1},
                                           Way{"Http2Plain", false, fs_agent::Protocol::h2},
                                           Way{"Http2MutualTls", true, fs_agent::Protocol::h2}),
                         [](const ::testing::TestParamInfo<Way>& info) { return info.param.name; });

// More connections than the server may hold: the ones over the bound are
// closed at once with a log record; once the idle ones are cut, a new
// connection is served again. A longer limit here keeps "at once" well apart
// from a cut by the limit.
TEST(SlowClients, ConnectionsOverTheBoundAreRefusedWithARecord) {
    constexpr auto kIdle = 10s;
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "mutual TLS" : "plain");
        accumulator_test::LogCapture logs;
        Accumulator acc(tls, "127.0.0.1:0", limits(8, kIdle));
        auto at = acc.endpoint();
        std::vector<std::future<fs_agent::RawResult>> idle;
        for (int i = 0; i < 8; ++i)
            idle.push_back(std::async(std::launch::async, [at] { return fs_agent::raw_exchange(at, {.wait = 120s}); }));
        ASSERT_TRUE(wait_until([&] { return acc.server()->open_connections_for_test() == 8; }, 60s));
        const auto refused = fs_agent::raw_exchange(at, {.handshake = false, .wait = 30s});
        EXPECT_TRUE(refused.closed_by_server) << refused.error;
        EXPECT_LT(refused.elapsed, kIdle);
        const std::string record = "FS Accumulator: refusing a connection: the server holds as many as it may";
        ASSERT_TRUE(wait_until([&] { return logs->count(record) > 0; }, 60s));
        for (const auto& e : logs->entries()) {
            if (e.message == record) {
                EXPECT_EQ(e.level, common::logging::Level::warn);
                EXPECT_EQ(e.field("limit"), "8");
                EXPECT_TRUE(e.field("peer").starts_with("127.0.0.1:")) << e.field("peer");
            }
        }
        for (auto& f : idle) expect_cut(f.get(), "idle", false, kIdle);
        ASSERT_TRUE(wait_until([&] { return acc.server()->open_connections_for_test() == 0; }, 60s));
        auto client = fs_agent::connect(at, fs_agent::Protocol::http1);
        fs_agent::Agent agent(*client, fs_agent::host_json("after"));
        EXPECT_TRUE(agent.run_scan(2, 100));
    }
}

}  // namespace
}  // namespace accumulator_tests
