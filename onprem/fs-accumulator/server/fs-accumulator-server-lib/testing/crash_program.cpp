// Stores scripted scans through the real datastore and kills itself with
// SIGKILL at a named point, so that tests can check what a crash leaves.
//
//   fs_accumulator_crash <datastore dir> <point> <scan number>
//
// Each run stores, for host "crash", the scan numbered <scan number>: 8
// events of about 40 KB (one write each) and the completion. Points:
//   none             finish normally
//   after-events     after the 5th event's write
//   after-flush      after the events file's final fsync
//   after-objects    after the move to the objects file
//   summary-tmp      inside the summary's temporary write at completion
//   before-retire    before the previous objects file is moved to past_scans
//
//   fs_accumulator_crash <datastore dir> serve <port>
//
// runs a whole accumulator on 127.0.0.1:<port> (0: any) in plain HTTP on
// the datastore, prints "listening <port>" once it serves, and serves until
// it is killed: tests kill it at moments of their choosing.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/runtime/runtime.hpp"
#include "fs_accumulator_server_lib/server/fs_accumulator_server.hpp"
#include "fs_accumulator_server_lib/repository/file_agent_scans_and_objects.hpp"
#include "../tests/forwarding_file_system.hpp"
#include "../tests/stand_in_records.hpp"

namespace {

using namespace accumulator_test;
namespace fas = fs_accumulator_server_lib::repository::file_agent_scans_and_objects;
using Store = fas::FileAgentScansAndObjects<R>;

[[noreturn]] void die() {
    ::kill(::getpid(), SIGKILL);
    std::abort();
}

bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

class CrashingFileSystem final : public ForwardingFileSystem {
public:
    CrashingFileSystem(std::string point, std::string previous_objects) : point_(std::move(point)), previous_(std::move(previous_objects)) {}

    int open(const std::string& path, int flags, unsigned mode, int& fd) override {
        const int e = real_.open(path, flags, mode, fd);
        if (e == 0) {
            std::lock_guard lock(mutex_);
            paths_[fd] = path;
        }
        return e;
    }
    int write(int fd, const char* d, std::size_t n) override {
        const std::string path = path_of(fd);
        if (point_ == "summary-tmp" && ends_with(path, ".info.tmp") && ++summary_writes_ == 2) {
            // Half of the new summary reaches the temporary file.
            (void)real_.write(fd, d, n / 2);
            die();
        }
        const int e = real_.write(fd, d, n);
        if (point_ == "after-events" && path.find("/ongoing/") != std::string::npos && ++event_writes_ == 5) die();
        return e;
    }
    int fsync(int fd) override {
        const int e = real_.fsync(fd);
        if (point_ == "after-flush" && path_of(fd).find("/ongoing/") != std::string::npos) die();
        return e;
    }
    int close(int fd) override {
        {
            std::lock_guard lock(mutex_);
            paths_.erase(fd);
        }
        return real_.close(fd);
    }
    int rename(const std::string& from, const std::string& to) override {
        if (point_ == "before-retire" && from == previous_) die();
        const int e = real_.rename(from, to);
        if (point_ == "after-objects" && from.find("/ongoing/") != std::string::npos && ends_with(to, ".objects")) die();
        return e;
    }

private:
    std::string path_of(int fd) {
        std::lock_guard lock(mutex_);
        auto it = paths_.find(fd);
        return it == paths_.end() ? std::string() : it->second;
    }
    std::string point_;
    std::string previous_;
    std::mutex mutex_;
    std::map<int, std::string> paths_;
    int event_writes_ = 0;
    int summary_writes_ = 0;
};

int serve(const std::string& datastore, const std::string& port) {
    namespace cfg = fs_accumulator_server_lib::configs::accumulator_config;
    namespace srv = fs_accumulator_server_lib::server;
    using namespace std::chrono_literals;
    auto address = cfg::SocketAddress::parse("127.0.0.1:" + port);
    if (!address) return 2;
    cfg::AccumulatorConfigs section;
    section.server_configs.binding_ips_and_ports = {*address};
    section.server_configs.tls.reset();
    section.datastore_configs.datastore_path = datastore;
    srv::AccumulatorOptions options;
    // Generous: agents on a loaded machine, and nothing here is about limits.
    options.server.handshake_timeout = 120s;
    options.server.idle_timeout = 120s;
    options.writer.pause = 10ms;
    auto runtime = common::runtime::Runtime::create({.worker_threads = 2, .blocking_threads = 2});
    if (!runtime) return 1;
    // Started on the workers, so that its tasks run there.
    auto start = [](cfg::AccumulatorConfigs section, srv::AccumulatorOptions options)
        -> boost::asio::awaitable<common::Result<std::shared_ptr<srv::FsAccumulatorServer>, std::string>> {
            auto made = co_await srv::FsAccumulatorServer::create(std::move(section), std::move(options));
            if (!made) co_return common::make_unexpected(made.error().text());
            auto spawned = co_await (*made)->spawn();
            if (!spawned) co_return common::make_unexpected(spawned.error().text());
            co_await (*made)->wait_until_listening(60s);
            auto running = co_await (*made)->assert_running();
            if (!running) co_return common::make_unexpected(running.error().text());
            co_return *made;
        };
    auto starting = start(std::move(section), std::move(options));
    auto started = (*runtime)->block_on(
        boost::asio::co_spawn((*runtime)->executor(), std::move(starting), boost::asio::use_awaitable));
    if (!started) {
        std::fprintf(stderr, "%s\n", started.error().c_str());
        return 1;
    }
    std::printf("listening %u\n", static_cast<unsigned>((*started)->bound_ports().at(0)));
    std::fflush(stdout);
    // The run time's workers serve; this thread only waits for the kill.
    for (;;) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <datastore dir> <point> <scan number>\n", argv[0]);
        return 2;
    }
    if (std::string(argv[2]) == "serve") return serve(argv[1], argv[3]);
    const std::string dir = fas::datastore_dir(argv[1]);
    const std::string point = argv[2];
    const unsigned number = static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10));
    const Uuid scan = uuid(number);
    const std::string previous = number > 1 ? fas::get_file_path(dir, fas::Entity::objects("crash", uuid(number - 1))) : "";

    fas::Dependencies deps;
    deps.fs = std::make_shared<CrashingFileSystem>(point, previous);
    auto store = Store::with_options(dir, std::chrono::seconds(30), std::chrono::hours(24), deps);
    if (!store) {
        std::fprintf(stderr, "%s\n", store.error().text().c_str());
        return 1;
    }
    auto runtime = common::runtime::Runtime::create({.worker_threads = 1, .blocking_threads = 2});
    if (!runtime) return 1;
    std::vector<R::ScanEvent> events;
    for (int i = 0; i < 8; ++i) events.push_back(object_event(scan, std::to_string(i) + ":" + std::string(40'000, 'k')));
    events.push_back(completed_event(scan));
    auto result = (*runtime)->block_on([](std::shared_ptr<Store> store, Uuid scan, std::vector<R::ScanEvent> events) -> boost::asio::awaitable<fas::Result<void>> {
        auto stream = common::runtime::vector_stream(std::move(events));
        auto r = co_await store->upsert_agent_scan_and_events(summary(host("crash"), scan), std::move(stream));
        co_return r;
    }(*store, scan, std::move(events)));
    if (!result) {
        std::fprintf(stderr, "%s\n", result.error().text().c_str());
        return 1;
    }
    return 0;
}
