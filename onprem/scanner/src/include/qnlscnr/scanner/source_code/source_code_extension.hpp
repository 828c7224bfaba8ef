#pragma once
// The source-code extension of an on-premises connection. Until the scanning
// program is driven from here, it counts the configured repositories and
// reports that they were not scanned.

#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/text/uuid.hpp"
#include "common/utils/result.hpp"
#include "qnlscnr/config/onprem.hpp"
#include "qnlscnr/scanner/extension.hpp"

namespace qnlscnr::scanner::source_code {

class SourceCodeScannerExtension {
public:
    SourceCodeScannerExtension(common::text::Uuid connection_id, std::vector<config::CodeRepoConfig> code_repos);

    // source_code_repo_count: the number of repository entries; never fails.
    boost::asio::awaitable<common::Result<tarvesta_models::scan_inventory::ResourceSummary>> fetch_resource_summary()
        const;
    // Never fails.
    boost::asio::awaitable<common::Result<std::vector<std::string>>> scan(
        const http::ostra::OstraClient& client, const tarvesta_api_model::generated::Scan& scan) const;

private:
    common::text::Uuid connection_id_;
    std::vector<config::CodeRepoConfig> code_repos_;
};

static_assert(OnPremScannerExtension<SourceCodeScannerExtension>);

}  // namespace qnlscnr::scanner::source_code
