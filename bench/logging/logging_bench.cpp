// Records per second and 99th-percentile call latency of logging to the
// rolled file (1 MiB limit), against writing the same bytes with write(2)
// from the same number of threads. The console output goes to /dev/null.
// Medians of five rounds.
//
//   bench_logging [records per thread] [thread counts...]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "common/logging/log.hpp"
#include "common/logging/render.hpp"
#include "qnlscnr/logging/appenders.hpp"
#include "qnlscnr/logging/logging.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Figures {
    double records_per_second = 0;
    double p99_ns = 0;
};

// Runs body(thread, i) per record on `threads` threads; per-call latency sampled.
template <class Body>
Figures measure(int threads, int per_thread, Body body) {
    std::vector<std::vector<std::int64_t>> latencies(static_cast<std::size_t>(threads));
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            auto& lat = latencies[static_cast<std::size_t>(t)];
            lat.reserve(static_cast<std::size_t>(per_thread));
            ready.fetch_add(1);
            while (!go.load()) std::this_thread::yield();
            for (int i = 0; i < per_thread; ++i) {
                const auto a = Clock::now();
                body(t, i);
                const auto b = Clock::now();
                lat.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(b - a).count());
            }
        });
    }
    while (ready.load() < threads) std::this_thread::yield();
    const auto start = Clock::now();
    go.store(true);
    for (auto& th : pool) th.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::vector<std::int64_t> all;
    for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
    const std::size_t k = all.size() * 99 / 100;
    std::nth_element(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(k), all.end());
    return {static_cast<double>(all.size()) / seconds, static_cast<double>(all[k])};
}

fs::path fresh_dir(const std::string& name) {
    fs::path dir = fs::temp_directory_path() / ("qnl-bench-logging-" + std::to_string(::getpid()) + "-" + name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

}  // namespace

int main(int argc, char** argv) {
    const int per_thread_total = argc > 1 ? std::atoi(argv[1]) : 200000;
    const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const std::string scan = "7d0a4c1e-9b8f-4a51-b1f6-2c3d4e5f6a7b";
    const std::string url = "https://eu.ostra.example/api/v1/scans";

    // The bytes one record becomes, for the baseline.
    std::string line;
    {
        const common::logging::Field fields[] = {{"connection", "onprem-1"}, {"scan", scan}, {"count", 1234}, {"url", url}};
        common::logging::Record r;
        r.level = common::logging::Level::info;
        r.target = "qnlscnr::scanner";
        r.message = "Posted scan results";
        r.fields = fields;
        common::logging::render(line, r, std::chrono::system_clock::now());
        line.push_back('\n');
    }

    std::printf("record: %zu bytes; file rolled at 1 MiB, 5 archives\n", line.size());
    // Baselines: the line written to the file alone, and to the file and the
    // console as the logger does (two write(2) calls).
    std::printf("%-8s %12s %12s %12s %7s %7s %11s %11s %9s\n", "threads", "log rec/s", "file rec/s", "both rec/s",
                "ratio", "ratio2", "log p99 ns", "file p99 ns", "p99 ratio");
    std::vector<int> thread_counts;
    for (int i = 2; i < argc; ++i) thread_counts.push_back(std::atoi(argv[i]));
    if (thread_counts.empty()) thread_counts = {1, 8};
    // Each figure is the median of five rounds; in a round the logger and the
    // baselines run back to back, so a change in the machine's load shifts them
    // together and each ratio is taken within its round.
    constexpr int kRounds = 5;
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    for (const int threads : thread_counts) {
        const int per_thread = per_thread_total / (threads == 1 ? 1 : 4);
        std::vector<double> log_rate, file_rate, both_rate, ratio, ratio2, log_p99, file_p99, p99_ratio;
        for (int round = 0; round < kRounds; ++round) {
            const fs::path log_dir = fresh_dir("log");
            qnlscnr::logging::Settings settings;
            settings.folder = log_dir.string();
            settings.file_size_mb = 1;
            settings.max_files = 5;
            settings.level = 3;
            settings.console_fd = null_fd;
            qnlscnr::logging::init(settings);
            const Figures logged = measure(threads, per_thread, [&](int, int i) {
                QNL_LOG_INFO("qnlscnr::scanner", "Posted scan results", {"connection", "onprem-1"}, {"scan", scan},
                             {"count", 1234 + (i & 1)}, {"url", url});
            });
            qnlscnr::logging::shutdown();

            const fs::path raw_dir = fresh_dir("raw");
            const int raw_fd = ::open((raw_dir / "raw.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
            const Figures raw =
                measure(threads, per_thread, [&](int, int) { (void)qnlscnr::logging::write_all(raw_fd, line); });
            const Figures both = measure(threads, per_thread, [&](int, int) {
                (void)qnlscnr::logging::write_all(null_fd, line);
                (void)qnlscnr::logging::write_all(raw_fd, line);
            });
            ::close(raw_fd);
            fs::remove_all(log_dir);
            fs::remove_all(raw_dir);
            log_rate.push_back(logged.records_per_second);
            file_rate.push_back(raw.records_per_second);
            both_rate.push_back(both.records_per_second);
            ratio.push_back(logged.records_per_second / raw.records_per_second);
            ratio2.push_back(logged.records_per_second / both.records_per_second);
            log_p99.push_back(logged.p99_ns);
            file_p99.push_back(raw.p99_ns);
            p99_ratio.push_back(logged.p99_ns / raw.p99_ns);
        }
        std::printf("%-8d %12.0f %12.0f %12.0f %7.2f %7.2f %11.0f %11.0f %9.2f\n", threads, median(log_rate),
                    median(file_rate), median(both_rate), median(ratio), median(ratio2), median(log_p99),
                    median(file_p99), median(p99_ratio));
    }
    std::printf("ratio: against the file alone (goal >= 0.8 at 1 and 8 threads); ratio2: against file and console "
                "(the two writes a record takes); p99 ratio: against the file's (goal <= 2 at 8 threads)\n");
    ::close(null_fd);
    return 0;
}
