// 1,000 sequential requests over one client to the loopback HTTPS server,
// against the curl command line reusing one connection for the same URLs.
#include <algorithm>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdlib>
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
// Sets our loop count, the number of URLs in curl's config and the number of timings curl_round
// insists on, so the two sides cannot drift apart.
constexpr int requests = 1000;

struct Figures {
    double median_us = 0;
    double p99_us = 0;
    double total_ms = 0;
};

// Takes the samples by value because sorting reorders them, and needs at least one. With 1,000
// samples the median is index 500 and the p99 index 990, the 991st smallest; integer division
// keeps both below the size.
Figures summarise(std::vector<double> us, double total_ms) {
    std::sort(us.begin(), us.end());
    return {us[us.size() / 2], us[(us.size() * 99) / 100], total_ms};
}

}  // namespace

int main() {
    const auto& pki = test_support::TestPki::shared();
    // One server for each side keeps their handshake and connection counters apart, which the
    // report and the exit status read.
    test_support::HttpsServer ours_server;
    test_support::HttpsServer curl_server;
    const std::string body(512, 'x');
    for (auto* s : {&ours_server, &curl_server})
        s->set_handler([&](const test_support::RecordedRequest&) { return test_support::ScriptedReply::with_status(200, body); });

    // Ours: one client, one connection, requests one after another.
    boost::asio::io_context ioc;
    common::http::CurlTransportOptions options;
    options.ca_file = pki.ca_cert.string();
    // Built once, outside the rounds, so a connection opened in the first round can serve the
    // later ones; the exit status depends on that.
    common::http::CurlHttpTransport transport(ioc.get_executor(), options);
    // The requests are awaited one after another in one coroutine, as the
    // agent's loops await theirs; curl's figure leaves its own loop out too.
    auto ours_round = [&](std::vector<double>& us) {
        const auto start = Clock::now();
        // The coroutine reaches its captures through this lambda object, so the lambda needs a
        // name and must outlive the run; run_until_complete blocks until the coroutine ends, which
        // ensures it.
        auto all = [&]() -> boost::asio::awaitable<void> {
            for (int i = 0; i < requests; ++i) {
                // The sample starts before the request and its URL are built, so that cost counts
                // as ours.
                const auto t0 = Clock::now();
                common::http::HttpRequest request{
                    "GET", ours_server.url("/api/v1/discovery/scans?limit=1"), {{"Authorization", "Basic eDp5"}}, {}};
                auto r = co_await transport.send(std::move(request));
                if (!r || r->status != 200) {
                    std::fprintf(stderr, "request failed: %s\n", r ? "bad status" : r.error().message().c_str());
                    std::exit(1);
                }
                us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
            }
        };
        common::runtime::run_until_complete(ioc, all());
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    };

    // Baseline: one curl process for all URLs, which reuses its connection.
    const auto config = pki.dir / "bench-urls.cfg";
    {
        // The inner block closes the stream, flushing the whole config to disk before curl reads
        // it.
        std::ofstream cfg(config);
        for (int i = 0; i < requests; ++i)
            cfg << "url = \"" << curl_server.url("/api/v1/discovery/scans?limit=1") << "\"\noutput = \"/dev/null\"\n";
    }
    // popen hands this to a shell, hence the quotes around the paths. Bodies go to /dev/null,
    // which leaves standard output with one time_total line per transfer, in seconds.
    const std::string command = "curl -s --http1.1 --no-alpn --cacert '" + pki.ca_cert.string() +
                                "' -H 'Authorization: Basic eDp5' -w '%{time_total}\\n' -K '" + config.string() + "'";
    auto curl_round = [&](std::vector<double>& us) {
        const auto start = Clock::now();
        FILE* p = ::popen(command.c_str(), "r");
        char line[64];
        // Lets the check below count this call's timings alone, even if the vector already held
        // some. A line of 0.000250 is stored as 250 us.
        const std::size_t before = us.size();
        while (p && std::fgets(line, sizeof line, p)) us.push_back(std::atof(line) * 1e6);
        const int status = p ? ::pclose(p) : -1;
        // A clean exit is not enough: a missing timing would skew the figures, so the count must
        // match too.
        if (status != 0 || us.size() - before != static_cast<std::size_t>(requests)) {
            std::fprintf(stderr, "curl baseline failed (status %d, %zu timings)\n", status, us.size() - before);
            std::exit(1);
        }
        // Includes starting the shell and curl and waiting for their exit, which the per-request
        // timings leave out.
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    };

    // Rounds of each, back to back, so that the machine's load falls on both;
    // the ratios are the medians of the rounds'.
    constexpr int rounds = 5;
    std::vector<double> median_ratio, p99_ratio, total_ratio;
    // Overwritten each round, so the absolute figures printed are the last round's while the
    // ratios draw on all five.
    Figures ours, base;
    for (int round = 0; round < rounds; ++round) {
        std::vector<double> ours_us, curl_us;
        const double ours_ms = ours_round(ours_us);
        const double curl_ms = curl_round(curl_us);
        ours = summarise(ours_us, ours_ms);
        base = summarise(curl_us, curl_ms);
        median_ratio.push_back(ours.median_us / base.median_us);
        p99_ratio.push_back(ours.p99_us / base.p99_us);
        total_ratio.push_back(ours.total_ms / base.total_ms);
    }
    // Sorts a copy. With five rounds it returns index 2, the third smallest, so one disturbed
    // round cannot move the result far.
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::printf("%d sequential GETs, 512-byte replies, loopback TLS, %d rounds (last round's figures shown)\n", requests,
                rounds);
    std::printf("ours: TLS handshakes %zu, connections %zu, median %.1f us, p99 %.1f us, total %.1f ms\n",
                ours_server.handshakes(), ours_server.connections(), ours.median_us, ours.p99_us, ours.total_ms);
    std::printf("curl: TLS handshakes %zu, connections %zu, median %.1f us, p99 %.1f us, total %.1f ms\n",
                curl_server.handshakes(), curl_server.connections(), base.median_us, base.p99_us, base.total_ms);
    std::printf("ratio ours/curl (median of the rounds): median %.2f (goal <= 1.0), p99 %.2f, total %.2f\n",
                median(median_ratio), median(p99_ratio), median(total_ratio));
    // The status reports connection reuse, not speed: 5,000 requests over five rounds must have
    // cost one handshake. A ratio above the goal still exits with 0.
    return ours_server.handshakes() == 1 ? 0 : 1;
}
