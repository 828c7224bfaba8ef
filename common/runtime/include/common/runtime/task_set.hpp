#pragma once
// A set of spawned coroutine tasks whose ends the owner takes one at a time.
//
//   common::runtime::TaskSet<> tasks(runtime.executor());
//   tasks.spawn(heartbeat_loop(...));
//   while (auto end = co_await tasks.join_next()) {
//       if (end->failed()) log(exception_text(end->error));
//   }
//
// Each task runs on its own strand of the given executor. An exception that
// escapes a task is that task's failure: it is captured and reported by
// join_next, never thrown elsewhere. Destroying the set cancels every task
// still in it (without waiting); shutdown() cancels and waits for all ends.

#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

namespace common::runtime {

namespace asio = boost::asio;

using TaskId = std::uint64_t;

// How one task of a set ended.
template <class T>
struct TaskEnd {
    TaskId id = 0;
    std::exception_ptr error;  // set when the task failed
    std::optional<T> value;    // set when it returned
    bool cancelled = false;    // its cancellation had been requested
    bool failed() const noexcept { return error != nullptr; }
};

template <>
struct TaskEnd<void> {
    TaskId id = 0;
    std::exception_ptr error;
    bool cancelled = false;
    bool failed() const noexcept { return error != nullptr; }
};

// The what() text of an exception, for log records.
std::string exception_text(const std::exception_ptr& error);
// The what() text when the exception is a std::exception, else nullopt.
std::optional<std::string> exception_what(const std::exception_ptr& error);

namespace detail {

template <class T>
struct TaskControl {
    explicit TaskControl(asio::strand<asio::any_io_executor> s) : strand(std::move(s)) {}
    TaskId id = 0;
    asio::strand<asio::any_io_executor> strand;
    asio::cancellation_signal signal;  // emitted on the strand only
    std::atomic<bool> cancel_requested{false};
    std::optional<std::conditional_t<std::is_void_v<T>, char, T>> value;
};

template <class T>
class TaskSetState : public std::enable_shared_from_this<TaskSetState<T>> {
public:
    using End = TaskEnd<T>;
    using Control = TaskControl<T>;
    using Signature = void(boost::system::error_code, std::optional<End>);
    using Handler = asio::any_completion_handler<Signature>;
    // A waiting join_next and the executor its coroutine resumes on.
    struct Waiter {
        Handler handler;
        asio::any_io_executor executor;
    };

    std::shared_ptr<Control> add(const asio::any_io_executor& ex) {
        auto control = std::make_shared<Control>(asio::make_strand(ex));
        std::lock_guard lock(mutex_);
        control->id = next_id_++;
        running_.emplace(control->id, control);
        return control;
    }

    void finish(Control& control, std::exception_ptr error) {
        End end;
        end.id = control.id;
        end.error = error;
        end.cancelled = control.cancel_requested.load();
        if constexpr (!std::is_void_v<T>) {
            if (!error && control.value) end.value.emplace(std::move(*control.value));
        }
        std::optional<Waiter> waiter;
        {
            std::lock_guard lock(mutex_);
            running_.erase(control.id);
            if (waiter_) {
                waiter.emplace(std::move(*waiter_));
                waiter_.reset();
            } else {
                done_.push_back(std::move(end));
            }
        }
        if (waiter) complete(std::move(*waiter), {}, std::optional<End>(std::move(end)));
    }

    // The run time went away before the task could end: nothing will ever
    // complete a waiting join_next, so release it instead of keeping it alive.
    void abandon(TaskId id) {
        std::optional<Waiter> waiter;
        {
            std::lock_guard lock(mutex_);
            running_.erase(id);
            if (running_.empty() && waiter_) {
                waiter.emplace(std::move(*waiter_));
                waiter_.reset();
            }
        }
    }

    void wait(Waiter handler) {
        std::unique_lock lock(mutex_);
        if (!done_.empty()) {
            std::optional<End> end(std::move(done_.front()));
            done_.pop_front();
            lock.unlock();
            complete(std::move(handler), {}, std::move(end));
            return;
        }
        if (running_.empty() || waiter_) {
            const auto ec = running_.empty() ? boost::system::error_code{}
                                             : boost::system::error_code(asio::error::already_started);
            lock.unlock();
            complete(std::move(handler), ec, std::nullopt);
            return;
        }
        auto slot = handler.handler.get_cancellation_slot();
        waiter_.emplace(std::move(handler));
        if (slot.is_connected()) {
            // Weak: the slot lives in the waiting coroutine, which the set's
            // owner keeps; a strong reference would keep them all alive.
            slot.assign([weak = this->weak_from_this()](asio::cancellation_type) {
                if (auto self = weak.lock()) self->cancel_wait();
            });
        }
    }

    std::optional<End> try_take() {
        std::lock_guard lock(mutex_);
        if (done_.empty()) return std::nullopt;
        std::optional<End> end(std::move(done_.front()));
        done_.pop_front();
        return end;
    }

