#pragma once
// The library's run time: one io_context run by N worker threads, a blocking
// pool that holds threads only while it has work, and a clean shut-down that leaves nothing running or queued, so the
// code that created it can be unloaded right after.
//
//   auto runtime = common::runtime::Runtime::create();   // Result<unique_ptr>
//   auto result = (*runtime)->block_on(start_task(**runtime));
//   (*runtime)->shutdown();
//
// Coroutines on the run time (and the one block_on drives) can call
// run_blocking(fn) (blocking.hpp) and spawn into a TaskSet (task_set.hpp).

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "common/runtime/block_on.hpp"
#include "common/runtime/blocking.hpp"
#include "common/runtime/elastic_pool.hpp"
#include "common/runtime/task_set.hpp"
#include "common/utils/result.hpp"

namespace common::runtime {

namespace asio = boost::asio;

// Read when RuntimeOptions::worker_threads is 0: a positive decimal count.
inline constexpr std::string_view kWorkerThreadsVariable = "QNL_WORKER_THREADS";

// Default workers: the agent's work waits on its peers nearly all the time,
// so a few threads serve it on any number of processors.
inline constexpr std::size_t kDefaultWorkerThreads = 4;

struct RuntimeOptions {
    std::size_t worker_threads = 0;    // 0: the variable above, else min(hardware's concurrency, 4)
    std::size_t blocking_threads = 0;  // most blocking threads at once; 0: max(8, worker threads)
    // How long an idle blocking thread waits for work before it ends.
    std::chrono::milliseconds blocking_keep_alive = std::chrono::seconds(10);
};

class Runtime {
public:
    // Fails (display text "Runtime creation failed") when the worker count
    // variable is malformed or threads cannot be started.
    static common::Result<std::unique_ptr<Runtime>> create(RuntimeOptions options = {});

    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    asio::any_io_executor executor() noexcept { return io_.get_executor(); }
    asio::io_context& io_context() noexcept { return io_; }
    ElasticPool::executor_type blocking_executor() noexcept { return pool_.get_executor(); }
    std::size_t worker_count() const noexcept { return workers_.size(); }

    // Runs `task` on the calling thread, blocking it until the task ends;
    // returns its value or rethrows its exception. The task may await work
    // on the workers and the blocking pool, and spawn tasks onto the workers.
    template <class T>
    T block_on(asio::awaitable<T> task) {
        return run_until_complete(caller_, std::move(task));
    }

    // Stops the workers and the blocking pool, joins their threads and
    // destroys every handler and coroutine still queued or waiting (their
    // destructors run on the calling thread). Idempotent; the destructor
    // calls it.
    void shutdown() noexcept;

private:
    // Exposes the protected shut-down so that pending handlers can be
    // destroyed in shutdown(), not later in the destructor.
    class Context : public asio::io_context {
    public:
        explicit Context(int hint) : asio::io_context(hint) {}
        using asio::io_context::shutdown;
    };
    Runtime(std::size_t workers, std::size_t blocking, std::chrono::milliseconds keep_alive);
    void start_workers(std::size_t workers);

    Context io_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
    // Runs what block_on drives, on the calling thread. It lives as long as
    // the run time: a worker may still be returning from a post into it when
    // the driven task has already ended.
    Context caller_;
    ElasticPool pool_;
    std::vector<std::thread> workers_;
    bool shut_down_ = false;
};

}  // namespace common::runtime
