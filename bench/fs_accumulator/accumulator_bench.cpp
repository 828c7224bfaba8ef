// The accumulator's storage core against bare baselines measured in the
// same run: storing, reading an objects file, a selection pass and the bus.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/runtime/runtime.hpp"
#include "fs_accumulator_server_lib/agent_accumulator.hpp"
#include "stand_in_records.hpp"

namespace {

namespace asio = boost::asio;
namespace fas = fs_accumulator_server_lib::repository::file_agent_scans_and_objects;
namespace so = fs_scan_models::filesystem_scanned_object;
using R = fs_accumulator_data_models::AgentRecords;
using Store = fs_accumulator_server_lib::AgentDatastore;
using Bus = fs_accumulator_server_lib::AgentEventBus;
using Uuid = common::text::Uuid;
using UtcTime = fs_accumulator_data_models::UtcTime;
using Clock = std::chrono::steady_clock;

using accumulator_test::uuid;

// Callers vary just the id, so hosts differ by id alone; the store's file names are built from
// that same id in bench_read and bench_select.
fs_scan_models::host_info::HostInfo host(std::string id) { return {std::move(id), "web01.example", {"10.0.0.1"}, "Linux 6.1"}; }

// A found certificate in a file whose path pads the line to about `size` bytes.
so::OnPremAgentScannedObject agent_object(const std::string& path) {
    // The path is pasted into the JSON text as it is, so it must hold no quote or backslash; the
    // callers here pass slashes, digits and letters.
    const std::string text =
        R"({"Filesystem":{"file_info":{"file_path":")" + path +
        R"(","file_size":1234,"file_permissions":{"user":{"id":"0","name":"root","flags":["Read","Write"]},"group":null,)"
        R"("everyone":["Read"]},"modification_unix_millis":1700000000000},"metadata":{"certificate":{"subject_cn":{"CN":"a"},)"
        R"("issuer_cn":null,"serial":"1","valid_from_unix_millis":1,"valid_to_unix_millis":2,"signature_algorithm":)"
        R"({"rsa":{"size":2048}},"pubkey_algorithm":{"rsa":{"size":2048}},"fingerprint":[1,2,3,4]}}}})";
    // A text that no longer matches the model stops the run here instead of giving figures for
    // events that hold nothing.
    auto object = common::json::read_plain<so::OnPremAgentScannedObject>(text);
    if (!object) std::abort();
    return std::move(*object);
}

