#pragma once
// A bounded multi-producer, multi-consumer channel of coroutines.
//
//   auto [tx, rx] = common::runtime::make_channel<Item>(256);
//   bool accepted = co_await tx.send(item);   // waits while full; false once closed
//   std::optional<Item> got = co_await rx.receive();   // nullopt: closed and drained
//
// Sender and Receiver are cheap to copy; the channel closes when close() is
// called on any handle, when the last Sender goes or when the last Receiver
// goes. A closed channel refuses sends (waiting senders are released with the
// refusal) while receivers still get every queued item, then the end.
// Unlike Asio's experimental channel, closing never drops queued items.
// A cancelled send leaves nothing in the channel; a cancelled receive takes
// nothing from it. Each item goes to exactly one receive.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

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

template <class T>
class ChannelState : public std::enable_shared_from_this<ChannelState<T>> {
public:
    using SendSignature = void(boost::system::error_code, bool);
    using ReceiveSignature = void(boost::system::error_code, std::optional<T>);
    struct SendWaiter {
        Waiter<SendSignature> waiter;
        T item;
    };

    explicit ChannelState(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

    // Completes the send at once when possible, else parks it.
    void start_send(Waiter<SendSignature> waiter, T item) {
        std::unique_lock lock(mutex_);
        if (closed_) {
            lock.unlock();
            post_completion(std::move(waiter), boost::system::error_code{}, false);
            return;
        }
        if (!receivers_.empty()) {
            auto receiver = std::move(receivers_.front());
            receivers_.pop_front();
            lock.unlock();
            post_completion(std::move(receiver), boost::system::error_code{}, std::optional<T>(std::move(item)));
            post_completion(std::move(waiter), boost::system::error_code{}, true);
            return;
        }
        if (items_.size() < capacity_) {
            items_.push_back(std::move(item));
            lock.unlock();
            post_completion(std::move(waiter), boost::system::error_code{}, true);
            return;
        }
        waiter.id = next_id_++;
        auto& parked = senders_.emplace_back(SendWaiter{std::move(waiter), std::move(item)});
        connect_cancellation(parked.waiter, this->weak_from_this(),
                             [](ChannelState& s, std::uint64_t id) { s.cancel_send(id); });
    }

    void start_receive(Waiter<ReceiveSignature> waiter) {
        std::unique_lock lock(mutex_);
        if (auto item = pop_locked()) {
            lock.unlock();
            post_completion(std::move(waiter), boost::system::error_code{}, std::move(item));
            return;
        }
        if (closed_) {
            lock.unlock();
            post_completion(std::move(waiter), boost::system::error_code{}, std::optional<T>());
            return;
        }
        waiter.id = next_id_++;
        auto& parked = receivers_.emplace_back(std::move(waiter));
        connect_cancellation(parked, this->weak_from_this(),
                             [](ChannelState& s, std::uint64_t id) { s.cancel_receive(id); });
    }

    // Takes an item without waiting. nullopt when none is queued; check
    // closed() to tell an empty open channel from the end.
    std::optional<T> try_receive() {
        std::lock_guard lock(mutex_);
        return pop_locked();
    }

    // Puts an item without waiting; false when closed or full.
    bool try_send(T& item) {
        std::unique_lock lock(mutex_);
        if (closed_) return false;
        if (!receivers_.empty()) {
            auto receiver = std::move(receivers_.front());
            receivers_.pop_front();
            lock.unlock();
            post_completion(std::move(receiver), boost::system::error_code{}, std::optional<T>(std::move(item)));
            return true;
        }
        if (items_.size() >= capacity_) return false;
        items_.push_back(std::move(item));
        return true;
    }

    void close() {
        std::list<SendWaiter> senders;
        std::list<Waiter<ReceiveSignature>> receivers;
        {
            std::lock_guard lock(mutex_);
            if (closed_) return;
            closed_ = true;
            senders.swap(senders_);
            receivers.swap(receivers_);  // only parked while nothing is queued
        }
        for (auto& s : senders) post_completion(std::move(s.waiter), boost::system::error_code{}, false);
        for (auto& r : receivers) post_completion(std::move(r), boost::system::error_code{}, std::optional<T>());
    }

    bool closed() const {
        std::lock_guard lock(mutex_);
        return closed_;
    }
    // Closed and nothing left to receive.
    bool finished() const {
        std::lock_guard lock(mutex_);
        return closed_ && items_.empty();
    }
    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return items_.size();
    }
    std::size_t capacity() const { return capacity_; }

    void add_sender() {
        std::lock_guard lock(mutex_);
        ++sender_count_;
    }
    void remove_sender() {
        bool last = false;
        {
            std::lock_guard lock(mutex_);
            last = --sender_count_ == 0;
        }
        if (last) close();
    }
    void add_receiver() {
        std::lock_guard lock(mutex_);
        ++receiver_count_;
    }
    void remove_receiver() {
        std::deque<T> dropped;
        bool last = false;
        {
            std::lock_guard lock(mutex_);
            last = --receiver_count_ == 0;
            // Nobody can take them any more; free them now.
            if (last) dropped.swap(items_);
        }
        if (last) close();
    }

private:
    std::optional<T> pop_locked() {
        if (items_.empty()) return std::nullopt;
        std::optional<T> item(std::move(items_.front()));
        items_.pop_front();
        // Room for the oldest parked send.
        if (!senders_.empty()) {
            auto parked = std::move(senders_.front());
            senders_.pop_front();
            items_.push_back(std::move(parked.item));
            post_completion(std::move(parked.waiter), boost::system::error_code{}, true);
        }
        return item;
    }

