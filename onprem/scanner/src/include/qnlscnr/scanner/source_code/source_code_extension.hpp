#pragma once
// The source-code extension of an on-premises connection: each repository in
// turn has its credential checked, is scanned by the external program and has
// its results posted in one request. A failed repository becomes an error text.

#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/text/uuid.hpp"
#include "common/utils/result.hpp"
#include "qnlscnr/config/onprem.hpp"
#include "qnlscnr/scanner/extension.hpp"
#include "qnlscnr/scanner/service_options.hpp"

namespace qnlscnr::scanner::source_code {

class SourceCodeScannerExtension {
public:
    SourceCodeScannerExtension(common::text::Uuid connection_id, std::vector<config::CodeRepoConfig> code_repos,
                               ExternalTools tools);

    // source_code_repo_count: the number of repositories; never fails.
    boost::asio::awaitable<common::Result<tarvesta_models::scan_inventory::ResourceSummary>> fetch_resource_summary()
        const;

    // Never fails.
    boost::asio::awaitable<common::Result<std::vector<std::string>>> scan(
        const http::ostra::OstraClient& client, const tarvesta_api_model::generated::Scan& scan) const;

private:
    common::text::Uuid connection_id_;
    std::vector<config::CodeRepoConfig> code_repos_;
    ExternalTools tools_;
};

static_assert(OnPremScannerExtension<SourceCodeScannerExtension>);

}  // namespace qnlscnr::scanner::source_code