// Each call parses the JSON text again, which costs far more than copying an event. Callers
// therefore build their events outside the timed parts.
R::ScanEvent object_event(Uuid scan, const std::string& path) {
    return R::ScannedObjectEvent{scan, agent_object(path), UtcTime(1'700'000'000, 0)};
}
R::ScanEvent completed_event(Uuid scan) { return R::AgentScanCompletedEvent{scan, UtcTime(1'700'000'100, 0)}; }

// Callers that read the summary back set last_completed_scan_id themselves afterwards, as
// bench_read and bench_select do.
R::ScanInfo summary(const fs_scan_models::host_info::HostInfo& h, Uuid scan) {
    return R::ScanInfo::for_started(R::AgentScanStartedEvent{scan, uuid(999), h, UtcTime(1'700'000'000, 0)});
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// ru_maxrss is a high-water mark in kilobytes on Linux. It does not fall when memory is freed, so
// a figure covers whatever the process did before the call too.
long peak_rss_kb() {
    struct rusage ru {};
    ::getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

// Gives `count` object events and then one completed event, so the result holds count + 1 items. A
// `size` of 1,000 gives 400 characters of padding; 600 or less gives a single one.
std::vector<R::ScanEvent> events_for(Uuid scan, int count, std::size_t size) {
    std::vector<R::ScanEvent> events;
    events.reserve(static_cast<std::size_t>(count) + 1);
    // The object's other members take about 600 bytes of the line.
    const std::string pad(size > 600 ? size - 600 : 1, 'p');
    // The index comes before the padding, so each path in a scan is distinct: "/0ppp", "/1ppp" and
    // so on.
    for (int i = 0; i < count; ++i) events.push_back(object_event(scan, "/" + std::to_string(i) + pad));
    events.push_back(completed_event(scan));
    return events;
}

// Stores 8 scans of 12,500 objects at once through the datastore, then writes the same events to
// plain files one after another. The events of scan s carry uuid(s + 1), and the summary handed
// over with them must carry the same id.
void bench_store(common::runtime::Runtime& rt, const std::string& root) {
    constexpr int kScans = 8, kPerScan = 12'500;
    auto store = *Store::with_options(root + "/store", std::chrono::seconds(60), std::chrono::hours(1));
    std::size_t bytes = 0;
    // The volume is estimated from a small sample: 10 objects and one completed event make 11
    // lines, each counted with its newline. Their mean length, in whole bytes, is then multiplied
    // by 8 * 12,500 = 100,000.
    for (const auto& e : events_for(uuid(1), 10, 1000)) bytes += common::json::to_json(e).size() + 1;
    bytes = bytes / 11 * (kScans * kPerScan);
    // The events are built before either side is timed.
    std::vector<std::vector<R::ScanEvent>> scans;
    for (int s = 0; s < kScans; ++s) scans.push_back(events_for(uuid(s + 1), kPerScan, 1000));
    // The store's streams consume their events by moving them, so they get a copy and the baseline
    // keeps the originals. The copy is made before the clock starts.
    auto ours_input = scans;
    const auto start = Clock::now();
    rt.block_on([](std::shared_ptr<Store> store, std::vector<std::vector<R::ScanEvent>> scans) -> asio::awaitable<void> {
        // All eight upserts are spawned before the first is joined, so they run side by side on
        // the runtime's workers.
        common::runtime::TaskSet<fas::Result<void>> tasks(co_await asio::this_coro::executor);
        for (int s = 0; s < kScans; ++s)
            tasks.spawn(store->upsert_agent_scan_and_events(summary(host("b" + std::to_string(s)), uuid(s + 1)),
                                                            common::runtime::vector_stream(std::move(scans[s]))));
        for (;;) {
            // join_next gives an empty value once no task is left, and the clock is read after
            // that, so the time runs to the end of the slowest scan.
            auto end = co_await tasks.join_next();
            if (!end) break;
        }
    }(store, std::move(ours_input)));
    const double ours = seconds_since(start);

    // Baseline: the same lines through a 32 KiB buffer with write(2).
    const auto base_start = Clock::now();
    // The baseline runs on this thread, one file at a time. Turning events into JSON and the fsync
    // of each file count towards its time.
    for (int s = 0; s < kScans; ++s) {
        const std::string path = root + "/baseline" + std::to_string(s);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::string buffer;
        buffer.reserve(32'768);
        for (const auto& e : scans[s]) {
            std::string line = common::json::to_json(e);
            line.push_back('\n');
            // Flushing before a line that would not fit keeps the buffer within its reserved
            // 32,768 bytes and keeps lines whole. With lines of about 1,000 bytes, one write takes
            // some 32 of them.
            if (buffer.size() + line.size() > 32'768) {
                (void)!::write(fd, buffer.data(), buffer.size());
                buffer.clear();
            }
            buffer += line;
        }
        (void)!::write(fd, buffer.data(), buffer.size());
        ::fsync(fd);
        ::close(fd);
    }
    const double base = seconds_since(base_start);
    // Counts the objects. The one completed event per scan is written by both sides but left out
    // here, which does not touch the ratio, as that divides the two times.
    const double n = kScans * kPerScan;
    // The ratio is baseline time over store time: 2 s for the store against 1 s for the baseline
    // prints 0.50x, and higher is better.
    std::printf("store: %.0f events/s, %.1f MB/s; baseline %.0f events/s; ratio %.2fx (goal >= 0.5x)\n", n / ours,
                bytes / ours / 1e6, n / base, base / ours);
}

// Writes an objects file straight to the path the store would use, then times the store's event
// stream against getline with a JSON parse per line. The size is part of the directory name, so
// the 100 MB and 400 MB runs do not share a store.
void bench_read(common::runtime::Runtime& rt, const std::string& root, std::size_t megabytes) {
    auto store = *Store::with_options(root + "/read" + std::to_string(megabytes), std::chrono::seconds(60), std::chrono::hours(1));
    const Uuid scan = uuid(1);
    R::ScanInfo info = summary(host("r"), scan);
    // The file below is named after host "r" and this scan, so the summary has to name the same
    // two for the store to find it.
    info.last_completed_scan_id = scan;
    const std::string path = store->file_path(fas::Entity::objects("r", scan));
    {
        // The inner block closes the stream, so the last buffered lines are in the file before the
        // clock starts.
        std::ofstream out(path, std::ios::binary);
        const std::string line = common::json::to_json(object_event(scan, "/" + std::string(400, 'q')));
        // One line is repeated until the target is reached, so the file ends less than one line
        // past `megabytes` million bytes.
        for (std::size_t written = 0; written < megabytes * 1'000'000; written += line.size() + 1) out << line << '\n';
    }
    const auto start = Clock::now();
    const std::size_t ours_count = rt.block_on([](std::shared_ptr<Store> store, R::ScanInfo info) -> asio::awaitable<std::size_t> {
        auto s = co_await store->select_completed_scan_events(info);
        std::size_t n = 0;
        for (;;) {
            auto item = co_await s->next();
            if (!item) break;
            // Adds 1 for a parsed event and 0 for an error. Both counts are printed, so a
            // difference between the two readers shows.
            n += item->has_value();
        }
        co_return n;
    }(store, info));
    const double ours = seconds_since(start);
    const auto base_start = Clock::now();
    std::size_t base_count = 0;
    {
        std::ifstream in(path, std::ios::binary);
        std::string line;
        while (std::getline(in, line)) base_count += common::json::read_plain<R::ScanEvent>(line).has_value();
    }
    const double base = seconds_since(base_start);
    std::printf("read %zu MB: %.0f lines/s (%zu), plain reader %.0f lines/s (%zu); ratio %.2fx (goal >= 0.8x); peak RSS %ld KB\n",
                megabytes, ours_count / ours, ours_count, base_count / base, base_count, base / ours, peak_rss_kb());
}

// Times one pass over 10,000 host summaries, then a plain listing that reads the same directory
// without parsing.
void bench_select(common::runtime::Runtime& rt, const std::string& root) {
    auto store = *Store::with_options(root + "/select", std::chrono::seconds(60), std::chrono::hours(24 * 365 * 50));
    for (int i = 0; i < 10'000; ++i) {
        R::ScanInfo info = summary(host("s" + std::to_string(i)), uuid(1));
        info.last_completed_scan_id = uuid(1);
        // The temporary stream is destroyed at the end of the statement, so each summary is
        // flushed and closed before the next is made.
        std::ofstream(store->file_path(fas::Entity::host_info("s" + std::to_string(i)))) << fs_accumulator_data_models::datastore::to_pretty_json(info);
    }
    const auto start = Clock::now();
    const std::size_t ours_count = rt.block_on([](std::shared_ptr<Store> store) -> asio::awaitable<std::size_t> {
        auto s = store->select_last_completed_scans();
        std::size_t n = 0;
        for (;;) {
            auto item = co_await s->next();
            if (!item) break;
            n += item->has_value();
        }
        co_return n;
    }(store));
    const double ours = seconds_since(start);
    const auto base_start = Clock::now();
    std::size_t base_bytes = 0;
    // The listing is not recursive and skips whatever is not a regular file. Summing the sizes
    // gives the reads a result that is used and printed.
    for (const auto& e : std::filesystem::directory_iterator(store->path())) {
        if (!e.is_regular_file()) continue;
        std::ifstream in(e.path(), std::ios::binary);
        base_bytes += std::string(std::istreambuf_iterator<char>(in), {}).size();
    }
    const double base = seconds_since(base_start);
    std::printf("selection pass over %zu summaries: %.1f ms; listing and reads %.1f ms (%zu bytes); ratio %.2fx (goal >= 0.5x)\n",
                ours_count, ours * 1e3, base * 1e3, base_bytes, base / ours);
    // What one blocking-pool trip per summary would cost, with no work on the
    // pool: the pass reads its summaries a batch per trip to avoid it.
    const auto trips_start = Clock::now();
    // The trips are awaited one after another, so their times add up as they would for a pass that
    // went to the pool for each summary.
    rt.block_on([](std::size_t n) -> asio::awaitable<void> {
        for (std::size_t i = 0; i < n; ++i) {
            auto nothing = [] { return 0; };
            (void)co_await common::runtime::run_blocking(nothing);
        }
    }(ours_count));
    std::printf("  %zu blocking-pool round trips alone (one per summary): %.1f ms\n", ours_count, seconds_since(trips_start) * 1e3);
}

// Runs 64 scans through one bus, each with a producer and a consumer task, then the same number of
// objects through one bare channel per scan. That is 64 * 2,000 = 128,000 objects a side.
void bench_bus(common::runtime::Runtime& rt) {
    constexpr int kScans = 64, kPerScan = 2'000;
    const auto start = Clock::now();
    rt.block_on([](asio::any_io_executor ex) -> asio::awaitable<void> {
        auto bus = Bus::create(ex);
        common::runtime::TaskSet<> tasks(ex);
        for (int s = 0; s < kScans; ++s) {
            // Registration is awaited before the scan's two tasks are spawned, so both find a scan
            // the bus already knows.
            auto started = R::AgentScanStartedEvent{uuid(s + 1), uuid(900), host("h"), UtcTime(1, 0)};
            (void)co_await bus->register_new_scan(std::move(started));
            // The lambda object is gone once this statement ends, while its coroutine runs on. The
            // bus and the id are therefore parameters, which live in the coroutine's frame, and
            // not captures.
            tasks.spawn([](std::shared_ptr<Bus> bus, Uuid id) -> asio::awaitable<void> {
                // Parsed once per task and copied for each event, so the loop measures the bus and
                // a copy, not JSON. The baseline's producer does the same.
                const auto object = agent_object("/x");
                for (int i = 0; i < kPerScan; ++i) {
                    R::ScannedObjectEvent e{id, object, UtcTime(2, 0)};
                    (void)co_await bus->register_scanned_object(std::move(e));
                }
                // Sent after the last object: the consumer loops until its stream ends, and the
                // joins below wait for the consumer too.
                R::AgentScanCompletedEvent done{id, UtcTime(3, 0)};
                (void)co_await bus->report_scan_completed(std::move(done));
            }(bus, uuid(s + 1)));
            tasks.spawn([](std::shared_ptr<Bus> bus, Uuid id) -> asio::awaitable<void> {
                auto s = bus->consume_scan_events(id);
                for (;;) {
                    auto item = co_await s->next();
                    if (!item) break;
                }
            }(bus, uuid(s + 1)));
        }
        for (;;) {
            auto end = co_await tasks.join_next();
            if (!end) break;
        }
    }(rt.executor()));
    const double ours = seconds_since(start);
    const auto base_start = Clock::now();
    rt.block_on([](asio::any_io_executor ex) -> asio::awaitable<void> {
        common::runtime::TaskSet<> tasks(ex);
        for (int s = 0; s < kScans; ++s) {
            // Nothing closes this channel by hand. The sender is moved into the producer's frame
            // and goes away with it, which ends the receiver's loop.
            auto ch = common::runtime::make_channel<R::ScanEvent>(256);
            tasks.spawn([](common::runtime::Sender<R::ScanEvent> tx, Uuid id) -> asio::awaitable<void> {
                const auto object = agent_object("/x");
                for (int i = 0; i < kPerScan; ++i) {
                    R::ScanEvent e = R::ScannedObjectEvent{id, object, UtcTime(2, 0)};
                    (void)co_await tx.send(std::move(e));
                }
            }(std::move(ch.sender), uuid(s + 1)));
            tasks.spawn([](common::runtime::Receiver<R::ScanEvent> rx) -> asio::awaitable<void> {
                for (;;) {
                    auto item = co_await rx.receive();
                    if (!item) break;
                }
            }(std::move(ch.receiver)));
        }
        for (;;) {
            auto end = co_await tasks.join_next();
            if (!end) break;
        }
    }(rt.executor()));
    const double base = seconds_since(base_start);
    const double n = kScans * kPerScan;
    std::printf("bus, %d scans: %.0f events/s; bare channel %.0f events/s; ratio %.2fx (goal >= 0.8x)\n", kScans, n / ours,
                n / base, base / ours);
}

}  // namespace

int main(int argc, char** argv) {
    // The process id keeps runs at the same time out of each other's directory.
    const std::string root = (std::filesystem::temp_directory_path() / ("qnl-acc-bench-" + std::to_string(::getpid()))).string();
    std::filesystem::create_directories(root);
    std::printf("line of one event: %zu bytes\n", common::json::to_json(object_event(uuid(1), "/" + std::string(400, 'p'))).size());
    auto rt = common::runtime::Runtime::create({.worker_threads = 4, .blocking_threads = 8});
    if (!rt) return 1;
    bench_store(**rt, root);
    bench_read(**rt, root, 100);
    // The larger file shows whether peak memory grows with the file's size, to be compared with
    // the 100 MB line before it.
    if (argc > 1 && std::string(argv[1]) == "--large") bench_read(**rt, root, 400);
    bench_select(**rt, root);
    bench_bus(**rt);
    std::filesystem::remove_all(root);
    return 0;
}
