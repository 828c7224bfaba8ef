#include "qnlscnr/http/http_client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/logging/testing/capture.hpp"
#include "common/runtime/runtime.hpp"
#include "common/runtime/block_on.hpp"
#include "test_support/async.hpp"
#include "test_support/pki.hpp"
#include "test_support/servers.hpp"

namespace qnlscnr::http {
namespace {

namespace asio = boost::asio;
using config::ConfigValue;
using config::OstraConnectionCredential;
using config::ProxyConfig;
using config::ProxyCredential;
using test_support::ClientCertMode;
using test_support::find_header;
using test_support::HttpsServer;
using test_support::TestPki;
using ::testing::HasSubstr;

OstraConnectionCredential apikey(ConfigValue v = ConfigValue::value("key")) {
    return OstraConnectionCredential(OstraConnectionCredential::Apikey{std::move(v)});
}

OstraConnectionCredential certificate(ConfigValue key, ConfigValue cert) {
    return OstraConnectionCredential(OstraConnectionCredential::Certificate{std::move(key), std::move(cert)});
}

OstraConnectionCredential client_certificate() {
    const auto& pki = TestPki::shared();
    return certificate(ConfigValue::file(pki.client_key.string()), ConfigValue::file(pki.client_chain.string()));
}

ProxyConfig proxy_at(std::string url, std::optional<ProxyCredential> credential = std::nullopt) {
    return ProxyConfig{std::move(url), std::move(credential)};
}

class HttpClientFactory : public ::testing::Test {
protected:
    common::Result<HttpClient> build(std::string_view base, const OstraConnectionCredential& credential,
                                     const std::optional<ProxyConfig>& proxy = std::nullopt,
                                     HttpClientOptions options = {}) {
        if (!options.blocking) options.blocking = ioc.get_executor();
        return common::runtime::run_until_complete(ioc, new_http_client(base, credential, proxy, options));
    }
    TransportResult get(const HttpClient& client, std::string url, HeaderList headers = {}) {
        return common::runtime::run_until_complete(ioc, client->send({"GET", std::move(url), std::move(headers), {}}));
    }
    std::string resolve_error(const ConfigValue& v) {
        auto r = v.get_blocking();
        EXPECT_FALSE(r);
        return r ? std::string() : r.error().message();
    }

