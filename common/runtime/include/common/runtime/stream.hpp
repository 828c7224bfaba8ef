#pragma once
// Async streams: a source of items pulled one at a time.
//
//   BoxStream<Item> s = with_timeout(channel_stream(rx), 5s, [] { return Item::timed_out(); });
//   for (;;) {
//       auto item = co_await s->next();   // nullopt: the end
//       if (!item) break;
//   }
//
// After next() has given the end it keeps giving the end. Adaptors own the
// stream they wrap; dropping the outer stream drops the whole chain.

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "common/runtime/channel.hpp"

namespace common::runtime {

namespace asio = boost::asio;

template <class T>
class Stream {
public:
    virtual ~Stream() = default;
    // The next item, or nullopt at the end.
    virtual asio::awaitable<std::optional<T>> next() = 0;
    // What next() would give without waiting: nullopt when that is not known
    // yet (nothing ready), an empty inner optional for the end.
    virtual std::optional<std::optional<T>> try_next() { return std::nullopt; }
};

template <class T>
using BoxStream = std::unique_ptr<Stream<T>>;

// The items of a channel until it is closed and drained.
template <class T>
class ChannelStream final : public Stream<T> {
public:
    explicit ChannelStream(Receiver<T> rx) : rx_(std::move(rx)) {}
    asio::awaitable<std::optional<T>> next() override {
        auto item = co_await rx_.receive();
        co_return item;
    }
    std::optional<std::optional<T>> try_next() override {
        if (auto item = rx_.try_receive()) return std::optional<T>(std::move(item));
        if (rx_.is_finished()) return std::optional<T>();
        return std::nullopt;
    }

private:
    Receiver<T> rx_;
};

template <class T>
BoxStream<T> channel_stream(Receiver<T> rx) {
    return std::make_unique<ChannelStream<T>>(std::move(rx));
}

// Items known in advance.
template <class T>
class VectorStream final : public Stream<T> {
public:
    explicit VectorStream(std::vector<T> items) : items_(std::move(items)) {}
    asio::awaitable<std::optional<T>> next() override { co_return take(); }
    std::optional<std::optional<T>> try_next() override { return take(); }

private:
    std::optional<T> take() {
        if (pos_ >= items_.size()) return std::nullopt;
        return std::optional<T>(std::move(items_[pos_++]));
    }
    std::vector<T> items_;
    std::size_t pos_ = 0;
};

template <class T>
BoxStream<T> vector_stream(std::vector<T> items) {
    return std::make_unique<VectorStream<T>>(std::move(items));
}

template <class T>
BoxStream<T> once_stream(T item) {
    std::vector<T> items;
    items.push_back(std::move(item));
    return vector_stream(std::move(items));
}

// Runs `finaliser` once: when the wrapped stream first gives its end, or
// when this stream is dropped before that.
template <class T>
class FinalisedStream final : public Stream<T> {
public:
    FinalisedStream(BoxStream<T> inner, std::function<void()> finaliser)
        : inner_(std::move(inner)), finaliser_(std::move(finaliser)) {}
    ~FinalisedStream() override { finish(); }

    asio::awaitable<std::optional<T>> next() override {
        if (!inner_) co_return std::nullopt;
        auto item = co_await inner_->next();
        if (!item) finish();
        co_return item;
    }
    std::optional<std::optional<T>> try_next() override {
        if (!inner_) return std::optional<T>();
        auto ready = inner_->try_next();
        if (ready && !*ready) finish();
        return ready;
    }

private:
    void finish() {
        // The wrapped stream goes first: what it holds (a channel handle, an
        // open file) is released before the finaliser runs.
        inner_.reset();
        if (auto f = std::move(finaliser_)) {
            finaliser_ = nullptr;
            f();
        }
    }
    BoxStream<T> inner_;
    std::function<void()> finaliser_;
};

template <class T>
BoxStream<T> with_finaliser(BoxStream<T> inner, std::function<void()> finaliser) {
    return std::make_unique<FinalisedStream<T>>(std::move(inner), std::move(finaliser));
}

// Cuts a stream short when it gives nothing for `limit`: the deadline is set
// when the wrapper is made and again after each item, so time the consumer
// spends between two calls counts. When the deadline has passed and the
// wrapped stream has nothing ready, the wrapper gives `on_timeout()` once and
// then the end. An item that is ready always wins over the deadline.
template <class T>
class TimeoutStream final : public Stream<T> {
public:
    using Clock = std::chrono::steady_clock;

