#pragma once
// A handle on one background task: whether it has finished (without
// waiting) and how it ended.
//
//   auto handle = common::runtime::TaskHandle<>::spawn(ex, service_loop());
//   if (handle.is_finished()) {
//       auto outcome = handle.take_outcome();   // Returned, Failed or Cancelled
//   }
//
// Dropping the handle cancels the task: nothing runs detached.

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "common/runtime/task_set.hpp"

namespace common::runtime {

enum class TaskOutcomeKind { Returned, Failed, Cancelled };

template <class T = void>
struct TaskOutcome {
    TaskOutcomeKind kind = TaskOutcomeKind::Returned;
    TaskEnd<T> end;
    // For Failed: the what() of a std::exception, else nullopt.
    std::optional<std::string> failure_text;
};

template <class T = void>
class TaskHandle {
public:
    static TaskHandle spawn(asio::any_io_executor ex, asio::awaitable<T> task) {
        TaskHandle handle(std::move(ex));
        handle.tasks_->spawn(std::move(task));
        return handle;
    }

    TaskHandle(TaskHandle&&) noexcept = default;
    TaskHandle& operator=(TaskHandle&&) noexcept = default;

    bool is_finished() {
        poll();
        return end_.has_value() || taken_;
    }

    // How the task ended; nullopt while it runs. Takes the end: a second
    // call gives nullopt.
    std::optional<TaskOutcome<T>> take_outcome() {
        poll();
        if (!end_) return std::nullopt;
        TaskOutcome<T> outcome;
        outcome.end = std::move(*end_);
        end_.reset();
        taken_ = true;
        if (outcome.end.cancelled) {
            outcome.kind = TaskOutcomeKind::Cancelled;
        } else if (outcome.end.failed()) {
            outcome.kind = TaskOutcomeKind::Failed;
            outcome.failure_text = exception_what(outcome.end.error);
        }
        return outcome;
    }

    // Requests cancellation; the end then reads Cancelled.
    void abort() { tasks_->abort_all(); }

    // Waits for the end (for shut-down and tests).
    asio::awaitable<void> join() {
        if (end_ || taken_) co_return;
        auto end = co_await tasks_->join_next();
        if (end) end_.emplace(std::move(*end));
    }

private:
    explicit TaskHandle(asio::any_io_executor ex) : tasks_(std::make_unique<TaskSet<T>>(std::move(ex))) {}
    void poll() {
        if (end_ || taken_) return;
        if (auto end = tasks_->try_join_next()) end_.emplace(std::move(*end));
    }

    std::unique_ptr<TaskSet<T>> tasks_;
    std::optional<TaskEnd<T>> end_;
    bool taken_ = false;
};

}  // namespace common::runtime
