#pragma once
// A fair async read/write lock and a FIFO async mutex for coroutines.
//
//   common::runtime::RwLock lock;
//   { auto guard = co_await lock.read(); ... }    // released when the guard goes
//   { auto guard = co_await lock.write(); ... }
//
// Waiters are served strictly in arrival order: a waiting writer holds back
// every reader that comes after it, and readers that come together are
// admitted together (up to the reader limit). Releasing a guard wakes the
// next waiters by posting to their executors, never inline. A cancelled
// acquire leaves the lock as if it had never been asked for. Guards may
// outlive the lock object.

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include "common/runtime/detail/waiter.hpp"

namespace common::runtime {

namespace asio = boost::asio;

namespace detail {
class RwLockState;
}  // namespace detail

// One held share (read) or the exclusive hold (write); releases on destruction.
class RwLockGuard {
public:
    RwLockGuard() = default;
    RwLockGuard(std::shared_ptr<detail::RwLockState> state, bool write) : state_(std::move(state)), write_(write) {}
    RwLockGuard(RwLockGuard&& other) noexcept : state_(std::move(other.state_)), write_(other.write_) {}
    RwLockGuard& operator=(RwLockGuard&& other) noexcept {
        if (this != &other) {
            unlock();
            state_ = std::move(other.state_);
            write_ = other.write_;
        }
        return *this;
    }
    RwLockGuard(const RwLockGuard&) = delete;
    RwLockGuard& operator=(const RwLockGuard&) = delete;
    ~RwLockGuard() { unlock(); }

    explicit operator bool() const noexcept { return state_ != nullptr; }
    bool is_write() const noexcept { return write_; }
    inline void unlock();

private:
    std::shared_ptr<detail::RwLockState> state_;
    bool write_ = false;
};

namespace detail {

class RwLockState : public std::enable_shared_from_this<RwLockState> {
public:
    using Signature = void(boost::system::error_code, RwLockGuard);
    struct Pending {
        Waiter<Signature> waiter;
        bool write;
    };

    explicit RwLockState(std::size_t max_readers) : max_readers_(max_readers == 0 ? 1 : max_readers) {}

    // Completes with true once held (the caller then owns one share).
    void start(Waiter<Signature> waiter, bool write) {
        std::unique_lock lock(mutex_);
        if (queue_.empty() && grantable_locked(write)) {
            take_locked(write);
            lock.unlock();
            post_completion(std::move(waiter), boost::system::error_code{}, RwLockGuard(shared_from_this(), write));
            return;
        }
        waiter.id = next_id_++;
        auto& parked = queue_.emplace_back(Pending{std::move(waiter), write});
        index_.emplace(parked.waiter.id, std::prev(queue_.end()));
        connect_cancellation(parked.waiter, weak_from_this(),
                             [](RwLockState& s, std::uint64_t id) { s.cancel(id); });
    }

    bool try_take(bool write) {
        std::lock_guard lock(mutex_);
        if (!queue_.empty() || !grantable_locked(write)) return false;
        take_locked(write);
        return true;
    }

    void release(bool write) {
        std::vector<Pending> granted;
        {
            std::lock_guard lock(mutex_);
            if (write) writer_ = false;
            else --readers_;
            grant_locked(granted);
        }
        complete_granted(granted);
    }

    std::size_t readers() const {
        std::lock_guard lock(mutex_);
        return readers_;
    }
    bool writer() const {
        std::lock_guard lock(mutex_);
        return writer_;
    }
    std::size_t waiting() const {
        std::lock_guard lock(mutex_);
        return queue_.size();
    }

private:
    bool grantable_locked(bool write) const {
        if (writer_) return false;
        return write ? readers_ == 0 : readers_ < max_readers_;
    }
    void take_locked(bool write) {
        if (write) writer_ = true;
        else ++readers_;
    }
    // Admits waiters from the front for as long as the front one fits.
    void grant_locked(std::vector<Pending>& granted) {
        while (!queue_.empty() && grantable_locked(queue_.front().write)) {
            take_locked(queue_.front().write);
            index_.erase(queue_.front().waiter.id);
            granted.push_back(std::move(queue_.front()));
            queue_.pop_front();
        }
    }

    struct Handover {
        std::shared_ptr<RwLockState> state;
        Pending pending;
    };
    // The hand-overs of the outermost complete_granted running on this thread.
    static std::vector<Handover>*& handovers() {
        static thread_local std::vector<Handover>* active = nullptr;
        return active;
    }

