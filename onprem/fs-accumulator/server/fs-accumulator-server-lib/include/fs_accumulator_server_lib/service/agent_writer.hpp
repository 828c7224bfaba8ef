/*
 * Turns each started scan taken from the bus into a job that streams that scan's events into the
 * store. A run waits at once for the next started scan and the next finished job, up to a cap on
 * jobs. Failures that belong to one scan are logged and dropped, while others end the run. The
 * service loop repeats runs with a pause after each one, then sets the stop flag and closes the
 * bus. Callers start it with spawn_service(), poll it with assert_running() and end it with
 * shutdown(); these share the task handles under one mutex.
 */
#pragma once
// The accumulator's background writer: takes every started scan from the
// bus and stores its events in the datastore, several scans at a time,
// restarting its processing by itself for a bounded number of runs.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/logging/log.hpp"
#include "common/runtime/rw_lock.hpp"
#include "common/runtime/stream.hpp"
#include "common/runtime/task_handle.hpp"
#include "common/runtime/task_set.hpp"
#include "common/utils/result.hpp"
#include "fs_accumulator_server_lib/event_bus/channel_agent_event_bus.hpp"
#include "fs_accumulator_server_lib/executors.hpp"
#include "fs_accumulator_server_lib/repository/agent_scans_and_objects.hpp"
#include "fs_accumulator_server_lib/types.hpp"

namespace fs_accumulator_server_lib::service::agent_writer {

namespace asio = boost::asio;

inline constexpr std::string_view kTarget = "fs_accumulator_server_lib::service::agent_writer";

struct WriterOptions {
    // Counts all runs, the first included: 60 gives at most 60 calls of run(). With zero or less
    // the loop is skipped and the service stops for good at once.
    std::int32_t runs = 60;
    // Waited after each run, the last one too, so the stop flag is set one pause after the final
    // run ends.
    std::chrono::nanoseconds pause = std::chrono::seconds(1);
};

using ServerError = types::Error;
using JobResult = common::Result<void, ServerError>;

// Failures that end one scan but not the run: logged and dropped.
// Returns the result the drive sees (success for a dropped failure).
inline JobResult filter_expected_results(JobResult result) {
    if (result) return result;
    const ServerError& e = result.error();
    // The timeout is recognised by the typed cause, not by text: an EventBusError made without a
    // bus cause gives a null bus_cause() and stays a failure.
    const bool timed_out = e.kind() == ServerError::Kind::EventBusError && e.bus_cause() &&
                           e.bus_cause()->kind() == event_bus::types::Error::Kind::ScanTimedOut;
    const auto* repo = e.kind() == ServerError::Kind::RepositoryError ? e.repository_cause() : nullptr;
    const bool recoverable =
        timed_out || (repo && (repo->kind() == repository::types::Error::Kind::ScanDidNotComplete ||
                               repo->kind() == repository::types::Error::Kind::StreamProducerTimedOut));
    if (recoverable) {
        const std::string text = e.text();
        QNL_LOG_WARN(kTarget, "`agent_writer`: recoverable error detected", {"error", text});
        return JobResult();
    }
    // Still a failure here: take() goes on to drop the remaining RepositoryErrors, while the other
    // kinds end the run.
    return result;
}

// `R` supplies the record types: the writer uses its AgentScanStartedEvent, ScanEvent and
// ScanInfo::for_started().
template <class R>
class AgentWriter {
public:
    using Bus = event_bus::channel_agent_event_bus::ChannelAgentEventBus<R>;
    using Store = repository::agent_scans_and_objects::AgentScansAndObjects<R>;

    // Dropping the writer cancels its service task.
    AgentWriter() : state_(std::make_shared<State>()) {}

    // Starts the service task and keeps its handle. A handle already there
    // is kept running beside it, no longer observed.
    asio::awaitable<void> spawn_service(std::shared_ptr<Bus> bus, std::shared_ptr<Store> store,
                                        std::uint32_t max_simultaneous_agents, WriterOptions options = {}) {
        QNL_LOG_INFO(kTarget, "FS Accumulator: spawning the `agent_writer` service");
        auto ex = co_await asio::this_coro::executor;
        // The task is given the `stopped` flag and not the State. State holds the task's handle,
        // so a task that owned State would keep it alive, and dropping the writer would no longer
        // cancel the task.
        auto handle = common::runtime::TaskHandle<>::spawn(
            ex, service(state_->stopped, std::move(bus), std::move(store), max_simultaneous_agents, options));
        auto guard = co_await state_->mutex.lock();
        // Moved aside first, because emplace() would destroy the old handle and so cancel its
        // task. shutdown() ends the retired tasks as well.
        if (state_->slot) state_->retired.push_back(std::move(*state_->slot));
        state_->slot.emplace(std::move(handle));
    }

