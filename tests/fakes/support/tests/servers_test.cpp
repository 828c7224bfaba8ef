// The fakes are checked with the curl command line, a client we did not write.
#include <gtest/gtest.h>

#include "test_support/pki.hpp"
#include "test_support/servers.hpp"
#include "test_support/shell.hpp"

namespace test_support {
namespace {

// -s hides the progress meter, which would mix with the output compared, and -S keeps the error
// messages some tests look for. args enters the shell line as it stands, so callers quote their
// URLs: a bare & would split the command.
ShellRun curl(const std::string& args) {
    const auto& pki = TestPki::shared();
    return shell("curl -sS --cacert '" + pki.ca_cert.string() + "' " + args);
}

TEST(HttpsServer, AnswersScriptedRepliesAndRecordsRequests) {
    HttpsServer server;
    // The pushed reply is used up first and the handler answers what comes after it, hence "first"
    // and then "echo hello" in one output.
    server.push(ScriptedReply::with_status(201, "first"));
    server.set_handler([](const RecordedRequest& r) { return ScriptedReply::with_status(200, "echo " + r.body); });
    const auto r = curl("-X PUT -H 'X-Test: 1' --data-binary hello '" + server.url("/a?b=c") + "' '" +
                        server.url("/second") + "'");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "firstecho hello");  // curl sends the data to both URLs
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].method, "PUT");
    EXPECT_EQ(seen[0].target, "/a?b=c");
    EXPECT_EQ(seen[0].body, "hello");
    EXPECT_EQ(find_header(seen[0].headers, "x-test"), "1");
    // One connection, one handshake for both URLs.
    EXPECT_EQ(seen[1].connection, 1u);
    EXPECT_EQ(server.handshakes(), 1u);
    EXPECT_FALSE(seen[0].client_cert_subject);
}

TEST(HttpsServer, RequiresAndRecordsClientCertificateWithChain) {
    const auto& pki = TestPki::shared();
    HttpsServer server({.client_cert = ClientCertMode::require});
    // Without a certificate the connection fails before a request is read, so curl reports an
    // error and nothing is recorded.
    const auto without = curl("'" + server.url() + "'");
    EXPECT_NE(without.status, 0);
    EXPECT_TRUE(server.requests().empty());

    const auto with = curl("--cert '" + pki.client_chain.string() + "' --key '" + pki.client_key.string() + "' '" +
                           server.url() + "'");
    EXPECT_EQ(with.status, 0) << with.out;
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].client_cert_subject, "CN=scanner-client");
    EXPECT_EQ(seen[0].client_chain_length, 2u);
}

TEST(HttpsServer, DropsAndSendsRawBytes) {
    HttpsServer server;
    server.push(ScriptedReply::dropped());
    EXPECT_NE(curl("'" + server.url() + "'").status, 0);
    ScriptedReply raw;
    // Content-Length has to match the body: with 2, curl stops after "ok" and need not wait for
    // the connection to close.
    raw.raw = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    server.push(raw);
    EXPECT_EQ(curl("'" + server.url() + "'").out, "ok");
}

TEST(ConnectProxy, TunnelsToLoopbackAndRecordsConnect) {
    HttpsServer server;
    // The server is shared by both passes but the proxy is new in each, so its record starts empty
    // and holds a single CONNECT.
    for (bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "https proxy" : "http proxy");
        ConnectProxy proxy({.tls = tls});
        const auto& pki = TestPki::shared();
        // --proxy-cacert covers the TLS connection to the proxy, which --cacert does not, and
        // --proxy-header keeps the token out of the request to the server.
        const auto r = curl("--proxy '" + proxy.url() + "' --proxy-cacert '" + pki.ca_cert.string() +
                            "' --proxytunnel --proxy-header 'Proxy-Authorization: Bearer t' '" + server.url("/x") + "'");
        EXPECT_EQ(r.status, 0) << r.out;
        const auto seen = proxy.requests();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].method, "CONNECT");
        // CONNECT names host and port, without the scheme or the path /x.
        EXPECT_EQ(seen[0].target, "localhost:" + std::to_string(server.port()));
        EXPECT_EQ(find_header(seen[0].headers, "Proxy-Authorization"), "Bearer t");
    }
}

TEST(ConnectProxy, RefusesWhenScripted) {
    HttpsServer server;
    ConnectProxy proxy({.refuse_status = 407});
    // An https URL makes curl ask for a tunnel without --proxytunnel. The 407 is found in its
    // error message, which is in out because stderr is merged.
    const auto r = curl("--proxy '" + proxy.url() + "' '" + server.url() + "'");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.out.find("407"), std::string::npos) << r.out;
    // The refusal comes before any tunnel exists, so the server must not have seen a request.
    EXPECT_TRUE(server.requests().empty());
}

TEST(FullBacklogListener, ConnectionsTimeOut) {
    FullBacklogListener listener;
    const auto r = curl("--connect-timeout 0.3 '" + listener.url() + "'");
    // curl's status for a time-out; its wording varies with where it struck.
    EXPECT_NE(r.out.find("curl: (28)"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace test_support
