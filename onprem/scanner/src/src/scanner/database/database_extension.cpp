#include "qnlscnr/scanner/database/database_extension.hpp"

namespace qnlscnr::scanner::database {

DatabaseScannerExtension::DatabaseScannerExtension(common::text::Uuid connection_id,
                                                   std::vector<config::DatabaseConfig> databases)
    : connection_id_(connection_id), databases_(std::move(databases)) {}

boost::asio::awaitable<common::Result<tarvesta_models::scan_inventory::ResourceSummary>>
DatabaseScannerExtension::fetch_resource_summary() const {
    tarvesta_models::scan_inventory::ResourceSummary summary;
    summary.database_count = databases_.size();
    co_return summary;
}

boost::asio::awaitable<common::Result<std::vector<std::string>>> DatabaseScannerExtension::scan(
    const http::ostra::OstraClient&, const tarvesta_api_model::generated::Scan&) const {
    // Configured databases that were not looked at must not pass for a clean scan.
    std::vector<std::string> errors;
    if (!databases_.empty()) errors.emplace_back("Database scanning is not available in this build yet");
    co_return errors;
}

}  // namespace qnlscnr::scanner::database
