/*
 * Gives coroutines exclusive locks by string key. An entry in entries_ means that its key is held,
 * and the entry's queue holds the waiters in order of arrival. lock() inserts the entry or
 * suspends on a timer that does not expire by itself; unlock() passes the key to the first waiter
 * or, with none left, erases the entry. The mutex covers the map and the granted flags and is
 * released before the coroutine suspends.
 */
#include "qnlscnr/scanner/path_lock.hpp"

#include <algorithm>

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace qnlscnr::scanner {

namespace asio = boost::asio;

PathLocks& PathLocks::process() {
    static PathLocks locks;
    return locks;
}

asio::awaitable<PathLocks::Guard> PathLocks::lock(std::string key) {
    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    auto waiter = std::make_shared<Waiter>(executor);
    {
        std::lock_guard lock(mutex_);
        auto [it, fresh] = entries_.try_emplace(key);
        if (fresh) co_return Guard(this, std::move(key));
        waiter->timer.expires_at(asio::steady_timer::time_point::max());
        it->second.waiters.push_back(waiter);
    }
    boost::system::error_code ec;
    co_await waiter->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    {
        std::lock_guard lock(mutex_);
        // The flag decides, not ec: a grant cancels the timer too, and a grant that coincides with
        // a cancellation must still be taken, or the key would stay held with no owner.
        if (waiter->granted) co_return Guard(this, std::move(key));
        auto it = entries_.find(key);
        if (it != entries_.end()) {
            auto& q = it->second.waiters;
            q.erase(std::remove(q.begin(), q.end(), waiter), q.end());
        }
    }
    throw boost::system::system_error(asio::error::operation_aborted);
}

void PathLocks::unlock(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return;
    auto& q = it->second.waiters;
    if (q.empty()) {
        entries_.erase(it);
        return;
    }
    auto next = q.front();
    q.pop_front();
    // The entry stays in the map during the hand-over, so a newcomer finds the key taken and
    // queues behind.
    next->granted = true;
    asio::post(next->timer.get_executor(), [next] { next->timer.cancel(); });
}

std::size_t PathLocks::size_for_test() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

std::size_t PathLocks::waiters_for_test(const std::string& key) const {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(key);
    return it == entries_.end() ? 0 : it->second.waiters.size();
}

}  // namespace qnlscnr::scanner
