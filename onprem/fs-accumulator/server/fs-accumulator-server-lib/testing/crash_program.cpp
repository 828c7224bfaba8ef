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

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

#include "common/runtime/runtime.hpp"
#include "fs_accumulator_server_lib/repository/file_agent_scans_and_objects.hpp"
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

class CrashingFileSystem final : public fs_accumulator_server_lib::repository::FileSystem {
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
    int flush(int fd, const char* d, std::size_t n) override { return real_.flush(fd, d, n); }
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
    int read(int fd, char* d, std::size_t n, std::size_t& got) override { return real_.read(fd, d, n, got); }
    int rename(const std::string& from, const std::string& to) override {
        if (point_ == "before-retire" && from == previous_) die();
        const int e = real_.rename(from, to);
        if (point_ == "after-objects" && from.find("/ongoing/") != std::string::npos && ends_with(to, ".objects")) die();
        return e;
    }
    int mkdir(const std::string& path, unsigned mode) override { return real_.mkdir(path, mode); }
    int lstat(const std::string& path, struct ::stat& st) override { return real_.lstat(path, st); }
    int stat(const std::string& path, struct ::stat& st) override { return real_.stat(path, st); }
    int seek(int fd, std::uint64_t offset) override { return real_.seek(fd, offset); }
    int unlink(const std::string& path) override { return real_.unlink(path); }
    int rmdir(const std::string& path) override { return real_.rmdir(path); }
    int open_dir(const std::string& path, std::unique_ptr<Dir>& dir) override { return real_.open_dir(path, dir); }

private:
    std::string path_of(int fd) {
        std::lock_guard lock(mutex_);
        auto it = paths_.find(fd);
        return it == paths_.end() ? std::string() : it->second;
    }
    std::string point_;
    std::string previous_;
    fs_accumulator_server_lib::repository::PosixFileSystem real_;
    std::mutex mutex_;
    std::map<int, std::string> paths_;
    int event_writes_ = 0;
    int summary_writes_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <datastore dir> <point> <scan number>\n", argv[0]);
        return 2;
    }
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
