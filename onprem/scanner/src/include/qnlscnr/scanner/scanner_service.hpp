#pragma once
// The scanner-service interface of a connection and the two loops that drive
// it: the heartbeat every 10 s and the pending-scan poll every 15 s. The loops
// are written once, generic over the service type (on-premises, CLM, KVX).
//
//   tasks.spawn(qnlscnr::scanner::heartbeat_task(std::move(service)));
//
// A service supplies:
//   connection_id()                                -> common::text::Uuid
//   ostra_client()                                 -> awaitable<Result<Client>>
//   update_connection_details(const Client&, Uuid) -> awaitable<Result<void>>
//   scan(const Scan&, const Client&)               -> awaitable<Result<std::vector<std::string>>>
// where Client is the platform client (OstraClient in the product).

#include <chrono>
#include <concepts>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>

#include "common/logging/log.hpp"
#include "common/text/uuid.hpp"
#include "common/utils/clock.hpp"
#include "common/utils/result.hpp"
#include "model_types/time_uuid.hpp"
#include "qnlscnr/scanner/ticker.hpp"
#include "tarvesta_api_model/generated/scan.hpp"
#include "tarvesta_models/scan_inventory/scan_status.hpp"

namespace qnlscnr::scanner {

inline constexpr std::string_view kScannerTarget = "qnlscnr::scanner";
inline constexpr std::chrono::milliseconds kHeartbeatPeriod{10'000};
inline constexpr std::chrono::milliseconds kScanPeriod{15'000};

using ScanErrors = std::vector<std::string>;

// The platform client type a service builds.
template <class S>
using ClientOf = typename decltype(std::declval<S&>().ostra_client())::value_type::value_type;

template <class S>
concept ScannerService =
    requires(S& service, const ClientOf<S>& client, const tarvesta_api_model::generated::Scan& scan,
             const common::text::Uuid& id) {
        { service.connection_id() } -> std::convertible_to<common::text::Uuid>;
        { service.ostra_client() } -> std::same_as<boost::asio::awaitable<common::Result<ClientOf<S>>>>;
        { service.update_connection_details(client, id) } -> std::same_as<boost::asio::awaitable<common::Result<void>>>;
        { service.scan(scan, client) } -> std::same_as<boost::asio::awaitable<common::Result<ScanErrors>>>;
        { client.get_pending_scans() }
            -> std::same_as<boost::asio::awaitable<common::Result<std::vector<tarvesta_api_model::generated::Scan>>>>;
        {
            client.update_scan_status(time_uuid::TimeUuid{}, tarvesta_models::scan_inventory::ScanStatus::Completed,
                                      ScanErrors{})
        } -> std::same_as<boost::asio::awaitable<common::Result<void>>>;
    };

// What the loops take from outside: their schedule, the monotonic clock that
// times a scan, and where a task that cannot start reports why.
struct LoopOptions {
    TickerFactory make_ticker = &make_steady_ticker;
    std::shared_ptr<const common::utils::Clock> clock;  // the system clock when empty
    std::FILE* failure_stream = stderr;
};

namespace detail {

const common::utils::Clock& system_clock();
// "Valid Ostra Client: " and the error with its causes, one line.
void report_client_failure(std::FILE* stream, const common::Error& error);
void log_scan_execution_failed(const common::text::Uuid& connection, const common::Error& error);
std::uint64_t whole_seconds(common::utils::Clock::SteadyTime from, common::utils::Clock::SteadyTime to);

}  // namespace detail

// Sends the connection's details once; the outcome is logged, never returned.
template <ScannerService S>
boost::asio::awaitable<void> heartbeat(S& service, const ClientOf<S>& client) {
    const common::text::Uuid connection_id = service.connection_id();
    auto sent = co_await service.update_connection_details(client, connection_id);
    const std::string connection = connection_id.to_string();
    if (sent) {
        QNL_LOG_INFO(kScannerTarget, "Sent heartbeat", {"connection", connection});
    } else {
        QNL_LOG_ERROR(kScannerTarget, "Sending heartbeat failed", {"connection", connection},
                      {"error", sent.error()});
    }
}

// One poll: runs every pending or in-progress scan the platform lists, one
// after another, and reports each as completed with the texts of the items
// that failed. A failed scan or status update ends the call; the scan keeps
// the status the platform holds and a later poll runs it again.
template <ScannerService S>
boost::asio::awaitable<common::Result<void>> execute_pending_scans(S& service, const ClientOf<S>& client,
                                                                   const common::utils::Clock& clock) {
    using tarvesta_models::scan_inventory::ScanStatus;
    const std::string connection = common::text::Uuid(service.connection_id()).to_string();

    auto listed = co_await client.get_pending_scans();
    if (!listed) {
        QNL_LOG_ERROR(kScannerTarget, "Checking for pending scans failed", {"connection", connection},
                      {"error", listed.error()});
        co_return common::make_unexpected(std::move(listed).error());
    }
    std::vector<tarvesta_api_model::generated::Scan> pending;
    for (auto& scan : *listed) {
        if (scan.scan_status == ScanStatus::InProgress || scan.scan_status == ScanStatus::Pending)
            pending.push_back(std::move(scan));
    }
    if (pending.empty()) {
        QNL_LOG_INFO(kScannerTarget, "No pending scans found", {"connection", connection});
        co_return common::Result<void>{};
    }
    QNL_LOG_INFO(kScannerTarget, "Found pending scans", {"connection", connection},
                 {"count", static_cast<std::uint64_t>(pending.size())});

    for (const auto& scan : pending) {
        const auto started = clock.steady_now();
        const std::string scan_connection = scan.connection_id.to_string();
        const std::string scan_id = scan.scan_id.to_string();
        QNL_LOG_INFO(kScannerTarget, "Initiating scan", {"connection", scan_connection}, {"scan", scan_id});
        auto errors = co_await service.scan(scan, client);
        if (!errors) co_return common::make_unexpected(std::move(errors).error());
        auto updated = co_await client.update_scan_status(scan.scan_id, ScanStatus::Completed, std::move(errors).value());
        if (!updated) co_return common::fail("Failed to update scan status for scan " + scan_id);
        QNL_LOG_INFO(kScannerTarget, "Completed scan", {"connection", scan_connection}, {"scan", scan_id},
                     {"scan_time_seconds", detail::whole_seconds(started, clock.steady_now())});
    }
    co_return common::Result<void>{};
}

template <ScannerService S>
boost::asio::awaitable<common::Result<void>> execute_pending_scans(S& service, const ClientOf<S>& client) {
    auto done = co_await execute_pending_scans(service, client, detail::system_clock());
    co_return done;
}

// The scan loop: polls at once and then every 15 s, for as long as it runs.
// Ends only when its platform client cannot be built, or when it is cancelled
// while it waits for a tick.
template <ScannerService S>
boost::asio::awaitable<void> scanner_task(S service, LoopOptions options = {}) {
    // The schedule starts before the client is built, so the first poll
    // follows the client at once. The executor in a local: g++ 12 destroys
    // temporaries of an expression holding co_await twice.
    auto executor = co_await boost::asio::this_coro::executor;
    auto ticker = options.make_ticker(executor, kScanPeriod);
    auto client = co_await service.ostra_client();
    if (!client) {
        detail::report_client_failure(options.failure_stream, client.error());
        co_return;
    }
    const common::utils::Clock& clock = options.clock ? *options.clock : detail::system_clock();
    for (;;) {
        const bool due = co_await ticker->tick();
        if (!due) co_return;  // the task set is shutting down
        auto done = co_await execute_pending_scans(service, *client, clock);
        if (!done) detail::log_scan_execution_failed(service.connection_id(), done.error());
    }
}

// The heartbeat loop: at once and then every 10 s, for as long as it runs.
// Ends like the scan loop.
template <ScannerService S>
boost::asio::awaitable<void> heartbeat_task(S service, LoopOptions options = {}) {
    auto executor = co_await boost::asio::this_coro::executor;
    auto ticker = options.make_ticker(executor, kHeartbeatPeriod);
    auto client = co_await service.ostra_client();
    if (!client) {
        detail::report_client_failure(options.failure_stream, client.error());
        co_return;
    }
    for (;;) {
        const bool due = co_await ticker->tick();
        if (!due) co_return;
        co_await heartbeat(service, *client);
    }
}

}  // namespace qnlscnr::scanner
