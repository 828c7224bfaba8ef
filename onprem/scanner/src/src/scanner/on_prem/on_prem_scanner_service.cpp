/*
 * Combines the database, source code, container and filesystem accumulator scanners into one
 * service for an on-premises connection. create() sets up the accumulator first, since that is
 * asynchronous and can fail, and then passes it to the constructor, which builds the other three
 * from the stored configuration. update_connection_details() asks the four for their counts one
 * after another and sends a single summary, while scan() runs them concurrently and merges their
 * error texts.
 */
#include "qnlscnr/scanner/on_prem/on_prem_scanner_service.hpp"

#include <tuple>
#include <utility>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "common/text/utf8.hpp"

namespace qnlscnr::scanner::on_prem {

namespace asio = boost::asio;
using common::Result;
using tarvesta_models::scan_inventory::ResourceSummary;

// The extensions are built from connection_ and options_, not from the parameters, which have been
// moved from by then. Members are initialised in the order of their declaration, so these two have
// to be declared before the extensions that read them.
OnPremScannerService::OnPremScannerService(config::OstraConfig ostra, config::OstraOnPremConnectionConfig connection,
                                           ServiceOptions options,
                                           fs_accumulator::FsAccumulatorScannerExtension fs_accumulator)
    : ostra_(std::move(ostra)),
      connection_(std::move(connection)),
      options_(std::move(options)),
      source_code_(connection_.connection_id, connection_.code_repos, ExternalTools::from(options_)),
      container_(connection_.connection_id, connection_.container_images.clone(), ExternalTools::from(options_)),
      database_(connection_.connection_id, connection_.databases, options_.database),
      fs_accumulator_(std::move(fs_accumulator)) {}

// A coroutine in place of a public construction step, because a constructor can neither await the
// accumulator nor return its error.
asio::awaitable<Result<OnPremScannerService>> OnPremScannerService::create(
    const config::OstraConfig& ostra, const config::OstraOnPremConnectionConfig& connection, ServiceOptions options) {
    std::optional<fs_accumulator::AccumulatorSection> section;
    // Without an accumulator in the configuration the section stays empty, and the extension is
    // still created, with no section.
    if (connection.fs_accumulator) section.emplace(connection.fs_accumulator->clone());
    auto accumulator = co_await fs_accumulator::FsAccumulatorScannerExtension::create(connection.connection_id,
                                                                                      std::move(section));
    if (!accumulator) co_return common::make_unexpected(std::move(accumulator).error());
    co_return OnPremScannerService(ostra.clone(), connection.clone(), std::move(options),
                                   std::move(accumulator).value());
}

asio::awaitable<Result<http::ostra::OstraClient>> OnPremScannerService::ostra_client() const {
    auto http_options = co_await platform_client_options(options_);
    auto client = co_await http::ostra::OstraClient::create(ostra_.url, ostra_.region, connection_.connection_id,
                                                            connection_.credential, ostra_.proxy,
                                                            std::move(http_options));
    co_return client;
}

// All or nothing: the first summary that fails returns its error and no update is sent, so the
// platform does not get a partial set of counts.
asio::awaitable<Result<void>> OnPremScannerService::update_connection_details(
    const http::ostra::OstraClient& client, const common::text::Uuid& connection_id) const {
    // Awaited before the summaries, so the known-agents count is read after the health check has
    // finished.
    co_await fs_accumulator_.check_health();

    auto databases = co_await database_.fetch_resource_summary();
    if (!databases) co_return common::make_unexpected(std::move(databases).error());
    auto repos = co_await source_code_.fetch_resource_summary();
    if (!repos) co_return common::make_unexpected(std::move(repos).error());
    auto agents = co_await fs_accumulator_.fetch_resource_summary();
    if (!agents) co_return common::make_unexpected(std::move(agents).error());
    auto images = co_await container_.fetch_resource_summary();
    if (!images) co_return common::make_unexpected(std::move(images).error());

    // Each count from the extension that owns it; the rest of a summary is ignored.
    ResourceSummary summary;
    summary.database_count = databases->database_count;
    summary.source_code_repo_count = repos->source_code_repo_count;
    summary.fs_known_agents_count = agents->fs_known_agents_count;
    summary.container_image_count = images->container_image_count;

    std::string host = options_.host().host_name();
    // An unreadable host name is sent as an empty string; it does not stop the update.
    if (!common::text::is_valid_utf8(host)) host.clear();

    tarvesta_api_model::connection::OnPremDetailsUpdateRequest body;
    body.hostname = std::move(host);
    body.resource_summary = summary;
    auto sent = co_await client.update_onprem_details(connection_id, std::move(body));
    co_return sent;
}

// Returns the merged error texts when all four extensions return a list, or else the error of one
// that failed. The client and scan references are used by all four at once and must stay valid
// until the returned awaitable completes.
asio::awaitable<Result<ScanErrors>> OnPremScannerService::scan(const tarvesta_api_model::generated::Scan& scan,
                                                               const http::ostra::OstraClient& client) const {
    using namespace asio::experimental::awaitable_operators;
    // All four run side by side on this task's executor and are all awaited:
    // the extensions report failed items as texts, not by throwing.
    // Locals, not temporaries of the co_await expression (g++ 12 destroys those twice).
    auto database_scan = database_.scan(client, scan);
    // Calling scan() only creates the awaitable; an Asio awaitable does not start until it is
    // awaited, so all four begin together at the co_await below.
    auto source_code_scan = source_code_.scan(client, scan);
    auto container_scan = container_.scan(client, scan);
    auto accumulator_scan = fs_accumulator_.scan(client, scan);
    // The operator cancels the other operands only when one throws. A Result that holds an error
    // is an ordinary return value to it, so a failed extension does not cut the others short.
    auto all = std::move(database_scan) && std::move(source_code_scan) && std::move(container_scan) &&
               std::move(accumulator_scan);
    auto outcomes = co_await std::move(all);
    ScanErrors errors;
    // Moves the texts of one outcome to the end of errors; on a failed outcome it changes nothing
    // and leaves the error for the caller to move out.
    auto append = [&errors](Result<ScanErrors>& outcome) -> bool {
        if (!outcome) return false;
        for (auto& text : *outcome) errors.push_back(std::move(text));
        return true;
    };
    // The tuple follows the order of the && operands, so the names here must be kept in step with
    // that expression.
    auto& [database, source_code, container, accumulator] = outcomes;
    // By now every scan has ended, so this order only decides which error is returned. If the
    // container and accumulator scans both failed, the container's error is returned, and the
    // texts already collected from the database and source code scans are dropped.
    if (!append(database)) co_return common::make_unexpected(std::move(database).error());
    if (!append(source_code)) co_return common::make_unexpected(std::move(source_code).error());
    if (!append(container)) co_return common::make_unexpected(std::move(container).error());
    if (!append(accumulator)) co_return common::make_unexpected(std::move(accumulator).error());
    co_return errors;
}

}  // namespace qnlscnr::scanner::on_prem
