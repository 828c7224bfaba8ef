#include "common/runtime/elastic_pool.hpp"

#include <algorithm>
#include <string>

#include "common/logging/log.hpp"
#include "common/runtime/task_set.hpp"

namespace common::runtime {

ElasticPool::ElasticPool(std::size_t max_threads, std::chrono::steady_clock::duration keep_alive)
    : max_threads_(std::max<std::size_t>(1, max_threads)), keep_alive_(keep_alive) {}

ElasticPool::~ElasticPool() {
    stop();
    join();
    shutdown();
}

void ElasticPool::submit(std::unique_ptr<Job> job) {
    std::unique_lock lock(mutex_);
    jobs_.push_back(std::move(job));
    if (stopped_) return;
    // A thread is started only when no idle one can take the job.
    if (jobs_.size() > idle_ && threads_.size() < max_threads_) {
        threads_.emplace_back();
        const auto self = std::prev(threads_.end());
        try {
            *self = std::thread([this, self] { work(self); });
        } catch (...) {
            threads_.erase(self);
            if (threads_.empty()) {
                // Nothing would run the job: take it back, so that a caller
                // told it failed never sees it run later. It is destroyed
                // without the lock, as its destructor may queue work.
                std::unique_ptr<Job> refused = std::move(jobs_.back());
                jobs_.pop_back();
                lock.unlock();
                refused.reset();
                throw;
            }
        }
        return;
    }
    lock.unlock();
    wake_.notify_one();
}

void ElasticPool::work(std::list<std::thread>::iterator self) {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (stopped_) break;
        if (!jobs_.empty()) {
            std::unique_ptr<Job> job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            try {
                job->run();
            } catch (...) {
                const std::string text = exception_text(std::current_exception());
                QNL_LOG_ERROR("common::runtime", "Unhandled exception in blocking work", {"error", text});
            }
            job.reset();
            lock.lock();
            continue;
        }
        if (joining_) break;
        ++idle_;
        const bool woken = wake_.wait_for(lock, keep_alive_, [this] { return stopped_ || joining_ || !jobs_.empty(); });
        --idle_;
        if (!woken) break;  // idle for the keep-alive time
    }
    // Leave: the threads that ended before this one are joined here, and
    // this one by whoever leaves or joins next.
    std::vector<std::thread> earlier = std::move(finished_);
    finished_.clear();
    finished_.push_back(std::move(*self));
    threads_.erase(self);
    lock.unlock();
    ended_.notify_all();
    for (auto& t : earlier) t.join();
}

void ElasticPool::stop() {
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    wake_.notify_all();
}

void ElasticPool::join() {
    std::unique_lock lock(mutex_);
    joining_ = true;
    wake_.notify_all();
    ended_.wait(lock, [this] { return threads_.empty(); });
    std::vector<std::thread> last = std::move(finished_);
    finished_.clear();
    joining_ = false;
    lock.unlock();
    for (auto& t : last) t.join();
}

void ElasticPool::shutdown() {
    std::deque<std::unique_ptr<Job>> left;
    {
        std::lock_guard lock(mutex_);
        left.swap(jobs_);
    }
    // Destroying a job may queue another (a coroutine handed back); repeat.
    while (!left.empty()) {
        left.clear();
        std::lock_guard lock(mutex_);
        left.swap(jobs_);
    }
    asio::execution_context::shutdown();
}

std::size_t ElasticPool::thread_count() const {
    std::lock_guard lock(mutex_);
    return threads_.size();
}

}  // namespace common::runtime
