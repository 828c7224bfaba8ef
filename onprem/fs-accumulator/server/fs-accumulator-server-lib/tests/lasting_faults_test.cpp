// A disk that fails for good (EIO, ENOSPC on every call of an operation, or
// of all of them): every datastore operation ends, with an error whenever the
// failing call was made, gives a bounded number of items, and leaves no
// descriptor or lock behind.
#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <functional>
#include <optional>
#include <thread>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>

#include "forwarding_file_system.hpp"
#include "fs_accumulator_server_lib/repository/file_agent_scans_and_objects.hpp"
#include "support.hpp"

namespace {

using namespace accumulator_test;
using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace fas = fs_accumulator_server_lib::repository::file_agent_scans_and_objects;
using Store = fas::FileAgentScansAndObjects<R>;

// Fails every call of one operation ("every": of all but close) once armed.
// A directory read that keeps failing ends after many calls, so that a
// caller that never stops reading shows as too many items, not as a hang.
class LastingFault final : public ForwardingFileSystem {
public:
    // The count is kept per directory handle: calls 1 to 10,000 return the error and call 10,001
    // reports the end of the listing. It has to stay far above the number of names in the test's
    // directories, or endless reading would fit within a step's item bound.
    static constexpr int kReaddirGiveUp = 10'000;

    // The fault starts disarmed, so a datastore can be created and filled through this object on a
    // working disk first. The name in op must match one of the strings given to hit(), or be
    // "every".
    LastingFault(std::string op, int errnum) : op_(std::move(op)), errnum_(errnum) {}
    // Switching leaves the failure count as it is, so callers compare failed() before and after a
    // step.
    void arm(bool on) { armed_ = on; }
    // Failing calls made so far.
    std::size_t failed() const { return failed_.load(); }

    // Each override returns an errno value, with 0 for success. A failing call never reaches the
    // real disk and leaves its output arguments untouched.
    int open(const std::string& p, int f, unsigned m, int& fd) override { return hit("open") ? errnum_ : real_.open(p, f, m, fd); }
    int write(int fd, const char* d, std::size_t n) override { return hit("write") ? errnum_ : real_.write(fd, d, n); }
    int flush(int fd, const char* d, std::size_t n) override { return hit("flush") ? errnum_ : real_.flush(fd, d, n); }
    int fsync(int fd) override { return hit("fsync") ? errnum_ : real_.fsync(fd); }
    int read(int fd, char* d, std::size_t n, std::size_t& got) override {
        return hit("read") ? errnum_ : real_.read(fd, d, n, got);
    }
    int rename(const std::string& a, const std::string& b) override { return hit("rename") ? errnum_ : real_.rename(a, b); }
    int mkdir(const std::string& p, unsigned m) override { return hit("mkdir") ? errnum_ : real_.mkdir(p, m); }
    int lstat(const std::string& p, struct ::stat& st) override { return hit("lstat") ? errnum_ : real_.lstat(p, st); }
    // The test's list of operations has no "stat" entry, so this call fails there only under
    // "every".
    int stat(const std::string& p, struct ::stat& st) override { return hit("stat") ? errnum_ : real_.stat(p, st); }
    // Opening and reading a directory are separate faults. The real handle is wrapped even while
    // disarmed, because FailingDir asks hit() at each read and so also sees a fault armed after
    // the opening.
    int open_dir(const std::string& p, std::unique_ptr<Dir>& dir) override {
        if (hit("opendir")) return errnum_;
        std::unique_ptr<Dir> inner;
        // A genuine error from the disk is passed on unchanged and does not count as an injected
        // failure.
        if (const int e = real_.open_dir(p, inner)) return e;
        dir = std::make_unique<FailingDir>(this, std::move(inner));
        return 0;
    }

private:
    // Holds a plain pointer to the file system that opened it, so that object must outlive the
    // handle.
    class FailingDir final : public Dir {
    public:
        FailingDir(LastingFault* fs, std::unique_ptr<Dir> inner) : fs_(fs), inner_(std::move(inner)) {}
        int next(std::optional<std::string>& name) override {
            if (fs_->hit("readdir")) {
                // hit() has already counted this call, so failed() also includes the one that ends
                // the listing.
                if (++failures_ > kReaddirGiveUp) {
                    name.reset();
                    return 0;
                }
                return fs_->errnum_;
            }
            return inner_->next(name);
        }

    private:
        LastingFault* fs_;
        std::unique_ptr<Dir> inner_;
        // Not atomic, unlike the counters of the file system: one handle must not be read by two
        // threads at once.
        int failures_ = 0;
    };

    // Decides and counts in one place, so failed() rises exactly when a call is diverted. Names
    // are compared whole: a fault on "read" leaves "readdir" alone.
    bool hit(std::string_view op) {
        if (!armed_.load() || (op_ != "every" && op_ != op)) return false;
        ++failed_;
        return true;
    }

