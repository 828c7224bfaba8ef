// The configuration watcher's costs.
//
// 1. Event cost: writes to two files beside the configuration file (taken in
//    turn, so the kernel cannot merge them) while the watcher runs, against a
//    bare loop reading an inotify descriptor on the same directory in the same
//    run: CPU time of the reading thread per event. Goal: at most 1.5x the
//    bare loop, and no overflow at the default queue size.
// 2. Comparison: 200 on-premises connections with 50 databases and 50 code
//    repositories each: the work after the parse (comparing and logging)
//    against Config::from_str of the same text, unchanged and with every
//    credential changed. Goal: at most 0.1x the parse; twice the input at
//    most 2.2x the time.
// 3. Idle: threads and resident memory the watcher adds once it watches,
//    against the idle task it replaced (a wait that never ends), each in a
//    fresh process. Goal: no extra thread; within 1 MB of the idle task.
//
//   bench_config_watcher [events] [connections]     (default 100000 200)

#include <fcntl.h>
#include <sys/inotify.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/logging/log.hpp"
#include "common/logging/render.hpp"
#include "common/runtime/runtime.hpp"
#include "qnlscnr/config/config.hpp"
#include "qnlscnr/notify/config_file_watcher.hpp"

#include "../peak_memory.hpp"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using qnlscnr::config::Config;

// Renders and drops every record, as the agent's appender would before
// writing; notes when the watcher has set up its watch.
class WatchLogger final : public common::logging::Logger {
public:
    // Info records have to pass, since the start message that log() looks for would otherwise not
    // arrive.
    common::logging::Level max_level() const noexcept override { return common::logging::Level::info; }
    bool enabled(common::logging::Level level, std::string_view) const noexcept override {
        return level <= common::logging::Level::info;
    }
    void log(const common::logging::Record& record) noexcept override {
        // One buffer per logging thread: it keeps its capacity from record to record, and two
        // threads can render at once without a lock.
        thread_local std::string line;
        line.clear();
        common::logging::render(line, record, std::chrono::system_clock::now());
        // Compares the whole message, so this text has to follow the watcher's own. If the two
        // differ, the flag stays false and the benchmarks give up after the 60 s of wait_for.
        if (record.message == "Monitoring scanner config file") watching.store(true);
    }
    // Static because set_logger takes ownership of the logger object; the benchmarks reach the
    // flag through the class. It stays true once set, so each start of a watcher has to clear it
    // first.
    static inline std::atomic<bool> watching{false};
};

// Counts the CPU time of the calling thread alone. A difference has a meaning only if both
// readings come from the same thread, and time spent blocked in a read does not enter it.
double thread_cpu_ns() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

