#pragma once
// Builds the shared HTTP client for a service: direct TLS with the
// connection's client identity, or through an HTTP or HTTPS proxy.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/utils/clock.hpp"
#include "common/utils/result.hpp"
#include "qnlscnr/config/credential.hpp"
#include "qnlscnr/config/proxy.hpp"
#include "qnlscnr/http/curl_http_transport.hpp"
#include "qnlscnr/http/http_transport.hpp"

namespace qnlscnr::http {

struct HttpClientOptions {
    // Where setting values that name files are read; the run time's
    // blocking pool when empty.
    boost::asio::any_io_executor blocking{};
    // Local development only: relaxes verification for https URLs whose host
    // is exactly localhost or a loopback address.
    bool skip_localhost_tls_verification = false;
    std::chrono::milliseconds connect_timeout{5000};
    std::chrono::seconds stall_timeout{300};
    // Times the redirect cache of the caching client; the system clock when empty.
    std::shared_ptr<const common::utils::Clock> clock{};
};

// TLS settings for a URL before an identity is added.
struct TlsSettings {
    bool verify = true;  // certificate and host name
};

TlsSettings tls_connector_builder(std::string_view url, bool skip_localhost_tls_verification);

// Checks the PEM texts of a client identity: an unencrypted PKCS#8 key, at
// least one certificate, and a key that belongs to the first certificate.
common::Result<TlsIdentity> make_identity(const std::string& cert_pem, const std::string& key_pem);

// The client runs its transfers on the calling coroutine's executor.
boost::asio::awaitable<common::Result<HttpClient>> new_http_client(
    std::string_view base_url, const config::OstraConnectionCredential& credential,
    const std::optional<config::ProxyConfig>& proxy, const HttpClientOptions& options = {});

}  // namespace qnlscnr::http
