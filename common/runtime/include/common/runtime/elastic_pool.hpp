#pragma once
// A thread pool for blocking work that starts threads only when work waits
// for one, up to a limit, and lets a thread go after it has been idle for a
// while. An agent's blocking pool mostly waits, so an idle agent holds no
// thread for it, whatever the number of processors.
//
//   common::runtime::ElasticPool pool(8);
//   asio::post(pool.get_executor(), [] { read_file(); });
//   pool.stop(); pool.join(); pool.shutdown();   // or let the destructor do it

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/execution.hpp>
#include <boost/asio/execution_context.hpp>

namespace common::runtime {

namespace asio = boost::asio;

class ElasticPool : public asio::execution_context {
public:
    class executor_type;

    explicit ElasticPool(std::size_t max_threads,
                         std::chrono::steady_clock::duration keep_alive = std::chrono::seconds(10));
    // Stops, joins and destroys what is still queued.
    ~ElasticPool();
    ElasticPool(const ElasticPool&) = delete;
    ElasticPool& operator=(const ElasticPool&) = delete;

    executor_type get_executor() noexcept;

    // Jobs already running finish; queued and later jobs never start (they
    // are destroyed by shutdown or the destructor).
    void stop();
    // Waits until every thread has ended: after stop, once the running jobs
    // are done; otherwise once the queue is empty.
    void join();
    // Destroys the jobs still queued (on the calling thread). Call after join.
    void shutdown();

    // Threads alive now.
    std::size_t thread_count() const;

private:
    struct Job {
        virtual ~Job() = default;
        virtual void run() = 0;
    };
    template <class F>
    struct JobOf final : Job {
        explicit JobOf(F f) : fn(std::move(f)) {}
        void run() override { fn(); }
        F fn;
    };

    void submit(std::unique_ptr<Job> job);
    void work(std::list<std::thread>::iterator self);

    const std::size_t max_threads_;
    const std::chrono::steady_clock::duration keep_alive_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;     // work queued, or stop/join
    std::condition_variable ended_;    // a thread left
    std::deque<std::unique_ptr<Job>> jobs_;
    std::list<std::thread> threads_;   // alive
    std::vector<std::thread> finished_;  // ended, not joined yet
    std::size_t idle_ = 0;               // threads waiting for a job
    bool stopped_ = false;
    bool joining_ = false;
};

class ElasticPool::executor_type {
public:
    explicit executor_type(ElasticPool& pool) noexcept : pool_(&pool) {}

    template <class F>
    void execute(F&& f) const {
        using Fn = std::decay_t<F>;
        pool_->submit(std::make_unique<JobOf<Fn>>(Fn(std::forward<F>(f))));
    }

    ElasticPool& context() const noexcept { return *pool_; }

    asio::execution_context& query(asio::execution::context_t) const noexcept { return *pool_; }
    static constexpr asio::execution::blocking_t query(asio::execution::blocking_t) noexcept {
        return asio::execution::blocking.never;
    }
    executor_type require(asio::execution::blocking_t::never_t) const noexcept { return *this; }

    friend bool operator==(const executor_type& a, const executor_type& b) noexcept { return a.pool_ == b.pool_; }
    friend bool operator!=(const executor_type& a, const executor_type& b) noexcept { return a.pool_ != b.pool_; }

private:
    ElasticPool* pool_;
};

inline ElasticPool::executor_type ElasticPool::get_executor() noexcept { return executor_type(*this); }

}  // namespace common::runtime
