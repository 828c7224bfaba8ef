#pragma once
// What every scanner service takes from outside besides its configuration:
// the host name it reports and the settings of the platform clients it
// builds.

#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "common/utils/host_name.hpp"
#include "qnlscnr/http/http_client.hpp"
#include "qnlscnr/scanner/database/database_options.hpp"

namespace qnlscnr::scanner {

struct ServiceOptions {
    std::shared_ptr<const common::utils::HostName> host_name;  // the system's when empty
    http::HttpClientOptions http;                               // `blocking` empty: the run time's pool
    database::DatabaseOptions database;                         // the database scanners' settings

    const common::utils::HostName& host() const;
};

// The options for one platform client: `blocking` filled with the calling
// context's blocking pool when it has one and none is given.
boost::asio::awaitable<http::HttpClientOptions> platform_client_options(const ServiceOptions& options);

}  // namespace qnlscnr::scanner
