/*
 * Carries scans from concurrent handler coroutines to a consumer without storing anything on disk.
 * Registering a scan first puts a queue for it into a shared map and then queues its start;
 * objects and the completion are routed by scan id to that queue, and full queues make their
 * senders wait. The consumer reads starts from one stream and opens a second stream per scan,
 * whose finaliser takes the queue out of the map again. A read-write lock guards the map, and it
 * is released before a coroutine waits for room in a queue.
 */
#pragma once
// The in-memory hand-over between the HTTP handlers and the writer: one
// bounded queue of started scans and one bounded queue per registered scan.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/runtime/channel.hpp"
#include "common/runtime/rw_lock.hpp"
#include "common/runtime/stream.hpp"
#include "common/runtime/task_set.hpp"
#include "common/text/debug.hpp"
#include "common/text/uuid.hpp"
#include "common/utils/result.hpp"
#include "fs_accumulator_server_lib/event_bus/types.hpp"

namespace fs_accumulator_server_lib::event_bus {

namespace asio = boost::asio;
using Error = types::Error;
template <class T>
using Result = common::Result<T, Error>;

// These bounds are fixed at compile time and multiply: 65536 scans with 256 events each allow up
// to 16777216 queued events, so raising either one raises the worst-case memory use.
inline constexpr std::size_t STARTED_SCANS_CAPACITY = 10240;
inline constexpr std::size_t SCAN_QUEUE_CAPACITY = 256;
inline constexpr std::size_t MAX_SCANNED_OBJECTS_QUEUE_COUNT = 65536;

// The bus's timings; the defaults are the product's, tests shorten them.
struct BusOptions {
    // The longest silence allowed on one scan's event stream before it yields `ScanTimedOut`.
    std::chrono::nanoseconds item_timeout = std::chrono::seconds(3600);
    // Counts looks at the map, not pauses: the last look answers at once. With the defaults a
    // registration on a full bus makes 200 looks and 199 pauses of 100 ms, so it is refused after
    // about 19.9 seconds.
    std::uint32_t capacity_checks = 200;
    std::chrono::nanoseconds capacity_pause = std::chrono::milliseconds(100);
};

namespace agent_event_bus {

// The bus as its users see it, with the record types taken from a bundle such as `Records`. For
// one scan the calls go in order: register, then objects, then completion. Refusals come back as
// error values, and the two consume calls deliver theirs as stream items.
template <class R>
class AgentEventBus {
public:
    using ScanEvent = typename R::ScanEvent;
    using StartedEvent = typename R::AgentScanStartedEvent;
    virtual ~AgentEventBus() = default;
    virtual asio::awaitable<Result<void>> register_new_scan(StartedEvent started_info) = 0;
    virtual asio::awaitable<Result<void>> register_scanned_object(typename R::ScannedObjectEvent event) = 0;
    virtual asio::awaitable<Result<void>> report_scan_completed(typename R::AgentScanCompletedEvent event) = 0;
    virtual common::runtime::BoxStream<Result<StartedEvent>> consume_scans() = 0;
    virtual common::runtime::BoxStream<Result<ScanEvent>> consume_scan_events(const common::text::Uuid& scan_id) = 0;
};

}  // namespace agent_event_bus

namespace channel_agent_event_bus {

// One bounded channel with its two handles.
template <class T>
struct RamQueue {
    common::runtime::Sender<T> sender;
    std::optional<common::runtime::Receiver<T>> receiver;