    void abort_all() {
        std::vector<std::shared_ptr<Control>> controls;
        {
            std::lock_guard lock(mutex_);
            controls.reserve(running_.size());
            for (auto& [id, control] : running_) controls.push_back(control);
        }
        for (auto& control : controls) {
            control->cancel_requested.store(true);
            asio::post(control->strand, [control] { control->signal.emit(asio::cancellation_type::terminal); });
        }
    }

    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return running_.size() + done_.size();
    }

private:
    void cancel_wait() {
        std::optional<Waiter> waiter;
        {
            std::lock_guard lock(mutex_);
            if (!waiter_) return;
            waiter.emplace(std::move(*waiter_));
            waiter_.reset();
        }
        complete(std::move(*waiter), asio::error::operation_aborted, std::nullopt);
    }

    // Always through the waiter's executor, never inline: the caller may hold
    // other locks or run on another thread.
    static void complete(Waiter waiter, boost::system::error_code ec, std::optional<End> end) {
        auto ex = waiter.executor;
        asio::post(ex, [handler = std::move(waiter.handler), ec, end = std::move(end)]() mutable {
            handler.get_cancellation_slot().clear();
            std::move(handler)(ec, std::move(end));
        });
    }

    mutable std::mutex mutex_;
    TaskId next_id_ = 1;
    std::unordered_map<TaskId, std::shared_ptr<Control>> running_;
    std::deque<End> done_;
    std::optional<Waiter> waiter_;
};

template <class T>
class TaskCompletion {
public:
    TaskCompletion(std::shared_ptr<TaskSetState<T>> state, std::shared_ptr<TaskControl<T>> control)
        : state_(std::move(state)), control_(std::move(control)) {}
    TaskCompletion(TaskCompletion&&) noexcept = default;
    TaskCompletion& operator=(TaskCompletion&&) = delete;
    ~TaskCompletion() {
        if (state_) state_->abandon(control_->id);
    }

    void operator()(std::exception_ptr error) {
        auto state = std::move(state_);
        auto control = std::move(control_);
        state->finish(*control, error);
        // The finished coroutine still refers to the task's cancellation
        // signal until it has unwound, which happens after this call.
        asio::post(control->strand, [control] {});
    }

private:
    std::shared_ptr<TaskSetState<T>> state_;
    std::shared_ptr<TaskControl<T>> control_;
};

template <class T>
asio::awaitable<void> run_task(asio::awaitable<T> task, std::shared_ptr<TaskControl<T>> control) {
    if constexpr (std::is_void_v<T>) {
        co_await std::move(task);
    } else {
        T value = co_await std::move(task);
        control->value.emplace(std::move(value));
    }
}

}  // namespace detail

template <class T = void>
class TaskSet {
public:
    using End = TaskEnd<T>;

    explicit TaskSet(asio::any_io_executor executor)
        : executor_(std::move(executor)), state_(std::make_shared<detail::TaskSetState<T>>()) {}
    ~TaskSet() {
        if (state_) state_->abort_all();
    }
    TaskSet(TaskSet&&) noexcept = default;
    TaskSet& operator=(TaskSet&& other) noexcept {
        if (this != &other) {
            if (state_) state_->abort_all();
            executor_ = std::move(other.executor_);
            state_ = std::move(other.state_);
        }
        return *this;
    }
    TaskSet(const TaskSet&) = delete;
    TaskSet& operator=(const TaskSet&) = delete;

    // Starts `task` on its own strand; its end is taken with join_next.
    TaskId spawn(asio::awaitable<T> task) {
        auto control = state_->add(executor_);
        const TaskId id = control->id;
        auto strand = control->strand;
        auto slot = control->signal.slot();
        auto body = detail::run_task<T>(std::move(task), control);
        asio::co_spawn(strand, std::move(body),
                       asio::bind_cancellation_slot(slot, detail::TaskCompletion<T>(state_, std::move(control))));
        return id;
    }

    // The next end, in the order the tasks ended; nullopt once the set is
    // empty. One join_next at a time; cancelling it leaves the set intact.
    asio::awaitable<std::optional<End>> join_next() {
        using State = detail::TaskSetState<T>;
        auto state = state_;
        auto ex = co_await asio::this_coro::executor;
        // A local, not a temporary in the co_await expression: g++ 12 destroys
        // such temporaries twice.
        auto initiate = [state, ex](auto handler) {
            state->wait(typename State::Waiter{typename State::Handler(std::move(handler)), ex});
        };
        auto end = co_await asio::async_initiate<decltype(asio::use_awaitable), typename State::Signature>(
            std::move(initiate), asio::use_awaitable);
        co_return end;
    }

    // The next end if one is there now, without waiting.
    std::optional<End> try_join_next() { return state_->try_take(); }

    // Requests cancellation of every task now in the set; their ends still
    // come through join_next, marked cancelled.
    void abort_all() { state_->abort_all(); }

    // Cancels every task and waits until all have ended; their ends are dropped.
    asio::awaitable<void> shutdown() {
        abort_all();
        // Not `while (co_await join_next())`: g++ 12 miscompiles a co_await
        // temporary in a loop condition.
        for (;;) {
            auto end = co_await join_next();
            if (!end) break;
        }
    }

    // Tasks spawned whose end has not been taken yet.
    std::size_t size() const { return state_->size(); }
    bool empty() const { return size() == 0; }

    const asio::any_io_executor& executor() const noexcept { return executor_; }

private:
    asio::any_io_executor executor_;
    std::shared_ptr<detail::TaskSetState<T>> state_;
};

}  // namespace common::runtime
