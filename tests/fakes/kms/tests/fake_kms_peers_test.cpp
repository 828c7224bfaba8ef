// The fake as clients we did not write meet it: openssl s_client for the
// mutual-TLS handshake, curl for the session and for paging by name with a
// start that curl percent-encodes itself.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fake_kms/fake_kms.hpp"
#include "test_support/pki.hpp"
#include "test_support/shell.hpp"

namespace fake_kms {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using test_support::shell;
using test_support::shell_quote;
using test_support::ShellRun;

std::string port_of(const FakeKms& kms) {
    const std::string url = kms.url();
    return url.substr(url.rfind(':') + 1);
}

TEST(FakeKmsPeers, TheHandshakeNeedsAClientCertificateOfTheTestRoot) {
    const auto& pki = test_support::TestPki::shared();
    struct Case {
        const char* name;
        std::string identity;  // s_client options
        bool answered;
    };
    const std::vector<Case> cases = {
        {"no certificate", "", false},
        {"another root's client", "-cert " + shell_quote(pki.other_client_cert.string()) + " -key " +
                                      shell_quote(pki.other_client_key.string()),
         false},
        {"the KVX application", "-cert " + shell_quote(pki.kvx_client_cert.string()) + " -key " +
                                    shell_quote(pki.kvx_client_key.string()),
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeKms kms;
        const ShellRun r = shell(
            "printf 'POST /sys/v1/session/auth HTTP/1.1\\r\\nHost: localhost\\r\\nContent-Length: 0\\r\\n"
            "Connection: close\\r\\n\\r\\n' | timeout 20 openssl s_client -ign_eof -connect 127.0.0.1:" +
            port_of(kms) + " -servername localhost -CAfile " + shell_quote(pki.ca_cert.string()) + " " + c.identity);
        // The client always trusts the fake; only the fake's verdict differs.
        EXPECT_THAT(r.out, HasSubstr("Verify return code: 0 (ok)"));
        if (c.answered) {
            EXPECT_THAT(r.out, HasSubstr("HTTP/1.1 200"));
            EXPECT_THAT(r.out, HasSubstr(kms.token()));
            ASSERT_EQ(kms.requests().size(), 1u);
            EXPECT_EQ(kms.requests()[0].client_cert_subject, "CN=kvx-app");
        } else {
            // Refused in the handshake or cut before any answer.
            EXPECT_THAT(r.out, Not(HasSubstr("HTTP/1.")));
            EXPECT_TRUE(kms.requests().empty());
        }
    }
}

// curl with the KVX identity; `args` follow the common options.
ShellRun curl(const std::string& args) {
    const auto& pki = test_support::TestPki::shared();
    return shell("timeout 60 curl -sS --cacert " + shell_quote(pki.ca_cert.string()) + " --cert " +
                 shell_quote(pki.kvx_client_cert.string()) + " --key " + shell_quote(pki.kvx_client_key.string()) +
                 " " + args);
}

TEST(FakeKmsPeers, CurlSignsInWithBasicAndPagesAfterAStartItEncodedItself) {
    constexpr const char* app_id = "6b29fc40-ca47-1067-b31d-00dd010662da";
    FakeKms kms;
    // The session route takes exactly this value, computed by openssl.
    const ShellRun base64 = shell(std::string("printf '%s:' ") + app_id + " | openssl base64 -A");
    ASSERT_EQ(base64.status, 0) << base64.out;
    kms.expect_session_authorization("Basic " + base64.out);

    // Names that a wrong decoding would confuse with their neighbours:
    // "+" against a space, "%25" against "%", an escaped "&" against a new key.
    std::vector<std::string> names = {"1 1", "1+1", "50%", "50%25", "a b/c?d", "a+b/c?d", "x",
                                      "x&limit=1", "#t", "k=v", "k", "e", "\xc3\xa9", "\xe2\x82\xac"};
    for (const auto& n : names) kms.add_object(n, nlohmann::json{{"name", n}}.dump());
    std::sort(names.begin(), names.end());

    const ShellRun session =
        curl("-X POST -u " + std::string(app_id) + ": " + shell_quote(kms.url("/sys/v1/session/auth")));
    ASSERT_EQ(session.status, 0) << session.out;
    const auto answer = nlohmann::json::parse(session.out);
    ASSERT_EQ(answer.at("token_type"), "Bearer");
    const std::string token = answer.at("access_token");
    ASSERT_EQ(kms.requests().size(), 1u);
    EXPECT_EQ(test_support::find_header(kms.requests()[0].headers, "Authorization"), "Basic " + base64.out);

    struct Case {
        std::string start;
        std::size_t limit;
    };
    std::vector<Case> cases;
    for (const auto& n : names) cases.push_back({n, 1000});
    cases.push_back({"1 1", 2});
    cases.push_back({"a", 3});  // not a name itself: the first name after it
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        const ShellRun page =
            curl("-G -H " + shell_quote("Authorization: Bearer " + token) + " -d limit=" + std::to_string(c.limit) +
                 " --data-urlencode sort=name:asc -d show_destroyed=true -d show_deleted=true -d show_value=false"
                 " -d show_kcv=true --data-urlencode " + shell_quote("start=" + c.start) + " " +
                 shell_quote(kms.url("/crypto/v1/keys")));
        ASSERT_EQ(page.status, 0) << page.out;
        std::vector<std::string> listed;
        for (const auto& o : nlohmann::json::parse(page.out)) listed.push_back(o.at("name"));
        std::vector<std::string> expected(std::upper_bound(names.begin(), names.end(), c.start), names.end());
        if (expected.size() > c.limit) expected.resize(c.limit);
        EXPECT_EQ(listed, expected);
    }
    EXPECT_EQ(kms.counters().keys, cases.size());
    EXPECT_EQ(kms.counters().refused, 0u);
}

}  // namespace
}  // namespace fake_kms