// Polls once a millisecond and returns false at the limit, so a reader that does not start ends
// the run with a message and not with a hang.
bool wait_for(const std::atomic<bool>& flag, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto end = Clock::now() + limit;
    while (!flag.load()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void fail(const char* what) {
    std::fprintf(stderr, "bench_config_watcher: %s\n", what);
    std::exit(1);
}

std::string connection_id(std::size_t i) {
    char id[64];
    // Pads the number to twelve digits, which makes the last UUID group: 7 gives
    // 00000000-0000-4000-8000-000000000007.
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012zu", i);
    return id;
}

// `connections` on-premises connections of 50 databases and 50 code
// repositories; `suffix` changes the source of every credential.
std::string big_config(std::size_t connections, const std::string& suffix = "") {
    // With an empty suffix the sources are 'k', /run/secrets/db3 and GIT_PASSWORD; with "-new"
    // they become 'k-new', /run/secrets/db3-new and GIT_PASSWORD-new. Ids and URIs stay the same,
    // so entries still pair up and differ in the credential. Each connection has 1 + 50 + 50 = 101
    // credentials, so 200 connections give 20,200 changes.
    std::string t = "ostra:\n  url: https://platform.example\nconnections:\n";
    for (std::size_t c = 0; c < connections; ++c) {
        t += "  - connection_id: " + connection_id(c) + "\n    credential: {type: apikey, apikey: {value: 'k" + suffix +
             "'}}\n    databases:\n";
        for (int d = 0; d < 50; ++d)
            t += "      - {uri: 'mssql://db" + std::to_string(d) + ".c" + std::to_string(c) +
                 ".example:1433', username: {value: scanner}, password: {file: /run/secrets/db" + std::to_string(d) +
                 suffix + "}}\n";
        t += "    code_repos:\n";
        for (int r = 0; r < 50; ++r)
            t += "      - {uri: 'https://git.example/team" + std::to_string(c) + "/repo" + std::to_string(r) +
                 ".git', branch: main, credential: {type: basic, username: {value: scanner}, password: {env_var: "
                 "GIT_PASSWORD" + suffix + "}}}\n";
    }
    return t;
}

struct Directory {
    std::string dir;     // resolved, as the watcher resolves it
    std::string config;  // the configuration file in it
    std::string fence;   // written once the writes are done
    // Parsed from the very text written to the configuration file, so the file and the running
    // configuration agree.
    Config running;
};

Directory make_directory(const fs::path& root) {
    // Has to come before canonical, which fails on a path that does not exist.
    fs::create_directories(root);
    Directory d;
    // The fence is recognised in watcher() by comparing whole path strings, so a symbolic link
    // left in this path would keep it from matching.
    d.dir = fs::canonical(root).string();
    d.config = d.dir + "/config.yaml";
    d.fence = d.dir + "/fence";
    const std::string text = "ostra:\n  url: https://platform.example\nconnections:\n  - connection_id: " +
                             connection_id(0) + "\n    credential: {type: apikey, apikey: {value: 'k'}}\n";
    // The temporary stream closes at the end of the statement, so the content is on file before a
    // watcher starts.
    std::ofstream(d.config, std::ios::binary) << text;
    // Created here, before a watch exists, so their creation is not counted as events.
    // write_siblings opens them without O_CREAT and relies on them being there.
    for (const char* name : {"/sibling-a", "/sibling-b", "/fence"}) std::ofstream(d.dir + name) << "";
    auto parsed = Config::from_str(text);
    if (!parsed) fail("the small configuration does not parse");
    d.running = std::move(*parsed);
    return d;
}

// `n` one-byte writes to the two siblings in turn, then the fence, written
// again until the reader has seen it (an overflow would drop it).
void write_siblings(const Directory& d, std::size_t n, const std::atomic<bool>& done) {
    const int fds[2] = {::open((d.dir + "/sibling-a").c_str(), O_WRONLY | O_CLOEXEC),
                        ::open((d.dir + "/sibling-b").c_str(), O_WRONLY | O_CLOEXEC)};
    const int fence = ::open(d.fence.c_str(), O_WRONLY | O_CLOEXEC);
    if (fds[0] < 0 || fds[1] < 0 || fence < 0) fail("cannot open the siblings");
    // The kernel drops an event that equals the last one still queued. Switching files on each
    // write, by the low bit of i, keeps neighbours different. Writing at offset 0 leaves each file
    // one byte long.
    for (std::size_t i = 0; i < n; ++i)
        if (::pwrite(fds[i & 1], "x", 1, 0) != 1) fail("write failed");
    // At most 6,000 tries 10 ms apart, about 60 s. The reader sets done when it sees the fence;
    // the few repeated fence writes add to its event count, which is why the cost is divided by
    // events seen and not by n.
    for (int i = 0; i < 6000 && !done.load(); ++i) {
        if (::pwrite(fence, "x", 1, 0) != 1) fail("write failed");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!done.load()) fail("the reader never saw the fence");
    // Closed once the reader has seen the fence, so the close events come too late to hold up or
    // prolong the run.
    for (const int fd : {fds[0], fds[1], fence}) ::close(fd);
}

struct EventFigure {
    double cpu_ns = 0;  // of the reading thread, set-up included
    std::size_t events = 0;
    std::size_t overflows = 0;
    // Gives 0 when no event was seen, which avoids a division by zero.
    double per_event() const { return events ? cpu_ns / static_cast<double>(events) : 0; }
};

EventFigure bare_loop(const Directory& d, std::size_t n) {
    EventFigure f;
    // Two signals in opposite directions: ready tells the writer that the watch exists, done tells
    // it that the fence has been read.
    std::atomic<bool> ready{false}, done{false};
    // The thread writes the figure and this function reads it after join, so its fields need no
    // atomics.
    std::thread reader([&] {
        const double start = thread_cpu_ns();
        // A blocking descriptor: the thread sleeps in read while the queue is empty, and that time
        // costs no CPU.
        const int fd = ::inotify_init1(IN_CLOEXEC);
        // The mask comes from the watcher, so both sides receive the same kinds of events.
        if (fd < 0 || ::inotify_add_watch(fd, d.dir.c_str(), qnlscnr::notify::watch_mask()) < 0)
            fail("inotify set-up failed");
        // Set after the watch is in place. Writes made earlier would raise no event and be missing
        // from the count.
        ready.store(true);
        // The watcher's buffer size.
        alignas(inotify_event) static char buf[65536];
        // Checked between reads, so the rest of a buffer that holds the fence is still counted.
        while (!done.load()) {
            const ssize_t r = ::read(fd, buf, sizeof buf);
            if (r < 0) {
                // A signal can interrupt the read without an error on the descriptor, so the loop
                // just reads again.
                if (errno == EINTR) continue;
                fail("inotify read failed");
            }
            // Records vary in length: a 16-byte header, then e.len bytes of padded name.
            // "sibling-a" with its terminator is padded to 16, so a record takes 32 bytes and a
            // full buffer holds 2,048 of them.
            for (ssize_t at = 0; at < r;) {
                inotify_event e;
                std::memcpy(&e, buf + at, sizeof e);
                ++f.events;
                // The overflow record carries no name, so it must be told by its mask. It also
                // counts as one event above.
                if (e.mask & IN_Q_OVERFLOW)
                    ++f.overflows;
                else if (e.len && std::strcmp(buf + at + sizeof e, "fence") == 0)
                    done.store(true);
                at += static_cast<ssize_t>(sizeof e + e.len);
            }
        }
        ::close(fd);
        f.cpu_ns = thread_cpu_ns() - start;
    });
    if (!wait_for(ready)) fail("the bare loop did not start");
    write_siblings(d, n, done);
    reader.join();
    return f;
}

EventFigure watcher(const Directory& d, std::size_t n) {
    EventFigure f;
    // Declared, like the figure, before the context: the callback holds references to both, and
    // the suspended watcher is destroyed with the context, which goes first.
    std::atomic<bool> done{false};
    asio::io_context ioc;
    qnlscnr::notify::WatcherOptions options;
    options.on_event_for_test = [&](const qnlscnr::notify::FileEvent& e) {
        ++f.events;
        // An event with neither kind nor path is how the watcher passes on a queue overflow.
        if (!e.kind && e.paths.empty()) ++f.overflows;
        // The first fence stops the context, which ends run() although the watcher itself would
        // wait on. The check of done keeps repeated fences from stopping it again.
        if (!e.paths.empty() && e.paths.front() == d.fence && !done.load()) {
            done.store(true);
            ioc.stop();
        }
    };
    // The round before left this true. Without the reset the wait below would return at once and
    // the writes could begin before the watch exists.
    WatchLogger::watching.store(false);
    // This just queues the coroutine; it starts when the reader thread runs the context, so its
    // set-up is charged to that thread.
    asio::co_spawn(ioc, qnlscnr::notify::watch_config_file(d.running, d.config, std::move(options)), asio::detached);
    std::thread reader([&] {
        const double start = thread_cpu_ns();
        ioc.run();
        f.cpu_ns = thread_cpu_ns() - start;
    });
    if (!wait_for(WatchLogger::watching)) fail("the watcher did not start");
    write_siblings(d, n, done);
    reader.join();
    return f;
}

void event_cost(const Directory& d, std::size_t n) {
    std::ifstream queue("/proc/sys/fs/inotify/max_queued_events");
    // Stays 0 when the limit cannot be read; it is printed for information and steers nothing.
    long queued = 0;
    queue >> queued;
    EventFigure bare_best, watch_best;
    std::size_t bare_overflows = 0, watch_overflows = 0;
    // The two sides take turns, so a slow spell of the machine is likely to touch both. Overflows
    // are summed over the rounds, because the best round alone could hide one.
    for (int round = 0; round < 3; ++round) {
        const EventFigure b = bare_loop(d, n);
        const EventFigure w = watcher(d, n);
        bare_overflows += b.overflows;
        watch_overflows += w.overflows;
        // The first round has to be taken as it is: an empty figure reports 0 ns an event, and no
        // real cost would be below that.
        if (round == 0 || b.per_event() < bare_best.per_event()) bare_best = b;
        if (round == 0 || w.per_event() < watch_best.per_event()) watch_best = w;
    }
    std::printf("event cost, %zu sibling writes, queue of %ld events, best of 3:\n", n, queued);
    std::printf("  bare read loop  %7.0f ns CPU an event (%zu events)\n", bare_best.per_event(), bare_best.events);
    std::printf("  watcher         %7.0f ns CPU an event (%zu events); ratio %.2fx (goal <= 1.5x)\n",
                watch_best.per_event(), watch_best.events, watch_best.per_event() / bare_best.per_event());
    std::printf("  overflows in all rounds: bare %zu, watcher %zu (goal: none for the watcher)%s\n", bare_overflows,
                watch_overflows, watch_overflows ? "  FAILURE" : "");
}

template <class F>
double best_ms(int repeats, F f) {
    double best = 1e300;
    for (int r = 0; r < repeats; ++r) {
        const auto a = Clock::now();
        // The call is timed whole, including the destruction of temporaries made inside it.
        f();
        best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - a).count());
    }
    return best;
}

