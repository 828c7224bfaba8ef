// The relay of a scanning program's output: the fake program writes 100-byte
// lines over both streams; MB/s relayed into a logger that renders and drops
// each record, against the runner draining the same output with no relay.
// Goal: at least 0.3x the bare drain. Peak resident memory above the start
// for a 10 MB and a 100 MB run: goal within 16 MB of each other.
// Spawning: 1,000 runs of /bin/true through the runner, one after another,
// against a bare posix_spawn and waitpid loop. Goal: at most 1.5x its wall time.
//
//   bench_relay [MB] [spawns]     (default 100 1000)

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "common/logging/log.hpp"
#include "common/process/process.hpp"
#include "qnlscnr/scanner/scanner_log.hpp"

#include "../discarding_logger.hpp"
#include "../peak_memory.hpp"
#include "qnl_paths.hpp"

namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

struct Figure {
    double mb_per_s = 0;
    double peak_mb = 0;
};

// The fake writes `mb` megabytes, half on each stream, in 100-byte lines.
Figure run(const std::filesystem::path& program, double mb, bool relay) {
    const long lines = static_cast<long>(mb * 1e6 / 100 / 2);
    // 99 characters and a line feed ("[main] INFO scanner.Main - " is 27 of
    // them); spaces as the plan's escape.
    const std::string line = "[main]\\sINFO\\sscanner.Main\\s-\\s" + std::string(99 - 27, 'x') + "\\n";
    std::ofstream(program.string() + ".plan") << "err-repeat " << lines << " " << line << "\nout-repeat " << lines
                                              << " " << line << "\n";
    common::process::Command cmd;
    cmd.program = program.string();
    auto sink = relay ? common::process::LineSink([](std::string_view l) {
        qnlscnr::scanner::source_code::parse_scanner_log(l);
    })
                      : common::process::LineSink([](std::string_view) {});
    cmd.standard_output = common::process::Output::lines(sink);
    cmd.standard_error = common::process::Output::lines(sink);
    asio::io_context ioc;
    auto runner = common::process::make_posix_process_runner();
    bench::reset_peak();
    const long before = bench::status_kib("VmRSS:");
    const auto a = Clock::now();
    auto future = asio::co_spawn(ioc, runner->run(std::move(cmd)), asio::use_future);
    ioc.run();
    auto status = future.get();
    const double s = std::chrono::duration<double>(Clock::now() - a).count();
    if (!status || !status->success()) std::abort();
    return {mb / s, static_cast<double>(bench::status_kib("VmHWM:") - before) / 1024.0};
}

double spawn_runner(int runs) {
    asio::io_context ioc;
    auto runner = common::process::make_posix_process_runner();
    const auto a = Clock::now();
    auto loop = [&]() -> asio::awaitable<void> {
        for (int i = 0; i < runs; ++i) {
            common::process::Command cmd;
            cmd.program = "/bin/true";
            auto status = co_await runner->run(std::move(cmd));
            if (!status || !status->success()) std::abort();
        }
    };
    auto future = asio::co_spawn(ioc, loop(), asio::use_future);
    ioc.run();
    future.get();
    return std::chrono::duration<double>(Clock::now() - a).count();
}

double spawn_bare(int runs) {
    char program[] = "/bin/true";
    char* argv[] = {program, nullptr};
    const auto a = Clock::now();
    for (int i = 0; i < runs; ++i) {
        pid_t pid = 0;
        if (::posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0) std::abort();
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0)
            if (errno != EINTR) std::abort();
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
    }
    return std::chrono::duration<double>(Clock::now() - a).count();
}

}  // namespace

int main(int argc, char** argv) {
    const double mb = argc > 1 ? std::atof(argv[1]) : 100;
    const int spawns = argc > 2 ? std::atoi(argv[2]) : 1000;
    const auto dir = std::filesystem::temp_directory_path() / ("qnl-bench-relay-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto program = dir / "source-code-scanner";
    std::filesystem::create_symlink(FAKE_SCANNER_PATH, program);
    common::logging::set_logger(std::make_unique<bench::DiscardingLogger>());

    // The small run before the large one: memory the first run leaves
    // resident is reused by the second, so only the larger run's own growth
    // shows in its figure.
    const Figure drain = run(program, mb, false);
    const Figure small = run(program, mb / 10, true);
    const Figure relayed = run(program, mb, true);
    std::printf("drain only   %8.1f MB/s\n", drain.mb_per_s);
    std::printf("relayed      %8.1f MB/s  (%.2fx the drain)\n", relayed.mb_per_s, relayed.mb_per_s / drain.mb_per_s);
    std::printf("peak above start: %.1f MB for %.0f MB, %.1f MB for %.0f MB (difference %.1f MB)\n", small.peak_mb,
                mb / 10, relayed.peak_mb, mb, relayed.peak_mb - small.peak_mb);

    // Best of three each, taken in turn.
    double bare = 1e300, through_runner = 1e300;
    for (int round = 0; round < 3; ++round) {
        bare = std::min(bare, spawn_bare(spawns));
        through_runner = std::min(through_runner, spawn_runner(spawns));
    }
    std::printf("%d runs of /bin/true: posix_spawn and waitpid %.3f s, the runner %.3f s (%.2fx, goal <= 1.5x)\n",
                spawns, bare, through_runner, through_runner / bare);

    (void)common::logging::remove_logger();
    std::filesystem::remove_all(dir);
    return 0;
}
