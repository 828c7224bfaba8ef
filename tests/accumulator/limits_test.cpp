// Limits the server sets for itself: oversized and slow heads, stalled
// bodies, silent connections, HTTP/2 floods. The offender's connection is
// closed; other agents are served as before.
#include <gtest/gtest.h>

#include "fixture.hpp"

namespace accumulator_tests {
namespace {

using namespace std::chrono_literals;
namespace h2 = fs_agent::h2frames;

srv::AccumulatorOptions short_limits() {
    auto o = fast_options();
    o.server.handshake_timeout = 2s;
    o.server.idle_timeout = 2s;
    return o;
}

// Another agent on its own connection still gets its answers.
void expect_others_served(const Accumulator& acc, fs_agent::Protocol protocol) {
    auto client = fs_agent::connect(acc.endpoint(), protocol);
    fs_agent::Agent agent(*client, fs_agent::host_json("bystander"));
    EXPECT_TRUE(agent.run_scan(3, 100));
}

TEST(AccumulatorLimits, Http1HeadsAndBodies) {
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "mutual TLS" : "plain");
        Accumulator acc(tls, "127.0.0.1:0", short_limits());
        const auto at = acc.endpoint();
        const std::string head = "POST /v1/register_new_scan HTTP/1.1\r\nHost: a\r\nContent-Type: application/json\r\n";

        const auto big = fs_agent::raw_exchange(at, {.send = head + "X-Pad: " + std::string(17 * 1024, 'x') + "\r\n\r\n"});
        EXPECT_TRUE(big.received.starts_with("HTTP/1.1 431 ")) << big.received;
        EXPECT_TRUE(big.closed_by_server);

        // One byte every 300 ms: the head is not there 2 s after the connection was ready.
        const auto slow = fs_agent::raw_exchange(
            at, {.trickle = head + "Content-Length: 2\r\n\r\n{}", .drip = 300ms, .wait = 60s});
        EXPECT_TRUE(slow.closed_by_server) << slow.error;
        EXPECT_LT(slow.trickled, head.size());
        EXPECT_EQ(slow.received, "");

        const auto stalled = fs_agent::raw_exchange(at, {.send = head + "Content-Length: 100\r\n\r\n{\"agent", .wait = 60s});
        EXPECT_TRUE(stalled.closed_by_server) << stalled.error;
        EXPECT_LT(stalled.elapsed, 30s);

        const auto silent = fs_agent::raw_exchange(at, {.wait = 60s});
        EXPECT_TRUE(silent.closed_by_server) << silent.error;
        EXPECT_GE(silent.elapsed, 1900ms);
        EXPECT_LT(silent.elapsed, 30s);

        const auto broken = fs_agent::raw_exchange(
            at, {.send = head + "Transfer-Encoding: chunked\r\n\r\nzz\r\n{}\r\n0\r\n\r\n", .wait = 30s});
        EXPECT_TRUE(broken.received.starts_with("HTTP/1.1 400 ")) << broken.received;
        EXPECT_NE(broken.received.find("\r\n\r\nFailed to buffer the request body: "), std::string::npos)
            << broken.received;
        expect_others_served(acc, fs_agent::Protocol::http1);
    }
}

TEST(AccumulatorLimits, Http2Floods) {
    Accumulator acc(false, "127.0.0.1:0", short_limits());
    const auto at = acc.endpoint();
    const std::string start = std::string(h2::kPreface) + h2::settings();

    // Streams opened and reset at once, far faster than any agent would.
    std::string resets = start;
    for (std::uint32_t id = 1; id < 2 * 1000; id += 2) resets += h2::post(id, "/v1/report_scan_completed", false) + h2::rst_stream(id);
    const auto rapid = fs_agent::raw_exchange(at, {.send = resets, .wait = 30s});
    EXPECT_TRUE(rapid.closed_by_server) << rapid.error;
    const auto codes = h2::goaway_codes(rapid.received);
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes.back(), 0xbu);  // ENHANCE_YOUR_CALM

    // A header block that never ends.
    std::string endless = start + h2::headers(1, {{":method", "POST"}, {":path", "/v1/report_scan_completed"}}, true, false);
    for (int i = 0; i < 200; ++i) endless += h2::continuation(1, h2::literal("x-pad", std::string(16, 'a')), false);
    const auto continuation = fs_agent::raw_exchange(at, {.send = endless, .wait = 30s});
    EXPECT_TRUE(continuation.closed_by_server) << continuation.error;

    // A header list over 16,384 bytes: the stream is refused, the connection goes on.
    std::string oversized = start + h2::headers(1,
                                                {{":method", "POST"}, {":scheme", "http"}, {":authority", "a"},
                                                 {":path", "/v1/report_scan_completed"},
                                                 {"x-pad", std::string(20'000, 'a')}},
                                                true, true);
    const auto big = fs_agent::raw_exchange(at, {.send = oversized, .wait = 3s});
    bool reset = false;
    bool answered = false;
    for (const auto& f : h2::frames(big.received)) {
        if (f.stream == 1 && f.type == 0x3) reset = true;
        if (f.stream == 1 && f.type == 0x1) answered = true;
    }
    EXPECT_TRUE(reset || !h2::goaway_codes(big.received).empty()) << big.received.size();
    EXPECT_FALSE(answered);

    // A connection with no open stream gets a GOAWAY and is closed.
    const auto idle = fs_agent::raw_exchange(at, {.send = start, .wait = 60s});
    EXPECT_TRUE(idle.closed_by_server) << idle.error;
    EXPECT_FALSE(h2::goaway_codes(idle.received).empty());
    EXPECT_GE(idle.elapsed, 1900ms);

    expect_others_served(acc, fs_agent::Protocol::h2);
    expect_others_served(acc, fs_agent::Protocol::http1);
}

}  // namespace
}  // namespace accumulator_tests
