#pragma once
// Builds the key-management session of one KVX scan or heartbeat from the
// connection's KVX settings alone: the KVX certificate is the TLS identity
// and the KVX proxy the proxy; the platform's settings play no part.

#include <boost/asio/awaitable.hpp>
#include <optional>

#include "common/utils/result.hpp"
#include "qnlscnr/config/config.hpp"
#include "qnlscnr/config/proxy.hpp"
#include "qnlscnr/http/http_client.hpp"
#include "tarvesta_kvx_sdk/kvx_sdk_provider.hpp"

namespace qnlscnr::http::kvx {

using KvxSdk = tarvesta_kvx_sdk::kvx_sdk_provider::KvxSdkProvider;

// The HTTP client's error unchanged, else the provider's.
boost::asio::awaitable<common::Result<KvxSdk>> create_kvx_sdk(config::KvxConfig kvx,
                                                             std::optional<config::ProxyConfig> proxy,
                                                             HttpClientOptions options = {});

}  // namespace qnlscnr::http::kvx
