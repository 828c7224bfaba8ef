/*
 * Builds the accumulator server and runs it: one listening task for each configured address,
 * feeding a shared bus that the writer service drains into the datastore. Creation validates the
 * configuration, opens the datastore and files leftover scans as cancelled; spawning then starts
 * the writer before any listener. The task list is guarded by an awaitable mutex, while the port
 * records have a plain mutex so that synchronous getters can read them. Liveness checks remove
 * finished tasks from the list, and shutdown stops listeners, writer and bus in that order.
 */
#include "fs_accumulator_server_lib/server/fs_accumulator_server.hpp"

#include <algorithm>
#include <limits>
#include <string>

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/address_v6.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/logging/log.hpp"
#include "common/runtime/blocking.hpp"
#include "common/text/debug.hpp"
#include "common/text/os_error.hpp"
#include "fs_accumulator_server_lib/server/tls.hpp"

namespace fs_accumulator_server_lib::server {

namespace asio = boost::asio;
using types::Error;
using configs::accumulator_config::Duration;
using configs::accumulator_config::SocketAddress;

namespace {

// Saturates instead of overflowing the signed 64-bit count. The limit works out as 9223372036 - 1
// = 9223372035 seconds; the second held back leaves room for adding a nanosecond part below one
// second. A value of 9223372036 seconds or more becomes the longest duration.
std::chrono::nanoseconds to_nanoseconds(const Duration& d) {
    using ns = std::chrono::nanoseconds;
    constexpr auto max_secs = static_cast<std::uint64_t>(std::numeric_limits<ns::rep>::max() / 1'000'000'000 - 1);
    if (d.secs > max_secs) return ns::max();
    return std::chrono::seconds(static_cast<std::int64_t>(d.secs)) + ns(d.nanos);
}

// An IPv4 address occupies the first four bytes of the array that an IPv6 address fills entirely,
// so the flag must be checked before the bytes are read.
asio::ip::tcp::endpoint endpoint_of(const SocketAddress& a) {
    if (a.v6) return {asio::ip::address_v6(a.bytes), a.port};
    return {asio::ip::address_v4(asio::ip::address_v4::bytes_type{a.bytes[0], a.bytes[1], a.bytes[2], a.bytes[3]}), a.port};
}

// How a server task ended, as the liveness check reports it; empty for a
// normal end.
std::string ended_text(std::size_t number, const SocketAddress& address,
                       const std::optional<common::runtime::TaskOutcome<std::error_code>>& outcome) {
    const std::string where = std::to_string(number);
    if (!outcome) return {};
    switch (outcome->kind) {
        case common::runtime::TaskOutcomeKind::Returned: {
            // A task that returned without a value counts as a normal end, the same as one that
            // returned a zero code.
            const std::error_code ec = outcome->end.value ? *outcome->end.value : std::error_code();
            if (!ec) return {};
            // Only codes of the system and generic categories are errno numbers that the OS text
            // lookup can name; a code of another category has to supply its own message.
            const std::string text = ec.category() == std::system_category() || ec.category() == std::generic_category()
                                         ? common::text::os_error_text(ec.value())
                                         : ec.message();
            return "Server task #" + where + " listening @" + address.to_string() + " probably never started: " + text;
        }
        case common::runtime::TaskOutcomeKind::Cancelled:
            return "Server task #" + where + " is probably not listening @" + address.to_string() + ": task was cancelled";
        case common::runtime::TaskOutcomeKind::Failed:
            return "Server task #" + where + " is probably not listening @" + address.to_string() + ": task panicked" +
                   (outcome->failure_text ? " with " + common::text::debug_quote(*outcome->failure_text) : std::string());
    }
    return {};
}

}  // namespace

// Two addresses a and b give [a, b], and an empty list gives [].
std::string binding_list_text(const std::vector<SocketAddress>& addresses) {
    std::string out = "[";
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        if (i) out += ", ";
        out += addresses[i].to_string();
    }
    return out + "]";
}

asio::awaitable<FsAccumulatorServer::Result<std::shared_ptr<FsAccumulatorServer>>> FsAccumulatorServer::create(
    Config section, AccumulatorOptions options) {
    // The lambdas sent to the blocking runner capture parameters and locals by reference. That
    // holds because this coroutine's frame keeps them in place while it is suspended on the
    // result, so these calls must be awaited here and not detached.
    auto checked = co_await common::runtime::run_blocking([&section] { return section.validate_config(); });
    if (!checked) co_return common::make_unexpected(std::move(checked).error());
    auto ex = co_await asio::this_coro::executor;
    auto bus = AgentEventBus::create(ex, options.bus);
    auto datastore = co_await common::runtime::run_blocking([&section, &options] {
        repository::file_agent_scans_and_objects::Dependencies deps;
        // Without an override the dependencies keep their own default file system.
        if (options.file_system) deps.fs = options.file_system;
        return AgentDatastore::with_options(section.datastore_configs.datastore_path,
                                            to_nanoseconds(section.server_configs.agent_timeout),
                                            to_nanoseconds(section.datastore_configs.cleanup_period), std::move(deps));
    });
    if (!datastore) {
        co_return common::make_unexpected(
            Error::repository("Error instantiating Scans and Objects repository", std::move(datastore).error()));
    }
    // Nothing will finish the scans an earlier process was storing: their
    // permits died with it.
    auto fs = options.file_system ? options.file_system : repository::posix_file_system();
    const std::string dir = (*datastore)->path();
    // Done before spawn can admit new scans, since the call is given only a directory and no list
    // of permits in use.
    auto cancelled = co_await common::runtime::run_blocking([&fs, &dir] {
        return repository::file_agent_scans_and_objects::cancel_scans_left_ongoing(*fs, dir);
    });
    // A scan that could not be filed is logged and does not stop the server from being created.
    for (const auto& item : cancelled) {
        if (item) {
            QNL_LOG_WARN(kServerTarget, "FS Accumulator: a scan left unfinished by an earlier run was filed as cancelled",
                         {"path", *item});
        } else {
            const std::string text = item.error().text();
            QNL_LOG_WARN(kServerTarget, "FS Accumulator: a scan left unfinished by an earlier run could not be filed as cancelled",
                         {"error", text});
        }
    }
    // Ownership by a shared_ptr is required, because spawn calls shared_from_this.
    co_return std::shared_ptr<FsAccumulatorServer>(
        new FsAccumulatorServer(std::move(section), std::move(options), std::move(bus), std::move(*datastore)));
}

asio::awaitable<FsAccumulatorServer::Result<void>> FsAccumulatorServer::spawn() {
    // Keeps the server alive across the suspension points below, even if the caller drops its
    // reference.
    auto self = shared_from_this();
    co_await writer_->spawn_service(bus_, datastore_, config_.server_configs.max_simultaneous_agents, options_.writer);
    const auto& server = config_.server_configs;
    if (config_.datastore_configs.encrypt) {
        QNL_LOG_WARN(kServerTarget,
                     "FS Accumulator: `encrypt` is set, but the datastore is not encrypted: its files are written in the clear",
                     {"datastore_path", config_.datastore_configs.datastore_path});
    }
    auto writer = writer_;
    // The handler gets the writer alone, not the server, so it can turn requests away once the
    // writer has stopped for good without holding the server itself.
    auto handler = std::make_shared<const RequestHandler>(bus_, options_.clock,
                                                          [writer] { return writer->has_stopped_for_good(); });
    auto ex = co_await asio::this_coro::executor;
    // Held until the last listener is recorded, so a concurrent assert_running,
    // wait_until_listening or shutdown waits and then sees the full task list, not half of it.
    auto guard = co_await tasks_mutex_.lock();
    // Stays null when TLS is not configured, and is passed to the listeners that way.
    std::shared_ptr<asio::ssl::context> tls;
    if (server.tls) {
        auto made = co_await tls_config_mtls_async(server.tls->ca_file, server.tls->certificate_chain_file,
                                                   server.tls->certificate_key_file);
        if (!made) {
            // Nothing is left running by a failed start.
            co_await writer_->shutdown();
            co_return common::make_unexpected(
                Error::with_cause(Error::Kind::ConfigError, "Failed to spawn the `FsAccumulatorServer` with TLS Configs enabled",
                                  common::text::debug_quote(made.error())));
        }
        tls = std::move(*made);
    } else {
        const std::string addresses = binding_list_text(server.binding_ips_and_ports);
        QNL_LOG_WARN(kServerTarget, "FS Accumulator: `tls` is null, serving plain HTTP without client certificates",
                     {"addresses", addresses});
    }
    // The tasks share the descriptors the connections may take.
    ServerOptions each = options_.server;
    // Zero asks for a derived limit, split evenly between the listeners: a default of 1000 over 3
    // addresses gives 333 for each. The lower bound of 1 keeps a small default from rounding down
    // to zero again, and the emptiness test prevents a division by zero.
    if (each.max_connections == 0 && !server.binding_ips_and_ports.empty())
        each.max_connections = std::max<std::size_t>(1, default_max_connections() / server.binding_ips_and_ports.size());
    for (const auto& address : server.binding_ips_and_ports) {
        // Shared between the listening task and this object, which reads the bound port and
        // connection count from it.
        auto port = std::make_shared<BoundPort>();
        auto task = common::runtime::TaskHandle<std::error_code>::spawn(
            ex, serve(endpoint_of(address), tls, handler, each, port));
        tasks_.push_back(ServerTask{address, std::move(task), port});
        std::lock_guard lock(ports_mutex_);
        ports_.push_back(port);
    }
    co_return Result<void>();
}

// Reports a failed listener once: finished tasks are dropped from the list even when an error is
// returned, so the next call judges only those still running. The number in a message is the
// position in the current list, so after task 0 is dropped the former task 1 is reported as 0.
asio::awaitable<FsAccumulatorServer::Result<void>> FsAccumulatorServer::assert_running() {
    {
        auto guard = co_await tasks_mutex_.lock();
        if (tasks_.empty()) {
            co_return common::make_unexpected(Error::with_message(
                Error::Kind::ServerLogicError, "Server is not (or no longer) listening on any addresses. Was it already stopped?"));
        }
    }
    auto guard = co_await tasks_mutex_.lock();
    std::vector<ServerTask> running;
    std::string messages;
    for (std::size_t i = 0; i < tasks_.size(); ++i) {
        auto& t = tasks_[i];
        if (!t.task.is_finished()) {
            running.push_back(std::move(t));
            continue;
        }
        const std::string text = ended_text(i, t.address, t.task.take_outcome());
        if (text.empty()) continue;
        if (!messages.empty()) messages += "; ";
        messages += text;
    }
    tasks_ = std::move(running);
    if (!messages.empty())
        co_return common::make_unexpected(Error::with_message(Error::Kind::ServerLogicError, std::move(messages)));
    // Asked only when no listener has failed, so a listener's error hides the writer's state until
    // a later call.
    const bool writer_runs = co_await writer_->assert_running();
    if (!writer_runs) {
        co_return common::make_unexpected(
            Error::with_message(Error::Kind::ServerLogicError, "The `agent_writer` service isn't running"));
    }
    co_return Result<void>();
}

asio::awaitable<void> FsAccumulatorServer::wait_until_listening(std::chrono::nanoseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    // The port records are copied under the lock and awaited after its release, so a slow bind
    // does not block shutdown or a liveness check.
    std::vector<std::shared_ptr<BoundPort>> ports;
    {
        auto guard = co_await tasks_mutex_.lock();
        for (const auto& t : tasks_) ports.push_back(t.port);
    }
    // One deadline for all: the tasks open their sockets side by side.
    for (const auto& port : ports) {
        // With a bound of 5 seconds, a first port that settles after 3 leaves 2 for the second.
        // The clamp keeps the remainder from going negative. Running out of time ends the wait
        // silently, so returning does not prove that the ports are bound.
        const auto left = std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero());
        if (!co_await port->wait_settled(left)) co_return;
    }
}