struct ComparisonFigure {
    double mb = 0, parse_ms = 0, unchanged_ms = 0, changed_ms = 0, whole_ms = 0;
};

ComparisonFigure comparison(const fs::path& dir, std::size_t connections, common::runtime::Runtime& runtime) {
    ComparisonFigure f;
    const std::string text = big_config(connections);
    const std::string changed_text = big_config(connections, "-new");
    f.mb = static_cast<double>(text.size()) / 1e6;
    const std::string path = (dir / ("config-" + std::to_string(connections) + ".yaml")).string();
    // Read by the last measurement alone; the others work on the text in memory. It holds the same
    // text as the running configuration.
    std::ofstream(path, std::ios::binary) << text;
    auto running = Config::from_str(text);
    // Parsed a second time and not copied from the running one, so the comparison walks two
    // separately built configurations, as after a re-read.
    auto same = Config::from_str(text);
    auto changed = Config::from_str(changed_text);
    if (!running || !same || !changed) fail("the large configuration does not parse");
    constexpr int repeats = 5;
    f.parse_ms = best_ms(repeats, [&] {
        if (!Config::from_str(text)) std::abort();
    });
    f.unchanged_ms =
        best_ms(repeats, [&] { qnlscnr::notify::log_configuration_modifications(path, *running, *same); });
    // The costliest case: records for the differences pass through WatchLogger, which renders each
    // one, so that work is in the time.
    f.changed_ms =
        best_ms(repeats, [&] { qnlscnr::notify::log_configuration_modifications(path, *running, *changed); });
    // Read on the blocking pool, parsed and compared, as a change triggers it.
    f.whole_ms = best_ms(repeats, [&] { runtime.block_on(qnlscnr::notify::log_scanner_config_modifications(path, *running)); });
    return f;
}

