#pragma once
// Starts one loop of one connection into the start task's task set: builds
// the connection's service instance for that loop, logs that the loop starts
// and spawns it, the loop owning the instance. Nothing here fails towards
// the caller: an on-premises instance that cannot be built is logged and its
// loop is not started.

#include <boost/asio/awaitable.hpp>

#include "common/runtime/task_set.hpp"
#include "qnlscnr/config/config.hpp"
#include "qnlscnr/scanner/service_options.hpp"

namespace qnlscnr::scanner {

// `heartbeat` chooses the heartbeat loop (set) or the scan loop (cleared).
boost::asio::awaitable<void> start_service(config::OstraConfig ostra, config::OstraConnectionConfig connection,
                                           common::runtime::TaskSet<>& tasks, bool heartbeat);
// The same with the services' outside settings (the build's database scanners).
boost::asio::awaitable<void> start_service(config::OstraConfig ostra, config::OstraConnectionConfig connection,
                                           common::runtime::TaskSet<>& tasks, bool heartbeat,
                                           ServiceOptions options);

boost::asio::awaitable<void> start_heartbeat_service(config::OstraConfig ostra,
                                                     config::OstraConnectionConfig connection,
                                                     common::runtime::TaskSet<>& tasks);
boost::asio::awaitable<void> start_scanner_service(config::OstraConfig ostra, config::OstraConnectionConfig connection,
                                                   common::runtime::TaskSet<>& tasks);

// The three kinds. The scan loop of an on-premises connection runs the
// connection's section check after its instance is built; that of a CLM
// connection runs the CLM check before. Both checks only log.
boost::asio::awaitable<void> start_onprem_services(const config::OstraConfig& ostra,
                                                   const config::OstraOnPremConnectionConfig& connection,
                                                   common::runtime::TaskSet<>& tasks, bool heartbeat,
                                                   ServiceOptions options = {});
boost::asio::awaitable<void> start_kvx_services(const config::OstraConfig& ostra,
                                                const config::OstraKvxConnectionConfig& connection,
                                                common::runtime::TaskSet<>& tasks, bool heartbeat);
boost::asio::awaitable<void> start_clm_services(const config::OstraConfig& ostra,
                                                const config::OstraClmConnectionConfig& connection,
                                                common::runtime::TaskSet<>& tasks, bool heartbeat);

}  // namespace qnlscnr::scanner
