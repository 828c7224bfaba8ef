/*
 * Runs the scanner from a config path until its last task ends. run_start creates the runtime,
 * blocks on the start_task coroutine and turns exceptions into failed results. start_task reads
 * the config, installs logging, settles the region, then puts the watcher and the services of each
 * connection into one task set and drains it. Teardown runs in a fixed order: the runtime stops
 * first, then logging, and logging only if start_task reported through `logging_installed` that it
 * was set up.
 */
#include "qnlscnr/lib/start_task.hpp"


#include <cerrno>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/any_io_executor.hpp>

#include "common/logging/log.hpp"
#include "common/runtime/blocking.hpp"
#include "common/text/os_error.hpp"
#include "common/text/utf8.hpp"
#include "common/url/url.hpp"
#include "qnlscnr/lib/region.hpp"
#include "qnlscnr/logging/logging.hpp"
#include "qnlscnr/notify/config_file_watcher.hpp"
#include "qnlscnr/scanner/start_service.hpp"

namespace qnlscnr::lib {
namespace {

namespace asio = boost::asio;

constexpr std::string_view kTarget = "qnlscnr";
constexpr std::string_view kNoConnections = "No connection configuration found. Exiting\n";

// realpath allocates the buffer when given null, hence the free deleter. It fails for a path that
// does not exist, so a missing config file is reported here, before any read.
common::Result<std::string> resolve_path(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return common::fail(common::text::os_error_text(errno));
    return std::string(resolved.get());
}

// A higher number lets more through. A value outside the enumerators falls to 3, the same as info.
unsigned level_threshold(config::OstraLogLevelFilter level) {
    switch (level) {
        case config::OstraLogLevelFilter::error: return 1;
        case config::OstraLogLevelFilter::warn: return 2;
        case config::OstraLogLevelFilter::info: return 3;
        case config::OstraLogLevelFilter::debug: return 4;
    }
    return 3;
}

std::optional<std::string_view> region_text(const std::optional<config::OstraRegion>& region) {
    if (!region) return std::nullopt;
    return *region == config::OstraRegion::north_america ? "north_america" : "european_union";
}

asio::awaitable<common::Result<void>> start_task(std::string_view config_path, asio::any_io_executor workers,
                                                 const StartDependencies& deps, bool& logging_installed) {
    auto resolved = resolve_path(std::string(config_path));
    if (!resolved) co_return common::fail(std::move(resolved).error());
    if (!common::text::is_valid_utf8(*resolved)) co_return common::fail(std::string(common::text::kInvalidUtf8String));

    // On the blocking pool; a named lambda, not a temporary in the co_await:
    // g++ 12 destroys such temporaries twice.
    auto read = [path = *resolved] { return config::Config::from_file(path); };
    auto parsed = co_await common::runtime::run_blocking(std::move(read));
    // Failures up to this point reach the caller only as the result, because logging is set up
    // from the config itself.
    if (!parsed) co_return common::fail(std::move(parsed).error());
    config::Config config = std::move(parsed).value();

    logging::init(config.log.folder, config.log.file_size_mb, config.log.max_files, level_threshold(config.log.level));
    // Set only once init has returned: if init throws, run_start skips the logging shutdown.
    logging_installed = true;
    QNL_LOG_INFO(kTarget, "Quintrel scanner version", {"version", QNL_VERSION});

    if (const auto& proxy = config.ostra.proxy) {
        auto checked = proxy->validate_proxy_config();
        if (!checked) {
            QNL_LOG_WARN(kTarget, "HTTP Proxy configuration error", {"error", checked.error()});
            co_return common::fail(std::move(checked).error());
        }
        // The user info is stripped so that proxy credentials stay out of the log.
        QNL_LOG_INFO(kTarget, "HTTP Proxy configured to access Ostra Platform",
                     {"proxy_Url", common::url::strip_userinfo_text(proxy->url)});
    }
    // The region as configured: the rule below may change it.
    QNL_LOG_INFO(kTarget, "Ostra Platform details", {"url", common::url::strip_userinfo_text(config.ostra.url)},
                 {"region", region_text(config.ostra.region)});
    // Has to come before the loop below, which gives each service its own clone of these settings.
    adjust_region(config.ostra);

    // Ends with success, and before the watcher is spawned: with the watcher in the set, the join
    // loop would wait on it although there is nothing to scan.
    if (config.connections.empty()) {
        std::fwrite(kNoConnections.data(), 1, kNoConnections.size(), deps.out);
        std::fflush(deps.out);
        co_return common::Result<void>{};
    }

    common::runtime::TaskSet<> tasks(workers);
    // The watcher gets the path as given, not the resolved one, and its own copy of the config.
    tasks.spawn(deps.watcher(config.clone(), std::string(config_path)));
    // Two calls per connection, the heartbeat one first: 3 connections make 6 calls, all sharing
    // `tasks`.
    for (const auto& connection : config.connections) {
        co_await deps.start_service(config.ostra.clone(), connection.clone(), tasks, true);
        co_await deps.start_service(config.ostra.clone(), connection.clone(), tasks, false);
    }
    // A task's outcome is only recorded; nothing is restarted.
    for (;;) {
        auto end = co_await tasks.join_next();
        // Empty once no task is left. The watcher is in the set too, so its end logs the same
        // warning, and the loop lasts until it has ended as well.
        if (!end) break;
        QNL_LOG_WARN(kTarget, "A Scanner/Heartbeat service exited.");
    }
    co_return common::Result<void>{};
}

}  // namespace

StartDependencies::StartDependencies()
    : StartDependencies(scanner::ServiceOptions{}) {}

StartDependencies::StartDependencies(scanner::ServiceOptions options) : watcher(&notify::config_file_watcher) {
    // The lambda owns the options because it is called long after this constructor returns, and it
    // hands them on without moving them out, as it runs several times.
    start_service = [options = std::move(options)](config::OstraConfig ostra, config::OstraConnectionConfig connection,
                                                   common::runtime::TaskSet<>& tasks, bool heartbeat) {
        return scanner::start_service(std::move(ostra), std::move(connection), tasks, heartbeat, options);
    };
}

// The coroutine holds references to `deps` and `logging_installed` and a view of the path;
// blocking here keeps them alive while it runs.
common::Result<void> run_start(std::string_view config_path, const StartDependencies& deps) {
    bool logging_installed = false;
    common::Result<void> result;
    try {
        auto runtime = common::runtime::Runtime::create(deps.runtime);
        if (!runtime) return common::fail(std::move(runtime).error());
        // The inner try keeps an exception from the task from skipping the runtime's shutdown
        // below.
        try {
            result = (*runtime)->block_on(start_task(config_path, (*runtime)->executor(), deps, logging_installed));
        } catch (...) {
            result = common::fail(common::runtime::exception_text(std::current_exception()));
        }
        // Cancels and joins whatever is left before the loggers go away.
        (*runtime)->shutdown();
    } catch (...) {
        result = common::fail(common::runtime::exception_text(std::current_exception()));
    }
    // Last, since tasks may log until the runtime has joined them.
    if (logging_installed) logging::shutdown();
    return result;
}

common::Result<void> run_start(std::string_view config_path) {
    return run_start(config_path, scanner::ServiceOptions{});
}

common::Result<void> run_start(std::string_view config_path, scanner::ServiceOptions options) {
    // Covers building the dependencies, which happens before the called overload enters its own
    // try.
    try {
        return run_start(config_path, StartDependencies(std::move(options)));
    } catch (...) {
        return common::fail(common::runtime::exception_text(std::current_exception()));
    }
}

}  // namespace qnlscnr::lib