    test_support::ScopedTestTrust trust;
    asio::io_context ioc;
};

TEST_F(HttpClientFactory, ApikeyCredentialBuildsDirectClientWithoutReadingTheKey) {
    HttpsServer server;
    test_support::ScopedEnv unset("QNL_TEST_MISSING_APIKEY", std::nullopt);
    auto client = build(server.url(), apikey(ConfigValue::env_var("QNL_TEST_MISSING_APIKEY")));
    ASSERT_TRUE(client) << client.error().message();
    auto r = get(*client, server.url("/scans"), {{"Authorization", "Basic a2V5"}});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->status, 200u);
    EXPECT_FALSE(server.requests()[0].client_cert_subject);
}

TEST_F(HttpClientFactory, EnvironmentProxySettingsAreIgnored) {
    HttpsServer server;
    test_support::ConnectProxy proxy;
    // A dead proxy in the environment must not be used by a direct client...
    test_support::ScopedEnv https_proxy("https_proxy", "http://127.0.0.1:9");
    test_support::ScopedEnv all_proxy("ALL_PROXY", "http://127.0.0.1:9");
    auto direct = build(server.url(), apikey());
    ASSERT_TRUE(direct);
    auto r = get(*direct, server.url("/direct"));
    ASSERT_TRUE(r) << r.error().message();
    // ...and NO_PROXY must not let a proxied client bypass its proxy.
    test_support::ScopedEnv no_proxy("NO_PROXY", "*");
    test_support::ScopedEnv no_proxy_lower("no_proxy", "*");
    auto proxied = build(server.url(), apikey(), proxy_at(proxy.url()));
    ASSERT_TRUE(proxied);
    r = get(*proxied, server.url("/proxied"));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(proxy.requests().size(), 1u);
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(HttpClientFactory, CertificateCredentialIsPresentedToTheServer) {
    HttpsServer server({.client_cert = ClientCertMode::require});
    auto client = build(server.url(), client_certificate());
    ASSERT_TRUE(client) << client.error().message();
    auto r = get(*client, server.url());
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(server.requests().at(0).client_cert_subject, "CN=scanner-client");
    EXPECT_EQ(server.requests().at(0).client_chain_length, 2u);
}

TEST_F(HttpClientFactory, BadIdentitiesFailWhenTheClientIsBuilt) {
    const auto& pki = TestPki::shared();
    const std::string chain = test_support::read_file(pki.client_chain);
    const std::string key = test_support::read_file(pki.client_key);
    std::string corrupt = chain;
    corrupt[corrupt.find('\n') + 10] = '*';
    struct Case {
        const char* name;
        ConfigValue cert;
        ConfigValue key;
        std::string error;  // whole text, or a part of the TLS library's text
        bool exact;
    };
    test_support::ScopedEnv unset("QNL_TEST_MISSING_CERT", std::nullopt);
    const std::vector<Case> cases = {
        {"traditional RSA key", ConfigValue::value(chain), ConfigValue::file(pki.client_key_rsa.string()),
         "expected PKCS#8 PEM", true},
        {"key of another certificate", ConfigValue::value(chain), ConfigValue::file(pki.other_key.string()),
         "key values mismatch", false},
        {"no certificate", ConfigValue::value("not a certificate"), ConfigValue::value(key),
         "at least one certificate must be provided to create an identity", true},
        {"corrupt certificate", ConfigValue::value(corrupt), ConfigValue::value(key), "error:", false},
        {"unreadable key", ConfigValue::value(chain), ConfigValue::value("-----BEGIN PRIVATE KEY-----\nAAAA\n"),
         "error:", false},
        // The certificate is read first: its error wins over the key's.
        {"certificate variable missing, key unspecified", ConfigValue::env_var("QNL_TEST_MISSING_CERT"),
         ConfigValue::unspecified(), resolve_error(ConfigValue::env_var("QNL_TEST_MISSING_CERT")), true},
        {"key unspecified", ConfigValue::value(chain), ConfigValue::unspecified(), "Value not specified", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = build("https://localhost/", certificate(c.key, c.cert));
        ASSERT_FALSE(client);
        if (c.exact) EXPECT_EQ(client.error().message(), c.error);
        else EXPECT_THAT(client.error().message(), HasSubstr(c.error));
    }
}

TEST_F(HttpClientFactory, DirectClientRefusesPlainHttpTargets) {
    HttpsServer plain({.tls = false});
    auto client = build(plain.url(), apikey());
    ASSERT_TRUE(client);
    auto r = get(*client, plain.url("/api"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "invalid URI: expected `https` scheme");
    EXPECT_EQ(plain.connections(), 0u);
}

TEST_F(HttpClientFactory, ConnectTimeOutText) {
    test_support::FullBacklogListener listener;
    HttpClientOptions options;
    options.connect_timeout = std::chrono::milliseconds(200);
    auto client = build(listener.url(), apikey(), std::nullopt, options);
    ASSERT_TRUE(client);
    auto r = get(*client, listener.url());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "connection timed out");
}

TEST_F(HttpClientFactory, LocalDevelopmentSwitchAppliesOnlyToLoopbackHosts) {
    struct Case {
        const char* url;
        bool relaxed;
    };
    const std::vector<Case> cases = {
        {"https://localhost", true},
        {"https://localhost:8443/api/v1", true},
        {"https://LOCALHOST/", true},  // the parsed host is lower-case
        {"https://127.0.0.1:8443", true},
        {"https://127.3.4.5/", true},
        {"https://[::1]:8443/", true},
        {"https://localhost.example.com/", false},
        {"https://localhostx/", false},
        {"https://user@localhost.evil.example/", false},
        {"https://10.0.0.1/", false},
        {"http://localhost/", false},
        {"not a url", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        common::logging::testing::ScopedCapture logs;
        EXPECT_TRUE(tls_connector_builder(c.url, false).verify);
        EXPECT_TRUE(logs.lines().empty());
        EXPECT_EQ(tls_connector_builder(c.url, true).verify, !c.relaxed);
        const auto lines = logs.lines();
        ASSERT_EQ(lines.size(), c.relaxed ? 1u : 0u);
        if (c.relaxed) {
            EXPECT_THAT(lines[0], HasSubstr("\"message\":\"HTTP Client using insecure TLS connector\""));
            EXPECT_THAT(lines[0], HasSubstr("\"level\":\"WARN\""));
        }
    }
    // End to end: an expired server certificate is accepted only with the switch.
    const auto& pki = TestPki::shared();
    HttpsServer expired({.cert_file = pki.expired_cert.string(), .key_file = pki.server_key.string()});
    for (bool on : {false, true}) {
        HttpClientOptions options;
        options.skip_localhost_tls_verification = on;
        auto client = build(expired.url(), apikey(), std::nullopt, options);
        ASSERT_TRUE(client);
        EXPECT_EQ(static_cast<bool>(get(*client, expired.url())), on);
    }
}

TEST_F(HttpClientFactory, ProxySettingErrors) {
    test_support::ScopedEnv unset("QNL_TEST_MISSING_TOKEN", std::nullopt);
    const ProxyCredential missing_token(ProxyCredential::Token{ConfigValue::env_var("QNL_TEST_MISSING_TOKEN")});
    struct Case {
        const char* name;
        ProxyConfig proxy;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"socks proxy, shown as written", proxy_at("socks5://127.0.0.1:1080"), "Unsupported proxy socks5://127.0.0.1:1080"},
        {"user-info left out of the text", proxy_at("ftp://user:secret@127.0.0.1:2121"),
         "Unsupported proxy ftp://127.0.0.1:2121/"},
        {"not a URL", proxy_at("/proxy"), "relative URL without a base"},
        {"bad port", proxy_at("http://127.0.0.1:99999"), "invalid port number"},
        {"credential error before scheme error", proxy_at("socks5://127.0.0.1:1080", missing_token),
         resolve_error(ConfigValue::env_var("QNL_TEST_MISSING_TOKEN"))},
        {"token with a control character",
         proxy_at("http://127.0.0.1:3128", ProxyCredential(ProxyCredential::Token{ConfigValue::value("a\nb")})),
         "InvalidBearerToken"},
        {"basic password unspecified",
         proxy_at("http://127.0.0.1:3128", ProxyCredential(ProxyCredential::Basic{ConfigValue::value("u"),
                                                                                  ConfigValue::unspecified()})),
         "Value not specified"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = build("https://localhost/", apikey(), c.proxy);
        ASSERT_FALSE(client);
        EXPECT_EQ(client.error().message(), c.error);
    }
}

TEST_F(HttpClientFactory, ProxyCredentialsReachTheProxyAndNeverTheOrigin) {
    HttpsServer server({.client_cert = ClientCertMode::request});
    struct Case {
        const char* name;
        bool tls;
        std::string scheme;
        std::optional<ProxyCredential> credential;
        std::optional<std::string> expected;  // both Authorization and Proxy-Authorization
    };
    const std::vector<Case> cases = {
        {"basic over http proxy", false, "http",
         ProxyCredential(ProxyCredential::Basic{ConfigValue::value("user"), ConfigValue::value("pa:ss")}),
         "Basic dXNlcjpwYTpzcw=="},
        {"bearer over https proxy", true, "https", ProxyCredential(ProxyCredential::Token{ConfigValue::value("t0k")}),
         "Bearer t0k"},
        {"scheme in capitals", true, "HTTPS", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::ConnectProxy proxy({.tls = c.tls});
        std::string url = proxy.url();
        url.replace(0, url.find(':'), c.scheme);
        auto client = build(server.url(), apikey(), proxy_at(url, c.credential));
        ASSERT_TRUE(client) << client.error().message();
        auto r = get(*client, server.url("/p"), {{"Authorization", "Basic b3JpZ2lu"}});
        ASSERT_TRUE(r) << r.error().message();
        const auto connects = proxy.requests();
        ASSERT_EQ(connects.size(), 1u);
        EXPECT_EQ(connects[0].method, "CONNECT");
        EXPECT_EQ(find_header(connects[0].headers, "Authorization"), c.expected);
        EXPECT_EQ(find_header(connects[0].headers, "Proxy-Authorization"), c.expected);
        const auto seen = server.requests().back();
        EXPECT_EQ(find_header(seen.headers, "Authorization"), "Basic b3JpZ2lu");
        EXPECT_FALSE(find_header(seen.headers, "Proxy-Authorization"));
        // A request without an authorisation of its own gets none from the proxy's.
        auto bare = get(*client, server.url("/bare"));
        ASSERT_TRUE(bare) << bare.error().message();
        const auto plain = server.requests().back();
        EXPECT_EQ(plain.target, "/bare");
        EXPECT_FALSE(find_header(plain.headers, "Authorization"));
        EXPECT_FALSE(find_header(plain.headers, "Proxy-Authorization"));
    }
}

TEST_F(HttpClientFactory, ProxiedClientPresentsIdentityInsideTunnelAndRefusesPlainHttp) {
    HttpsServer server({.client_cert = ClientCertMode::require});
    HttpsServer plain({.tls = false});
    test_support::ConnectProxy proxy;
    // User-info in the proxy URL is not turned into credentials.
    std::string url = proxy.url();
    url.insert(url.find("//") + 2, "someone:secret@");
    auto client = build(server.url(), client_certificate(), proxy_at(url));
    ASSERT_TRUE(client) << client.error().message();
    auto r = get(*client, server.url());
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(server.requests().at(0).client_cert_subject, "CN=scanner-client");
    ASSERT_EQ(proxy.requests().size(), 1u);
    EXPECT_FALSE(find_header(proxy.requests()[0].headers, "Proxy-Authorization"));
    EXPECT_FALSE(find_header(proxy.requests()[0].headers, "Authorization"));

    auto refused = get(*client, plain.url());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "invalid URI: expected `https` scheme");
    EXPECT_EQ(proxy.requests().size(), 1u);
    EXPECT_EQ(plain.connections(), 0u);
}

TEST(HttpClientOnRuntime, BuildsAndSendsFromWorkersWithFilesReadOnTheBlockingPool) {
    test_support::ScopedTestTrust trust;
    HttpsServer server({.client_cert = ClientCertMode::require});
    auto runtime = common::runtime::Runtime::create({.worker_threads = 3, .blocking_threads = 1});
    ASSERT_TRUE(runtime);
    auto on_workers = [&]() -> asio::awaitable<common::Result<HttpResponse>> {
        auto client = co_await new_http_client(server.url(), client_certificate(), std::nullopt);
        if (!client) co_return common::make_unexpected(std::move(client).error());
        HttpRequest request{"GET", server.url("/w"), {}, {}};  // not braced inside co_await (g++ 12)
        auto sent = co_await (*client)->send(std::move(request));
        if (!sent) co_return common::make_unexpected(sent.error().to_error());
        co_return std::move(sent).value();
    };
    auto r = (*runtime)->block_on(asio::co_spawn((*runtime)->executor(), on_workers(), asio::use_awaitable));
    (*runtime)->shutdown();
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(server.requests().at(0).client_cert_subject, "CN=scanner-client");
}

}  // namespace
}  // namespace qnlscnr::http
