#pragma once
// A suspended operation of one of the run time's primitives: its completion
// handler and the executor it resumes on. Completions are always posted to
// that executor, never run inline, so that a primitive never resumes a
// waiter while it holds its own lock or on a thread the waiter does not own.

#include <cstdint>
#include <utility>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/post.hpp>

namespace common::runtime::detail {

namespace asio = boost::asio;

template <class Signature>
struct Waiter {
    using Handler = asio::any_completion_handler<Signature>;
    std::uint64_t id = 0;
    Handler handler;
    asio::any_io_executor executor;
};

// Posts the handler with `args` to the waiter's executor. The cancellation
// slot is cleared there, on the thread that may emit into it.
template <class Signature, class... Args>
void post_completion(Waiter<Signature>&& waiter, Args&&... args) {
    auto ex = waiter.executor;
    asio::post(ex, [handler = std::move(waiter.handler), ... args = std::forward<Args>(args)]() mutable {
        handler.get_cancellation_slot().clear();
        std::move(handler)(std::move(args)...);
    });
}

// Connects the waiter's cancellation slot, if it has one, to `on_cancel(id)`.
// `weak_state` is a weak pointer so that a slot never keeps a primitive alive.
template <class Signature, class Weak, class OnCancel>
void connect_cancellation(Waiter<Signature>& waiter, Weak weak_state, OnCancel on_cancel) {
    auto slot = asio::get_associated_cancellation_slot(waiter.handler);
    if (!slot.is_connected()) return;
    slot.assign([weak_state = std::move(weak_state), on_cancel = std::move(on_cancel),
                 id = waiter.id](asio::cancellation_type type) {
        if ((type & (asio::cancellation_type::terminal | asio::cancellation_type::partial |
                     asio::cancellation_type::total)) == asio::cancellation_type::none)
            return;
        if (auto state = weak_state.lock()) on_cancel(*state, id);
    });
}

}  // namespace common::runtime::detail
