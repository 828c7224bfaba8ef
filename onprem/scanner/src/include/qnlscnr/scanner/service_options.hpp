#pragma once
// What every scanner service takes from outside besides its configuration:
// the host name it reports and the settings of the platform clients it
// builds.

#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "common/process/process.hpp"
#include "common/utils/host_name.hpp"
#include "qnlscnr/http/clm/create_clm_sdk.hpp"
#include "qnlscnr/http/http_client.hpp"
#include "qnlscnr/scanner/database/database_options.hpp"

namespace qnlscnr::scanner {

// Where the external scanning programs and their files are. Settings, not
// configuration keys: tests point them into their own directories.
struct ExternalToolSettings {
    std::string container_image_program = "/opt/quintrel/scanner/plugin/container-image-scanner";
    std::string source_code_program = "/opt/quintrel/scanner/plugin/source-code-scanner";
    std::string cbom_directory = "/var/lib/quintrel/scanner/cbom/";            // ends with "/"
    std::string workspace_directory = "/var/lib/quintrel/scanner/workspace/";  // ends with "/"
    std::shared_ptr<common::process::ProcessRunner> runner;                    // the system's when empty
};

struct ServiceOptions {
    std::shared_ptr<const common::utils::HostName> host_name;  // the system's when empty
    http::HttpClientOptions http;                               // `blocking` empty: the run time's pool
    database::DatabaseOptions database;                         // the database scanners' settings
    ExternalToolSettings external_tools;
    http::clm::ClmSdkFactory clm_sdk;                           // CLM scans; create_clm_sdk when empty

    const common::utils::HostName& host() const;
    // The host name source as a shared handle (the system's when none is set).
    std::shared_ptr<const common::utils::HostName> shared_host() const;
};

// What the two external-tool extensions run with.
struct ExternalTools {
    ExternalToolSettings settings;
    std::shared_ptr<const common::utils::HostName> host;
    std::shared_ptr<common::process::ProcessRunner> runner;

    static ExternalTools from(const ServiceOptions& options);
};

// The options for one platform client: `blocking` filled with the calling
// context's blocking pool when it has one and none is given.
boost::asio::awaitable<http::HttpClientOptions> platform_client_options(const ServiceOptions& options);

}  // namespace qnlscnr::scanner
