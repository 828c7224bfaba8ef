#pragma once
// The client of the platform's discovery API for one configured connection:
// pending scans, scan status, scan results and the heartbeat's connection
// details. It builds every request itself (URL, the four headers, compact
// JSON body) and sends it through its own redirect-caching HTTP client. It
// retries nothing. One task owns one client; operations change nothing in it.

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/text/uuid.hpp"
#include "common/utils/result.hpp"
#include "model_types/time_uuid.hpp"
#include "qnlscnr/config/config.hpp"
#include "qnlscnr/config/credential.hpp"
#include "qnlscnr/config/proxy.hpp"
#include "qnlscnr/http/caching_http_client.hpp"
#include "qnlscnr/http/http_client.hpp"
#include "qnlscnr/http/http_transport.hpp"
#include "tarvesta_api_model/connection/on_prem_details_update_request.hpp"
#include "tarvesta_api_model/generated/scan.hpp"
#include "tarvesta_api_model/scans/scan_results.hpp"
#include "tarvesta_models/scan_inventory/connection_details.hpp"
#include "tarvesta_models/scan_inventory/scan_status.hpp"

namespace qnlscnr::http::ostra {

class OstraClient {
public:
    // Builds the HTTP client for `url` (trimmed as the discovery root wants
    // it) with the credential and proxy; its error is returned unchanged.
    // `options.blocking` also serves the API key's file reads.
    static boost::asio::awaitable<common::Result<OstraClient>> create(
        std::string_view url, std::optional<config::OstraRegion> region, common::text::Uuid connection_id,
        config::OstraConnectionCredential credential, const std::optional<config::ProxyConfig>& proxy,
        HttpClientOptions options = {});

    // Authorization, X-CSRF-Header, User-Agent, Content-Type, in this order.
    // The API key is resolved anew at every call.
    boost::asio::awaitable<common::Result<HeaderList>> create_headers() const;

    boost::asio::awaitable<common::Result<std::vector<tarvesta_api_model::generated::Scan>>> get_pending_scans() const;
    boost::asio::awaitable<common::Result<void>> update_scan_status(time_uuid::TimeUuid scan_id,
                                                                    tarvesta_models::scan_inventory::ScanStatus status,
                                                                    std::vector<std::string> scan_errors) const;
    boost::asio::awaitable<common::Result<void>> post_scan_results(
        time_uuid::TimeUuid scan_id, std::vector<tarvesta_api_model::scans::ScanResult> items) const;
    // The same upload from a body that its source writes as a
    // `ScanResultsRequest` while it is sent (uploads too large to hold).
    boost::asio::awaitable<common::Result<void>> post_scan_results_stream(time_uuid::TimeUuid scan_id,
                                                                          StreamedBody body) const;

    // The id given here, not the client's, goes into the path.
    boost::asio::awaitable<common::Result<void>> update_onprem_details(
        common::text::Uuid connection_id, tarvesta_api_model::connection::OnPremDetailsUpdateRequest body) const;
    boost::asio::awaitable<common::Result<void>> update_clm_agent_details(
        common::text::Uuid connection_id,
        tarvesta_models::scan_inventory::ClmProviderAgentDetailsUpdateRequest body) const;
    boost::asio::awaitable<common::Result<void>> update_kvx_agent_details(
        common::text::Uuid connection_id, tarvesta_models::scan_inventory::KvxAgentDetailsUpdateRequest body) const;

    const std::string& base_url() const { return base_url_; }
    const common::text::Uuid& connection_id() const { return connection_id_; }

private:
    OstraClient(std::string base_url, std::optional<config::OstraRegion> region, common::text::Uuid connection_id,
                config::OstraConnectionCredential credential, CachingHttpClient http,
                boost::asio::any_io_executor blocking);

    // `write_body` gives the body text or the writing error; nullptr: no body.
    template <class Reply, class WriteBody>
    boost::asio::awaitable<common::Result<Reply>> send(std::string method, std::string operation_path,
                                                       WriteBody write_body) const;

    std::string base_url_;
    std::optional<config::OstraRegion> region_;
    common::text::Uuid connection_id_;
    config::OstraConnectionCredential credential_;
    CachingHttpClient http_;
    boost::asio::any_io_executor blocking_;
};

}  // namespace qnlscnr::http::ostra
