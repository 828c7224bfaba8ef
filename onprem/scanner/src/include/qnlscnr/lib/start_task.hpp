#pragma once
// The start task behind the library's entry `start`: reads the configuration,
// sets up logging, starts the watcher and both loops of every connection, and
// waits for the tasks it started.

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "common/runtime/runtime.hpp"
#include "common/runtime/task_set.hpp"
#include "common/utils/result.hpp"
#include "qnlscnr/config/config.hpp"
#include "qnlscnr/scanner/service_options.hpp"

namespace qnlscnr::lib {

// What the start task starts and where it writes its one plain line.
struct StartDependencies {
    using Watcher = std::function<boost::asio::awaitable<void>(config::Config, std::string)>;
    using ServiceStart = std::function<boost::asio::awaitable<void>(
        config::OstraConfig, config::OstraConnectionConfig, common::runtime::TaskSet<>&, bool)>;

    // The real watcher and service start.
    StartDependencies();
    // The same, the services built with these outside settings.
    explicit StartDependencies(scanner::ServiceOptions options);

    Watcher watcher;
    ServiceStart start_service;
    std::FILE* out = stdout;
    common::runtime::RuntimeOptions runtime;
};

// Creates the run time, runs the start task on the calling thread until it
// ends, shuts the run time down and then removes the loggers the task
// installed, so nothing of the library runs after the return. Never throws.
common::Result<void> run_start(std::string_view config_path, const StartDependencies& deps);
common::Result<void> run_start(std::string_view config_path);
// The entry of each build: its services' settings (the Oracle build hands in
// its Oracle scanner).
common::Result<void> run_start(std::string_view config_path, scanner::ServiceOptions options);

}  // namespace qnlscnr::lib