    // Each completion carries its guard: a completion destroyed unrun
    // releases the share it was given. An executor that has shut down
    // destroys what is posted to it at once, so that release hands the lock
    // to the next waiter from inside this call: such chains are queued here
    // and worked off in a loop, never by recursion (one level per waiter).
    void complete_granted(std::vector<Pending>& granted) {
        if (granted.empty()) return;
        auto& active = handovers();
        if (active) {
            for (auto& p : granted) active->push_back({shared_from_this(), std::move(p)});
            return;
        }
        std::vector<Handover> queue;
        for (auto& p : granted) queue.push_back({shared_from_this(), std::move(p)});
        active = &queue;
        struct Reset {
            std::vector<Handover>*& active;
            ~Reset() { active = nullptr; }
        } reset{active};
        // Runs until nothing new was queued (the vector may grow meanwhile).
        for (std::size_t i = 0; i < queue.size(); ++i) {
            Handover h = std::move(queue[i]);
            post_completion(std::move(h.pending.waiter), boost::system::error_code{},
                            RwLockGuard(std::move(h.state), h.pending.write));
        }
    }

    void cancel(std::uint64_t id) {
        std::optional<Waiter<Signature>> found;
        std::vector<Pending> granted;
        {
            std::lock_guard lock(mutex_);
            // Found through the index: cancelling many waiters stays linear.
            if (const auto at = index_.find(id); at != index_.end()) {
                found.emplace(std::move(at->second->waiter));
                queue_.erase(at->second);
                index_.erase(at);
            }
            // A writer that gave up may have been holding readers back.
            if (found) grant_locked(granted);
        }
        if (found) post_completion(std::move(*found), boost::system::error_code(asio::error::operation_aborted), RwLockGuard());
        complete_granted(granted);
    }

    mutable std::mutex mutex_;
    const std::size_t max_readers_;
    std::size_t readers_ = 0;
    bool writer_ = false;
    std::list<Pending> queue_;
    std::unordered_map<std::uint64_t, std::list<Pending>::iterator> index_;
    std::uint64_t next_id_ = 1;
};

}  // namespace detail

class RwLock {
public:
    // The most readers that may hold the lock at once.
    static constexpr std::size_t kDefaultMaxReaders = (std::size_t{1} << 29) - 1;

    explicit RwLock(std::size_t max_readers = kDefaultMaxReaders)
        : state_(std::make_shared<detail::RwLockState>(max_readers)) {}

    asio::awaitable<RwLockGuard> read() const { return acquire(state_, false); }
    asio::awaitable<RwLockGuard> write() const { return acquire(state_, true); }

    // Held at once, or an empty guard; never jumps ahead of waiters.
    RwLockGuard try_read() const { return state_->try_take(false) ? RwLockGuard(state_, false) : RwLockGuard(); }
    RwLockGuard try_write() const { return state_->try_take(true) ? RwLockGuard(state_, true) : RwLockGuard(); }

    std::size_t readers_for_test() const { return state_->readers(); }
    bool writer_for_test() const { return state_->writer(); }
    std::size_t waiting_for_test() const { return state_->waiting(); }

private:
    static asio::awaitable<RwLockGuard> acquire(std::shared_ptr<detail::RwLockState> state, bool write) {
        auto ex = co_await asio::this_coro::executor;
        using W = detail::Waiter<detail::RwLockState::Signature>;
        auto initiate = [state, ex, write](auto handler) {
            state->start(W{0, W::Handler(std::move(handler)), ex}, write);
        };
        RwLockGuard guard = co_await asio::async_initiate<decltype(asio::use_awaitable), detail::RwLockState::Signature>(
            std::move(initiate), asio::use_awaitable);
        co_return guard;
    }

    std::shared_ptr<detail::RwLockState> state_;
};

inline void RwLockGuard::unlock() {
    if (auto state = std::move(state_)) state->release(write_);
}

// A FIFO async mutex: waiters get it in the order they asked.
class Mutex {
public:
    Mutex() : lock_(1) {}
    asio::awaitable<RwLockGuard> lock() const { return lock_.write(); }
    RwLockGuard try_lock() const { return lock_.try_write(); }

private:
    RwLock lock_;
};

}  // namespace common::runtime
