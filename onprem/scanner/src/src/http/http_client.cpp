#include "qnlscnr/http/http_client.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <boost/asio/this_coro.hpp>
#include <memory>

#include "common/logging/log.hpp"
#include "common/text/base64.hpp"
#include "common/text/openssl_error.hpp"
#include "common/url/url.hpp"

namespace qnlscnr::http {

namespace asio = boost::asio;
using common::Result;

namespace {

constexpr std::string_view log_target = "qnlscnr::http";
constexpr std::string_view pkcs8_header = "-----BEGIN PRIVATE KEY-----";

struct BioDeleter {
    void operator()(BIO* b) const { BIO_free(b); }
};
struct KeyDeleter {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertDeleter {
    void operator()(X509* c) const { X509_free(c); }
};

bool is_loopback_host(const common::url::Url& url) {
    switch (url.host_kind()) {
        case common::url::HostKind::Domain:
            return url.hostname() == "localhost";
        case common::url::HostKind::Ipv4:
            return url.hostname().starts_with("127.");
        case common::url::HostKind::Ipv6:
            return url.hostname() == "[::1]";
        default:
            return false;
    }
}

bool valid_header_value(std::string_view v) {
    for (unsigned char c : v)
        if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
    return true;
}

// Files are read on the given pool, else on the run time's blocking pool.
asio::awaitable<Result<std::string>> resolve(const config::ConfigValue& value, const asio::any_io_executor& blocking) {
    if (blocking) co_return co_await value.get(blocking);
    co_return co_await value.get();
}

asio::awaitable<Result<TlsIdentity>> resolve_identity(const config::OstraConnectionCredential::Certificate& cert,
                                                      asio::any_io_executor blocking) {
    // The certificate is read first, so its failure is the one reported.
    auto cert_text = co_await resolve(cert.authentication_cert, blocking);
    if (!cert_text) co_return common::make_unexpected(std::move(cert_text).error());
    auto key_text = co_await resolve(cert.authentication_key, blocking);
    if (!key_text) co_return common::make_unexpected(std::move(key_text).error());
    co_return make_identity(*cert_text, *key_text);
}

}  // namespace

TlsSettings tls_connector_builder(std::string_view url, bool skip_localhost_tls_verification) {
    TlsSettings settings;
    if (!skip_localhost_tls_verification) return settings;
    // Only a parsed https URL whose host is exactly localhost or loopback;
    // a text prefix would also match "localhost.example.com".
    auto parsed = common::url::Url::parse(url);
    if (!parsed || parsed->scheme() != "https" || !is_loopback_host(*parsed)) return settings;
    const std::string shown = common::url::strip_userinfo(*parsed);
    QNL_LOG_WARN(log_target, "HTTP Client using insecure TLS connector", {"url", shown});
    settings.verify = false;
    return settings;
}

Result<TlsIdentity> make_identity(const std::string& cert_pem, const std::string& key_pem) {
    if (!std::string_view(key_pem).starts_with(pkcs8_header)) return common::fail("expected PKCS#8 PEM");
    ERR_clear_error();
    std::unique_ptr<BIO, BioDeleter> key_bio(BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size())));
    std::unique_ptr<EVP_PKEY, KeyDeleter> key(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr));
    if (!key) return common::fail(common::text::openssl_error_text());

    std::unique_ptr<BIO, BioDeleter> cert_bio(BIO_new_mem_buf(cert_pem.data(), static_cast<int>(cert_pem.size())));
    std::unique_ptr<X509, CertDeleter> first;
    for (;;) {
        std::unique_ptr<X509, CertDeleter> cert(PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr));
        if (!cert) {
            const unsigned long code = ERR_peek_last_error();
            // Running out of PEM blocks is the normal end of the chain.
            if (code == 0 || (ERR_GET_LIB(code) == ERR_LIB_PEM && ERR_GET_REASON(code) == PEM_R_NO_START_LINE)) {
                ERR_clear_error();
                break;
            }
            return common::fail(common::text::openssl_error_text());
        }
        if (!first) first = std::move(cert);
    }
    if (!first) return common::fail("at least one certificate must be provided to create an identity");
    if (X509_check_private_key(first.get(), key.get()) != 1) return common::fail(common::text::openssl_error_text());
    return TlsIdentity{cert_pem, key_pem};
}

asio::awaitable<Result<HttpClient>> new_http_client(std::string_view base_url,
                                                    const config::OstraConnectionCredential& credential,
                                                    const std::optional<config::ProxyConfig>& proxy,
                                                    const HttpClientOptions& options) {
    asio::any_io_executor io = co_await asio::this_coro::executor;
    const asio::any_io_executor& blocking = options.blocking;
    CurlTransportOptions transport;
    transport.connect_timeout = options.connect_timeout;
    transport.stall_timeout = options.stall_timeout;

    if (!proxy) {
        transport.verify = tls_connector_builder(base_url, options.skip_localhost_tls_verification).verify;
        if (const auto* cert = credential.certificate()) {
            auto identity = co_await resolve_identity(*cert, blocking);
            if (!identity) co_return common::make_unexpected(std::move(identity).error());
            transport.identity = std::move(*identity);
        }
        co_return std::make_shared<CurlHttpTransport>(io, std::move(transport));
    }

    auto parsed = common::url::Url::parse(proxy->url);
    if (!parsed) co_return common::fail(common::url::to_error(parsed.error()));

    HeaderList proxy_headers;
    if (proxy->credential) {
        std::string value;
        if (const auto* token = proxy->credential->token()) {
            auto text = co_await resolve(token->token, blocking);
            if (!text) co_return common::make_unexpected(std::move(text).error());
            value = "Bearer " + *text;
            if (!valid_header_value(value)) co_return common::fail("InvalidBearerToken");
        } else if (const auto* basic = proxy->credential->basic()) {
            auto user = co_await resolve(basic->username, blocking);
            if (!user) co_return common::make_unexpected(std::move(user).error());
            auto password = co_await resolve(basic->password, blocking);
            if (!password) co_return common::make_unexpected(std::move(password).error());
            value = "Basic " + common::text::base64_encode(*user + ":" + *password);
        }
        proxy_headers.emplace_back("Authorization", value);
        proxy_headers.emplace_back("Proxy-Authorization", value);
    }

    // After the credential, so a credential error is reported first. The
    // parsed (lower-cased) scheme, as the start-up check uses.
    // Shown as written unless that would show user-info.
    const std::string without_userinfo = common::url::strip_userinfo(*parsed);
    if (parsed->scheme() != "http" && parsed->scheme() != "https")
        co_return common::fail("Unsupported proxy " + (parsed->has_credentials() ? without_userinfo : proxy->url));

    ProxySettings settings;
    // User-info in the proxy URL is never turned into credentials.
    settings.url = without_userinfo;
    settings.headers = std::move(proxy_headers);
    if (parsed->scheme() == "https")
        settings.verify = tls_connector_builder(proxy->url, options.skip_localhost_tls_verification).verify;
    transport.proxy = std::move(settings);
    // Targets are verified with the default settings, and the client
    // identity is presented to them inside the tunnel.
    if (const auto* cert = credential.certificate()) {
        auto identity = co_await resolve_identity(*cert, blocking);
        if (!identity) co_return common::make_unexpected(std::move(identity).error());
        transport.identity = std::move(*identity);
    }
    co_return std::make_shared<CurlHttpTransport>(io, std::move(transport));
}

}  // namespace qnlscnr::http