    // True while the service task runs; logs how it ended the first time it
    // is found finished.
    asio::awaitable<bool> assert_running() {
        // The handle is taken out of the slot and put back only if its task still runs. A finished
        // task thus leaves the slot empty: its outcome is logged once, and later calls log just
        // the general message.
        auto guard = co_await state_->mutex.lock();
        auto handle = std::move(state_->slot);
        state_->slot.reset();
        if (!handle) {
            QNL_LOG_ERROR(kTarget, "FS Accumulator: the `agent_writer` service is no longer running.");
            co_return false;
        }
        if (!handle->is_finished()) {
            state_->slot = std::move(handle);
            co_return true;
        }
        auto outcome = handle->take_outcome();
        if (outcome) {
            switch (outcome->kind) {
                case common::runtime::TaskOutcomeKind::Returned:
                    QNL_LOG_ERROR(kTarget, "FS Accumulator: the `agent_writer` service just stopped.");
                    break;
                case common::runtime::TaskOutcomeKind::Cancelled:
                    QNL_LOG_ERROR(kTarget,
                                  "FS Accumulator: the `agent_writer` task has been cancelled and is no longer running. "
                                  "Is the runtime shutting down?");
                    break;
                case common::runtime::TaskOutcomeKind::Failed:
                    if (outcome->failure_text) {
                        QNL_LOG_ERROR(kTarget, "FS Accumulator: the `agent_writer` task panic'ed",
                                      {"panic_info", *outcome->failure_text});
                    } else {
                        QNL_LOG_ERROR(kTarget, "FS Accumulator: the `agent_writer` task panic'ed");
                    }
                    break;
            }
        }
        QNL_LOG_ERROR(kTarget, "FS Accumulator: the `agent_writer` service is no longer running");
        co_return false;
    }

    // Cancels the service tasks and waits for their ends (the run time's
    // shut-down; the slot is left empty).
    asio::awaitable<void> shutdown() {
        // The handles are moved out under the lock and joined after it is released, so the other
        // methods needn't wait for the mutex while tasks wind down.
        std::vector<common::runtime::TaskHandle<>> handles;
        {
            auto guard = co_await state_->mutex.lock();
            if (state_->slot) handles.push_back(std::move(*state_->slot));
            state_->slot.reset();
            for (auto& h : state_->retired) handles.push_back(std::move(h));
            state_->retired.clear();
        }
        for (auto& h : handles) {
            // One task is aborted and joined before the next is aborted, so the waits add up one
            // after another.
            h.abort();
            co_await h.join();
        }
    }

    // Puts any task's handle into the slot, as spawn_service does.
    asio::awaitable<void> adopt_task_for_test(common::runtime::TaskHandle<> handle) {
        auto guard = co_await state_->mutex.lock();
        // A handle already in the slot is destroyed by emplace(), not moved to `retired`.
        state_->slot.emplace(std::move(handle));
    }

    // The service has used up its runs: the API refuses new data.
    bool has_stopped_for_good() const { return state_->stopped->load(); }

private:
    struct State {
        // Guards `slot` and `retired`. `stopped` is atomic and read without it, so
        // has_stopped_for_good() can be a plain function that never waits.
        common::runtime::Mutex mutex;
        std::optional<common::runtime::TaskHandle<>> slot;
        // Handles replaced by a later spawn_service(). Their tasks may still run; they are kept
        // here only so that they can be cancelled in the end.
        std::vector<common::runtime::TaskHandle<>> retired;
        // Shared with the service task, which must not own the slot holding it.
        std::shared_ptr<std::atomic<bool>> stopped = std::make_shared<std::atomic<bool>>(false);
    };

    using StartedItem = event_bus::Result<typename R::AgentScanStartedEvent>;
    using EventItem = event_bus::Result<typename R::ScanEvent>;

