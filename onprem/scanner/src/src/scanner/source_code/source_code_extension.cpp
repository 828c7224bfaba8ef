/*
 * Scans the configured source code repositories one after another and posts the results of each in
 * its own request. A repository that fails adds a text to the returned list and the loop moves on,
 * so one bad credential or failed scan does not stop the rest. The Result of scan() is therefore a
 * success in each of these cases, and callers learn of failures from the list.
 */
#include "qnlscnr/scanner/source_code/source_code_extension.hpp"

#include <fmt/format.h>

#include "common/logging/log.hpp"
#include "common/url/url.hpp"
#include "qnlscnr/scanner/source_code/source_code_repo_scanner.hpp"

namespace qnlscnr::scanner::source_code {

namespace {
constexpr std::string_view kTarget = "qnlscnr::scanner::source_code";
}

SourceCodeScannerExtension::SourceCodeScannerExtension(common::text::Uuid connection_id,
                                                       std::vector<config::CodeRepoConfig> code_repos,
                                                       ExternalTools tools)
    : connection_id_(connection_id), code_repos_(std::move(code_repos)), tools_(std::move(tools)) {}

// Counts the configured repositories without contacting them and sets no other field, so the
// caller should read only this count.
boost::asio::awaitable<common::Result<tarvesta_models::scan_inventory::ResourceSummary>>
SourceCodeScannerExtension::fetch_resource_summary() const {
    tarvesta_models::scan_inventory::ResourceSummary summary;
    summary.source_code_repo_count = code_repos_.size();
    co_return summary;
}

boost::asio::awaitable<common::Result<std::vector<std::string>>> SourceCodeScannerExtension::scan(
    const http::ostra::OstraClient& client, const tarvesta_api_model::generated::Scan& scan) const {
    // One repository at a time, inside this call: the list needs no lock.
    std::vector<std::string> errors;
    const std::string connection = connection_id_.to_string();
    for (const auto& repo : code_repos_) {
        const SourceCodeRepoScanner scanner(repo.clone());
        // Checked before any scanning starts, so a repository with an unusable credential costs no
        // scan.
        if (auto checked = scanner.validate_credential(); !checked) {
            QNL_LOG_ERROR(kTarget, "Create source code repo scanner error", {"connection", connection},
                          {"error", checked.error()});
            errors.push_back(checked.error().message());
            continue;
        }
        // The repository address may contain credentials; this stripped copy is the one used in
        // the log lines and in the error text below.
        const std::string shown = common::url::strip_userinfo_text(repo.uri);
        QNL_LOG_INFO(kTarget, "Scanning source code repo", {"connection", connection}, {"repo", shown});
        auto items = co_await scanner.scan_repo(tools_);
        if (!items) {
            errors.push_back(items.error().message());
            continue;
        }
        // The results are moved into the request, so they are gone if the post fails; there is no
        // second attempt here.
        auto posted = co_await client.post_scan_results(scan.scan_id, std::move(*items));
        if (!posted) {
            QNL_LOG_ERROR(kTarget, "Posting scan results failed", {"connection", connection}, {"repo", shown},
                          {"error", posted.error()});
            // The scan must not look complete when a repository's results were lost.
            errors.push_back(
                fmt::format("Posting scan results for source code repo {} failed: {}", shown, posted.error().message()));
        }
    }
    co_return errors;
}

}  // namespace qnlscnr::scanner::source_code
