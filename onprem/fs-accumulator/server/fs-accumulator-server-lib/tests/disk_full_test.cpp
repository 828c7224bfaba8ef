/*
 * Fills a 2 MiB tmpfs until the store can no longer write, then frees the space again. Three scans
 * go through the same store under the same host name, so the host's files and counters carry over
 * from one scan to the next. The first must succeed, the second must run out of space and end up
 * under `cancelled`, and the third must be stored whole. Mounting needs privileges, so the test is
 * skipped where the mount is refused.
 */
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>

#include <nlohmann/json.hpp>

#include "fs_accumulator_server_lib/repository/file_agent_scans_and_objects.hpp"
#include "support.hpp"

namespace {

using namespace accumulator_test;
using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace fas = fs_accumulator_server_lib::repository::file_agent_scans_and_objects;
using Store = fas::FileAgentScansAndObjects<R>;

// A 2 MiB tmpfs, unmounted when the test ends however it ends.
class Tmpfs {
public:
    explicit Tmpfs(std::string path) : path_(std::move(path)) {
        std::filesystem::create_directories(path_);
        if (::mount("tmpfs", path_.c_str(), "tmpfs", 0, "size=2m") == 0) {
            mounted_ = true;
        } else {
            error_ = std::strerror(errno);
        }
    }
    ~Tmpfs() {
        // MNT_DETACH takes the mount point away at once, even if some file on it is still open.
        if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }

private:
    std::string path_;
    bool mounted_ = false;
    std::string error_;
};

TEST(DiskFull, ScansThatHitAFullDiskAreCancelledAndStoringResumes) {
    TempDir tmp;
    const std::string mnt = tmp.path() + "/mnt";
    // Declared after `tmp`, so it is destroyed first and the mount is gone before `tmp` is
    // destroyed.
    Tmpfs tmpfs(mnt);
    if (!tmpfs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs at " << mnt << " (" << tmpfs.error() << "): this test needs root";
    auto rt = make_runtime();
    auto made = Store::with_options(mnt + "/ds", 5s, 3600s);
    ASSERT_TRUE(made) << made.error().text();
    auto store = *made;
    auto store_scan = [&](Uuid scan) {
        std::vector<R::ScanEvent> events;
        // The index in front makes the eight payloads differ; at 40,001 bytes each they add up to
        // about 320 KB.
        for (int i = 0; i < 8; ++i) events.push_back(object_event(scan, std::to_string(i) + std::string(40'000, 'z')));
        events.push_back(completed_event(scan));
        // The coroutine takes its data as parameters, which its frame owns, instead of relying on
        // captures in the closure.
        return rt->block_on([](std::shared_ptr<Store> store, Uuid scan, std::vector<R::ScanEvent> events) -> asio::awaitable<fas::Result<void>> {
            auto stream = common::runtime::vector_stream(std::move(events));
            auto r = co_await store->upsert_agent_scan_and_events(summary(host("full"), scan), std::move(stream));
            co_return r;
        }(store, scan, std::move(events)));
    };
    ASSERT_TRUE(store_scan(uuid(1)));

    // Leave about 100 KB: the next scan's 320 KB do not fit.
    struct ::statvfs vfs {};
    ASSERT_EQ(::statvfs(mnt.c_str(), &vfs), 0);
    const std::size_t free_bytes = static_cast<std::size_t>(vfs.f_bavail) * vfs.f_frsize;
    // Also keeps the subtraction below from wrapping around: with 1,700,000 bytes free, the filler
    // takes 1,600,000.
    ASSERT_GT(free_bytes, 200'000u);
    write_file(mnt + "/filler", std::string(free_bytes - 100'000, 'f'));

    auto full = store_scan(uuid(2));
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().kind(), fas::Error::Kind::FsWriting);
    EXPECT_NE(full.error().text().find("kind: StorageFull"), std::string::npos) << full.error().text();
    const std::string dir = mnt + "/ds/";
    EXPECT_TRUE(exists(dir + "cancelled/full." + uuid(2).to_string()));
    auto info = nlohmann::json::parse(read_file(dir + "host_full.info"));
    EXPECT_EQ(info["last_completed_scan_id"], uuid(1).to_string());
    // The cancelled scan still counts as started, so the count is 2 while the last completed id
    // stays at scan 1.
    EXPECT_EQ(info["started_scans_count"], 2);

    std::filesystem::remove(mnt + "/filler");
    std::filesystem::remove(dir + "cancelled/full." + uuid(2).to_string());
    ASSERT_TRUE(store_scan(uuid(3)));
    info = nlohmann::json::parse(read_file(dir + "host_full.info"));
    EXPECT_EQ(info["last_completed_scan_id"], uuid(3).to_string());
    const std::string objects = read_file(dir + "host_full_scan_" + uuid(3).to_string() + ".objects");
    // One line per event: eight objects plus the completion.
    EXPECT_EQ(std::count(objects.begin(), objects.end(), '\n'), 9);
}

}  // namespace