    // Bus items to events: errors are logged and dropped.
    class Filtered final : public common::runtime::Stream<typename R::ScanEvent> {
    public:
        Filtered(common::runtime::BoxStream<EventItem> inner, common::text::Uuid scan_id)
            : inner_(std::move(inner)), scan_id_(scan_id.to_string()) {}
        asio::awaitable<std::optional<typename R::ScanEvent>> next() override {
            for (;;) {
                auto item = co_await inner_->next();
                // The end of the bus stream ends this one. An error item doesn't: it is logged and
                // the loop asks for the next item.
                if (!item) co_return std::nullopt;
                if (*item) co_return std::optional<typename R::ScanEvent>(std::move(**item));
                log(item->error());
            }
        }
        // The outer optional tells whether an answer is ready, the inner one whether the stream
        // has ended. So nullopt means "nothing yet", and a filled outer optional with an empty
        // inner one means "ended".
        std::optional<std::optional<typename R::ScanEvent>> try_next() override {
            for (;;) {
                auto ready = inner_->try_next();
                if (!ready) return std::nullopt;
                // The inner type is spelled out because a bare nullopt would empty the outer
                // optional, and the reader would take the end of the stream for "nothing yet".
                if (!*ready) return std::optional<typename R::ScanEvent>();
                if (**ready) return std::optional<typename R::ScanEvent>(std::move(***ready));
                log((*ready)->error());
            }
        }

    private:
        void log(const event_bus::Error& e) const {
            const std::string text = e.text();
            QNL_LOG_ERROR(kTarget, "`agent_writer`: Error consuming scan events", {"scan_id", scan_id_}, {"error", text});
        }
        common::runtime::BoxStream<EventItem> inner_;
        std::string scan_id_;
    };

    // Stores one scan from its start event to the store's answer. The only error it returns is a
    // RepositoryError; anything else leaves it as an exception.
    static asio::awaitable<JobResult> job(std::shared_ptr<Bus> bus, std::shared_ptr<Store> store,
                                          typename R::AgentScanStartedEvent started) {
        auto events = std::make_unique<Filtered>(bus->consume_scan_events(started.scan_id), started.scan_id);
        auto stored = co_await store->upsert_agent_scan_and_events(R::ScanInfo::for_started(started), std::move(events));
        if (stored) co_return JobResult();
        // The repository error is kept as a typed cause, which lets filter_expected_results() look
        // at its kind, and the RepositoryError kind lets take() treat the failure as this scan's
        // own.
        co_return common::make_unexpected(ServerError::repository(
            "Error persisting data through `upsert_agent_scan_and_events()`", std::move(stored).error()));
    }

    // One job's result as the drive sees it: failures of one scan are logged
    // and end that scan only; what is left ends the run.
    static JobResult take(JobResult result, const std::string& scan_id) {
        auto filtered = filter_expected_results(std::move(result));
        // Since job() returns no error but RepositoryError, what passes through here as a failure
        // is the ServerLogicError that run() makes from a job's exception.
        if (filtered || filtered.error().kind() != ServerError::Kind::RepositoryError) return filtered;
        const std::string text = filtered.error().text();
        QNL_LOG_ERROR(kTarget, "`agent_writer`: Error persisting scan events", {"scan_id", scan_id}, {"error", text});
        return JobResult();
    }

