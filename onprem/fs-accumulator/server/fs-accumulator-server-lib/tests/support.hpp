/*
 * Provides a temporary directory that is removed with its object, whole-file reading and writing,
 * a run time, bounded polling for coroutines, and a logger that stores its records for inspection.
 * LogCapture hands a RecordingLogger to the process-wide logging and keeps only a plain pointer to
 * it, so records must be examined while the capture is alive.
 */
#pragma once
// Shared pieces of the accumulator's tests: the smallest host and object
// records the generic code needs, a temporary directory and a run time.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/json/json.hpp"
#include "common/runtime/runtime.hpp"
#include "common/text/debug.hpp"
#include "fs_accumulator_data_models/records.hpp"
#include "stand_in_records.hpp"
#include "test_support/co_assert.hpp"

namespace accumulator_test {

class TempDir {
public:
    TempDir() {
        // mkdtemp replaces the X's in place and returns a pointer into this string, so it must be
        // writable and live until path_ has its copy.
        std::string pattern = (std::filesystem::temp_directory_path() / "qnl-acc-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        // Taking an error code keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// A file that cannot be opened gives an empty string, so tests can poll for content before the
// file exists.
inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}
// Makes missing parent directories and replaces old content. The temporary stream closes at the
// end of its statement, so the data is out of its buffer on return.
inline void write_file(const std::string& path, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
}
// Uses lstat, so a symbolic link counts as existing even if its target does not.
inline bool exists(const std::string& path) {
    struct ::stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}
// File names in a directory, sorted.
inline std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> out;
    // With an error code, a directory that cannot be opened gives an empty list instead of an
    // exception.
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Returns null if the run time cannot be created.
inline std::unique_ptr<common::runtime::Runtime> make_runtime(std::size_t workers = 2) {
    auto rt = common::runtime::Runtime::create({.worker_threads = workers, .blocking_threads = 4});
    if (!rt) return nullptr;
    return std::move(*rt);
}

// Suspends only the coroutine; the worker thread stays free for others. The timer lives in the
// coroutine frame until it expires.
inline boost::asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
    boost::asio::steady_timer t(co_await boost::asio::this_coro::executor, d);
    co_await t.async_wait(boost::asio::use_awaitable);
}

// Waits (bounded, about 10 s) until the condition holds.
template <class F>
boost::asio::awaitable<bool> eventually(F f) {
    // 2,000 rounds of 5 ms make the 10 s. The condition is tested once more after the last sleep.
    for (int i = 0; i < 2000; ++i) {
        if (f()) co_return true;
        co_await sleep_for(std::chrono::milliseconds(5));
    }
    co_return f();
}

}  // namespace accumulator_test

#include <mutex>
#include "common/logging/log.hpp"

namespace accumulator_test {

// Keeps every record: level, message and fields as text.
class RecordingLogger final : public common::logging::Logger {
public:
    // Owns copies of all its text, so it stays valid after the logged record is gone.
    struct Entry {
        common::logging::Level level;
        std::string target;
        std::string message;
        std::vector<std::pair<std::string, std::string>> fields;
        std::string field(const std::string& key) const {
            for (const auto& [k, v] : fields)
                if (k == key) return v;
            // A marker instead of an empty string, so that a missing field differs from one logged
            // empty. If a key occurs twice, the first value wins.
            return "<absent>";
        }
    };
    // Together with enabled(), this lets records of every level through to log().
    common::logging::Level max_level() const noexcept override { return common::logging::Level::trace; }
    bool enabled(common::logging::Level, std::string_view) const noexcept override { return true; }
    void log(const common::logging::Record& r) noexcept override {
        Entry e{r.level, std::string(r.target), std::string(r.message), {}};
        for (const auto& f : r.fields) {
            std::string v;
            // Numbers become decimal text, so tests compare every field as a string.
            switch (f.value.kind()) {
                case common::logging::Value::Kind::i64: v = std::to_string(f.value.i64()); break;
                case common::logging::Value::Kind::u64: v = std::to_string(f.value.u64()); break;
                default: v = std::string(f.value.str()); break;
            }
            e.fields.emplace_back(std::string(f.key), v);
        }
        // The entry is built before the lock is taken, which keeps the locked part to one move.
        std::lock_guard lock(mutex_);
        entries_.push_back(std::move(e));
    }
    // Returns a copy made under the lock, so callers can walk through it while other threads go on
    // logging.
    std::vector<Entry> entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const auto& e : entries()) out.push_back(e.message);
        return out;
    }
    // Counts exact matches of the whole message, on a snapshot from entries().
    std::size_t count(const std::string& message) const {
        std::size_t n = 0;
        for (const auto& e : entries()) n += e.message == message;
        return n;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

// Installs a RecordingLogger for the life of the object.
class LogCapture {
public:
    LogCapture() {
        auto logger = std::make_unique<RecordingLogger>();
        // The pointer must be taken before the move, which leaves the unique_ptr empty.
        logger_ = logger.get();
        common::logging::set_logger(std::move(logger));
    }
    ~LogCapture() { common::logging::set_logger(nullptr); }
    RecordingLogger& operator*() const { return *logger_; }
    RecordingLogger* operator->() const { return logger_; }

private:
    RecordingLogger* logger_;
};

}  // namespace accumulator_test