    std::string op_;
    int errnum_;
    // Atomic because the test thread arms the fault and reads the count while pool threads make
    // the calls.
    std::atomic<bool> armed_{false};
    std::atomic<std::size_t> failed_{0};
};

// The result includes ".", ".." and the descriptor that opendir itself holds, so three open
// descriptors give 6. Only the comparison of two results means anything. It is 0 if /proc cannot
// be opened.
std::size_t open_descriptors() {
    std::size_t n = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (::readdir(d)) ++n;
        ::closedir(d);
    }
    return n;
}

// An operation's answer can reach the caller just before the pool thread that
// ran it closes its descriptor: wait for the count, bounded, so that only a
// descriptor that stays open fails.
std::size_t open_descriptors_once_settled(std::size_t expected) {
    // The last count is returned even when the deadline passes, so a failed comparison shows the
    // real number.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::size_t n = open_descriptors();
    while (n != expected && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        n = open_descriptors();
    }
    return n;
}

// The operation's value, or nullopt when it did not end within the bound.
template <class T>
asio::awaitable<std::optional<T>> within(asio::awaitable<T> op) {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(co_await asio::this_coro::executor, 60s);
    auto expired = timer.async_wait(asio::use_awaitable);
    // The operator cancels the loser and waits for it to finish before resuming. The 60 s bound
    // therefore holds for operations that react to cancellation.
    auto raced = co_await (std::move(op) || std::move(expired));
    // Index 0 means the operation finished first; index 1 means the timer did.
    if (raced.index() == 0) co_return std::optional<T>(std::move(std::get<0>(raced)));
    co_return std::nullopt;
}

// What one operation gave: whether it ended, its items, how many were errors.
struct Outcome {
    bool ended = false;
    std::size_t items = 0;
    std::size_t errors = 0;
};

// Reading goes on after an error item and stops only at the end of the stream. A stream that
// repeats its error forever thus shows up in the item count instead of being hidden by an early
// exit.
template <class T>
asio::awaitable<Outcome> drain(common::runtime::BoxStream<fas::Result<T>> stream) {
    Outcome out{true, 0, 0};
    for (;;) {
        auto item = co_await stream->next();
        if (!item) break;
        ++out.items;
        // An empty outer optional is the end, and a false inner result is an error, which adds 1
        // here.
        out.errors += !*item;
    }
    co_return out;
}

