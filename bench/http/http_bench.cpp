// 1,000 sequential requests over one client to the loopback HTTPS server,
// against the curl command line reusing one connection for the same URLs.
#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/http/curl_http_transport.hpp"
#include "common/runtime/block_on.hpp"
#include "test_support/async.hpp"
#include "test_support/pki.hpp"
#include "test_support/servers.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int requests = 1000;

struct Figures {
    double median_us = 0;
    double p99_us = 0;
    double total_ms = 0;
};

Figures summarise(std::vector<double> us, double total_ms) {
    std::sort(us.begin(), us.end());
    return {us[us.size() / 2], us[(us.size() * 99) / 100], total_ms};
}

}  // namespace

int main() {
    const auto& pki = test_support::TestPki::shared();
    test_support::HttpsServer ours_server;
    test_support::HttpsServer curl_server;
    const std::string body(512, 'x');
    for (auto* s : {&ours_server, &curl_server})
        s->set_handler([&](const test_support::RecordedRequest&) { return test_support::ScriptedReply::with_status(200, body); });

    // Ours: one client, one connection, requests one after another.
    boost::asio::io_context ioc;
    common::http::CurlTransportOptions options;
    options.ca_file = pki.ca_cert.string();
    common::http::CurlHttpTransport transport(ioc.get_executor(), options);
    std::vector<double> ours_us;
    const auto ours_start = Clock::now();
    for (int i = 0; i < requests; ++i) {
        const auto t0 = Clock::now();
        auto r = common::runtime::run_until_complete(
            ioc, transport.send({"GET", ours_server.url("/api/v1/discovery/scans?limit=1"),
                                 {{"Authorization", "Basic eDp5"}}, {}}));
        if (!r || r->status != 200) {
            std::fprintf(stderr, "request failed: %s\n", r ? "bad status" : r.error().message().c_str());
            return 1;
        }
        ours_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    const double ours_ms = std::chrono::duration<double, std::milli>(Clock::now() - ours_start).count();

    // Baseline: one curl process for all URLs, which reuses its connection.
    const auto dir = pki.dir;
    const auto config = dir / "bench-urls.cfg";
    {
        std::ofstream cfg(config);
        for (int i = 0; i < requests; ++i)
            cfg << "url = \"" << curl_server.url("/api/v1/discovery/scans?limit=1") << "\"\noutput = \"/dev/null\"\n";
    }
    const std::string command = "curl -s --http1.1 --no-alpn --cacert '" + pki.ca_cert.string() +
                                "' -H 'Authorization: Basic eDp5' -w '%{time_total}\\n' -K '" + config.string() + "'";
    std::vector<double> curl_us;
    const auto curl_start = Clock::now();
    FILE* p = ::popen(command.c_str(), "r");
    char line[64];
    while (p && std::fgets(line, sizeof line, p)) curl_us.push_back(std::atof(line) * 1e6);
    const int status = p ? ::pclose(p) : -1;
    const double curl_ms = std::chrono::duration<double, std::milli>(Clock::now() - curl_start).count();
    if (status != 0 || curl_us.size() != static_cast<std::size_t>(requests)) {
        std::fprintf(stderr, "curl baseline failed (status %d, %zu timings)\n", status, curl_us.size());
        return 1;
    }

    const Figures ours = summarise(ours_us, ours_ms);
    const Figures base = summarise(curl_us, curl_ms);
    std::printf("%d sequential GETs, 512-byte replies, loopback TLS\n", requests);
    std::printf("ours: TLS handshakes %zu, connections %zu, median %.1f us, p99 %.1f us, total %.1f ms\n",
                ours_server.handshakes(), ours_server.connections(), ours.median_us, ours.p99_us, ours.total_ms);
    std::printf("curl: TLS handshakes %zu, connections %zu, median %.1f us, p99 %.1f us, total %.1f ms\n",
                curl_server.handshakes(), curl_server.connections(), base.median_us, base.p99_us, base.total_ms);
    std::printf("ratio ours/curl: median %.2f, p99 %.2f, total %.2f\n", ours.median_us / base.median_us,
                ours.p99_us / base.p99_us, ours.total_ms / base.total_ms);
    return ours_server.handshakes() == 1 ? 0 : 1;
}