void comparisons(const fs::path& dir, std::size_t connections) {
    auto runtime = common::runtime::Runtime::create({.worker_threads = 1, .blocking_threads = 1});
    if (!runtime) fail("no run time");
    const ComparisonFigure one = comparison(dir, connections, **runtime);
    // Doubling the connections about doubles the text, so linear work gives ratios near 2 and
    // quadratic work would give about 4.
    const ComparisonFigure two = comparison(dir, 2 * connections, **runtime);
    std::printf("comparison, %zu on-premises connections of 50 databases and 50 repositories, best of 5:\n",
                connections);
    for (const ComparisonFigure* f : {&one, &two}) {
        std::printf("  %5.1f MB: parse %7.1f ms; after the parse: unchanged %6.2f ms (%.3fx), every credential "
                    "changed %6.2f ms (%.3fx) (goal <= 0.1x); re-read whole %7.1f ms\n",
                    f->mb, f->parse_ms, f->unchanged_ms, f->unchanged_ms / f->parse_ms, f->changed_ms,
                    f->changed_ms / f->parse_ms, f->whole_ms);
    }
    std::printf("  twice the input: after the parse %.2fx unchanged, %.2fx changed; re-read whole %.2fx; parse %.2fx "
                "(goal <= 2.2x)\n",
                two.unchanged_ms / one.unchanged_ms, two.changed_ms / one.changed_ms, two.whole_ms / one.whole_ms,
                two.parse_ms / one.parse_ms);
}