    void cancel_send(std::uint64_t id) {
        std::optional<SendWaiter> found;
        {
            std::lock_guard lock(mutex_);
            for (auto it = senders_.begin(); it != senders_.end(); ++it) {
                if (it->waiter.id == id) {
                    found.emplace(std::move(*it));
                    senders_.erase(it);
                    break;
                }
            }
        }
        if (found) post_completion(std::move(found->waiter), boost::system::error_code(asio::error::operation_aborted), false);
    }

    void cancel_receive(std::uint64_t id) {
        std::optional<Waiter<ReceiveSignature>> found;
        {
            std::lock_guard lock(mutex_);
            for (auto it = receivers_.begin(); it != receivers_.end(); ++it) {
                if (it->id == id) {
                    found.emplace(std::move(*it));
                    receivers_.erase(it);
                    break;
                }
            }
        }
        if (found) post_completion(std::move(*found), boost::system::error_code(asio::error::operation_aborted), std::optional<T>());
    }

    mutable std::mutex mutex_;
    const std::size_t capacity_;
    std::deque<T> items_;
    std::list<SendWaiter> senders_;
    std::list<Waiter<ReceiveSignature>> receivers_;
    std::uint64_t next_id_ = 1;
    std::size_t sender_count_ = 0;
    std::size_t receiver_count_ = 0;
    bool closed_ = false;
};

// Counts one handle of a kind; the last one going closes the channel.
template <class T, bool IsSender>
class ChannelHandle {
public:
    ChannelHandle() = default;
    explicit ChannelHandle(std::shared_ptr<ChannelState<T>> state) : state_(std::move(state)) { acquire(); }
    ChannelHandle(const ChannelHandle& other) : state_(other.state_) { acquire(); }
    ChannelHandle(ChannelHandle&& other) noexcept : state_(std::move(other.state_)) {}
    ChannelHandle& operator=(ChannelHandle other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~ChannelHandle() { release(); }

    explicit operator bool() const noexcept { return state_ != nullptr; }
    void close() const {
        if (state_) state_->close();
    }
    bool is_closed() const { return !state_ || state_->closed(); }
    std::size_t size() const { return state_ ? state_->size() : 0; }
    std::size_t capacity() const { return state_ ? state_->capacity() : 0; }

protected:
    std::shared_ptr<ChannelState<T>> state_;

private:
    void acquire() {
        if (!state_) return;
        if constexpr (IsSender) state_->add_sender();
        else state_->add_receiver();
    }
    void release() {
        if (!state_) return;
        if constexpr (IsSender) state_->remove_sender();
        else state_->remove_receiver();
        state_.reset();
    }
};

}  // namespace detail

template <class T>
class Sender : public detail::ChannelHandle<T, true> {
public:
    using detail::ChannelHandle<T, true>::ChannelHandle;

    // Waits while the channel is full. True when the item was queued, false
    // when the channel is closed (the item is dropped). Cancelling the wait
    // throws operation_aborted and leaves nothing queued.
    asio::awaitable<bool> send(T item) const {
        auto state = this->state_;
        if (!state) co_return false;
        auto ex = co_await asio::this_coro::executor;
        using State = detail::ChannelState<T>;
        auto initiate = [state, ex](auto handler, T value) {
            state->start_send(detail::Waiter<typename State::SendSignature>{
                                  0, typename detail::Waiter<typename State::SendSignature>::Handler(std::move(handler)), ex},
                              std::move(value));
        };
        bool accepted = co_await asio::async_initiate<decltype(asio::use_awaitable), typename State::SendSignature>(
            std::move(initiate), asio::use_awaitable, std::move(item));
        co_return accepted;
    }

    // Queues without waiting; false when closed or full (the item stays with
    // the caller).
    bool try_send(T& item) const { return this->state_ && this->state_->try_send(item); }
};

template <class T>
class Receiver : public detail::ChannelHandle<T, false> {
public:
    using detail::ChannelHandle<T, false>::ChannelHandle;

    // The next item, or nullopt once the channel is closed and drained.
    // Cancelling the wait throws operation_aborted and takes nothing.
    asio::awaitable<std::optional<T>> receive() const {
        auto state = this->state_;
        if (!state) co_return std::nullopt;
        auto ex = co_await asio::this_coro::executor;
        using State = detail::ChannelState<T>;
        using W = detail::Waiter<typename State::ReceiveSignature>;
        auto initiate = [state, ex](auto handler) {
            state->start_receive(W{0, typename W::Handler(std::move(handler)), ex});
        };
        auto item = co_await asio::async_initiate<decltype(asio::use_awaitable), typename State::ReceiveSignature>(
            std::move(initiate), asio::use_awaitable);
        co_return item;
    }

    // An item if one is queued now.
    std::optional<T> try_receive() const { return this->state_ ? this->state_->try_receive() : std::nullopt; }
    // Closed with nothing left: receive() would give the end at once.
    bool is_finished() const { return !this->state_ || this->state_->finished(); }
};

template <class T>
struct Channel {
    Sender<T> sender;
    Receiver<T> receiver;
};

// A channel holding at most `capacity` items (at least 1).
template <class T>
Channel<T> make_channel(std::size_t capacity) {
    auto state = std::make_shared<detail::ChannelState<T>>(capacity);
    return Channel<T>{Sender<T>(state), Receiver<T>(state)};
}

}  // namespace common::runtime
