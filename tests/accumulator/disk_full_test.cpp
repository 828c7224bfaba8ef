// The datastore on a 2 MiB disk as agents meet it: a scan that hits the full
// disk is cancelled and logged, the server keeps answering, and storing
// resumes once space is freed. The disk is a tmpfs; where mounting is not
// allowed, a 2 MiB quota at the datastore's file operations stands in.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <iostream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/logging/testing/capture.hpp"
#include "fixture.hpp"
#include "forwarding_file_system.hpp"
#include "fs_accumulator_server_lib/repository/file_system.hpp"

namespace accumulator_tests {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
namespace repo = fs_accumulator_server_lib::repository;

constexpr std::size_t kDisk = 2 * 1024 * 1024;

// A tmpfs of 2 MiB, unmounted when the test ends however it ends.
class Tmpfs {
public:
    explicit Tmpfs(std::filesystem::path path) : path_(std::move(path)) {
        std::filesystem::create_directories(path_);
        if (::mount("tmpfs", path_.c_str(), "tmpfs", 0, "size=2m") == 0) mounted_ = true;
        else error_ = std::strerror(errno);
    }
    ~Tmpfs() {
        if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }

private:
    std::filesystem::path path_;
    bool mounted_ = false;
    std::string error_;
};

// The real file operations on a disk of `quota` bytes: the bytes written
// through it to files that still exist count, and so does a reservation
// that stands for other files.
class QuotaFileSystem final : public accumulator_test::ForwardingFileSystem {
public:
    explicit QuotaFileSystem(std::size_t quota) : quota_(quota) {}
    std::size_t free_bytes() {
        std::lock_guard lock(mutex_);
        return quota_ - used_ - reserved_;
    }
    void reserve(std::size_t n) {
        std::lock_guard lock(mutex_);
        reserved_ = n;
    }