    TimeoutStream(BoxStream<T> inner, Clock::duration limit, std::function<T()> on_timeout)
        : inner_(std::move(inner)), limit_(limit), deadline_(deadline_after(limit)), on_timeout_(std::move(on_timeout)) {}

    asio::awaitable<std::optional<T>> next() override {
        if (ended_) co_return std::nullopt;
        if (auto ready = inner_->try_next()) {
            co_return deliver(std::move(*ready));
        }
        if (Clock::now() >= deadline_) co_return time_out();

        auto ex = co_await asio::this_coro::executor;
        asio::steady_timer timer(ex, deadline_);
        Stream<T>& inner = *inner_;
        auto group = asio::experimental::make_parallel_group(
            asio::co_spawn(ex, inner.next(), asio::deferred), timer.async_wait(asio::deferred));
        auto result = co_await group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
        const auto& order = std::get<0>(result);
        std::exception_ptr& error = std::get<1>(result);
        std::optional<T>& item = std::get<2>(result);
        const boost::system::error_code timer_ec = std::get<3>(result);

        if (order[0] == 1 && timer_ec) {
            // Neither the item nor the deadline came: the caller was cancelled.
            if (!error) co_return deliver(std::move(item));
            throw boost::system::system_error(asio::error::operation_aborted);
        }
        if (!error) co_return deliver(std::move(item));
        if (order[0] == 1 && is_aborted(error)) co_return time_out();
        std::rethrow_exception(error);
    }

    // A ready item, the end, or the time-out once the deadline has passed;
    // nothing known yet otherwise. Lets a consumer of this stream take what
    // is ready without waiting either.
    std::optional<std::optional<T>> try_next() override {
        if (ended_) return std::optional<T>();
        if (auto ready = inner_->try_next()) return deliver(std::move(*ready));
        if (Clock::now() >= deadline_) return time_out();
        return std::nullopt;
    }

private:
    static Clock::time_point deadline_after(Clock::duration limit) {
        const auto now = Clock::now();
        if (limit > Clock::time_point::max() - now) return Clock::time_point::max();
        return now + limit;
    }
    static bool is_aborted(const std::exception_ptr& error) {
        try {
            std::rethrow_exception(error);
        } catch (const boost::system::system_error& e) {
            return e.code() == asio::error::operation_aborted;
        } catch (...) {
            return false;
        }
    }
    // By reference: an item can be large, and each move of it costs.
    std::optional<T> deliver(std::optional<T>&& item) {
        if (!item) ended_ = true;
        else deadline_ = deadline_after(limit_);
        return std::move(item);
    }
    // The wrapped stream stays until this one is dropped: what it holds
    // (a lock, a queue) is released then.
    std::optional<T> time_out() {
        ended_ = true;
        return std::optional<T>(on_timeout_());
    }

    BoxStream<T> inner_;
    Clock::duration limit_;
    Clock::time_point deadline_;
    std::function<T()> on_timeout_;
    bool ended_ = false;
};

template <class T>
BoxStream<T> with_timeout(BoxStream<T> inner, std::chrono::steady_clock::duration limit, std::function<T()> on_timeout) {
    return std::make_unique<TimeoutStream<T>>(std::move(inner), limit, std::move(on_timeout));
}

}  // namespace common::runtime
