#include "qnlscnr/scanner/kvx/kvx_scanner_service.hpp"

#include "common/text/utf8.hpp"
#include "common/url/url.hpp"

namespace qnlscnr::scanner::kvx {

namespace asio = boost::asio;
using common::Result;
namespace inventory = tarvesta_models::scan_inventory;

KvxScannerService::KvxScannerService(const config::OstraConfig& ostra,
                                     const config::OstraKvxConnectionConfig& connection, ServiceOptions options)
    : ostra_(ostra.clone()), connection_(connection), options_(std::move(options)) {}

asio::awaitable<Result<http::ostra::OstraClient>> KvxScannerService::ostra_client() const {
    auto http_options = co_await platform_client_options(options_);
    auto client = co_await http::ostra::OstraClient::create(ostra_.url, ostra_.region, connection_.connection_id,
                                                            connection_.credential, ostra_.proxy,
                                                            std::move(http_options));
    co_return client;
}

asio::awaitable<Result<void>> KvxScannerService::update_connection_details(
    const http::ostra::OstraClient& client, const common::text::Uuid& connection_id) const {
    inventory::KvxAgentDetailsUpdateRequest body;
    std::string host = options_.host().host_name();
    if (common::text::is_valid_utf8(host)) body.agent_hostname = std::move(host);
    auto url = common::url::Url::parse(connection_.kvx.url);
    if (!url) co_return common::make_unexpected(common::url::to_error(url.error()));
    if (url->has_credentials()) {
        // The platform learns the service's address, never its user-info.
        auto stripped = common::url::Url::parse(common::url::strip_userinfo(*url));
        if (!stripped) co_return common::make_unexpected(common::url::to_error(stripped.error()));
        url = std::move(stripped);
    }
    body.kvx_url = std::move(url).value();
    if (connection_.kvx.app_id) body.app_id = *connection_.kvx.app_id;
    auto sent = co_await client.update_kvx_agent_details(connection_id, std::move(body));
    co_return sent;
}

asio::awaitable<Result<ScanErrors>> KvxScannerService::scan(const tarvesta_api_model::generated::Scan&,
                                                            const http::ostra::OstraClient&) const {
    co_return common::fail("KVX scanning is not available in this build yet");
}

}  // namespace qnlscnr::scanner::kvx
