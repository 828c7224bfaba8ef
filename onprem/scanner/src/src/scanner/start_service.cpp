/*
 * Starts the background loop of one configured connection, either its heartbeats or its scans. The
 * public functions lead to the start_service overload with options, which picks the starter for
 * the kind of connection; that starter builds the service, logs the start and hands the service to
 * spawn_loop. The loop then runs in the caller's TaskSet, so awaiting these functions waits for
 * the start and not for the loop. A connection of none of the three kinds starts nothing and logs
 * nothing.
 */
#include "qnlscnr/scanner/start_service.hpp"

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/logging/log.hpp"
#include "qnlscnr/scanner/clm/clm_scanner_service.hpp"
#include "qnlscnr/scanner/kvx/kvx_scanner_service.hpp"
#include "qnlscnr/scanner/on_prem/on_prem_scanner_service.hpp"
#include "qnlscnr/scanner/scanner_service.hpp"

namespace qnlscnr::scanner {

namespace asio = boost::asio;

namespace {

// Moves the service into the chosen loop, so the starter keeps no part in it afterwards. Both
// loops take the same service type; the flag alone decides which one runs.
template <ScannerService S>
void spawn_loop(common::runtime::TaskSet<>& tasks, S service, bool heartbeat) {
    if (heartbeat) tasks.spawn(heartbeat_task(std::move(service)));
    else tasks.spawn(scanner_task(std::move(service)));
}

std::string provider_text(tarvesta_models::scan_inventory::clm::ClmProvider provider) {
    return std::string(tarvesta_models::scan_inventory::clm::to_string(provider));
}

}  // namespace

// The configuration comes in by reference and is used across suspensions. That holds because
// start_service keeps its own copies in its coroutine frame and awaits this call.
asio::awaitable<void> start_onprem_services(const config::OstraConfig& ostra,
                                            const config::OstraOnPremConnectionConfig& connection,
                                            common::runtime::TaskSet<>& tasks, bool heartbeat,
                                            ServiceOptions options) {
    const std::string id = connection.connection_id.to_string();
    // Built on the workers: an accumulator the service starts runs its tasks
    // there, not on the context of the start.
    std::optional<common::Result<on_prem::OnPremScannerService>> made;
    // Captures nothing: a coroutine lambda reads its captures from the closure object, while its
    // parameters live in the coroutine frame. The result leaves through the out reference, which
    // stays valid because the enclosing coroutine is suspended until the build has ended.
    auto build = [](const config::OstraConfig& ostra, const config::OstraOnPremConnectionConfig& connection,
                    ServiceOptions options,
                    std::optional<common::Result<on_prem::OnPremScannerService>>& out) -> asio::awaitable<void> {
        auto built = co_await on_prem::OnPremScannerService::create(ostra, connection, std::move(options));
        out.emplace(std::move(built));
    };
    auto building = build(ostra, connection, std::move(options), made);
    // Runs the build on the executor of the task set and then resumes here. An exception from the
    // build is rethrown at this point, so the line below is reached only when made holds a value.
    co_await asio::co_spawn(tasks.executor(), std::move(building), asio::use_awaitable);
    auto service = std::move(*made);
    // A failed build is logged and goes no further: the caller sees a normal return, and no loop
    // is spawned for this connection.
    if (!service) {
        QNL_LOG_ERROR(kScannerTarget,
                      heartbeat ? "Unable to start onprem infra scanner heartbeats" : "Unable to start onprem infra scanner",
                      {"connection", id}, {"error", service.error()});
        co_return;
    }
    if (heartbeat) {
        QNL_LOG_INFO(kScannerTarget, "Starting onprem infra scanner heartbeats", {"connection", id});
    } else {
        // Left out for heartbeats, so a connection started with both loops is validated once.
        connection.validate_config();
        QNL_LOG_INFO(kScannerTarget, "Starting onprem infra scanner service", {"connection", id});
    }
    spawn_loop(tasks, std::move(service).value(), heartbeat);
}

// Awaits nothing; the co_return makes it a coroutine, so that start_service can await the three
// starters alike.
asio::awaitable<void> start_kvx_services(const config::OstraConfig& ostra,
                                         const config::OstraKvxConnectionConfig& connection,
                                         common::runtime::TaskSet<>& tasks, bool heartbeat) {
    const std::string id = connection.connection_id.to_string();
    QNL_LOG_INFO(kScannerTarget, heartbeat ? "Starting kvx scanner heartbeats" : "Starting kvx scanner service",
                 {"connection", id});
    spawn_loop(tasks, kvx::KvxScannerService(ostra, connection), heartbeat);
    co_return;
}

asio::awaitable<void> start_clm_services(const config::OstraConfig& ostra,
                                         const config::OstraClmConnectionConfig& connection,
                                         common::runtime::TaskSet<>& tasks, bool heartbeat) {
    const std::string id = connection.connection_id.to_string();
    const std::string provider = provider_text(connection.clm.provider);
    QNL_LOG_INFO(kScannerTarget, heartbeat ? "Starting clm scanner heartbeats" : "Starting clm scanner service",
                 {"connection", id}, {"provider", provider});
    // Its findings are records only: the loop starts whatever they say.
    if (!heartbeat) connection.validate_config();
    spawn_loop(tasks, clm::ClmScannerService(ostra, connection), heartbeat);
    co_return;
}

// Takes both configurations by value, since a reference to a caller's temporary could dangle once
// the coroutine suspends. The task set stays a reference and has to outlive the call.
asio::awaitable<void> start_service(config::OstraConfig ostra, config::OstraConnectionConfig connection,
                                    common::runtime::TaskSet<>& tasks, bool heartbeat) {
    // A named value: g++ 12 destroys braced temporaries of a co_await expression twice.
    ServiceOptions defaults;
    co_await start_service(std::move(ostra), std::move(connection), tasks, heartbeat, std::move(defaults));
}

// The pointers found below point into this frame's own connection, which lives until the awaited
// starter returns. The options reach the on-prem starter alone; the other two kinds ignore them.
asio::awaitable<void> start_service(config::OstraConfig ostra, config::OstraConnectionConfig connection,
                                    common::runtime::TaskSet<>& tasks, bool heartbeat, ServiceOptions options) {
    if (const auto* onprem = connection.onprem()) {
        co_await start_onprem_services(ostra, *onprem, tasks, heartbeat, std::move(options));
    } else if (const auto* kvx = connection.kvx()) {
        co_await start_kvx_services(ostra, *kvx, tasks, heartbeat);
    } else if (const auto* clm = connection.clm()) {
        co_await start_clm_services(ostra, *clm, tasks, heartbeat);
    }
}

asio::awaitable<void> start_heartbeat_service(config::OstraConfig ostra, config::OstraConnectionConfig connection,
                                              common::runtime::TaskSet<>& tasks) {
    co_await start_service(std::move(ostra), std::move(connection), tasks, true);
}

asio::awaitable<void> start_scanner_service(config::OstraConfig ostra, config::OstraConnectionConfig connection,
                                            common::runtime::TaskSet<>& tasks) {
    co_await start_service(std::move(ostra), std::move(connection), tasks, false);
}

}  // namespace qnlscnr::scanner
