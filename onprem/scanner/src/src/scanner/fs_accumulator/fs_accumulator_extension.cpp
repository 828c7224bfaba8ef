#include "qnlscnr/scanner/fs_accumulator/fs_accumulator_extension.hpp"

namespace qnlscnr::scanner::fs_accumulator {

boost::asio::awaitable<common::Result<FsAccumulatorScannerExtension>> FsAccumulatorScannerExtension::create(
    common::text::Uuid connection_id, std::optional<AccumulatorSection> section) {
    co_return FsAccumulatorScannerExtension(connection_id, section && section->enabled);
}

boost::asio::awaitable<void> FsAccumulatorScannerExtension::check_health() const { co_return; }

boost::asio::awaitable<common::Result<tarvesta_models::scan_inventory::ResourceSummary>>
FsAccumulatorScannerExtension::fetch_resource_summary() const {
    co_return tarvesta_models::scan_inventory::ResourceSummary{};
}

boost::asio::awaitable<common::Result<std::vector<std::string>>> FsAccumulatorScannerExtension::scan(
    const http::ostra::OstraClient&, const tarvesta_api_model::generated::Scan&) const {
    std::vector<std::string> errors;
    if (enabled_) errors.emplace_back("Filesystem accumulator is not available in this build yet");
    co_return errors;
}

}  // namespace qnlscnr::scanner::fs_accumulator
