// Handshakes with the accumulator's mutual TLS: whom it refuses, what it
// offers (versions, suites, groups, no ALPN), resumption, and connections
// that never finish a handshake. openssl s_client is the independent client.
#include <gtest/gtest.h>


#include "fixture.hpp"
#include "test_support/pki.hpp"
#include "test_support/shell.hpp"

namespace accumulator_tests {
namespace {

using test_support::shell;
using test_support::ShellRun;

using namespace std::chrono_literals;


// Makes the path one shell word, so spaces in it survive. The path must hold no single quote,
// which would end the word.
std::string q(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// One HTTP/1.1 request through s_client with `options`; its whole output.
ShellRun s_client(const Accumulator& acc, const std::string& options) {
    const auto& pki = test_support::TestPki::shared();
    // The doubled backslashes reach the shell as `\r\n`, which printf turns into real line ends.
    // The pipe ends right after the request, so `-ign_eof` keeps s_client reading until the reply
    // has come, `Connection: close` lets the server end the exchange, and `timeout 20` bounds a
    // run that hangs.
    return shell("printf 'POST /v1/other HTTP/1.1\\r\\nHost: a\\r\\nContent-Length: 0\\r\\nConnection: close\\r\\n\\r\\n' | "
                 "timeout 20 openssl s_client -ign_eof -connect 127.0.0.1:" + std::to_string(acc.port()) +
                 " -CAfile " + q(pki.ca_cert) + " " + options);
}

TEST(AccumulatorTls, WhomTheHandshakeRefuses) {
    Accumulator acc(true);
    const auto& pki = test_support::TestPki::shared();
    struct Case {
        std::string name;
        std::string cert, key;
        bool accepted;
    };
    // The expired and serverAuth-only rows use the same key as the first row, so the certificate
    // is the one thing that differs. The second row uses the same leaf and key too and leaves out
    // just the intermediate, without which no path to the CA can be built.
    const std::vector<Case> cases = {
        {"chain with its intermediate", pki.client_chain.string(), pki.client_key.string(), true},
        {"leaf without its intermediate", pki.client_cert.string(), pki.client_key.string(), false},
        {"no client certificate", "", "", false},
        {"another CA's client", pki.other_client_cert.string(), pki.other_client_key.string(), false},
        {"expired", pki.expired_client_chain.string(), pki.client_key.string(), false},
        {"serverAuth only", pki.server_auth_client_chain.string(), pki.client_key.string(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto at = acc.endpoint();
        at.cert_file = c.cert;
        at.key_file = c.key;
        at.timeout = 20s;
        auto client = fs_agent::connect(at, fs_agent::Protocol::http1);
        const auto reply = client->call({"/v1/other", "{}"});
        // A 404 is the proof of acceptance: the handshake went through and HTTP answered for a
        // path with no handler. Status 0 stands for no HTTP reply at all.
        EXPECT_EQ(reply.status, c.accepted ? 404 : 0) << reply.error;
        // The same through an independent client.
        const ShellRun r = s_client(acc, c.cert.empty() ? "" : "-cert " + q(c.cert) + " -cert_chain " + q(c.cert) + " -key " + q(c.key));
        // The HTTP status line is looked for, not s_client's report of a connection: in TLS 1.3
        // the client finishes its side before the server has judged the client certificate, so a
        // refused client can still look connected.
        EXPECT_EQ(r.out.find("HTTP/1.1 404") != std::string::npos, c.accepted) << r.out;
    }
}

TEST(AccumulatorTls, VersionsSuitesGroupsAndNoAlpn) {
    Accumulator acc(true);
    const auto& pki = test_support::TestPki::shared();
    // `-cert` loads just the leaf from the file; `-cert_chain` supplies the intermediate to send
    // with it. The trailing space lets a case's options be appended directly.
    const std::string id =
        "-cert " + q(pki.client_chain) + " -cert_chain " + q(pki.client_chain) + " -key " + q(pki.client_key) + " ";
    struct Case {
        std::string name;
        std::string options;
        bool accepted;
        std::string also;  // further text the output must hold
    };
    // Each refused row narrows one thing: the CBC suites still use ECDHE and ECDSA, so the mode is
    // what rules them out. OpenSSL prints some groups under other names than it takes, so P-256 is
    // asked for as `P-256` and found as `prime256v1`.
    const std::vector<Case> cases = {
        {"TLS 1.3", "-tls1_3", true, "Protocol  : TLSv1.3"},
        {"TLS 1.2", "-tls1_2", true, "Protocol  : TLSv1.2"},
        {"TLS 1.1", "-tls1_1", false, ""},
        {"TLS 1.3 ChaCha20", "-tls1_3 -ciphersuites TLS_CHACHA20_POLY1305_SHA256", true, "TLS_CHACHA20_POLY1305_SHA256"},
        {"TLS 1.2 ECDHE-ECDSA-AES256-GCM", "-tls1_2 -cipher ECDHE-ECDSA-AES256-GCM-SHA384", true,
         "ECDHE-ECDSA-AES256-GCM-SHA384"},
        {"TLS 1.2 CBC only", "-tls1_2 -cipher ECDHE-ECDSA-AES128-SHA256:ECDHE-ECDSA-AES128-SHA", false, ""},
        {"X25519", "-groups X25519", true, "X25519"},
        {"P-256", "-groups P-256", true, "prime256v1"},
        {"P-384", "-groups P-384", true, "secp384r1"},
        {"ffdhe only", "-groups ffdhe2048", false, ""},
        {"h2 offered, none chosen", "-alpn h2", true, "No ALPN negotiated"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ShellRun r = s_client(acc, id + c.options);
        EXPECT_EQ(r.out.find("HTTP/1.1 404") != std::string::npos, c.accepted) << r.out;
        if (!c.also.empty()) {
            EXPECT_NE(r.out.find(c.also), std::string::npos) << r.out;
        }
    }
    // Resumption needs the session id context.
    const ShellRun again = shell("timeout 30 openssl s_client -tls1_2 -reconnect -connect 127.0.0.1:" +
                                 std::to_string(acc.port()) + " -CAfile " + q(pki.ca_cert) + " " + id + " </dev/null");
    // `-reconnect` connects again with the session of the first connection, and s_client prints
    // "Reused" when the server takes it up. An OpenSSL server that verifies clients refuses such a
    // session if no id context was set.
    EXPECT_NE(again.out.find("Reused, TLSv1.2"), std::string::npos) << again.out;
}

TEST(AccumulatorTls, ConnectionsThatNeverFinishAHandshakeAreCut) {
    // Handshake limit of 3 s (the fixture's; the product's is 10 s).
    Accumulator acc(true);
    auto at = acc.endpoint();
    fs_agent::RawExchange silent{.handshake = false, .wait = 30s};
    const auto quiet = fs_agent::raw_exchange(at, silent);
    EXPECT_TRUE(quiet.closed_by_server) << quiet.error;
    // The lower bound sits 100 ms under the 3 s limit to allow for timer differences. The upper
    // one stays below the client's own 30 s wait, so a pass means the server ended the connection.
    EXPECT_GE(quiet.elapsed, 2900ms);
    EXPECT_LT(quiet.elapsed, 29s);

    fs_agent::RawExchange garbage{.send = "GET / HTTP/1.1\r\nHost: a\r\n\r\n", .handshake = false, .wait = 30s};
    const auto refused = fs_agent::raw_exchange(at, garbage);
    EXPECT_TRUE(refused.closed_by_server) << refused.error;
    // Plain HTTP sent to the TLS port may be answered with a TLS alert, so received bytes are
    // allowed; HTTP text is not.
    EXPECT_EQ(refused.received.find("HTTP/1.1"), std::string::npos);
    // The server goes on serving.
    auto client = fs_agent::connect(at, fs_agent::Protocol::http1);
    EXPECT_EQ(client->call({"/v1/other", "{}"}).status, 404);
}

}  // namespace
}  // namespace accumulator_tests
