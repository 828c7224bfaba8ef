#pragma once
// Starts one loop of one connection into the start task's task set.

#include <boost/asio/awaitable.hpp>

#include "common/runtime/task_set.hpp"
#include "qnlscnr/config/config.hpp"

namespace qnlscnr::scanner {

// Builds the service of the chosen loop (heartbeat or scan) from its own
// copies of the platform section and the connection entry, spawns the loop
// into `tasks` and returns once it is spawned. Reports no failure.
boost::asio::awaitable<void> start_service(config::OstraConfig ostra, config::OstraConnectionConfig connection,
                                           common::runtime::TaskSet<>& tasks, bool heartbeat);

}  // namespace qnlscnr::scanner