    int open(const std::string& path, int flags, unsigned mode, int& fd) override {
        const int e = real_.open(path, flags, mode, fd);
        if (e == 0) {
            std::lock_guard lock(mutex_);
            paths_[fd] = path;
            if (flags & O_TRUNC) drop(path);
        }
        return e;
    }
    int write(int fd, const char* d, std::size_t n) override {
        if (int e = take(fd, n)) return e;
        return real_.write(fd, d, n);
    }
    int flush(int fd, const char* d, std::size_t n) override {
        if (int e = take(fd, n)) return e;
        return real_.flush(fd, d, n);
    }
    int close(int fd) override {
        {
            std::lock_guard lock(mutex_);
            paths_.erase(fd);
        }
        return real_.close(fd);
    }
    int rename(const std::string& from, const std::string& to) override {
        const int e = real_.rename(from, to);
        if (e == 0) {
            std::lock_guard lock(mutex_);
            drop(to);
            if (auto it = sizes_.find(from); it != sizes_.end()) {
                sizes_[to] = it->second;
                sizes_.erase(from);
            }
        }
        return e;
    }
    int unlink(const std::string& path) override {
        const int e = real_.unlink(path);
        if (e == 0) {
            std::lock_guard lock(mutex_);
            drop(path);
        }
        return e;
    }

private:
    int take(int fd, std::size_t n) {
        std::lock_guard lock(mutex_);
        if (used_ + reserved_ + n > quota_) return ENOSPC;
        used_ += n;
        sizes_[paths_[fd]] += n;
        return 0;
    }
    void drop(const std::string& path) {
        if (auto it = sizes_.find(path); it != sizes_.end()) {
            used_ -= it->second;
            sizes_.erase(it);
        }
    }
    std::mutex mutex_;
    std::size_t quota_;
    std::size_t used_ = 0;
    std::size_t reserved_ = 0;
    std::map<int, std::string> paths_;
    std::map<std::string, std::size_t> sizes_;
};

// The disk under the datastore, filled and freed by the test.
class Disk {
public:
    explicit Disk(const std::filesystem::path& at) : tmpfs_(at), at_(at) {
        if (!tmpfs_.mounted()) quota_ = std::make_shared<QuotaFileSystem>(kDisk);
    }
    std::string how() const {
        return tmpfs_.mounted() ? "tmpfs" : "quota (mounting a tmpfs failed: " + tmpfs_.error() + ")";
    }
    std::shared_ptr<repo::FileSystem> file_system() const {
        return quota_ ? std::static_pointer_cast<repo::FileSystem>(quota_) : repo::posix_file_system();
    }
    std::size_t free_bytes() const {
        if (quota_) return quota_->free_bytes();
        struct ::statvfs vfs {};
        if (::statvfs(at_.c_str(), &vfs) != 0) return 0;
        return static_cast<std::size_t>(vfs.f_bavail) * vfs.f_frsize;
    }
    // Takes all but `left` bytes.
    void fill_leaving(std::size_t left) {
        const std::size_t take = free_bytes() - left;
        if (quota_) {
            quota_->reserve(take);
            return;
        }
        std::ofstream(at_ / "filler", std::ios::binary) << std::string(take, 'f');
    }
    void free_filler() {
        if (quota_) quota_->reserve(0);
        else std::filesystem::remove(at_ / "filler");
    }

private:
    Tmpfs tmpfs_;
    std::filesystem::path at_;
    std::shared_ptr<QuotaFileSystem> quota_;
};

TEST(AccumulatorDiskFull, AScanMeetingAFullDiskIsCancelledTheServerAnswersAndStoringResumes) {
    TempDir tmp;
    Disk disk(tmp.path() / "disk");
    std::cout << "disk: " << disk.how() << "\n";
    common::logging::testing::ScopedCapture logs(common::logging::Level::error);

    auto options = fast_options();
    options.file_system = disk.file_system();
    const auto datastore = tmp.path() / "disk" / "datastore";
    Accumulator acc(false, "127.0.0.1:0", options, 65535, datastore);
    auto client = fs_agent::connect(acc.endpoint(), fs_agent::Protocol::http1);

    // Stored while there is room.
    fs_agent::Agent first(*client, fs_agent::host_json("roomy"));
    ASSERT_TRUE(first.run_scan(4, 2'000));
    ASSERT_TRUE(wait_until([&] { return last_completed_scan(datastore / "host_roomy.info") == first.permit(); }));

    // 320 KB of objects where 100 KB are left.
    disk.fill_leaving(100'000);
    fs_agent::Agent full(*client, fs_agent::host_json("full"));
    ASSERT_TRUE(full.register_scan());
    const std::string cancelled = full.permit();
    for (std::size_t i = 0; i < 40; ++i) {
        const auto reply = full.accumulate(cancelled, fs_agent::object_json(i, 8'000));
        // Refused once the writer has given the scan up.
        if (reply.status != 200) {
            EXPECT_EQ(reply.status, 400) << reply.body;
            break;
        }
    }
    (void)full.complete(cancelled);
    // The writer's record of the scan it gave up.
    auto logged = [&] {
        for (const auto& line : logs.lines())
            if (line.find("`agent_writer`: Error persisting scan events") != std::string::npos &&
                line.find(cancelled) != std::string::npos)
                return line;
        return std::string();
    };
    ASSERT_TRUE(wait_until([&] { return !logged().empty(); })) << "with " << disk.how();
    EXPECT_NE(logged().find("StorageFull"), std::string::npos) << logged();
    EXPECT_TRUE(std::filesystem::exists(datastore / "cancelled" / ("full." + cancelled)));
    EXPECT_EQ(last_completed_scan(datastore / "host_full.info"), "");

    // Still answering, and still running, with the disk full.
    fs_agent::Agent other(*client, fs_agent::host_json("other"));
    EXPECT_TRUE(other.register_scan()) << other.calls().back().reply.status << " " << other.calls().back().reply.body;
    EXPECT_TRUE(acc.runtime().block_on([](std::shared_ptr<srv::FsAccumulatorServer> s) -> boost::asio::awaitable<bool> {
        auto r = co_await s->assert_running();
        co_return static_cast<bool>(r);
    }(acc.server())));

    // Room again: the next scan is stored whole.
    disk.free_filler();
    ASSERT_TRUE(full.run_scan(5, 8'000));
    ASSERT_TRUE(wait_until([&] { return last_completed_scan(datastore / "host_full.info") == full.permit(); }));
    const std::string objects = read_file(datastore / ("host_full_scan_" + full.permit() + ".objects"));
    EXPECT_EQ(std::count(objects.begin(), objects.end(), '\n'), 6);
    EXPECT_EQ(full.accepted().size(), 5u);
}

}  // namespace
}  // namespace accumulator_tests
