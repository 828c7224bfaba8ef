#include "qnlscnr/scanner/source_code/source_code_extension.hpp"

namespace qnlscnr::scanner::source_code {

SourceCodeScannerExtension::SourceCodeScannerExtension(common::text::Uuid connection_id,
                                                       std::vector<config::CodeRepoConfig> code_repos)
    : connection_id_(connection_id), code_repos_(std::move(code_repos)) {}

boost::asio::awaitable<common::Result<tarvesta_models::scan_inventory::ResourceSummary>>
SourceCodeScannerExtension::fetch_resource_summary() const {
    tarvesta_models::scan_inventory::ResourceSummary summary;
    summary.source_code_repo_count = code_repos_.size();
    co_return summary;
}

boost::asio::awaitable<common::Result<std::vector<std::string>>> SourceCodeScannerExtension::scan(
    const http::ostra::OstraClient&, const tarvesta_api_model::generated::Scan&) const {
    std::vector<std::string> errors;
    if (!code_repos_.empty()) errors.emplace_back("Source code scanning is not available in this build yet");
    co_return errors;
}

}  // namespace qnlscnr::scanner::source_code
