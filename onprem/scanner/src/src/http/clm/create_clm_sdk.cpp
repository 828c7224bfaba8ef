#include "qnlscnr/http/clm/create_clm_sdk.hpp"

#include <fmt/format.h>

#include "common/url/url.hpp"
#include "tarvesta_clm_sdk/venafi/sdk.hpp"
#include "tarvesta_models/scan_inventory/clm/clm_provider_display.hpp"

namespace qnlscnr::http::clm {

namespace asio = boost::asio;
namespace inventory = tarvesta_models::scan_inventory::clm;
using common::Result;

namespace {

asio::awaitable<Result<std::string>> resolve(const config::ConfigValue& value, const asio::any_io_executor& blocking) {
    if (blocking) {
        auto resolved = co_await value.get(blocking);
        co_return resolved;
    }
    auto resolved = co_await value.get();
    co_return resolved;
}

}  // namespace

asio::awaitable<Result<ClmSdk>> create_clm_sdk(config::ClmConfig clm, config::OstraConnectionCredential credential,
                                               std::optional<config::ProxyConfig> proxy, HttpClientOptions options) {
    auto client = co_await new_http_client(clm.url, credential, proxy, options);
    if (!client) co_return common::make_unexpected(std::move(client).error());
    auto url = common::url::Url::parse(clm.url);
    if (!url) co_return common::fail(common::url::to_error(url.error()));
    const auto& secret = clm.credential.secret();
    auto username = co_await resolve(secret.username, options.blocking);
    if (!username) co_return common::make_unexpected(std::move(username).error());
    auto password = co_await resolve(secret.password, options.blocking);
    if (!password) co_return common::make_unexpected(std::move(password).error());
    std::optional<std::string> client_id;
    if (secret.client_id) {
        auto id = co_await resolve(*secret.client_id, options.blocking);
        if (!id) co_return common::make_unexpected(std::move(id).error());
        client_id = std::move(*id);
    }
    inventory::ClmProviderConfig config{std::move(url).value(),
                                        {std::move(*username), std::move(*password), std::move(client_id)},
                                        clm.provider};
    if (clm.provider != inventory::ClmProvider::Venafi)
        co_return common::fail(fmt::format("CLM Provider '{}' is not supported", inventory::display_name(clm.provider)));
    co_return std::make_shared<const tarvesta_clm_sdk::venafi::sdk::VenafiSdk>(config, std::move(*client));
}

}  // namespace qnlscnr::http::clm
