#include "qnlscnr/http/kvx/create_kvx_sdk.hpp"

namespace qnlscnr::http::kvx {

namespace asio = boost::asio;
namespace sdk = tarvesta_kvx_sdk::kvx_sdk_provider;
using common::Result;

asio::awaitable<Result<KvxSdk>> create_kvx_sdk(config::KvxConfig kvx, std::optional<config::ProxyConfig> proxy,
                                               HttpClientOptions options) {
    // The application certificate is a certificate identity like the platform's.
    const auto& app = std::get<config::KvxAppCredential::Certificate>(kvx.credential.get());
    const config::OstraConnectionCredential identity(
        config::OstraConnectionCredential::Certificate{app.authentication_key, app.authentication_cert});
    auto client = co_await new_http_client(kvx.url, identity, proxy, options);
    if (!client) co_return common::make_unexpected(std::move(client).error());
    auto provider = co_await KvxSdk::create(kvx.url, std::move(client).value(), sdk::Cred::certificate(kvx.app_id));
    co_return provider;
}

}  // namespace qnlscnr::http::kvx
