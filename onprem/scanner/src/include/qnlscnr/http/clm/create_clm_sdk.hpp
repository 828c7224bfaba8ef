#pragma once
// Builds the CLM provider client of one scan: an HTTP client for the CLM
// service (the connection's certificate as TLS identity, the platform's
// proxy), the parsed URL and the CLM secrets, resolved anew at every call.

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <optional>

#include "common/utils/result.hpp"
#include "qnlscnr/config/clm.hpp"
#include "qnlscnr/config/credential.hpp"
#include "qnlscnr/config/proxy.hpp"
#include "qnlscnr/http/http_client.hpp"
#include "tarvesta_clm_sdk/clm_provider_sdk.hpp"

namespace qnlscnr::http::clm {

using ClmSdk = std::shared_ptr<const tarvesta_clm_sdk::ClmProviderSdk>;

// In this order, the first failure returned unchanged: the HTTP client, the
// URL, user name, password and client id; only then an unsupported provider
// ("CLM Provider 'AppViewX' is not supported").
boost::asio::awaitable<common::Result<ClmSdk>> create_clm_sdk(config::ClmConfig clm,
                                                             config::OstraConnectionCredential credential,
                                                             std::optional<config::ProxyConfig> proxy,
                                                             HttpClientOptions options = {});

// How a CLM scan gets its provider clients; tests hand in their own.
using ClmSdkFactory = std::function<boost::asio::awaitable<common::Result<ClmSdk>>(
    config::ClmConfig, config::OstraConnectionCredential, std::optional<config::ProxyConfig>)>;

}  // namespace qnlscnr::http::clm
