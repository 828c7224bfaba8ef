#pragma once
// One async lock per file-system path, process-wide: scanning runs that would
// write the same CBOM file or clone wait for each other, across connections.
// An entry exists only while its path is held or awaited.

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

namespace qnlscnr::scanner {

class PathLocks {
public:
    class Guard {
    public:
        Guard(PathLocks* owner, std::string key) : owner_(owner), key_(std::move(key)) {}
        Guard(Guard&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)), key_(std::move(other.key_)) {}
        Guard& operator=(Guard&&) = delete;
        ~Guard() {
            if (owner_) owner_->unlock(key_);
        }

    private:
        PathLocks* owner_;
        std::string key_;
    };

    // The set every scanning run uses.
    static PathLocks& process();

    // Waits until no other holder has `key`; cancelling the caller while it
    // waits gives operation_aborted.
    boost::asio::awaitable<Guard> lock(std::string key);

    // Paths with an entry (held or awaited).
    std::size_t size_for_test() const;
    // Runs waiting for `key`.
    std::size_t waiters_for_test(const std::string& key) const;

private:
    struct Waiter {
        explicit Waiter(boost::asio::any_io_executor ex) : timer(std::move(ex)) {}
        boost::asio::steady_timer timer;
        bool granted = false;
    };
    struct Entry {
        std::deque<std::shared_ptr<Waiter>> waiters;
    };
    void unlock(const std::string& key);

    mutable std::mutex mutex_;
    std::unordered_map<std::string, Entry> entries_;
};

}  // namespace qnlscnr::scanner
