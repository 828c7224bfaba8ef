#pragma once
// Blocking work (file reads, client calls that cannot wait asynchronously)
// runs on a thread pool; the awaiting coroutine resumes on its own executor.
//
//   std::string text = co_await common::runtime::run_blocking([&] { return read_file(path); });

#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/runtime/elastic_pool.hpp"

namespace common::runtime {

namespace asio = boost::asio;

// Records which pool a context's coroutines use for run_blocking(fn).
class BlockingPoolService : public asio::execution_context::service {
public:
    using key_type = BlockingPoolService;
    inline static asio::execution_context::id id;

    explicit BlockingPoolService(asio::execution_context& ctx) : asio::execution_context::service(ctx) {}

    void set(asio::any_io_executor pool) { pool_.emplace(std::move(pool)); }
    const std::optional<asio::any_io_executor>& pool() const { return pool_; }

private:
    void shutdown() override {}
    std::optional<asio::any_io_executor> pool_;
};

// Lets coroutines on `ctx` call run_blocking(fn). Set it before they run, and
// join the pool before `ctx` is destroyed: its threads post results into it.
inline void use_blocking_pool(asio::execution_context& ctx, asio::thread_pool& pool) {
    asio::use_service<BlockingPoolService>(ctx).set(pool.get_executor());
}
inline void use_blocking_pool(asio::execution_context& ctx, ElasticPool& pool) {
    asio::use_service<BlockingPoolService>(ctx).set(pool.get_executor());
}

// Runs fn() on `pool` and resumes the caller on its executor with fn's result;
// an exception thrown by fn is rethrown in the caller. Cancelling the caller
// does not interrupt fn: the caller resumes when fn is done.
template <class Executor, class F>
    requires asio::execution::executor<Executor> && std::is_invocable_v<F&>
asio::awaitable<std::invoke_result_t<F&>> run_blocking(Executor pool, F fn) {
    using R = std::invoke_result_t<F&>;
    static_assert(!std::is_reference_v<R>, "return a value from blocking work, not a reference");
    using Box = std::optional<std::conditional_t<std::is_void_v<R>, char, R>>;

    auto initiate = [pool](auto handler, F work) mutable {
        auto guard = asio::make_work_guard(asio::get_associated_executor(handler));
        asio::post(pool, [work = std::move(work), handler = std::move(handler), guard = std::move(guard)]() mutable {
            std::exception_ptr error;
            Box result;
            try {
                if constexpr (std::is_void_v<R>) {
                    std::invoke(work);
                    result.emplace('\0');
                } else {
                    result.emplace(std::invoke(work));
                }
            } catch (...) {
                error = std::current_exception();
            }
            auto home = guard.get_executor();
            asio::post(home, [handler = std::move(handler), error, result = std::move(result)]() mutable {
                std::move(handler)(error, std::move(result));
            });
        });
    };
    Box box = co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr, Box)>(
        std::move(initiate), asio::use_awaitable, std::move(fn));
    if constexpr (!std::is_void_v<R>) co_return std::move(*box);
}

// As above, on the pool set for the current context with use_blocking_pool
// (the run time sets its own).
template <class F>
    requires std::is_invocable_v<F&> && (!asio::execution::executor<F>)
asio::awaitable<std::invoke_result_t<F&>> run_blocking(F fn) {
    auto ex = co_await asio::this_coro::executor;
    asio::execution_context& ctx = asio::query(ex, asio::execution::context);
    if (!asio::has_service<BlockingPoolService>(ctx) || !asio::use_service<BlockingPoolService>(ctx).pool())
        throw std::logic_error("run_blocking: no blocking pool set for this context");
    auto pool = *asio::use_service<BlockingPoolService>(ctx).pool();
    co_return co_await run_blocking(std::move(pool), std::move(fn));
}

}  // namespace common::runtime
