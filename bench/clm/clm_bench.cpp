// A whole CLM scan against the fake CLM service (counters only) and the fake
// platform in this process: n generated certificates in pages of 100, the
// same latency on every CLM request, the platform answering at once.
//
//   bench_clm                 runs n = 1,000 and n = 10,000, each in a fresh process
//   bench_clm --n N [--latency-ms L] [--list-latency-ms L] [--page-size P]
//
// The last two show where the time beyond the floor goes: page requests
// answered at once, or fewer, larger pages.
//
// Prints the wall time and its ratio to n * latency / 6 (the floor for six
// requests in flight; goal <= 1.1), the peak of certificate requests in
// flight (must be <= 6), the request and post counts and the peak RSS.

#include <sys/resource.h>

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/runtime/block_on.hpp"
#include "fake_clm/fake_clm.hpp"
#include "fake_platform/fake_platform.hpp"
#include "qnlscnr/config/config.hpp"
#include "qnlscnr/scanner/clm/clm_scanner_service.hpp"
#include "test_support/async.hpp"

namespace {

constexpr const char* kConnection = "5b6c7d8e-9f0a-4b1c-8d2e-3f4a5b6c7d8e";
constexpr const char* kScan = "c232ab00-9414-11ec-b3c8-9f6bdeced846";

long peak_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

int run_one(std::size_t n, unsigned latency_ms, int list_latency_ms, std::size_t page_size) {
    using namespace qnlscnr;
    test_support::ScopedTestTrust trust;
    fake_platform::Options platform_options;
    platform_options.server.keep_requests = false;
    platform_options.keep_received = false;
    // Answering at once: the results are not read back, so not parsed.
    platform_options.check_results = false;
    fake_platform::FakePlatform platform(platform_options);
    std::atomic<std::size_t> posts{0};
    platform.on_request([&posts](const fake_platform::Received& r) {
        if (r.method == "PUT") ++posts;
    });
    fake_clm::Options o;
    o.generated = n;
    o.page_size = page_size;
    o.counters_only = true;
    fake_clm::FakeClm clm(o);
    const std::chrono::milliseconds latency(latency_ms);
    clm.set_latency(latency, list_latency_ms >= 0 ? std::chrono::milliseconds(list_latency_ms) : latency, latency);
    const std::string yaml = "ostra:\n  url: " + platform.url() + "\nconnections:\n  - connection_id: '" + kConnection +
                             "'\n    credential: {type: apikey, apikey: {value: 'k'}}\n    clm:\n      url: '" +
                             clm.url("") +
                             "'\n      provider: venafi\n      credential: {type: secret, username: {value: 'scanner'}, "
                             "password: {value: 'secret'}}\n";
    auto config = config::Config::from_str(yaml);
    if (!config) {
        std::fprintf(stderr, "configuration: %s\n", config.error().message().c_str());
        return 2;
    }
    scanner::clm::ClmScannerService service(config->ostra, *config->connections.at(0).clm());
    boost::asio::io_context ioc;
    auto client = common::runtime::run_until_complete(ioc, service.ostra_client());
    if (!client) return 2;
    // The platform takes results only for a scan it has handed out.
    platform.add_pending_scan(kConnection, fake_platform::FakePlatform::scan_json(kConnection, kScan));
    tarvesta_api_model::generated::Scan scan;
    scan.scan_id = *time_uuid::TimeUuid::try_from(*common::text::Uuid::parse(kScan));
    const auto start = std::chrono::steady_clock::now();
    auto errors = common::runtime::run_until_complete(ioc, service.scan(scan, *client));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!errors || !errors->empty()) {
        std::fprintf(stderr, "scan failed: %s\n", errors ? errors->front().c_str() : errors.error().message().c_str());
        return 1;
    }
    const auto counts = clm.counters();
    const double floor = static_cast<double>(n) * latency_ms / 1000.0 / 6.0;
    std::printf("n=%zu latency=%ums wall=%.3fs floor(n*latency/6)=%.3fs ratio=%.3fx (goal <= 1.1x)\n", n, latency_ms,
                wall, floor, floor > 0 ? wall / floor : 0.0);
    std::printf("n=%zu peak certificate requests in flight=%zu%s\n", n, counts.certificate_peak_in_flight,
                counts.certificate_peak_in_flight > 6 ? "  FAILURE: more than 6" : "");
    std::printf("n=%zu requests: token=%zu list=%zu certificate=%zu posts=%zu\n", n, counts.token, counts.list,
                counts.certificate, posts.load());
    std::printf("n=%zu peak RSS=%ld KiB\n", n, peak_rss_kib());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t n = 0;
    unsigned latency_ms = 10;
    int list_latency_ms = -1;  // -1: the same as the others
    std::size_t page_size = 100;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--n") n = std::strtoull(argv[i + 1], nullptr, 10);
        if (flag == "--latency-ms") latency_ms = static_cast<unsigned>(std::strtoul(argv[i + 1], nullptr, 10));
        if (flag == "--list-latency-ms") list_latency_ms = std::atoi(argv[i + 1]);
        if (flag == "--page-size") page_size = std::strtoull(argv[i + 1], nullptr, 10);
    }
    if (n != 0) return run_one(n, latency_ms, list_latency_ms, page_size);
    // Each size in a fresh process, so peak RSS is that run's alone.
    int status = 0;
    long rss[2] = {0, 0};
    const char* sizes[2] = {"1000", "10000"};
    for (int i = 0; i < 2; ++i) {
        const std::string command =
            std::string("'") + argv[0] + "' --n " + sizes[i] + " --latency-ms " + std::to_string(latency_ms);
        FILE* child = ::popen(command.c_str(), "r");
        if (!child) return 1;
        char line[512];
        while (std::fgets(line, sizeof line, child)) {
            std::fputs(line, stdout);
            const char* at = std::strstr(line, "peak RSS=");
            if (at) rss[i] = std::atol(at + std::strlen("peak RSS="));
        }
        status |= ::pclose(child);
    }
    if (rss[0] > 0 && rss[1] > 0) {
        const double ratio = static_cast<double>(rss[1]) / static_cast<double>(rss[0]);
        std::printf("peak RSS n=10000 / n=1000 = %.3fx (goal: within 10%%)%s\n", ratio,
                    ratio > 1.1 || ratio < 1 / 1.1 ? "  FAILURE" : "");
    }
    return status == 0 ? 0 : 1;
}
