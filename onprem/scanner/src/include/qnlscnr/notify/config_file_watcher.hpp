#pragma once
// Watches the configuration file and reports changes that need a restart.

#include <string>

#include <boost/asio/awaitable.hpp>

#include "qnlscnr/config/config.hpp"

namespace qnlscnr::notify {

// A task body for the start task's set. `config` is the running
// configuration (after the region rule); `path` is the configuration path
// exactly as the entry received it. Ends only when the set shuts it down.
boost::asio::awaitable<void> config_file_watcher(config::Config config, std::string path);

}  // namespace qnlscnr::notify