// Sends 40 objects with paths of about 2,000 bytes, some 80 kB in all, then the completion: 41
// events. The upload as a whole counts as one item, and as one error if it fails.
asio::awaitable<Outcome> store_scan(std::shared_ptr<Store> store, std::string id, Uuid scan) {
    std::vector<R::ScanEvent> events;
    for (int i = 0; i < 40; ++i) events.push_back(object_event(scan, "/" + std::to_string(i) + std::string(2'000, 'k')));
    events.push_back(completed_event(scan));
    auto stream = common::runtime::vector_stream(std::move(events));
    auto r = co_await store->upsert_agent_scan_and_events(summary(host(std::move(id)), scan), std::move(stream));
    co_return Outcome{true, 1, r ? 0u : 1u};
}

// Two error codes times eleven operations give 22 rounds, each with its own directory, fault and
// datastore. A round fills the datastore while disarmed, notes the locks and descriptors, runs all
// steps armed, then disarms and compares.
TEST(LastingFaults, EveryDatastoreOperationEndsWithItsErrorAndLeavesNothingBehind) {
    auto rt = make_runtime(2);
    // Starts above the fixed ids 1 to 3 and is never reset. Each round takes four numbers, so
    // every scan stored under a counted id is new.
    unsigned scan_number = 100;
    for (const int errnum : {EIO, ENOSPC}) {
        for (const std::string op :
             {"open", "write", "flush", "fsync", "read", "rename", "mkdir", "lstat", "opendir", "readdir", "every"}) {
            SCOPED_TRACE(op + " " + std::to_string(errnum));
            TempDir tmp;
            auto fs = std::make_shared<LastingFault>(op, errnum);
            // The test keeps its own pointer to the file system it hands over, which lets it arm
            // the fault beneath a live datastore.
            auto made = Store::with_options(tmp.path() + "/ds", 2s, 3600s, fas::Dependencies{fs});
            ASSERT_TRUE(made);
            auto store = *made;
            const std::string dir = store->path();
            // A known agent with a completed scan, a second one, and a scan an
            // earlier process left unfinished.
            const Uuid a = uuid(1);
            auto first = rt->block_on(store_scan(store, "a", a));
            ASSERT_EQ(first.errors, 0u);
            auto second = rt->block_on(store_scan(store, "b", uuid(2)));
            ASSERT_EQ(second.errors, 0u);
            // Written straight to the disk, past the datastore, so this process has no running
            // upload for it.
            write_file(dir + "ongoing/c." + uuid(3).to_string(), "x\n");
            // Read before the fault is armed, because the step that reads a completed scan needs a
            // valid summary to start from.
            auto info = common::json::read_plain<R::ScanInfo>(read_file(dir + "host_a.info"));
            ASSERT_TRUE(info);
            // Both baselines are taken after the setup, so descriptors of the run time and locks
            // kept for known files are not mistaken for leaks.
            const std::size_t descriptors = open_descriptors();
            const std::size_t locks = fas::FILE_LOCKS().size_for_test();

            // What is on the disk bounds what a listing may give.
            const auto entries = [](const std::string& d) { return names_in(d).size() + 1; };
            // The work and its bound are functions because both depend on the disk at the moment
            // the step runs. Listing bounds allow one item more than there are names, which leaves
            // room for an error of the listing itself.
            struct Step {
                std::string name;
                std::function<asio::awaitable<Outcome>()> run;
                std::function<std::size_t()> most_items;
            };
            // Steps run in this order on the same directory, so later listings see what earlier
            // failed uploads left. Some of these lambdas are coroutines that reach their captures
            // through the closure, which this vector keeps alive until block_on returns.
            const std::vector<Step> steps = {
                {"store a known agent's scan", [&] { return store_scan(store, "a", uuid(++scan_number)); }, [] { return 1u; }},
                {"store a new agent's scan",
                 [&] {
                     // Taken once so that host name and scan id share a number: in the first round
                     // this is host "n102" with uuid(102).
                     const unsigned n = ++scan_number;
                     return store_scan(store, "n" + std::to_string(n), uuid(n));
                 },
                 [] { return 1u; }},
                {"select the last completed scans", [&] { return drain(store->select_last_completed_scans()); },
                 [&] { return entries(dir); }},
                {"read a completed scan",
                 [&]() -> asio::awaitable<Outcome> {
                     // The stored scan has 41 events, and the bound of 42 leaves room for one
                     // error item.
                     auto events = co_await store->select_completed_scan_events(*info);
                     auto out = co_await drain(std::move(events));
                     co_return out;
                 },
                 [] { return 42u; }},
                {"list the summaries",
                 [&]() -> asio::awaitable<Outcome> {
                     auto listed = co_await store->list_host_info_files();
                     Outcome out{true, listed.size(), 0};
                     for (const auto& i : listed) out.errors += !i;
                     co_return out;
                 },
                 [&] { return entries(dir); }},
                {"file the left-over scans",
                 [&]() -> asio::awaitable<Outcome> {
                     // Called directly with the faulty file system, on a blocking thread because
                     // it is an ordinary function that does disk work.
                     auto moved = co_await common::runtime::run_blocking(
                         [&] { return fas::cancel_scans_left_ongoing(*fs, dir); });
                     Outcome out{true, moved.size(), 0};
                     for (const auto& i : moved) out.errors += !i;
                     co_return out;
                 },
                 [&] { return entries(dir + "ongoing"); }},
                {"create a datastore",
                 [&]() -> asio::awaitable<Outcome> {
                     // The counter changes on a blocking thread, but the caller is suspended
                     // meanwhile, so there is no concurrent use. Each new number gives a directory
                     // that does not exist yet.
                     auto created = co_await common::runtime::run_blocking([&] {
                         return Store::with_options(tmp.path() + "/other" + std::to_string(scan_number++), 2s, 3600s,
                                                    fas::Dependencies{fs});
                     });
                     co_return Outcome{true, 1, created ? 0u : 1u};
                 },
                 [] { return 1u; }},
            };
            fs->arm(true);
            for (const auto& step : steps) {
                SCOPED_TRACE(step.name);
                const std::size_t before = fs->failed();
                // Must be taken before the step runs, since the step may itself move or create the
                // files being counted.
                const std::size_t most = step.most_items();
                auto outcome = rt->block_on(within(step.run()));
                ASSERT_TRUE(outcome) << "did not end";
                EXPECT_LE(outcome->items, most);
                // A failed call is never taken for success.
                if (fs->failed() > before) {
                    EXPECT_GT(outcome->errors, 0u);
                }
            }
            fs->arm(false);
            EXPECT_EQ(fas::FILE_LOCKS().size_for_test(), locks);
            EXPECT_EQ(open_descriptors_once_settled(descriptors), descriptors);
            // The disk back, the datastore works on.
            auto after = rt->block_on(store_scan(store, "a", uuid(++scan_number)));
            EXPECT_EQ(after.errors, 0u);
        }
    }
}

}  // namespace
