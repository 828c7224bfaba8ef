/*
 * Builds and tears down a run time made of worker threads that run one io_context, plus an elastic
 * pool for blocking work. Creation settles the thread counts first, then constructs the object and
 * starts the workers, turning a bad setting or a thrown exception into an error result. Teardown
 * runs once and in a fixed order: workers are joined, then the pool, and only then are queued
 * handlers destroyed. The two exception helpers turn a captured exception into text for the logs
 * and for task outcomes.
 */
#include "common/runtime/runtime.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <exception>
#include <string>
#include <system_error>

#include "common/logging/log.hpp"

namespace common::runtime {

namespace {

constexpr std::string_view kTarget = "common::runtime";

common::Result<std::size_t> resolve_worker_count(const RuntimeOptions& options) {
    if (options.worker_threads > 0) return options.worker_threads;
    const std::string name(kWorkerThreadsVariable);
    if (const char* text = std::getenv(name.c_str()); text != nullptr) {
        const std::string_view value(text);
        std::size_t n = 0;
        const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
        // The whole text must be a number: "4" passes, while "4x", " 4", "-1", an empty value, 0
        // and a number too large for size_t are errors, not a fall back to the default.
        if (ec != std::errc() || end != value.data() + value.size() || n == 0)
            return common::fail(name + " must be a positive integer, got \"" + std::string(value) + "\"");
        return n;
    }
    const unsigned hw = std::thread::hardware_concurrency();
    // hardware_concurrency may give 0 when the count is unknown; the clamp turns that into one
    // worker.
    return std::clamp<std::size_t>(hw, 1, kDefaultWorkerThreads);
}

}  // namespace

std::string exception_text(const std::exception_ptr& error) {
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

std::optional<std::string> exception_what(const std::exception_ptr& error) {
    if (!error) return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        // A thrown int gives nullopt here but "unknown exception" from exception_text, so a caller
        // can tell that there was no message.
        return std::string(e.what());
    } catch (...) {
        return std::nullopt;
    }
}

common::Result<std::unique_ptr<Runtime>> Runtime::create(RuntimeOptions options) {
    auto workers = resolve_worker_count(options);
    if (!workers) return common::fail(std::move(workers).error().context("Runtime creation failed"));
    // With no explicit setting, 4 workers give a limit of 8 blocking threads and 12 workers give
    // 12.
    const std::size_t blocking = options.blocking_threads > 0 ? options.blocking_threads
                                                              : std::max<std::size_t>(8, *workers);
    try {
        std::unique_ptr<Runtime> runtime(new Runtime(*workers, blocking, options.blocking_keep_alive));
        runtime->start_workers(*workers);
        return runtime;
    } catch (const std::exception& e) {
        return common::fail(common::Error(e.what()).context("Runtime creation failed"));
    }
}

Runtime::Runtime(std::size_t workers, std::size_t blocking, std::chrono::milliseconds keep_alive)
    : io_(static_cast<int>(workers)), work_(asio::make_work_guard(io_)), caller_(1), pool_(blocking, keep_alive) {
    use_blocking_pool(io_, pool_);
    use_blocking_pool(caller_, pool_);
}

void Runtime::start_workers(std::size_t workers) {
    // The work guard exists before the first worker starts, so run() does not return merely
    // because nothing is queued yet.
    workers_.reserve(workers);
    // A partial start is torn down by the destructor (shutdown joins what runs).
    for (std::size_t i = 0; i < workers; ++i) {
        workers_.emplace_back([this] {
            for (;;) {
                try {
                    io_.run();
                    // A normal return means the context was stopped. After an exception the loop
                    // calls run() again, which Asio allows without a restart.
                    return;
                } catch (...) {
                    // A throwing completion handler must not end the process;
                    // the worker goes back to work.
                    const std::string text = exception_text(std::current_exception());
                    QNL_LOG_ERROR(kTarget, "Unhandled exception in a run-time worker", {"error", text});
                }
            }
        });
    }
}

void Runtime::shutdown() noexcept {
    // The destructor calls this too, so an explicit shutdown beforehand makes that second call do
    // nothing.
    if (shut_down_) return;
    shut_down_ = true;
    work_.reset();
    // Dropping the guard alone would let the workers go on until pending operations end; stop()
    // makes run() return as soon as the current handlers do.
    io_.stop();
    for (auto& worker : workers_) {
        if (worker.joinable()) worker.join();
    }
    // Blocking work already running is waited for; queued work never starts.
    pool_.stop();
    pool_.join();
    // Destroy what is still queued: first the pool's (which may hand
    // coroutines back to the io_context), then the io_context's.
    pool_.shutdown();
    io_.shutdown();
    caller_.shutdown();
}

Runtime::~Runtime() { shutdown(); }

}  // namespace common::runtime