    // Fills both handles, so the receiver is present in each queue built here; the capacity is the
    // number of items held before senders have to wait.
    static RamQueue bounded(std::size_t capacity) {
        auto ch = common::runtime::make_channel<T>(capacity);
        return RamQueue{std::move(ch.sender), std::move(ch.receiver)};
    }
};

// Has to be owned by a shared_ptr, because the coroutines call `shared_from_this()` to keep the
// bus alive while they are suspended. The private constructor leaves `create` as the way to get
// one.
template <class R>
class ChannelAgentEventBus final : public agent_event_bus::AgentEventBus<R>,
                                   public std::enable_shared_from_this<ChannelAgentEventBus<R>> {
public:
    using ScanEvent = typename R::ScanEvent;
    using StartedEvent = typename R::AgentScanStartedEvent;
    using Uuid = common::text::Uuid;
    template <class T>
    using BoxStream = common::runtime::BoxStream<T>;

    // `executor` runs the bus's clean-up tasks.
    static std::shared_ptr<ChannelAgentEventBus> create(asio::any_io_executor executor, BusOptions options = {}) {
        // Uses `new` because `std::make_shared` cannot reach the private constructor.
        return std::shared_ptr<ChannelAgentEventBus>(new ChannelAgentEventBus(std::move(executor), options));
    }

    asio::awaitable<Result<void>> register_new_scan(StartedEvent started_info) override {
        auto self = this->shared_from_this();
        // Copied because `started_info` is moved into the channel below, while the undo step and
        // the error texts still need the id.
        const Uuid scan_id = started_info.scan_id;
        for (std::uint32_t left = options_.capacity_checks; left-- > 0;) {
            std::size_t count = 0;
            {
                // The guard lives only in this block. Held across the pause, it would keep out the
                // writers that remove finished scans, and the count could not fall.
                auto guard = co_await queues_->lock.read();
                count = queues_->map.size();
            }
            if (count < MAX_SCANNED_OBJECTS_QUEUE_COUNT) break;
            if (left == 0) {
                co_return common::make_unexpected(Error(
                    Error::Kind::StorageIsFull,
                    "`ChannelAgentEventBus`: Still too many ongoing scans (" + std::to_string(count) + ", after retrying " +
                        std::to_string(options_.capacity_checks) + " times) while attempting to start yet another `scan_id` " +
                        scan_id.to_string() +
                        ". Please either wait until some other scan finishes to try again on increase the FS Accumulator "
                        "`MAX_SCANNED_OBJECTS_QUEUE_COUNT` limit (currently, " +
                        std::to_string(MAX_SCANNED_OBJECTS_QUEUE_COUNT) + ")."));
            }
            asio::steady_timer pause(co_await asio::this_coro::executor, options_.capacity_pause);
            co_await pause.async_wait(asio::use_awaitable);
        }
        {
            auto guard = co_await queues_->lock.write();
            // A duplicate is refused before `Undo` exists, so the refusal cannot remove the queue
            // of the scan that already owns this id.
            if (queues_->map.contains(scan_id)) {
                co_return common::make_unexpected(Error(
                    Error::Kind::ScanIdAlreadyExists,
                    "`ChannelAgentEventBus`: Error registering a new scan's queue to receive scanned objects: scan id '" +
                        scan_id.to_string() + "' had already been registered"));
            }
            // The queue goes in before the start is sent: a consumer may react to the start
            // immediately, and its look-up must already find the scan.
            queues_->map.emplace(scan_id, RamQueue<ScanEvent>::bounded(SCAN_QUEUE_CAPACITY));
        }
        // A registration that is cancelled or refused here leaves no queue.
        struct Undo {
            // A raw pointer is enough because `self` is declared earlier in the coroutine and is
            // therefore destroyed after this object, also when the suspended coroutine is
            // destroyed.
            ChannelAgentEventBus* bus;
            Uuid id;
            bool armed = true;
            ~Undo() {
                if (armed) bus->remove_later(id);
            }
        } undo{this, scan_id};
        // Waits while 10240 starts are pending. False means the channel is closed, and returning
        // with `undo` still armed then takes the new queue out of the map.
        const bool sent = co_await started_.sender.send(std::move(started_info));
        if (!sent) {
            co_return common::make_unexpected(
                Error(Error::Kind::Storing, "`ChannelAgentEventBus`: Error sending `started_info` through the bounded channel",
                      std::string(Error::kSendErrorCause)));
        }
        undo.armed = false;
        co_return Result<void>();
    }

    asio::awaitable<Result<void>> register_scanned_object(typename R::ScannedObjectEvent event) override {
        // Read before the move, since the order in which the arguments of the call below are
        // evaluated is not fixed.
        const Uuid scan_id = event.scan_id;
        auto r = co_await send_event(scan_id, ScanEvent(std::move(event)), false);
        co_return r;
    }

    asio::awaitable<Result<void>> report_scan_completed(typename R::AgentScanCompletedEvent event) override {
        const Uuid scan_id = event.scan_id;
        auto r = co_await send_event(scan_id, ScanEvent(std::move(event)), true);
        co_return r;
    }

    BoxStream<Result<StartedEvent>> consume_scans() override {
        if (!started_.receiver) {
            return common::runtime::once_stream<Result<StartedEvent>>(common::make_unexpected(Error(
                Error::Kind::Concurrency,
                "`ChannelAgentEventBus`: You cannot `consume_scans()` before registering the scan is complete")));
        }
        // `Wrap` turns the channel's plain items into the `Result` items that the interface
        // promises.
        return std::make_unique<Wrap<StartedEvent>>(common::runtime::channel_stream(*started_.receiver));
    }

    BoxStream<Result<ScanEvent>> consume_scan_events(const Uuid& scan_id) override {
        // The look-up is made on the first read, under the read lock.
        BoxStream<Result<ScanEvent>> inner = std::make_unique<Opening>(queues_, scan_id);
        // Weak, so that an open stream does not keep the bus alive; once the bus is gone there is
        // nothing left to clean up and the finaliser does nothing.
        std::weak_ptr<ChannelAgentEventBus> weak = this->weak_from_this();
        auto cleaned = common::runtime::with_finaliser<Result<ScanEvent>>(std::move(inner), [weak, scan_id] {
            if (auto bus = weak.lock()) bus->remove_later(scan_id);
        });
        const std::string limit = duration_text(options_.item_timeout);
        // The timeout is the outer layer, so it covers the look-up as well as the waiting for
        // events. The limit's text is captured by value because the stream may outlive the bus.
        return common::runtime::with_timeout<Result<ScanEvent>>(
            std::move(cleaned), options_.item_timeout, [limit] {
                return Result<ScanEvent>(common::make_unexpected(Error(
                    Error::Kind::ScanTimedOut,
                    "`ChannelAgentEventBus`: No new scan events were yielded (or processed) after " + limit)));
            });
    }

    // Closes every queue: waiting senders are released with the refusal.
    // The map is walked only under its lock: at once when the lock is free,
    // else by a task of the bus's group once it is.
    void close() {
        // Starts are closed first: a registration arriving from now on fails at its send and
        // undoes its own queue.
        started_.sender.close();
        if (auto guard = queues_->lock.try_write()) {
            close_queues(*queues_);
            return;
        }
        // Collects clean-up tasks that have already finished, so the group does not grow with each
        // deferred task.
        while (cleanups_.try_join_next()) {
        }
        // The map is passed as a parameter and not captured: parameters are kept in the
        // coroutine's frame, whereas the lambda object is gone after this statement.
        cleanups_.spawn([](std::shared_ptr<Queues> queues) -> asio::awaitable<void> {
            auto guard = co_await queues->lock.write();
            close_queues(*queues);
        }(queues_));
    }

    std::size_t registered_for_test() const {
        auto guard = queues_->lock.try_read();
        return queues_->map.size();
    }
    // Waits until no clean-up is pending (tests).
    asio::awaitable<void> settle_for_test() {
        for (;;) {
            auto end = co_await cleanups_.join_next();
            if (!end) break;
        }
    }

private:
    // Held through a shared_ptr by the bus, by streams not yet opened and by deferred tasks, so a
    // task can still take the lock after the bus has been destroyed.
    struct Queues {
        common::runtime::RwLock lock;
        std::unordered_map<Uuid, RamQueue<ScanEvent>> map;
    };

    // Under the map's write lock.
    static void close_queues(Queues& queues) {
        for (auto& [id, q] : queues.map) q.sender.close();
    }

    // Items of a channel as successes.
    template <class T>
    class Wrap final : public common::runtime::Stream<Result<T>> {
    public:
        explicit Wrap(BoxStream<T> inner) : inner_(std::move(inner)) {}
        asio::awaitable<std::optional<Result<T>>> next() override {
            auto item = co_await inner_->next();
            if (!item) co_return std::nullopt;
            co_return std::optional<Result<T>>(Result<T>(std::move(*item)));
        }
        // The two optional layers differ in meaning: an empty outer one says nothing is ready yet,
        // an empty inner one says the stream has ended. So `queued && *queued` holds only for a
        // real item, which may itself be an error.
        std::optional<std::optional<Result<T>>> try_next() override {
            auto ready = inner_->try_next();
            if (!ready) return std::nullopt;
            if (!*ready) return std::optional<Result<T>>();
            return std::optional<Result<T>>(Result<T>(std::move(**ready)));
        }

    private:
        BoxStream<T> inner_;
    };

    // A scan's events: looked up when first read, then its queue's items.
    class Opening final : public common::runtime::Stream<Result<ScanEvent>> {
    public:
        Opening(std::shared_ptr<Queues> queues, Uuid id) : queues_(std::move(queues)), id_(id) {}
        asio::awaitable<std::optional<Result<ScanEvent>>> next() override {
            // `inner_` doubles as the marker that the look-up is done; later reads go straight to
            // it without touching the lock.
            if (!inner_) {
                auto guard = co_await queues_->lock.read();
                open();
            }
            auto item = co_await inner_->next();
            co_return item;
        }
        std::optional<std::optional<Result<ScanEvent>>> try_next() override {
            if (!inner_) {
                auto guard = queues_->lock.try_read();
                // A busy lock counts as "not ready", so the caller may try again and the look-up
                // is still open.
                if (!guard) return std::nullopt;
                open();
            }
            return inner_->try_next();
        }

    private:
        // Needs the map's lock held by the caller. Sets `inner_` in each branch; a failed look-up
        // becomes a stream with a single error item.
        void open() {
            auto it = queues_->map.find(id_);
            if (it != queues_->map.end() && it->second.receiver) {
                inner_ = std::make_unique<Wrap<ScanEvent>>(common::runtime::channel_stream(*it->second.receiver));
            } else if (it != queues_->map.end()) {
                inner_ = common::runtime::once_stream<Result<ScanEvent>>(common::make_unexpected(Error(
                    Error::Kind::Concurrency, "`ChannelAgentEventBus`: You cannot `consume_scanned_objects()` before scan id `" +
                                                  id_.to_string() + "` registration is complete")));
            } else {
                inner_ = common::runtime::once_stream<Result<ScanEvent>>(common::make_unexpected(Error(
                    Error::Kind::ScanIdDoesNotExist,
                    "`ChannelAgentEventBus`: Cannot consume scanned objects for the unexisting scan id `" + id_.to_string() +
                        "`")));
            }
            queues_.reset();
        }
        std::shared_ptr<Queues> queues_;
        Uuid id_;
        BoxStream<Result<ScanEvent>> inner_;
    };

    ChannelAgentEventBus(asio::any_io_executor executor, BusOptions options)
        : options_(options),
          started_(RamQueue<StartedEvent>::bounded(STARTED_SCANS_CAPACITY)),
          queues_(std::make_shared<Queues>()),
          cleanups_(executor) {}

    static std::string duration_text(std::chrono::nanoseconds d) {
        // The cast drops the fraction, which the subtraction then recovers: 1500 ms gives 1 second
        // and 500000000 nanoseconds.
        const auto s = std::chrono::duration_cast<std::chrono::seconds>(d);
        return common::text::debug_duration(static_cast<std::uint64_t>(s.count()),
                                            static_cast<std::uint32_t>((d - s).count()));
    }

    // The common path of objects and completions; `completion` selects the error texts and whether
    // the queue is closed afterwards.
    asio::awaitable<Result<void>> send_event(Uuid scan_id, ScanEvent event, bool completion) {
        auto self = this->shared_from_this();
        std::optional<common::runtime::Sender<ScanEvent>> sender;
        {
            // Taken at once unless a writer holds or awaits the lock: no
            // round through the scheduler for each event.
            auto guard = queues_->lock.try_read();
            if (!guard) {
                auto waited = co_await queues_->lock.read();
                guard = std::move(waited);
            }
            auto it = queues_->map.find(scan_id);
            // Copies the handle so that the lock can be released before any wait for room. Waiting
            // under the lock would block registrations and removals behind one slow scan.
            if (it != queues_->map.end()) sender = it->second.sender;
        }
        if (!sender) {
            co_return common::make_unexpected(Error(
                Error::Kind::ScanIdDoesNotExist,
                completion ? "`ChannelAgentEventBus`: Cannot complete unregistered scan ID `" + scan_id.to_string() + "`"
                           : "`ChannelAgentEventBus`: Cannot register a scanned object for the unregistered scan ID `" +
                                 scan_id.to_string() + "`"));
        }
        // Queued at once while there is room; else the wait for room.
        bool sent = sender->try_send(event);
        // A refused try is not yet an error, as the queue may just be full; the awaited send
        // decides. The event was passed without a move above, so it can still be sent here.
        if (!sent) {
            const bool waited = co_await sender->send(std::move(event));
            sent = waited;
        }
        if (!sent) {
            co_return common::make_unexpected(Error(
                Error::Kind::Storing,
                completion ? "`ChannelAgentEventBus`: Error sending `completed_info` through the bounded channel"
                           : "`ChannelAgentEventBus`: Error sending `object_info` through the bounded channel",
                std::string(Error::kSendErrorCause)));
        }
        // Closed only after the completion has been queued, because a closed channel would refuse
        // it. The map entry stays until the scan's stream is finalised.
        if (completion) sender->close();
        co_return Result<void>();
    }

    // Removes a scan's queue in a task of the bus's own group.
    void remove_later(const Uuid& scan_id) {
        // Fast path: nobody holds the lock.
        if (auto guard = queues_->lock.try_write()) {
            // Erasing an id that is no longer present does nothing, so a repeated removal is
            // harmless.
            queues_->map.erase(scan_id);
            return;
        }
        while (cleanups_.try_join_next()) {
        }
        // Takes the map and the id as parameters for the same lifetime reason as in `close`.
        cleanups_.spawn([](std::shared_ptr<Queues> queues, Uuid id) -> asio::awaitable<void> {
            auto guard = co_await queues->lock.write();
            queues->map.erase(id);
        }(queues_, scan_id));
    }

    BusOptions options_;
    RamQueue<StartedEvent> started_;
    std::shared_ptr<Queues> queues_;
    // Holds only the removals and closings that found the lock taken; the others finish inside the
    // call.
    common::runtime::TaskSet<> cleanups_;
};

}  // namespace channel_agent_event_bus

}  // namespace fs_accumulator_server_lib::event_bus