    // One run: the pipeline from the started scans to finished jobs. Gives
    // the first failure, or success when the started scans ended.
    static asio::awaitable<JobResult> run(std::shared_ptr<Bus> bus, std::shared_ptr<Store> store, std::uint32_t limit) {
        auto ex = co_await asio::this_coro::executor;
        auto started = bus->consume_scans();
        // Each scan on a strand of its own: scans wait on each other only
        // where the datastore's locks say so.
        common::runtime::TaskSet<JobResult> jobs(unstranded(ex));
        // A finished job is reported by its task id, and this map leads back to the scan id for
        // the log. An entry is added when the job is spawned and erased when its end is taken.
        std::unordered_map<common::runtime::TaskId, std::string> scan_ids;
        bool ended = false;
        JobResult outcome;
        // A limit of 0 is read as 1. With a cap of 0 the loop would never take a scan and would go
        // straight to join_next() on an empty set.
        const std::size_t cap = limit == 0 ? 1 : limit;
        for (;;) {
            // After the started scans have ended, the jobs still running are drained first; the
            // run is over once the last one has been taken.
            if (ended && jobs.empty()) break;
            // Three levels: an empty outer optional means the stream gave no answer this turn, an
            // empty inner one means it has ended, and the item itself is an event or a bus error.
            std::optional<std::optional<StartedItem>> next;
            std::optional<common::runtime::TaskEnd<JobResult>> end;
            // At the cap no further scan is taken from the stream. With a limit of 2 and two jobs
            // running, only join_next() is awaited until one of them ends.
            if (!ended && jobs.size() < cap) {
                if (jobs.empty()) {
                    auto item = co_await started->next();
                    next.emplace(std::move(item));
                } else {
                    // Both sides are kept: a side that completed while the
                    // other won must not lose what it took.
                    auto group = asio::experimental::make_parallel_group(
                        asio::co_spawn(ex, started->next(), asio::deferred),
                        asio::co_spawn(ex, jobs.join_next(), asio::deferred));
                    // wait_for_one() cancels the slower side but still waits for it to finish, so
                    // both sides may bring a result. The tuple holds the completion order, then
                    // the exception and value of next() (1 and 2), then those of join_next() (3
                    // and 4).
                    auto both = co_await group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
                    // A side that ended with an exception, such as that of its cancellation,
                    // leaves its variable empty, and a later turn asks that side again.
                    if (!std::get<1>(both)) next.emplace(std::move(std::get<2>(both)));
                    if (!std::get<3>(both)) end = std::move(std::get<4>(both));
                }
            } else {
                // There is a job to join in both cases that lead here: the break above rules out
                // an empty set after the end of the stream, and a reached cap is at least 1.
                end = co_await jobs.join_next();
            }
            if (end) {
                std::string id = std::move(scan_ids[end->id]);
                scan_ids.erase(end->id);
                JobResult result;
                // An exception from a job, unlike an error it returned, becomes a
                // ServerLogicError. take() lets that kind through, so it ends the whole run.
                if (end->failed()) {
                    result = common::make_unexpected(ServerError::with_message(
                        ServerError::Kind::ServerLogicError, common::runtime::exception_text(end->error)));
                } else if (end->value) {
                    result = std::move(*end->value);
                }
                auto taken = take(std::move(result), id);
                if (!taken) {
                    outcome = std::move(taken);
                    break;
                }
            }
            if (next) {
                if (!*next) {
                    ended = true;
                    continue;
                }
                if (!**next) {
                    // An error item is not the end of the stream. It is logged in either case; a
                    // scan timeout is then dropped and the loop goes on, while other bus errors
                    // end the run.
                    auto e = ServerError::event_bus("Error consuming started scans", std::move(**next).error());
                    const std::string text = e.text();
                    QNL_LOG_ERROR(kTarget, "`event_bus` => `agent_writer`", {"error", text});
                    auto filtered = filter_expected_results(common::make_unexpected(std::move(e)));
                    if (!filtered) {
                        outcome = std::move(filtered);
                        break;
                    }
                    continue;
                }
                auto event = std::move(***next);
                QNL_LOG_INFO(kTarget, "FS Accumulator `agent_writer`: persisting scan events for Agent",
                             {"agent_hostname", event.agent_host_info.hostname},
                             {"agent_os", event.agent_host_info.os_string});
                // Taken before the event is moved into the job below.
                const std::string id = event.scan_id.to_string();
                const auto task = jobs.spawn(job(bus, store, std::move(event)));
                // Filing the id after spawn() is early enough even if the job has already
                // finished, because only this loop takes the ends of jobs.
                scan_ids.emplace(task, id);
                continue;
            }
        }
        // Jobs of a run that ends are cancelled now, not left frozen.
        co_await jobs.shutdown();
        co_return outcome;
    }

    static asio::awaitable<void> service(std::shared_ptr<std::atomic<bool>> stopped, std::shared_ptr<Bus> bus,
                                         std::shared_ptr<Store> store, std::uint32_t limit, WriterOptions options) {
        QNL_LOG_INFO(kTarget, "FS Accumulator: `agent_writer` even loop is executing");
        for (std::int32_t retry_attempt = 0; retry_attempt < options.runs; ++retry_attempt) {
            // Each run subscribes to the started scans anew and begins with an empty job set; the
            // bus and the store are what carries over.
            auto outcome = co_await run(bus, store, limit);
            if (!outcome) {
                const std::string text = outcome.error().text();
                QNL_LOG_ERROR(kTarget, "`agent_writer`: Service is stopping due to uncaught error", {"error", text});
                QNL_LOG_ERROR(kTarget, "The `agent_writer` service failed due to unrecoverable error", {"error", text});
            } else {
                // Success from run() means that the started scans ended. The service is meant to
                // go on, so this uses up a run just as a failure does.
                QNL_LOG_ERROR(kTarget, "The `agent_writer` service unexpectedly stopped due to `event_bus` starvation");
            }
            QNL_LOG_ERROR(kTarget,
                          "Attempting to re-spawn the FS Accumulator `agent_writer` service, which just crashed as "
                          "informed above",
                          {"retry_attempt", retry_attempt});
            // Keeps runs that fail at once from spinning: with the defaults, 60 of them take about
            // a minute before the service gives up.
            asio::steady_timer pause(co_await asio::this_coro::executor, options.pause);
            co_await pause.async_wait(asio::use_awaitable);
        }
        // Nothing stores what the bus would still accept.
        stopped->store(true);
        bus->close();
    }

    std::shared_ptr<State> state_;
};

}  // namespace fs_accumulator_server_lib::service::agent_writer
