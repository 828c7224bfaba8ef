#pragma once
// The scanner of one code repository: its run hands the repository, the
// directories and the credentials to the source-code scanning program in
// environment variables and reads the CBOM it leaves.

#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/utils/result.hpp"
#include "qnlscnr/config/onprem.hpp"
#include "qnlscnr/scanner/service_options.hpp"
#include "tarvesta_api_model/scans/scan_results.hpp"

namespace qnlscnr::scanner::source_code {

class SourceCodeRepoScanner {
public:
    explicit SourceCodeRepoScanner(config::CodeRepoConfig repo) : repo_(std::move(repo)) {}

    // "Username is required" / "Password is required" for a basic
    // credential with an unspecified member; reads no value.
    common::Result<void> validate_credential() const;

    // Exactly one item: the repository record and every component.
    boost::asio::awaitable<common::Result<std::vector<tarvesta_api_model::scans::ScanResult>>> scan_repo(
        const ExternalTools& tools) const;

    const config::CodeRepoConfig& repo() const { return repo_; }

private:
    config::CodeRepoConfig repo_;
};

}  // namespace qnlscnr::scanner::source_code
