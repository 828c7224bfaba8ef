// The on-premises extension posting one agent's stored scan to the fake
// platform (read from the datastore, written as the results body, sent over
// loopback HTTPS), against the records' writer alone writing the same body
// from records already in memory, measured in the same run. Each size runs in
// a process of its own, so that its peak RSS is its own.
//
//   bench_fs_accumulator_upload [--quick]   10,000 and 100,000 objects (--quick: 1,000 and 10,000)
//   bench_fs_accumulator_upload --n N       one size
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/json/json.hpp"
#include "common/runtime/runtime.hpp"
#include "fake_platform/fake_platform.hpp"
#include "model_types/json.hpp"
#include "qnlscnr/scanner/fs_accumulator/fs_accumulator_extension.hpp"
#include "tarvesta_api_model/scans/scan_results.hpp"
#include "test_support/async.hpp"
#include "test_support/pki.hpp"
#include "../discarding_logger.hpp"
#include "../peak_memory.hpp"

namespace {

namespace asio = boost::asio;
namespace cfg = fs_accumulator_server_lib::configs::accumulator_config;
namespace fas = fs_accumulator_server_lib::repository::file_agent_scans_and_objects;
namespace scans = tarvesta_api_model::scans;
namespace so = fs_scan_models::filesystem_scanned_object;
using AR = fs_accumulator_data_models::AgentRecords;
using Clock = std::chrono::steady_clock;

constexpr const char* kConnection = "2f1c7a6e-3b4d-4e5f-8a9b-0c1d2e3f4a5b";
constexpr const char* kScan = "c232ab00-9414-11ec-b3c8-9f6bdeced846";
constexpr const char* kAgentScan = "8d6f0e1a-2b3c-4d5e-8f70-112233445566";

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// A found certificate whose path pads its stored line to about 1,000 bytes.
std::string object_line(std::size_t index) {
    const std::string path = "/srv/certs/" + std::to_string(index) + "/" + std::string(400, 'p') + ".pem";
    return R"({"ScannedObjectEvent":{"scan_id":")" + std::string(kAgentScan) +
           R"(","object":{"Filesystem":{"file_info":{"file_path":")" + path +
           R"(","file_size":1234,"file_permissions":{"user":{"id":"0","name":"root","flags":["Read","Write"]},"group":null,)"
           R"("everyone":["Read"]},"modification_unix_millis":1700000000000},"metadata":{"certificate":{"subject_cn":{"CN":"a"},)"
           R"("issuer_cn":null,"serial":"1","valid_from_unix_millis":1,"valid_to_unix_millis":2,"signature_algorithm":)"
           R"({"rsa":{"size":2048}},"pubkey_algorithm":{"rsa":{"size":2048}},"fingerprint":[1,2,3,4]}}}},)"
           R"("received_at":"2024-01-01T00:00:00Z"}})";
}

AR::ScanInfo summary() {
    AR::ScanInfo info;
    info.agent_group_id = *common::text::Uuid::parse("6f9619ff-8b86-d011-b42d-00c04fc964ff");
    info.agent_host_info = {"bench-agent", "web01.example", {"10.0.0.1"}, "Linux 6.1"};
    info.last_started_scan_id = *common::text::Uuid::parse(kAgentScan);
    info.last_completed_scan_id = info.last_started_scan_id;
    info.agent_first_seen_at = fs_accumulator_data_models::UtcTime(1'700'000'000, 0);
    info.last_scan_started_at = fs_accumulator_data_models::UtcTime(1'700'000'000, 0);
    info.last_scan_completed_at = fs_accumulator_data_models::UtcTime(1'700'000'100, 0);
    info.started_scans_count = 1;
    info.completed_scans_count = 1;
    return info;
}

// The extension's side, in a process without the fake platform, so that
// its peak RSS is the upload's alone.
int extension_side(std::size_t n, std::uint16_t platform_port) {
    using namespace qnlscnr;
    test_support::ScopedTestTrust trust;
    common::logging::set_logger(std::make_unique<bench::DiscardingLogger>());
    const std::string dir =
        (std::filesystem::temp_directory_path() / ("qnl-acc-upload-" + std::to_string(::getpid()))).string();
    std::filesystem::remove_all(dir);

    auto rt = std::move(*common::runtime::Runtime::create({.worker_threads = 4, .blocking_threads = 8}));
    cfg::AccumulatorConfigs section;
    section.server_configs.binding_ips_and_ports = {*cfg::SocketAddress::parse("127.0.0.1:0")};
    section.server_configs.tls.reset();
    section.datastore_configs.datastore_path = dir;
    section.datastore_configs.cleanup_period = cfg::Duration{100ull * 365 * 86400, 0};
    auto server = rt->block_on(scanner::fs_accumulator::spawn_accumulator_server(section, {}));
    if (!server) {
        std::fprintf(stderr, "accumulator: %s\n", server.error().message().c_str());
        return 2;
    }
    const AR::ScanInfo info = summary();
    const auto& store = *(*server)->datastore();
    std::ofstream(store.file_path(fas::Entity::host_info(info.agent_host_info.id)))
        << fs_accumulator_data_models::datastore::to_pretty_json(info);
    {
        std::ofstream out(store.file_path(fas::Entity::objects(info.agent_host_info.id, *info.last_completed_scan_id)));
        for (std::size_t i = 0; i < n; ++i) out << object_line(i) << '\n';
        out << R"({"AgentScanCompletedEvent":{"scan_id":")" << kAgentScan << R"(","completed_at":"2024-01-01T00:00:01Z"}})"
            << '\n';
    }
    auto client = rt->block_on(http::ostra::OstraClient::create(
        "https://localhost:" + std::to_string(platform_port), std::nullopt, *common::text::Uuid::parse(kConnection),
        config::OstraConnectionCredential(config::OstraConnectionCredential::Apikey{config::ConfigValue::value("k")}),
        std::nullopt, {}));
    if (!client) return 2;
    tarvesta_api_model::generated::Scan scan;
    scan.scan_id = *time_uuid::TimeUuid::try_from(*common::text::Uuid::parse(kScan));
    scanner::fs_accumulator::FsAccumulatorScannerExtension extension(*server);

    const long start_kib = bench::status_kib("VmRSS:");
    bench::reset_peak();
    const auto start = Clock::now();
    auto errors = rt->block_on(extension.scan(*client, scan));
    const double ours = seconds_since(start);
    const long peak_kib = bench::status_kib("VmHWM:");
    if (!errors || !errors->empty()) {
        std::fprintf(stderr, "scan failed: %s\n", errors ? errors->front().c_str() : errors.error().message().c_str());
        return 1;
    }

    // What the upload cannot skip: reading and parsing the stored lines.
    const auto read_start = Clock::now();
    auto drain = [&]() -> asio::awaitable<std::size_t> {
        std::size_t count = 0;
        auto lines = co_await (*server)->datastore()->select_completed_scan_events(info);
        for (;;) {
            std::optional<fas::Result<AR::ScanEvent>> line;
            if (auto ready = lines->try_next()) {
                line = std::move(*ready);
            } else {
                auto read = co_await lines->next();
                line = std::move(read);
            }
            if (!line) break;
            if (*line) ++count;
        }
        co_return count;
    };
    const std::size_t events = rt->block_on(drain());
    const double read_alone = seconds_since(read_start);
    if (events != n + 1) return 2;

    // Baseline: the same body from records in memory, read before the clock starts.
    scans::OnPremScanResult result;
    result.resource_host_details.uri = common::url::PublicUrl("fsagent://" + info.agent_host_info.hostname);
    const tarvesta_models::scan_inventory::onprem::filesystem::OnPremFsAgentInfo agent{1'700'000'000'000,
                                                                                      1'700'000'000'000};
    for (std::size_t i = 0; i < n; ++i) {
        auto event = common::json::read_plain<AR::ScanEvent>(object_line(i));
        if (!event) return 2;
        const auto* object = std::get<AR::ScannedObjectEvent>(*event).object.filesystem();
        result.details.push_back(scans::OnPremFilesystemDetails{info.agent_host_info, agent, *object});
    }
    scans::ScanResultsRequest request;
    request.items.push_back(scans::ScanResult{scans::ScanResultDetails(std::move(result))});
    const auto base_start = Clock::now();
    std::string body;
    if (!model_types::time::write_checked(body, request)) return 2;
    const double base = seconds_since(base_start);

    std::printf("upload of %zu stored objects: %.0f objects/s (%.3f s); writer alone %.0f objects/s (%.1f MB body); "
                "ratio %.2fx (goal >= 0.8x); peak RSS=%ld KiB (%ld KiB above the start)\n",
                n, static_cast<double>(n) / ours, ours, static_cast<double>(n) / base,
                static_cast<double>(body.size()) / 1e6, base / ours, peak_kib, peak_kib - start_kib);
    // The stored lines' reading alone, item by item as the upload reads them:
    // the part of the upload's time the writer-alone baseline does not have.
    std::printf("  reading and parsing the stored lines alone: %.3f s (%.2fx the writer's time)\n", read_alone,
                read_alone / base);
    rt->shutdown();
    std::filesystem::remove_all(dir);
    (void)common::logging::remove_logger();
    return 0;
}

int run_one(std::size_t n) {
    // Made before the fork: both sides use the same certificates.
    (void)test_support::TestPki::shared();
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return 2;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipe_fds[1]);
        std::uint16_t port = 0;
        if (::read(pipe_fds[0], &port, sizeof port) != sizeof port) ::_exit(2);
        const int status = extension_side(n, port);
        std::fflush(stdout);
        // The parent owns the certificates' directory.
        ::_exit(status);
    }
    ::close(pipe_fds[0]);
    fake_platform::Options platform_options;
    platform_options.server.keep_requests = false;
    platform_options.keep_received = false;
    // The platform's own reading of the body is not the extension's cost.
    platform_options.check_results = false;
    // One upload holds the whole scan: 100,000 objects are some 110 MB.
    platform_options.server.body_limit = std::size_t{1} << 30;
    fake_platform::FakePlatform platform(platform_options);
    auto posted = std::make_shared<std::atomic<std::size_t>>(0);
    platform.on_request([posted](const fake_platform::Received& r) {
        if (r.method == "PUT") *posted += r.body.size();
    });
    // The platform takes results only for a scan it has handed out.
    platform.add_pending_scan(kConnection, fake_platform::FakePlatform::scan_json(kConnection, kScan));
    const std::uint16_t port = platform.port();
    (void)!::write(pipe_fds[1], &port, sizeof port);
    ::close(pipe_fds[1]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::printf("  the platform received %.1f MB\n", static_cast<double>(posted->load()) / 1e6);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main(int argc, char** argv) {
    bool quick = false;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (flag == "--n" && i + 1 < argc) return run_one(std::strtoull(argv[i + 1], nullptr, 10));
        if (flag == "--quick") quick = true;
    }
    // Each size in a fresh process, so that its peak is its own.
    const std::size_t sizes[2] = {quick ? 1'000u : 10'000u, quick ? 10'000u : 100'000u};
    long rss[2] = {0, 0};
    int status = 0;
    for (int i = 0; i < 2; ++i) {
        const std::string command = std::string("'") + argv[0] + "' --n " + std::to_string(sizes[i]);
        std::fflush(stdout);
        FILE* child = ::popen(command.c_str(), "r");
        if (!child) return 1;
        char line[1024];
        while (std::fgets(line, sizeof line, child)) {
            std::fputs(line, stdout);
            if (const char* at = std::strstr(line, "peak RSS=")) rss[i] = std::atol(at + std::strlen("peak RSS="));
        }
        status |= ::pclose(child);
    }
    if (rss[0] > 0 && rss[1] > 0)
        std::printf("upload peak RSS %zu -> %zu objects: %.2fx (goal within 10%%)\n", sizes[0], sizes[1],
                    static_cast<double>(rss[1]) / static_cast<double>(rss[0]));
    return status == 0 ? 0 : 1;
}