asio::awaitable<void> FsAccumulatorServer::shutdown() {
    std::vector<ServerTask> tasks;
    {
        auto guard = co_await tasks_mutex_.lock();
        tasks = std::move(tasks_);
        // A moved-from vector has no promised contents, so this makes certain that assert_running
        // sees an empty list and a repeated shutdown has no tasks to join.
        tasks_.clear();
    }
    // All tasks are aborted before the first join, so they wind down together instead of one after
    // another. The joins then make sure no listener task is still running when the writer and bus
    // go down.
    for (auto& t : tasks) t.task.abort();
    for (auto& t : tasks) co_await t.task.join();
    co_await writer_->shutdown();
    bus_->close();
}

std::size_t FsAccumulatorServer::open_connections_for_test() const {
    std::lock_guard lock(ports_mutex_);
    std::size_t n = 0;
    // The counts are loaded one by one, so the sum is not a snapshot of a single moment while
    // connections come and go.
    for (const auto& p : ports_) n += p->connections()->load();
    return n;
}

std::vector<std::uint16_t> FsAccumulatorServer::bound_ports() const {
    std::lock_guard lock(ports_mutex_);
    std::vector<std::uint16_t> out;
    for (const auto& p : ports_) out.push_back(p->load());
    return out;
}

}  // namespace fs_accumulator_server_lib::server
