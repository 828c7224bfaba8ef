#include "qnlscnr/http/ostra/ostra_client.hpp"

#include <boost/asio/this_coro.hpp>

#include "model_types/json.hpp"
#include "qnlscnr/http/ostra/discovery.hpp"
#include "tarvesta_api_model/scans/get_all_scans_response.hpp"
#include "tarvesta_api_model/scans/update_scan_request.hpp"

namespace qnlscnr::http::ostra {

namespace asio = boost::asio;
using common::Result;
namespace scans = tarvesta_api_model::scans;
namespace inventory = tarvesta_models::scan_inventory;

OstraClient::OstraClient(std::string base_url, std::optional<config::OstraRegion> region,
                         common::text::Uuid connection_id, config::OstraConnectionCredential credential,
                         CachingHttpClient http, asio::any_io_executor blocking)
    : base_url_(std::move(base_url)),
      region_(region),
      connection_id_(connection_id),
      credential_(std::move(credential)),
      http_(std::move(http)),
      blocking_(std::move(blocking)) {}

asio::awaitable<Result<OstraClient>> OstraClient::create(std::string_view url,
                                                         std::optional<config::OstraRegion> region,
                                                         common::text::Uuid connection_id,
                                                         config::OstraConnectionCredential credential,
                                                         const std::optional<config::ProxyConfig>& proxy,
                                                         HttpClientOptions options) {
    std::string base = trim_base_url(url);
    auto http = co_await new_caching_http_client(base, credential, proxy, options);
    if (!http) co_return common::make_unexpected(std::move(http).error());
    co_return OstraClient(std::move(base), region, connection_id, std::move(credential), std::move(http).value(),
                          options.blocking);
}

asio::awaitable<Result<HeaderList>> OstraClient::create_headers() const {
    std::string api_key;
    if (const auto* apikey = credential_.apikey()) {
        // An if, not `?:`: g++ 12 destroys the result of a conditional holding
        // co_await once more than it constructs it.
        asio::any_io_executor blocking = blocking_;
        if (!blocking) blocking = co_await asio::this_coro::executor;
        auto key = co_await apikey->apikey.get(blocking);
        if (!key) co_return common::make_unexpected(std::move(key).error());
        api_key = std::move(key).value();
    }
    HeaderList headers;
    headers.reserve(4);
    headers.emplace_back("Authorization", basic_authorization(connection_id_.to_string(), api_key));
    headers.emplace_back("X-CSRF-Header", "");
    headers.emplace_back("User-Agent", std::string(user_agent()));
    headers.emplace_back("Content-Type", "application/json");
    co_return headers;
}

// Headers first, then the URL, then the body: the first failure ends the
// operation and nothing is sent.
template <class Reply, class WriteBody>
asio::awaitable<Result<Reply>> OstraClient::send(std::string method, std::string operation_path,
                                                 WriteBody write_body) const {
    auto headers = co_await create_headers();
    if (!headers) co_return common::make_unexpected(std::move(headers).error());
    std::string url = discovery_url(base_url_, region_, operation_path);
    if (auto uri = check_request_uri(url); !uri) co_return common::make_unexpected(std::move(uri).error());
    std::optional<std::string> body;
    if constexpr (!std::is_same_v<WriteBody, std::nullptr_t>) {
        auto written = write_body();
        if (!written) co_return common::make_unexpected(std::move(written).error());
        body = std::move(written).value();
    }
    auto reply = co_await http_.request<Reply>(std::move(method), std::move(url), std::move(headers).value(),
                                               std::move(body));
    co_return reply;
}

namespace {

// Every body is written from its description; one holding a time without
// text form is refused before anything is sent.
template <class Body>
auto body_writer(const Body& body) {
    return [&body]() -> Result<std::string> {
        std::string out;
        if (auto w = model_types::time::write_checked(out, body); !w) return common::make_unexpected(std::move(w).error());
        return out;
    };
}

}  // namespace

asio::awaitable<Result<std::vector<tarvesta_api_model::generated::Scan>>> OstraClient::get_pending_scans() const {
    auto reply = co_await send<scans::GetAllScansResponse>("GET", "scans?limit=1", nullptr);
    if (!reply) co_return common::make_unexpected(std::move(reply).error());
    co_return std::move(reply->items);
}

asio::awaitable<Result<void>> OstraClient::update_scan_status(time_uuid::TimeUuid scan_id,
                                                             inventory::ScanStatus status,
                                                             std::vector<std::string> scan_errors) const {
    scans::UpdateScanRequest request{status, std::move(scan_errors)};
    auto reply = co_await send<EmptyReply>("PATCH", "scans/" + scan_id.to_string(), body_writer(request));
    if (!reply) co_return common::make_unexpected(std::move(reply).error());
    co_return Result<void>{};
}

asio::awaitable<Result<void>> OstraClient::post_scan_results(time_uuid::TimeUuid scan_id,
                                                            std::vector<scans::ScanResult> items) const {
    scans::ScanResultsRequest request{std::move(items)};
    auto reply =
        co_await send<EmptyReply>("PUT", "scans/" + scan_id.to_string() + "/results", body_writer(request));
    if (!reply) co_return common::make_unexpected(std::move(reply).error());
    co_return Result<void>{};
}

asio::awaitable<Result<void>> OstraClient::post_scan_results_stream(time_uuid::TimeUuid scan_id,
                                                                   StreamedBody body) const {
    auto headers = co_await create_headers();
    if (!headers) co_return common::make_unexpected(std::move(headers).error());
    std::string url = discovery_url(base_url_, region_, "scans/" + scan_id.to_string() + "/results");
    if (auto uri = check_request_uri(url); !uri) co_return common::make_unexpected(std::move(uri).error());
    auto reply = co_await http_.request_streamed<EmptyReply>("PUT", std::move(url), std::move(headers).value(),
                                                             std::move(body));
    if (!reply) co_return common::make_unexpected(std::move(reply).error());
    co_return Result<void>{};
}

asio::awaitable<Result<void>> OstraClient::update_onprem_details(
    common::text::Uuid connection_id, tarvesta_api_model::connection::OnPremDetailsUpdateRequest body) const {
    auto reply = co_await send<inventory::OnPremDetails>(
        "PATCH", "connections/" + connection_id.to_string() + "/on_prem_details", body_writer(body));
    if (!reply) co_return common::make_unexpected(std::move(reply).error());
    co_return Result<void>{};
}

asio::awaitable<Result<void>> OstraClient::update_clm_agent_details(
    common::text::Uuid connection_id, inventory::ClmProviderAgentDetailsUpdateRequest body) const {
    auto reply = co_await send<inventory::ClmProviderAgentDetails>(
        "PATCH", "connections/" + connection_id.to_string() + "/clm_agent_details", body_writer(body));
    if (!reply) co_return common::make_unexpected(std::move(reply).error());
    co_return Result<void>{};
}

asio::awaitable<Result<void>> OstraClient::update_kvx_agent_details(
    common::text::Uuid connection_id, inventory::KvxAgentDetailsUpdateRequest body) const {
    auto reply = co_await send<inventory::KvxAgentDetails>(
        "PATCH", "connections/" + connection_id.to_string() + "/kvx_agent_details", body_writer(body));
    if (!reply) co_return common::make_unexpected(std::move(reply).error());
    co_return Result<void>{};
}

}  // namespace qnlscnr::http::ostra
