#pragma once
// Drives one coroutine to its end on a context the caller runs itself: the
// start task on the thread that called the entry, and tests.

#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace common::runtime {

namespace asio = boost::asio;

// Runs `ctx` on the calling thread until `task` has finished, then returns its
// value or rethrows its exception. Other handlers queued on `ctx` run too.
template <class T>
T run_until_complete(asio::io_context& ctx, asio::awaitable<T> task) {
    struct Outcome {
        std::optional<std::conditional_t<std::is_void_v<T>, char, T>> value;
        std::exception_ptr error;
        bool done = false;
    } outcome;
    // Through a wrapper so that T need not be default-constructible.
    auto wrapper = [](asio::awaitable<T> t, Outcome& out) -> asio::awaitable<void> {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(t);
            out.value.emplace('\0');
        } else {
            T v = co_await std::move(t);
            out.value.emplace(std::move(v));
        }
    };
    auto work = asio::make_work_guard(ctx);
    asio::co_spawn(ctx, wrapper(std::move(task), outcome), [&outcome](std::exception_ptr e) {
        outcome.error = e;
        outcome.done = true;
    });
    if (ctx.stopped()) ctx.restart();
    while (!outcome.done) {
        if (ctx.run_one() == 0 && !outcome.done)
            throw std::logic_error("the context stopped before the coroutine finished");
    }
    if (outcome.error) std::rethrow_exception(outcome.error);
    if constexpr (!std::is_void_v<T>) return std::move(*outcome.value);
}

}  // namespace common::runtime