// In a fresh process: the threads and resident KiB that the watcher (or the
// idle task) adds once it waits. Prints "<threads> <KiB>".
int idle_child(const fs::path& dir, bool watch) {
    const Directory d = make_directory(dir);
    asio::io_context ioc;
    // Keeps run() from returning while nothing has been spawned yet, so the runner thread exists
    // during the first readings.
    auto work = asio::make_work_guard(ioc);
    std::thread runner([&] { ioc.run(); });
    // Gives the runner time to start, so that its thread and stack are in the baseline and are not
    // charged to what is spawned next.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const long threads_before = bench::status_kib("Threads:");
    const long rss_before = bench::status_kib("VmRSS:");
    std::atomic<bool> waiting{false};
    if (watch) {
        WatchLogger::watching.store(false);
        asio::co_spawn(ioc, qnlscnr::notify::watch_config_file(d.running, d.config, {}), asio::detached);
        if (!wait_for(WatchLogger::watching)) fail("the watcher did not start");
    } else {
        auto idle = [&waiting]() -> asio::awaitable<void> {
            // This time point is not reached, so the coroutine stays suspended until the context
            // goes away.
            asio::steady_timer timer(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
            waiting.store(true);
            boost::system::error_code ec;
            co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        };
        asio::co_spawn(ioc, idle(), asio::detached);
        if (!wait_for(waiting)) fail("the idle task did not start");
    }
    // Lets late allocations or threads appear before the second reading.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const long threads_after = bench::status_kib("Threads:");
    const long rss_after = bench::status_kib("VmRSS:");
    // The parent reads exactly two numbers from this output, such as "0 132", so nothing else may
    // go to standard output before them.
    std::printf("%ld %ld\n", threads_after - threads_before, rss_after - rss_before);
    std::fflush(stdout);
    work.reset();
    // Neither coroutine ends by itself. Without the stop, run() would not return and the join
    // would wait forever.
    ioc.stop();
    runner.join();
    return 0;
}

bool idle_figures(const char* self, const fs::path& dir, const char* kind, long& threads, long& kib) {
    // Runs this same program again with --idle, the kind and a directory of its own under dir. A
    // fresh process keeps memory left by one kind out of the other's figure.
    const std::string command = std::string("'") + self + "' --idle " + kind + " '" + (dir / kind).string() + "'";
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return false;
    const bool ok = std::fscanf(p, "%ld %ld", &threads, &kib) == 2;
    // pclose comes first in the condition, so the child is waited for even when its output could
    // not be read.
    return ::pclose(p) == 0 && ok;
}

void idle(const char* self, const fs::path& dir) {
    long stub_threads = 0, stub_kib = 0, watch_threads = 0, watch_kib = 0;
    if (!idle_figures(self, dir, "stub", stub_threads, stub_kib) ||
        !idle_figures(self, dir, "watcher", watch_threads, watch_kib))
        fail("an idle run failed");
    // Threads are compared with the idle task's, not with zero. With +100 KiB for the idle task
    // and +900 KiB for the watcher, the difference is 800 KiB and passes.
    std::printf("idle, each in a fresh process: idle task +%ld threads, +%ld KiB; watcher +%ld threads, +%ld KiB; "
                "difference %+ld KiB (goal: no extra thread, within 1024 KiB)%s\n",
                stub_threads, stub_kib, watch_threads, watch_kib, watch_kib - stub_kib,
                watch_threads > stub_threads || watch_kib - stub_kib > 1024 ? "  FAILURE" : "");
}

}  // namespace

int main(int argc, char** argv) {
    // Set before the branch to idle_child, because the child too waits for the flag that this
    // logger sets.
    common::logging::set_logger(std::make_unique<WatchLogger>());
    if (argc == 4 && std::string(argv[1]) == "--idle") return idle_child(argv[3], std::string(argv[2]) == "watcher");

    const std::size_t events = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000;
    const std::size_t connections = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 200;
    // The process id keeps two runs at the same time out of each other's files.
    const fs::path root = fs::temp_directory_path() / ("qnl-bench-watcher-" + std::to_string(::getpid()));
    fs::create_directories(root);
    idle(argv[0], root);
    // A directory of its own: the large files that the comparisons write to the root would
    // otherwise raise events here.
    event_cost(make_directory(root / "events"), events);
    comparisons(root, connections);
    (void)common::logging::remove_logger();
    fs::remove_all(root);
    return 0;
}
