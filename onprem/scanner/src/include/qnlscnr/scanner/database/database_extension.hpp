#pragma once
// The database extension of an on-premises connection: one scanner per
// entry chosen by the URI's scheme, at most ten scans at a time inside the
// calling task, one results post per scanned database.

#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/text/uuid.hpp"
#include "common/utils/result.hpp"
#include "qnlscnr/config/onprem.hpp"
#include "qnlscnr/scanner/database/database_options.hpp"
#include "qnlscnr/scanner/extension.hpp"

namespace qnlscnr::scanner::database {

inline constexpr std::string_view kLogTarget = "qnlscnr::scanner::database";
inline constexpr std::size_t kMaxScansInFlight = 10;

class DatabaseScannerExtension {
public:
    DatabaseScannerExtension(common::text::Uuid connection_id, std::vector<config::DatabaseConfig> databases,
                             DatabaseOptions options = {});

    // database_count: the number of database entries; never fails.
    boost::asio::awaitable<common::Result<tarvesta_models::scan_inventory::ResourceSummary>> fetch_resource_summary()
        const;
    // The texts of the entries that failed, in the order they failed; never fails.
    boost::asio::awaitable<common::Result<std::vector<std::string>>> scan(
        const http::ostra::OstraClient& client, const tarvesta_api_model::generated::Scan& scan) const;

private:
    // The creation step: a scanner for the entry, or the reason there is none.
    common::Result<std::unique_ptr<DatabaseScanner>> create_scanner(const config::DatabaseConfig& entry) const;

    common::text::Uuid connection_id_;
    std::vector<config::DatabaseConfig> databases_;
    DatabaseOptions options_;
};

static_assert(OnPremScannerExtension<DatabaseScannerExtension>);

}  // namespace qnlscnr::scanner::database
