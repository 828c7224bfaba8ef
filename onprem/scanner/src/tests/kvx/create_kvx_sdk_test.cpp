// The KVX session set-up: the KVX certificate as TLS identity, the KVX proxy
// only, and the HTTP client's errors unchanged.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "common/logging/testing/capture.hpp"
#include "common/runtime/block_on.hpp"
#include "fake_kms/fake_kms.hpp"
#include "qnlscnr/http/kvx/create_kvx_sdk.hpp"
#include "test_support/async.hpp"
#include "test_support/pki.hpp"
#include "test_support/servers.hpp"

namespace qnlscnr::http::kvx {
namespace {

namespace asio = boost::asio;
using config::ConfigValue;

config::KvxConfig kvx_config(std::string url, std::string cert = "", std::string key = "") {
    const auto& pki = test_support::TestPki::shared();
    config::KvxConfig c;
    c.url = std::move(url);
    c.credential = config::KvxAppCredential(config::KvxAppCredential::Certificate{
        ConfigValue::file(key.empty() ? pki.kvx_client_key.string() : key),
        ConfigValue::file(cert.empty() ? pki.kvx_client_cert.string() : cert)});
    return c;
}

class CreateKvxSdkTest : public ::testing::Test {
protected:
    common::Result<KvxSdk> create(config::KvxConfig c, std::optional<config::ProxyConfig> proxy = std::nullopt) {
        HttpClientOptions options;
        options.blocking = ioc.get_executor();
        return common::runtime::run_until_complete(ioc, create_kvx_sdk(std::move(c), std::move(proxy), options));
    }

    common::logging::testing::ScopedCapture logs;
    test_support::ScopedTestTrust trust;
    asio::io_context ioc;
    fake_kms::FakeKms kms;
};

TEST_F(CreateKvxSdkTest, TheKvxCertificateIdentifiesTheApplication) {
    auto c = kvx_config(kms.url());
    c.app_id = common::text::Uuid::parse("6b29fc40-ca47-1067-b31d-00dd010662da").value();
    kms.expect_session_authorization("Basic NmIyOWZjNDAtY2E0Ny0xMDY3LWIzMWQtMDBkZDAxMDY2MmRhOg==");
    auto sdk = create(c);
    ASSERT_TRUE(sdk) << sdk.error().message();
    ASSERT_EQ(kms.requests().size(), 1u);
    EXPECT_EQ(kms.requests()[0].client_cert_subject, "CN=kvx-app");
}

TEST_F(CreateKvxSdkTest, TheKvxProxyCarriesTheSession) {
    test_support::ConnectProxy proxy;
    auto sdk = create(kvx_config(kms.url()), config::ProxyConfig{proxy.url(), std::nullopt});
    ASSERT_TRUE(sdk) << sdk.error().message();
    ASSERT_EQ(proxy.requests().size(), 1u);
    EXPECT_EQ(proxy.requests()[0].method, "CONNECT");
    EXPECT_EQ(proxy.requests()[0].target, "localhost:" + kms.url().substr(kms.url().rfind(':') + 1));
    EXPECT_EQ(kms.requests().at(0).client_cert_subject, "CN=kvx-app");
}

TEST_F(CreateKvxSdkTest, HttpClientFailuresComeBackUnchangedWithNothingSent) {
    const auto& pki = test_support::TestPki::shared();
    struct Case {
        const char* name;
        config::KvxConfig kvx;
        std::optional<config::ProxyConfig> proxy;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"unsupported proxy", kvx_config(kms.url()), config::ProxyConfig{"socks5://127.0.0.1:1080", std::nullopt},
         "Unsupported proxy socks5://127.0.0.1:1080"},
        {"key of another certificate", kvx_config(kms.url(), "", pki.other_key.string()), std::nullopt, ""},
        {"traditional key", kvx_config(kms.url(), pki.client_cert.string(), pki.client_key_rsa.string()),
         std::nullopt, "expected PKCS#8 PEM"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto sdk = create(c.kvx, c.proxy);
        ASSERT_FALSE(sdk);
        if (!c.error.empty()) {
            EXPECT_EQ(sdk.error().message(), c.error);
        }
    }
    EXPECT_TRUE(kms.requests().empty());
    EXPECT_TRUE(logs.lines().empty());
}

}  // namespace
}  // namespace qnlscnr::http::kvx
