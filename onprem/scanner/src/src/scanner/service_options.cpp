/*
 * Fills in defaults for what the service options leave open: the system host name, a POSIX process
 * runner and a blocking pool for the HTTP client. A value set by the caller wins in each case.
 */
#include "qnlscnr/scanner/service_options.hpp"

#include <boost/asio/this_coro.hpp>

#include "common/runtime/blocking.hpp"

namespace qnlscnr::scanner {

// The reference points into these options when host_name is set, so it must not outlive them;
// shared_host() gives shared ownership instead.
const common::utils::HostName& ServiceOptions::host() const {
    static const common::utils::SystemHostName system;
    return host_name ? *host_name : system;
}

std::shared_ptr<const common::utils::HostName> ServiceOptions::shared_host() const {
    if (host_name) return host_name;
    return std::make_shared<common::utils::SystemHostName>();
}

ExternalTools ExternalTools::from(const ServiceOptions& options) {
    ExternalTools tools{options.external_tools, options.shared_host(), options.external_tools.runner};
    if (!tools.runner) tools.runner = common::process::make_posix_process_runner();
    return tools;
}

boost::asio::awaitable<http::HttpClientOptions> platform_client_options(const ServiceOptions& options) {
    http::HttpClientOptions http = options.http;
    if (!http.blocking) {
        // A key file is then read off the workers.
        auto executor = co_await boost::asio::this_coro::executor;
        auto& context = boost::asio::query(executor, boost::asio::execution::context);
        // Asked first because use_service would create the service in a context that has none;
        // without it, blocking stays unset.
        if (boost::asio::has_service<common::runtime::BlockingPoolService>(context)) {
            const auto& pool = boost::asio::use_service<common::runtime::BlockingPoolService>(context).pool();
            if (pool) http.blocking = *pool;
        }
    }
    co_return http;
}

}  // namespace qnlscnr::scanner
