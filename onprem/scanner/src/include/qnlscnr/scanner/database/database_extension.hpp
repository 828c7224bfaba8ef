#pragma once
// The database extension of an on-premises connection. Until the database
// scanners are built in, it counts the configured databases and reports that
// they were not scanned.

#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/text/uuid.hpp"
#include "common/utils/result.hpp"
#include "qnlscnr/config/onprem.hpp"
#include "qnlscnr/scanner/extension.hpp"

namespace qnlscnr::scanner::database {

class DatabaseScannerExtension {
public:
    DatabaseScannerExtension(common::text::Uuid connection_id, std::vector<config::DatabaseConfig> databases);

    // database_count: the number of database entries; never fails.
    boost::asio::awaitable<common::Result<tarvesta_models::scan_inventory::ResourceSummary>> fetch_resource_summary()
        const;
    // Never fails.
    boost::asio::awaitable<common::Result<std::vector<std::string>>> scan(
        const http::ostra::OstraClient& client, const tarvesta_api_model::generated::Scan& scan) const;

private:
    common::text::Uuid connection_id_;
    std::vector<config::DatabaseConfig> databases_;
};

static_assert(OnPremScannerExtension<DatabaseScannerExtension>);

}  // namespace qnlscnr::scanner::database
