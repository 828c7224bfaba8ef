/*
 * Exercises CurlHttpTransport end to end against HTTPS servers, proxies and raw TCP peers on
 * loopback. A case usually queues the replies the peer is to give, sends a request by running the
 * fixture's io_context until the answer is in, then checks both the returned result or error and
 * what the peer recorded. Cases that must act while a request is in flight spawn send() and step
 * the io_context themselves. The expected error kinds, texts and connection counts together fix
 * when a connection is pooled, replaced or retried and how each time-out applies. Streamed bodies
 * come from small source classes that count how often they are opened and how many are still
 * alive.
 */
#include "common/http/curl_http_transport.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "common/logging/testing/capture.hpp"
#include "common/runtime/block_on.hpp"
#include "test_support/async.hpp"
#include "test_support/pki.hpp"
#include "test_support/servers.hpp"

namespace common::http {
namespace {

namespace asio = boost::asio;
using test_support::ClientCertMode;
using test_support::HttpsServer;
using test_support::ScriptedReply;
using test_support::TestPki;
using ::testing::ElementsAre;
using ::testing::Pair;

// Trusts the test CA and leaves the other options at their defaults. Tests take a copy and change
// the one or two settings they are about, so a changed default can show up in many of them.
CurlTransportOptions trusting_test_root() {
    CurlTransportOptions o;
    o.ca_file = TestPki::shared().ca_cert.string();
    return o;
}

// The identity carries the contents of the chain and key files, where ca_file above carries a
// path.
TlsIdentity client_identity() {
    const auto& pki = TestPki::shared();
    return {test_support::read_file(pki.client_chain), test_support::read_file(pki.client_key)};
}

// Transports made on ioc's executor advance while the test thread is running ioc, either inside
// send() or in a loop the test writes itself. No other thread runs ioc, so the tests touch its
// signals and timers without locking.
class Transport : public ::testing::Test {
protected:
    // Blocks until the transport has answered. The request is taken by value and moved on, so a
    // table of const cases can be passed in without being used up.
    TransportResult send(HttpTransport& t, HttpRequest r) {
        return common::runtime::run_until_complete(ioc, t.send(std::move(r)));
    }
    asio::io_context ioc;
};

// The whole header list is compared, order included, so a header that libcurl adds by itself, such
// as Accept or a default Content-Type for POST, fails the case.
TEST_F(Transport, SendsOnlyTheCallersHeadersOverHttp11) {
    struct Case {
        const char* name;
        HttpRequest request;
        test_support::Headers expected;  // after Host
    };
    HttpsServer server;
    // The port is part of Host because the server does not listen on the https default.
    const std::string host = "localhost:" + std::to_string(server.port());
    // Content-Length 7 is the byte count of {"a":1}. A body that is present but empty is still
    // announced, with length 0, while an absent body gives no Content-Length at all.
    std::vector<Case> cases = {
        {"get without body", {"GET", server.url("/a?limit=1"), {{"Authorization", "Basic eDp5"}, {"X-CSRF-Header", "x"}}, {}},
         {{"Authorization", "Basic eDp5"}, {"X-CSRF-Header", "x"}}},
        {"put with body", {"PUT", server.url("/b"), {{"Content-Type", "application/json"}}, std::string(R"({"a":1})")},
         {{"Content-Type", "application/json"}, {"Content-Length", "7"}}},
        {"patch with empty body", {"PATCH", server.url("/c"), {}, std::string()}, {{"Content-Length", "0"}}},
        {"body without content type", {"POST", server.url("/d"), {}, std::string(2000, 'x')},
         {{"Content-Length", "2000"}}},
    };
    CurlHttpTransport transport(ioc.get_executor(), trusting_test_root());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = send(transport, c.request);
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(r->status, 200u);
        // One server records the requests of all the cases, so the latest entry is the one this
        // case sent.
        const auto seen = server.requests().back();
        EXPECT_EQ(seen.method, c.request.method);
        EXPECT_EQ(seen.version, 11u);
        test_support::Headers expected = {{"Host", host}};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(seen.headers, expected);
        EXPECT_EQ(seen.body, c.request.body.value_or(""));
    }
}

TEST_F(Transport, ReturnsEveryStatusAndDoesNotFollowRedirects) {
    HttpsServer server;
    // Location points back at the same server, so a followed redirect would appear there as a
    // further request and raise the count checked at the end.
    ScriptedReply moved = ScriptedReply::redirect(308, server.url("/elsewhere"));
    moved.body = "moved";
    server.push(moved);
    server.push(ScriptedReply::with_status(500, "boom"));
    CurlHttpTransport transport(ioc.get_executor(), trusting_test_root());

    auto r = send(transport, {"GET", server.url("/first"), {}, {}});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->status, 308u);
    EXPECT_EQ(find_header(r->headers, "location"), server.url("/elsewhere"));
    EXPECT_EQ(r->body, "moved");

    r = send(transport, {"GET", server.url("/second"), {}, {}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 500u);
    EXPECT_EQ(r->body, "boom");
    // Two sends gave two requests: neither the redirect nor the 500 caused another one.
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(Transport, ReusesOneConnection) {
    HttpsServer server;
    CurlHttpTransport transport(ioc.get_executor(), trusting_test_root());
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(send(transport, {"GET", server.url(), {}, {}}));
    // Connections and handshakes are counted apart, so a second handshake would be noticed even if
    // the connection count stayed at one.
    EXPECT_EQ(server.connections(), 1u);
    EXPECT_EQ(server.handshakes(), 1u);
}

// Pooled connections stay registered with the reactor between requests; one
// the server closed is found dead on its next use and replaced, and the
// descriptor number the new socket gets is served as a new socket.
TEST_F(Transport, ConnectionsTheServerClosedAreReplaced) {
    HttpsServer server;
    CurlHttpTransport transport(ioc.get_executor(), trusting_test_root());
    constexpr int rounds = 12;
    for (int i = 0; i < rounds; ++i) {
        ScriptedReply first = ScriptedReply::with_status(200, "one");
        ScriptedReply second = ScriptedReply::with_status(200, "two");
        // Even rounds end with the server closing. The client learns of it at the first request of
        // the following round, which must still succeed with the body "one".
        second.close = i % 2 == 0;  // closed after answering, without saying so
        server.push(first);
        server.push(second);
        for (const char* body : {"one", "two"}) {
            auto r = send(transport, {"GET", server.url("/" + std::to_string(i)), {}, {}});
            ASSERT_TRUE(r) << "round " << i << ": " << r.error().message();
            EXPECT_EQ(r->body, body);
        }
    }
    EXPECT_EQ(server.requests().size(), static_cast<std::size_t>(2 * rounds));
    // With 12 rounds the server closes after rounds 0, 2, 4, 6, 8 and 10. Each closed connection
    // is replaced by the next round's first request, which makes 1 + 6 = 7 connections. The last
    // round, 11, leaves its connection open, so nothing is left over to replace.
    EXPECT_EQ(server.connections(), static_cast<std::size_t>(1 + rounds / 2));
}

TEST_F(Transport, RefusesNonHttpsTargetsWithoutSending) {
    // The target really listens, without TLS, so an attempt to reach it would be counted instead
    // of failing unnoticed.
    HttpsServer plain({.tls = false});
    CurlHttpTransport transport(ioc.get_executor(), trusting_test_root());
    for (const std::string& url : {plain.url(), std::string("ftp://localhost/")}) {
        SCOPED_TRACE(url);
        auto r = send(transport, {"GET", url, {}, {}});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), "invalid URI: expected `https` scheme");
    }
    // A URL without a scheme fails at parsing and gets the parser's text, not the one about https.
    auto relative = send(transport, {"GET", "/relative/path", {}, {}});
    ASSERT_FALSE(relative);
    EXPECT_EQ(relative.error().message(), "relative URL without a base");
    // Counting connections rather than requests also rules out a connect that was given up before
    // a request was written.
    EXPECT_EQ(plain.connections(), 0u);
    // The scheme is compared after lower-casing, as a URL parser gives it.
    HttpsServer server;
    std::string upper = server.url();
    upper.replace(0, 5, "HTTPS");
    EXPECT_TRUE(send(transport, {"GET", upper, {}, {}}));
}

TEST_F(Transport, ReachesIpv6Loopback) {
    HttpsServer server({.bind = "::1"});
    CurlHttpTransport transport(ioc.get_executor(), trusting_test_root());
    auto r = send(transport, {"GET", server.url("/six"), {}, {}});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(server.requests().at(0).target, "/six");
}

TEST_F(Transport, UserInfoAndFragmentNeverReachTheWire) {
    HttpsServer server;
    CurlHttpTransport transport(ioc.get_executor(), trusting_test_root());
    // The URL holds all the parts that need care: a space to be escaped, a query to be kept, a
    // fragment to be dropped and, once the next line has run, user info.
    std::string url = server.url("/a b?q=1#frag");
    url.insert(url.find("//") + 2, "user:secret@");
    ASSERT_TRUE(send(transport, {"GET", url, {}, {}}));
    const auto seen = server.requests().at(0);
    EXPECT_EQ(seen.target, "/a%20b?q=1");
    // libcurl by itself turns user info in a URL into a Basic Authorization header, so its absence
    // has to be checked and not just the target.
    EXPECT_FALSE(test_support::find_header(seen.headers, "Authorization"));
}

TEST_F(Transport, PresentsClientIdentityWithItsChain) {
    HttpsServer server({.client_cert = ClientCertMode::require});
    auto with = trusting_test_root();
    with.identity = client_identity();
    CurlHttpTransport transport(ioc.get_executor(), with);
    auto r = send(transport, {"GET", server.url(), {}, {}});
    ASSERT_TRUE(r) << r.error().message();
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].client_cert_subject, "CN=scanner-client");
    // The client must send its own certificate and one more from the chain file. Sending the leaf
    // alone would give 1 here.
    EXPECT_EQ(seen[0].client_chain_length, 2u);

    // The refusal must come from the missing identity, as the server and the trusted root are the
    // same as in the request that succeeded. The request count stays at one.
    CurlHttpTransport anonymous(ioc.get_executor(), trusting_test_root());
    EXPECT_FALSE(send(anonymous, {"GET", server.url(), {}, {}}));
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(Transport, VerifiesServerCertificateAndHost) {
    const auto& pki = TestPki::shared();
    HttpsServer server;
    // The expired certificate is served with the ordinary server key, so its dates are what the
    // trusting client objects to.
    HttpsServer expired({.cert_file = pki.expired_cert.string(), .key_file = pki.server_key.string()});
    CurlHttpTransport trusting(ioc.get_executor(), trusting_test_root());
    CurlTransportOptions other_root;
    other_root.ca_file = pki.other_ca_cert.string();
    CurlHttpTransport untrusting(ioc.get_executor(), other_root);

    EXPECT_FALSE(send(untrusting, {"GET", server.url(), {}, {}}));
    EXPECT_FALSE(send(trusting, {"GET", expired.url(), {}, {}}));
    // The certificate names localhost and 127.0.0.1, not 127.0.0.2.
    std::string wrong_host = server.ip_url();
    wrong_host.replace(wrong_host.find("127.0.0.1"), 9, "127.0.0.2");
    EXPECT_FALSE(send(trusting, {"GET", wrong_host, {}, {}}));
    EXPECT_TRUE(send(trusting, {"GET", server.ip_url(), {}, {}}));

    // These options still name the wrong root and the target's certificate is expired, so a
    // success shows that verify = false turns off both checks.
    CurlTransportOptions insecure = other_root;
    insecure.verify = false;
    CurlHttpTransport relaxed(ioc.get_executor(), insecure);
    EXPECT_TRUE(send(relaxed, {"GET", expired.url(), {}, {}}));
}

// Clients made with the same CA file share what was read from it, but a
// client made after the file changed reads it afresh.
TEST_F(Transport, AClientTrustsItsCaFileAsItIsWhenTheClientIsMade) {
    const auto& pki = TestPki::shared();
    HttpsServer server;
    // The process id keeps test runs that share the PKI directory from overwriting each other's
    // file.
    const auto ca = pki.dir / ("changing-ca-" + std::to_string(::getpid()) + ".pem");
    // Rewrites the one shared path and then makes a client from it. The order matters, since the
    // client must find the new contents when it is made.
    const auto holding = [&](const std::filesystem::path& root) {
        test_support::write_file(ca, test_support::read_file(root));
        CurlTransportOptions o;
        o.ca_file = ca.string();
        return std::make_unique<CurlHttpTransport>(ioc.get_executor(), o);
    };
    auto first = holding(pki.ca_cert);
    EXPECT_TRUE(send(*first, {"GET", server.url(), {}, {}}));
    // The first client is still alive here and was made from the same path. Sharing what was read
    // by path alone would hand this client the first root, and the request would wrongly succeed.
    auto second = holding(pki.other_ca_cert);
    EXPECT_FALSE(send(*second, {"GET", server.url(), {}, {}}));
    // Going back to the first contents shows that the result follows the file in both directions
    // and that the failure before left nothing behind.
    auto third = holding(pki.ca_cert);
    EXPECT_TRUE(send(*third, {"GET", server.url(), {}, {}}));
    std::filesystem::remove(ca);
}

TEST_F(Transport, ConnectTimeOutAfterConfiguredTime) {
    // The listener must leave connection attempts hanging. A refused connection would fail at once
    // with a different text.
    test_support::FullBacklogListener listener;
    auto o = trusting_test_root();
    o.connect_timeout = std::chrono::milliseconds(200);
    CurlHttpTransport transport(ioc.get_executor(), o);
    auto r = send(transport, {"GET", listener.url(), {}, {}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "connection timed out");
}

// The connect time-out covers setting a connection up only: a slow answer is
// the stall rule's, on a new connection, a replacement or a pooled one.
TEST_F(Transport, SlowAnswersOutlastTheConnectTimeOut) {
    HttpsServer server;
    auto o = trusting_test_root();
    o.connect_timeout = std::chrono::milliseconds(200);
    CurlHttpTransport transport(ioc.get_executor(), o);
    struct Case {
        const char* name;
        bool close_after;
    };
    const Case cases[] = {
        {"new connection, closed after its answer", true},
        {"replacement of the closed one", false},
        {"pooled connection", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedReply slow = ScriptedReply::with_status(200, c.name);
        // Three times the connect time-out, so a limit that ran on past the connection's set-up
        // would end the request before its answer.
        slow.delay = std::chrono::milliseconds(600);
        slow.close = c.close_after;
        server.push(slow);
        auto r = send(transport, {"GET", server.url(), {}, {}});
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(r->body, c.name);
    }
    // The first connection is closed after its answer. The second one is opened for the second
    // case and serves the third as well, so the pooled case really ran on a pooled connection.
    EXPECT_EQ(server.connections(), 2u);
}

TEST_F(Transport, SilentPeerIsAbortedAfterStallTime) {
    HttpsServer server;
    server.push(ScriptedReply::stalled());
    auto o = trusting_test_root();
    // The limit is whole seconds and its number appears in the error text. Changing it here means
    // changing the expected message too.
    o.stall_timeout = std::chrono::seconds(1);
    CurlHttpTransport transport(ioc.get_executor(), o);
    auto r = send(transport, {"GET", server.url(), {}, {}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "no data received for 1 seconds; request aborted");
}

TEST_F(Transport, DroppedConnectionIsAnError) {
    HttpsServer server;
    server.push(ScriptedReply::dropped());
    CurlHttpTransport transport(ioc.get_executor(), trusting_test_root());
    auto r = send(transport, {"GET", server.url(), {}, {}});
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().message().empty());
    // The next request gets a fresh connection.
    EXPECT_TRUE(send(transport, {"GET", server.url(), {}, {}}));
}

TEST_F(Transport, CancellationEndsTheRequest) {
    HttpsServer server;
    server.push(ScriptedReply::stalled());
    CurlHttpTransport transport(ioc.get_executor(), trusting_test_root());
    asio::cancellation_signal signal;
    // Stays empty until the completion handler has run, which tells "not answered yet" apart from
    // an answer that holds an error.
    std::optional<TransportResult> got;
    // send() is spawned instead of run to completion because the test has to get in between. The
    // slot bound to the handler is how the signal reaches the coroutine.
    asio::co_spawn(ioc, transport.send({"GET", server.url(), {}, {}}),
                   asio::bind_cancellation_slot(signal.slot(), [&](std::exception_ptr, TransportResult r) {
                       got = std::move(r);
                   }));
    // Let the request reach the server, then cancel it.
    while (server.requests().empty()) ioc.run_one_for(std::chrono::milliseconds(10));
    // Emitting needs no lock because this thread is also the one that runs ioc, and it is not
    // inside a handler now. The emit only delivers the request to stop, so ioc has to be run
    // further until the handler has stored the answer.
    signal.emit(asio::cancellation_type::terminal);
    while (!got) ioc.run_one();
    ASSERT_FALSE(*got);
    EXPECT_EQ(got->error().message(), "request cancelled");
}

TEST_F(Transport, FailuresSayWhetherAHeadArrived) {
    struct Case {
        const char* name;
        ScriptedReply reply;
        TransportErrorKind kind;
        // 0 stands for "no final response head was received".
        unsigned status;
    };
    // Makes a reply whose bytes go out exactly as written, which allows heads and lengths that a
    // well-formed reply could not have.
    auto raw = [](std::string bytes) {
        ScriptedReply r;
        r.raw = std::move(bytes);
        return r;
    };
    // The dividing line is a complete final head. With 10 of 135 bytes, or 2 of 9, the head was
    // read and its status is reported with body_failed. An interim 100 does not count as such a
    // head, so when nothing follows it the failure is exchange_failed with status 0.
    const std::vector<Case> cases = {
        {"dropped before any reply", ScriptedReply::dropped(), TransportErrorKind::exchange_failed, 0},
        {"malformed head", raw("nonsense\r\n\r\n"), TransportErrorKind::exchange_failed, 0},
        {"2xx body cut short", raw("HTTP/1.1 200 OK\r\nContent-Length: 135\r\n\r\n0123456789"),
         TransportErrorKind::body_failed, 200},
        {"error body cut short", raw("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 9\r\n\r\nbo"),
         TransportErrorKind::body_failed, 503},
        {"interim head only", raw("HTTP/1.1 100 Continue\r\n\r\n"), TransportErrorKind::exchange_failed, 0},
    };
    HttpsServer server;
    CurlHttpTransport transport(ioc.get_executor(), trusting_test_root());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.push(c.reply);
        auto r = send(transport, {"GET", server.url(), {}, {}});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), c.kind) << to_string(r.error().kind()) << ": " << r.error().message();
        EXPECT_EQ(r.error().status(), c.status);
        EXPECT_FALSE(r.error().message().empty());
    }
}

TEST_F(Transport, MalformedRequestsAreRefusedBeforeSending) {
    struct Case {
        const char* name;
        HttpRequest request;
        TransportErrorKind kind;
        std::string text;
    };
    HttpsServer server;
    const std::string url = server.url("/x");
    // Method, header names and header values are each checked for bytes that would change the
    // request's framing. The value with NUL is built with an explicit length of 3, as a plain
    // literal would end at the NUL and hide it. For GET, HEAD and TRACE it is the presence of a
    // body that is refused, not its size, so an empty one fails as well.
    const std::vector<Case> cases = {
        {"method not a token", {"GE T", url, {}, {}}, TransportErrorKind::request_not_formed, "invalid HTTP method"},
        {"empty method", {"", url, {}, {}}, TransportErrorKind::request_not_formed, "invalid HTTP method"},
        {"header name with a space", {"GET", url, {{"X Bad", "v"}}, {}}, TransportErrorKind::request_not_formed,
         "invalid HTTP header name"},
        {"header name with a colon", {"GET", url, {{"X:Bad", "v"}}, {}}, TransportErrorKind::request_not_formed,
         "invalid HTTP header name"},
        {"header value with a line feed", {"GET", url, {{"X-A", "a\nInjected: 1"}}, {}},
         TransportErrorKind::request_not_formed, "failed to parse header value"},
        {"header value with NUL", {"GET", url, {{"X-A", std::string("a\0b", 3)}}, {}},
         TransportErrorKind::request_not_formed, "failed to parse header value"},
        {"header value with DEL", {"GET", url, {{"X-A", "a\x7f"}}, {}}, TransportErrorKind::request_not_formed,
         "failed to parse header value"},
        {"GET with a body", {"GET", url, {}, std::string("{}")}, TransportErrorKind::body_not_allowed,
         "GET requests are not allowed to have a body"},
        {"HEAD with an empty body", {"HEAD", url, {}, std::string()}, TransportErrorKind::body_not_allowed,
         "HEAD requests are not allowed to have a body"},
        {"TRACE with a body", {"TRACE", url, {}, std::string("x")}, TransportErrorKind::body_not_allowed,
         "TRACE requests are not allowed to have a body"},
        {"not https", {"GET", "http://localhost/", {}, {}}, TransportErrorKind::request_not_formed,
         "invalid URI: expected `https` scheme"},
    };
    CurlHttpTransport transport(ioc.get_executor(), trusting_test_root());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = send(transport, c.request);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), c.kind);
        // A caller can rely on this flag to tell a refused request from one the server may already
        // have acted on.
        EXPECT_TRUE(r.error().nothing_sent());
        EXPECT_EQ(r.error().message(), c.text);
    }
    // Has to come before the valid request below, which opens the first connection.
    EXPECT_EQ(server.connections(), 0u);
    // Tab and bytes from 0x80 up are header value bytes.
    auto fine = send(transport, {"GET", url, {{"X-A", "a\tb\x80"}}, {}});
    ASSERT_TRUE(fine) << fine.error().message();
}

TEST_F(Transport, PathIsSentAsWritten) {
    struct Case {
        std::string path;
        std::string target;
    };
    // Dot segments, doubled slashes and existing escapes keep their form and letter case, although
    // libcurl by default would resolve the dots. What cannot stand in a request line is escaped: a
    // space becomes %20, a quote %22, and the two UTF-8 bytes of the accented letter %C3%A9. A
    // query without a path gets the "/" that a request target needs.
    const std::vector<Case> cases = {
        {"/x/../y/%2e/z", "/x/../y/%2e/z"},
        {"/a/./b//c?x=../y", "/a/./b//c?x=../y"},
        {"/%2E%2E/q", "/%2E%2E/q"},
        {"?only=query", "/?only=query"},
        {"/sp ace/\"q\"?v=a b", "/sp%20ace/%22q%22?v=a%20b"},
        {"/caf\xc3\xa9", "/caf%C3%A9"},
    };
    HttpsServer server;
    CurlHttpTransport transport(ioc.get_executor(), trusting_test_root());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // The URL is put together by hand so that the path reaches the transport untouched,
        // including the case that does not begin with a slash.
        auto r = send(transport, {"GET", "https://localhost:" + std::to_string(server.port()) + c.path, {}, {}});
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(server.requests().back().target, c.target);
    }
}

TEST_F(Transport, PermanentRedirectIsAnsweredFromItsHeadWhenAsked) {
    HttpsServer server;
    auto redirect = [] {
        ScriptedReply r;
        // A body announced and never sent: only the head can be acted on.
        r.raw = "HTTP/1.1 308 Permanent Redirect\r\nLocation: /next\r\nContent-Length: 1000\r\n\r\npartial";
        // Keeping the connection open means the missing bytes are not reported by a close. A
        // client that waits for the body can only run into its stall time.
        r.hold_open = true;
        return r;
    };
    auto o = trusting_test_root();
    // Bounds the second half of the test, which waits for a body that does not come.
    o.stall_timeout = std::chrono::seconds(2);
    CurlHttpTransport transport(ioc.get_executor(), o);
    server.push(redirect());
    HttpRequest head_only{"PUT", server.url("/r"), {}, std::string("{}")};
    head_only.redirect_head_only = true;
    auto r = send(transport, head_only);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->status, 308u);
    EXPECT_EQ(find_header(r->headers, "Location"), "/next");
    // The 7 bytes of "partial" may have arrived along with the head, but they are not handed over
    // as if they were the body.
    EXPECT_EQ(r->body, "");
    // Without the flag the body is waited for, as for any other status.
    server.push(redirect());
    auto whole = send(transport, {"GET", server.url("/r"), {}, {}});
    ASSERT_FALSE(whole);
    // The head had arrived, so the failure is the body's and still carries status 308, unlike the
    // success above for the same bytes.
    EXPECT_EQ(whole.error().kind(), TransportErrorKind::body_failed);
    EXPECT_EQ(whole.error().status(), 308u);
}

TEST_F(Transport, StallTimeIsCountedFromTheLastByte) {
    HttpsServer server;
    auto o = trusting_test_root();
    // Ten gaps of 300 ms make about 3 s in total, above this limit, while each single gap is well
    // below it. A limit on the whole transfer would fail the first request.
    o.stall_timeout = std::chrono::seconds(2);
    CurlHttpTransport transport(ioc.get_executor(), o);
    // Ten bytes 300 ms apart take longer than the stall time, but none is late.
    ScriptedReply slow;
    slow.raw = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n";
    slow.trickle = "0123456789";
    slow.drip = std::chrono::milliseconds(300);
    server.push(slow);
    auto r = send(transport, {"GET", server.url(), {}, {}});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->body, "0123456789");
    // A body that stops arriving is the body's failure.
    ScriptedReply stops;
    // Two of the ten announced bytes arrive and then nothing more, with the connection left open.
    stops.raw = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n01";
    stops.hold_open = true;
    server.push(stops);
    auto cut = send(transport, {"GET", server.url(), {}, {}});
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().kind(), TransportErrorKind::body_failed);
    EXPECT_EQ(cut.error().status(), 200u);
    EXPECT_EQ(cut.error().message(), "no data received for 2 seconds; request aborted");
}

// Transfers at once on one client each keep their own stall time: a peer that
// goes silent fails only its own request, also when it began after another.
TEST_F(Transport, AStalledTransferFailsAloneBesideOthers) {
    HttpsServer server;
    // The reply is chosen by target rather than from a queue, because requests that run side by
    // side may reach the server in either order.
    server.set_handler([](const test_support::RecordedRequest& r) {
        if (r.target == "/silent") return ScriptedReply::stalled();
        ScriptedReply slow;
        slow.raw = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n";
        slow.trickle = "0123456789";
        slow.drip = std::chrono::milliseconds(300);
        return slow;
    });
    auto o = trusting_test_root();
    o.stall_timeout = std::chrono::seconds(2);
    CurlHttpTransport transport(ioc.get_executor(), o);
    std::optional<TransportResult> slow, silent, other;
    // The handler keeps a reference to the result variable, so the three optionals have to outlive
    // every run of ioc that may complete a request.
    auto start = [&](const char* path, std::optional<TransportResult>& out) {
        asio::co_spawn(ioc, transport.send({"GET", server.url(path), {}, {}}),
                       [&out](std::exception_ptr, TransportResult r) { out = std::move(r); });
    };
    start("/slow", slow);
    while (server.requests().empty()) ioc.run_one_for(std::chrono::milliseconds(10));
    // At this point the server has already recorded /slow, so the silent transfer begins while
    // another one is under way. A stall clock shared by the client would be refreshed by the other
    // transfers' bytes, or would end them along with the silent one.
    start("/silent", silent);
    start("/other", other);
    // A limit for the test itself, far above the few seconds needed, so that a transfer that never
    // completes fails an assertion instead of hanging the run.
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((!slow || !silent || !other) && std::chrono::steady_clock::now() < bound)
        ioc.run_one_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(slow && silent && other);
    ASSERT_TRUE(*slow) << slow->error().message();
    EXPECT_EQ((*slow)->body, "0123456789");
    ASSERT_TRUE(*other) << other->error().message();
    EXPECT_EQ((*other)->body, "0123456789");
    ASSERT_FALSE(*silent);
    // The silent peer sent no head, hence exchange_failed, where the body that stopped halfway in
    // the test above gave body_failed.
    EXPECT_EQ(silent->error().kind(), TransportErrorKind::exchange_failed);
    EXPECT_EQ(silent->error().message(), "no data received for 2 seconds; request aborted");
}

// A plain HTTP peer on loopback that takes one request and reads its body
// slowly (a small receive window, `chunk` bytes each `pace`), then answers
// 200 with the number of body bytes it read.
class SlowReader {
public:
    // Listens before the thread starts, so the port is known and a client can connect as soon as
    // the constructor has returned, even if the thread has not reached accept yet.
    SlowReader(std::size_t chunk, std::chrono::milliseconds pace) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The buffer is set on the listening socket before listen(), because accepted sockets
        // inherit it and the window offered to the client depends on it. With a default buffer the
        // kernel could take in much of the body at once and hide the slow pace.
        const int small = 16 * 1024;
        ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        // The port stays zero, so the kernel picks a free one and getsockname() below reads it
        // back into the same structure.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 1) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            throw std::runtime_error("slow reader: cannot listen");
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this, chunk, pace] { serve(chunk, pace); });
    }
    // The shutdown wakes a thread that is still waiting in accept4, in case no client came. The
    // descriptor is closed after the join so that its number cannot be given to something else
    // while the thread may still use it.
    ~SlowReader() {
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/upload"; }

private:
    // Runs on the peer's own thread and serves one connection. A read that fails or ends early
    // leaves the loop, and the count sent back is then smaller than the body, which the test sees
    // as a wrong answer.
    void serve(std::size_t chunk, std::chrono::milliseconds pace) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        // The head is read one byte at a time so that reading stops exactly at the blank line. A
        // larger read could take the first body bytes with it, and they would be missing from the
        // count.
        std::string head;
        char c;
        while (head.find("\r\n\r\n") == std::string::npos && ::read(fd, &c, 1) == 1) head += c;
        const auto at = head.find("Content-Length: ");
        // Sixteen is the length of "Content-Length: ", and stoul stops at the carriage return
        // after the digits. Without the header nothing is read and the answer is 0.
        std::size_t left = at == std::string::npos ? 0 : std::stoul(head.substr(at + 16));
        std::size_t got = 0;
        std::vector<char> buf(chunk);
        while (left > 0) {
            const ssize_t n = ::read(fd, buf.data(), std::min(left, chunk));
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
            left -= static_cast<std::size_t>(n);
            std::this_thread::sleep_for(pace);  // the peer's pace, not the test's wait
        }
        // The count is the reply's body, so for 4194304 bytes read the Content-Length sent is 7.
        const std::string body = std::to_string(got);
        const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        (void)!::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
        ::close(fd);
    }

    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

// Progress counts in either direction: a body still going out to a peer that
// takes it slowly is no stall, though nothing comes back until it is in.
TEST_F(Transport, AnUploadThatKeepsMovingOutlastsTheStallTime) {
    // The body below needs at least 4 MiB / 32 KiB = 128 reads, each followed by 20 ms of sleep,
    // which makes 2.56 s or more against a stall time of 2 s.
    SlowReader peer(32 * 1024, std::chrono::milliseconds(20));  // about 1.6 MB/s
    auto o = trusting_test_root();
    // The peer speaks no TLS, and without this option an http URL is refused.
    o.plain_http = true;
    o.stall_timeout = std::chrono::seconds(2);
    CurlHttpTransport transport(ioc.get_executor(), o);
    const std::string body(4 * 1024 * 1024, 'x');  // longer than the stall time to send
    auto r = send(transport, {"PUT", peer.url(), {}, body});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->status, 200u);
    EXPECT_EQ(r->body, std::to_string(body.size()));
}

TEST_F(Transport, ConnectTimeOutLeavesTheHandshakeToTheStallRule) {
    // The TCP connection is made but the TLS handshake gets no answer.
    HttpsServer server({.silent = true});
    auto o = trusting_test_root();
    // This time passes during the handshake without effect. If it covered the handshake, the
    // request would end after 200 ms with the text for a connection time-out.
    o.connect_timeout = std::chrono::milliseconds(200);
    o.stall_timeout = std::chrono::seconds(1);
    CurlHttpTransport transport(ioc.get_executor(), o);
    auto r = send(transport, {"GET", server.url(), {}, {}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), TransportErrorKind::exchange_failed);
    EXPECT_EQ(r.error().message(), "no data received for 1 seconds; request aborted");
}

// Does without the fixture, because here the transport's executor is a pool of four threads and
// its handlers may run on any of them. Each request carries its own number, so an answer given to
// the wrong caller is noticed.
TEST(TransportThreads, ConcurrentRequestsFromManyThreads) {
    HttpsServer server({.client_cert = ClientCertMode::require});
    // Echoing the target makes each answer recognisable as belonging to one request.
    server.set_handler([](const test_support::RecordedRequest& r) { return ScriptedReply::with_status(200, r.target); });
    asio::thread_pool pool(4);
    auto o = trusting_test_root();
    o.identity = client_identity();
    // About correctness across threads, not speed: a loaded machine must not fail it.
    o.connect_timeout = std::chrono::seconds(60);
    auto transport = std::make_shared<CurlHttpTransport>(pool.get_executor(), o);
    std::vector<std::future<TransportResult>> futures;
    for (int i = 0; i < 64; ++i)
        futures.push_back(asio::co_spawn(pool, transport->send({"GET", server.url("/" + std::to_string(i)), {}, {}}),
                                         asio::use_future));
    for (int i = 0; i < 64; ++i) {
        // Blocks the test thread, which is not one of the pool's, so all four threads stay free
        // for the transfers.
        auto r = futures[i].get();
        ASSERT_TRUE(r) << i << ": " << r.error().message();
        EXPECT_EQ(r->body, "/" + std::to_string(i));
    }
    // join() waits until the pool has no outstanding work. The transport goes first, as its pooled
    // connections stay registered with the pool's executor for as long as it lives.
    transport.reset();
    pool.join();
}

TEST_F(Transport, ProxyTunnelCarriesProxyHeadersOnlyToTheProxy) {
    const auto& pki = TestPki::shared();
    HttpsServer server({.client_cert = ClientCertMode::request});
    for (bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "https proxy" : "http proxy");
        test_support::ConnectProxy proxy({.tls = tls});
        auto o = trusting_test_root();
        o.identity = client_identity();
        // Both headers belong to the proxy. They must appear in the CONNECT request and must not
        // appear in the request sent through the tunnel.
        o.proxy = ProxySettings{proxy.url(), {{"Authorization", "Bearer tok"}, {"Proxy-Authorization", "Bearer tok"}},
                                pki.ca_cert.string()};
        CurlHttpTransport transport(ioc.get_executor(), o);
        auto r = send(transport, {"GET", server.url("/through"), {{"X-Api", "k"}}, {}});
        ASSERT_TRUE(r) << r.error().message();
        const auto connects = proxy.requests();
        ASSERT_EQ(connects.size(), 1u);
        EXPECT_EQ(connects[0].method, "CONNECT");
        EXPECT_EQ(connects[0].target, "localhost:" + std::to_string(server.port()));
        EXPECT_EQ(test_support::find_header(connects[0].headers, "Authorization"), "Bearer tok");
        EXPECT_EQ(test_support::find_header(connects[0].headers, "Proxy-Authorization"), "Bearer tok");
        // The target server is shared by both rounds, so the last entry is this round's. The proxy
        // is new in each round and must have seen exactly one request.
        const auto seen = server.requests().back();
        EXPECT_EQ(seen.target, "/through");
        // An exact list, so a proxy header that leaked into the tunnel would fail it, as would any
        // header that libcurl added.
        EXPECT_THAT(seen.headers, ElementsAre(Pair("Host", "localhost:" + std::to_string(server.port())),
                                              Pair("X-Api", "k")));
        // The identity is presented to the target inside the tunnel.
        EXPECT_EQ(seen.client_cert_subject, "CN=scanner-client");
    }
}

// At debug level the facility's own texts and header lines become plain-text
// records; bodies and credentials never do.
TEST_F(Transport, DebugMessagesAreLoggedWithoutDataOrCredentials) {
    const auto& pki = TestPki::shared();
    HttpsServer server;
    test_support::ConnectProxy proxy({.tls = false});
    auto o = trusting_test_root();
    // The proxy headers, the request's Authorization and its body each hold a text of their own
    // that the last check looks for in every record.
    o.proxy = ProxySettings{proxy.url(), {{"Authorization", "Bearer proxy-secret"}, {"Proxy-Authorization", "Basic cHJveHk="}},
                            pki.ca_cert.string()};
    const HttpRequest request{"PUT", server.url("/upload"), {{"Authorization", "Basic c2VjcmV0"}, {"X-Api", "k"}},
                              std::string(R"({"body":"payload-text"})")};
    {
        // This capture and its transport end with the block, so neither takes part in the debug
        // capture that follows.
        common::logging::testing::ScopedCapture logs(common::logging::Level::info);
        CurlHttpTransport transport(ioc.get_executor(), o);
        ASSERT_TRUE(send(transport, request));
        EXPECT_TRUE(logs.records().empty()) << "nothing below debug";
    }
    common::logging::testing::ScopedCapture logs(common::logging::Level::debug);
    // A new transport has no pooled tunnel, so the CONNECT exchange happens again and can be
    // logged.
    CurlHttpTransport transport(ioc.get_executor(), o);
    auto r = send(transport, request);
    ASSERT_TRUE(r) << r.error().message();
    std::vector<std::string> lines;
    for (const auto& record : logs.records()) {
        EXPECT_EQ(record.level, common::logging::Level::debug);
        lines.push_back(record.line);
    }
    using ::testing::AllOf;
    using ::testing::Contains;
    using ::testing::Each;
    using ::testing::HasSubstr;
    using ::testing::Not;
    // Each line of a head is its own record without a line ending, which is why whole lines can be
    // matched here and why the last check finds no line feed in any record.
    EXPECT_THAT(lines, Contains("CONNECT localhost:" + std::to_string(server.port()) + " HTTP/1.1"));
    EXPECT_THAT(lines, Contains("PUT /upload HTTP/1.1"));
    EXPECT_THAT(lines, Contains("X-Api: k"));
    EXPECT_THAT(lines, Contains(HasSubstr("HTTP/1.1 200")));
    EXPECT_THAT(lines, Each(AllOf(Not(HasSubstr("payload-text")), Not(HasSubstr("secret")), Not(HasSubstr("cHJveHk=")),
                                  Not(HasSubstr("c2VjcmV0")), Not(HasSubstr("\n")))));
}

TEST_F(Transport, ProxyRefusingTheTunnelIsAnError) {
    HttpsServer server;
    test_support::ConnectProxy proxy({.refuse_status = 407});
    auto o = trusting_test_root();
    o.proxy = ProxySettings{proxy.url(), {}, {}};
    CurlHttpTransport transport(ioc.get_executor(), o);
    auto r = send(transport, {"GET", server.url(), {}, {}});
    ASSERT_FALSE(r);
    // The proxy's status is part of the error text, so a reader can tell a refusal by the proxy
    // from a failure of the target.
    EXPECT_THAT(r.error().message(), ::testing::HasSubstr("407"));
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace common::http

namespace common::http {
namespace {

// Gives its pieces one at a time, each after a trip through the executor, as
// a source waiting on file reads does; counts the sources alive and opened.
class PiecesSource final : public BodySource {
public:
    // Held through a shared_ptr, since the transport owns the sources and destroys them, while the
    // test reads the counts afterwards.
    struct Counts {
        int opened = 0;
        int alive = 0;
    };
    PiecesSource(std::vector<std::string> pieces, std::shared_ptr<Counts> counts, std::optional<std::size_t> fail_at,
                 bool throws)
        : pieces_(std::move(pieces)), counts_(std::move(counts)), fail_at_(fail_at), throws_(throws) {
        ++counts_->opened;
        ++counts_->alive;
    }
    ~PiecesSource() override { --counts_->alive; }

    // Appends one piece to out and returns true, or returns false when there are no more. An error
    // result and an exception are the two ways to fail. What out already holds is left alone.
    asio::awaitable<common::Result<bool>> next(std::string& out) override {
        auto executor = co_await asio::this_coro::executor;
        // Posting to the executor forces a real suspension before each piece, so the transport
        // must cope with a source that has nothing ready when it is first asked.
        co_await asio::post(executor, asio::use_awaitable);
        // Tested before the end of the pieces, so a fail_at equal to their number fails where the
        // body would otherwise have ended. With fail_at 3, pieces 0, 1 and 2 are given and the
        // fourth call fails.
        if (fail_at_ && at_ == *fail_at_) {
            if (throws_) throw std::runtime_error("disk gone");
            co_return common::fail("line 3 cannot be read");
        }
        if (at_ == pieces_.size()) co_return false;
        out += pieces_[at_++];
        co_return true;
    }

private:
    std::vector<std::string> pieces_;
    std::shared_ptr<PiecesSource::Counts> counts_;
    std::optional<std::size_t> fail_at_;
    bool throws_;
    std::size_t at_ = 0;
};

// Builds a body from a factory rather than from a source, so the transport can open it again for a
// retry.
StreamedBody pieces_body(std::vector<std::string> pieces, std::shared_ptr<PiecesSource::Counts> counts,
                         std::optional<std::size_t> fail_at = std::nullopt, bool throws = false) {
    // The lambda keeps its pieces and gives each new source a copy, so every opening starts at the
    // first piece. The counts are shared by all of them and go on adding up.
    return {[pieces = std::move(pieces), counts, fail_at, throws]() -> std::unique_ptr<BodySource> {
        return std::make_unique<PiecesSource>(pieces, counts, fail_at, throws);
    }};
}

HttpRequest streamed(std::string method, std::string url, HeaderList headers, StreamedBody body) {
    // The complete body stays absent, because a request that has both kinds is refused.
    HttpRequest r{std::move(method), std::move(url), std::move(headers), std::nullopt};
    r.streamed_body = std::move(body);
    return r;
}

std::string joined(const std::vector<std::string>& pieces) {
    std::string all;
    for (const auto& p : pieces) all += p;
    return all;
}

TEST_F(Transport, AStreamedBodyGoesOutChunkedAsItsSourceGivesIt) {
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
    };
    // The extra 7 bytes keep the size from being a multiple of any usual buffer size. The pattern
    // filled in below repeats every 23 bytes, so blocks that were swapped, lost or sent twice
    // would change the body.
    std::string large(3 * 1024 * 1024 + 7, '\0');
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>('a' + i % 23);
    // An empty piece must not be taken for the end, as a chunk of size zero is what ends a chunked
    // body. A source without pieces still gives a valid, empty chunked body. The last case makes
    // 3000 pieces of 11 bytes, 33000 in all.
    const std::vector<Case> cases = {
        {"no piece at all", {}},
        {"empty pieces among others", {"", R"({"items":[)", "", "1,2", "]}"}},
        {"one piece larger than curl's buffer", {large}},
        {"many small pieces", std::vector<std::string>(3000, "0123456789,")},
    };
    HttpsServer server;
    CurlHttpTransport transport(ioc.get_executor(), trusting_test_root());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto counts = std::make_shared<PiecesSource::Counts>();
        auto r = send(transport, streamed("PUT", server.url("/results"), {{"Content-Type", "application/json"}},
                                          pieces_body(c.pieces, counts)));
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(r->status, 200u);
        // The source was opened once and is already destroyed when send() returns.
        EXPECT_EQ(counts->opened, 1);
        EXPECT_EQ(counts->alive, 0);
        const auto got = server.requests().back();
        EXPECT_EQ(got.body, joined(c.pieces));
        EXPECT_EQ(test_support::find_header(got.headers, "Transfer-Encoding"), "chunked");
        EXPECT_EQ(test_support::find_header(got.headers, "Content-Length"), std::nullopt);
        // libcurl can add Expect: 100-continue to uploads by itself and then wait for the server,
        // so its absence is checked.
        EXPECT_EQ(test_support::find_header(got.headers, "Expect"), std::nullopt);
        EXPECT_EQ(test_support::find_header(got.headers, "Content-Type"), "application/json");
    }
    // All cases share one connection, which works only if each chunked body was properly ended
    // before the next request began.
    EXPECT_EQ(server.connections(), 1u);
}

// A source that fails mid-body ends the exchange with its error; the peer
// never gets a request it could take as whole, and the connection is not
// reused for the next one.
TEST_F(Transport, ASourceFailingMidBodyAbandonsTheExchange) {
    struct Case {
        const char* name;
        bool throws;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"an error", false, "line 3 cannot be read"},
        {"an exception", true, "the request body's source failed: disk gone"},
    };
    HttpsServer server;
    CurlHttpTransport transport(ioc.get_executor(), trusting_test_root());
    // The failure is set at index 3, so the first three pieces are given, 204802 bytes in all, and
    // "never" is not. The first piece is large so that part of the request can be on its way by
    // then.
    std::vector<std::string> pieces{std::string(200 * 1024, 'x'), "y", "z", "never"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto counts = std::make_shared<PiecesSource::Counts>();
        auto r = send(transport, streamed("PUT", server.url("/cut"), {}, pieces_body(pieces, counts, 3, c.throws)));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), TransportErrorKind::exchange_failed);
        EXPECT_EQ(r.error().message(), c.message);
        EXPECT_EQ(counts->alive, 0);
        auto after = send(transport, {"GET", server.url("/after"), {}, {}});
        ASSERT_TRUE(after) << after.error().message();
    }
    // The server lists no /cut request, so neither cut-off body was ended in a way that made it
    // look complete. The two entries are the requests sent after each failure.
    const auto got = server.requests();
    ASSERT_EQ(got.size(), 2u);
    for (const auto& g : got) EXPECT_EQ(g.target, "/after");
}

// A pooled connection that dies once the request is out is retried on a
// fresh one, and the retry carries the whole body again.
TEST_F(Transport, ARetryOnAFreshConnectionSendsTheWholeBodyAgain) {
    auto counts = std::make_shared<PiecesSource::Counts>();
    const std::vector<std::string> pieces{"first,", std::string(100 * 1024, 'm'), ",last"};
    struct Case {
        const char* name;
        HttpRequest request;
        // How many sources the case should open: none for a complete body, and two for a streamed
        // one, the first for the attempt that was dropped and the second for the retry.
        int opened;
    };
    std::vector<Case> cases;
    HttpsServer server;
    cases.push_back({"complete body", {"PUT", server.url("/r"), {}, joined(pieces)}, 0});
    cases.push_back({"streamed body", streamed("PUT", server.url("/r"), {}, pieces_body(pieces, counts)), 2});
    CurlHttpTransport transport(ioc.get_executor(), trusting_test_root());
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        *counts = {};
        // The retry applies to a connection taken from the pool. On a new connection the same drop
        // is reported as an error, as DroppedConnectionIsAnError shows, so this step is needed.
        // The drop is queued after it so that this request does not use it up.
        ASSERT_TRUE(send(transport, {"GET", server.url("/warm"), {}, {}}));  // a connection in the pool
        server.push(ScriptedReply::dropped());  // taken by the request below, once read whole
        auto r = send(transport, c.request);
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(r->status, 200u);
        EXPECT_EQ(counts->opened, c.opened);
        EXPECT_EQ(counts->alive, 0);
        const auto got = server.requests();
        ASSERT_GE(got.size(), 2u);
        // The last two entries are the dropped attempt and its retry. The drop came after the
        // request had been read whole, so both must hold the full body.
        EXPECT_EQ(got[got.size() - 2].body, joined(pieces));
        EXPECT_EQ(got.back().body, joined(pieces));
        EXPECT_NE(got[got.size() - 2].connection, got.back().connection);
    }
}

// A plain HTTP peer on loopback that reads a request's head and some of its
// body, then either stops reading for good or resets the connection.
class CuttingPeer {
public:
    enum class Then { stop_reading, reset };
    // As with SlowReader, the socket is listening before the thread starts. The pipe is made first
    // because the thread may wait on it and the destructor writes to it.
    CuttingPeer(Then then, std::size_t body_bytes) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::pipe2(stop_, O_CLOEXEC) != 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(listener_, 1) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            throw std::runtime_error("cutting peer: cannot listen");
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this, then, body_bytes] { serve(then, body_bytes); });
    }
    // Wakes the thread wherever it may be waiting: the byte in the pipe ends the wait after a stop
    // in reading, and the shutdown ends an accept that no client answered. The descriptors are
    // closed once the thread is gone.
    ~CuttingPeer() {
        (void)!::write(stop_[1], "x", 1);
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
        ::close(stop_[0]);
        ::close(stop_[1]);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/upload"; }

private:
    void serve(Then then, std::size_t body_bytes) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        std::string head;
        char c;
        while (head.find("\r\n\r\n") == std::string::npos && ::read(fd, &c, 1) == 1) head += c;
        std::vector<char> buf(body_bytes);
        std::size_t got = 0;
        // Goes on until exactly body_bytes have been read or the client closes, so the cut falls
        // inside the body and not in the head.
        while (got < body_bytes) {
            const ssize_t n = ::read(fd, buf.data() + got, body_bytes - got);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        if (then == Then::reset) {
            // Lingering switched on with a time of zero makes close() reset the connection instead
            // of ending it in the normal way, so the client sees an error while it is still
            // sending.
            const linger abortive{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
        } else {
            (void)!::read(stop_[0], &c, 1);  // until the test ends
        }
        ::close(fd);
    }

    int listener_ = -1;
    // The read end is index 0, where the thread waits, and the write end is index 1, used by the
    // destructor.
    int stop_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    std::thread thread_;
};

TEST_F(Transport, APeerThatStallsOrResetsMidBodyFailsTheUpload) {
    struct Case {
        const char* name;
        CuttingPeer::Then then;
    };
    const std::vector<Case> cases = {
        {"stops reading", CuttingPeer::Then::stop_reading},
        {"resets", CuttingPeer::Then::reset},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The peer takes 64 KiB, the size of one piece, out of the 2048 pieces offered, which come
        // to 128 MiB. The client is bound to be still sending when the cut comes.
        CuttingPeer peer(c.then, 64 * 1024);
        auto o = trusting_test_root();
        o.plain_http = true;
        o.stall_timeout = std::chrono::seconds(1);
        CurlHttpTransport transport(ioc.get_executor(), o);
        auto counts = std::make_shared<PiecesSource::Counts>();
        // Far more than the socket buffers hold.
        auto r = send(transport, streamed("PUT", peer.url(), {},
                                          pieces_body(std::vector<std::string>(2048, std::string(64 * 1024, 'b')), counts)));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), TransportErrorKind::exchange_failed) << r.error().message();
        // The text after a reset is not compared, as it comes from the layer that noticed it. The
        // stall text is the transport's own.
        if (c.then == CuttingPeer::Then::stop_reading) {
            EXPECT_EQ(r.error().message(), "no data received for 1 seconds; request aborted");
        }
        EXPECT_EQ(counts->alive, 0);
        // One opening means no retry: the connection was new, so the failure goes to the caller.
        EXPECT_EQ(counts->opened, 1);
    }
}

// Gives one piece, then waits at a gate for the next.
class GatedSource final : public BodySource {
public:
    // The gate, the flag and the counter belong to the test and are held by reference, so they
    // have to outlive the request that owns the source.
    GatedSource(asio::steady_timer& gate, bool& waiting, int& alive) : gate_(gate), waiting_(waiting), alive_(alive) {
        ++alive_;
    }
    ~GatedSource() override { --alive_; }
    asio::awaitable<common::Result<bool>> next(std::string& out) override {
        if (!first_) {
            first_ = true;
            out += "piece";
            co_return true;
        }
        // Set before the wait begins, so the test can run ioc until it sees the flag and then
        // knows that a pull is in progress.
        waiting_ = true;
        boost::system::error_code ec;
        // Cancelling the timer ends the wait with an error code. Redirecting it into ec keeps it
        // from being thrown, and the source goes on to return its own error.
        co_await gate_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        co_return common::fail("gate closed");
    }

private:
    asio::steady_timer& gate_;
    bool& waiting_;
    int& alive_;
    bool first_ = false;
};

// The caller is answered only once a pull of the body's source has returned,
// so a source is never in use after send() has returned.
TEST_F(Transport, CancellingWhileTheSourceReadsAnswersOnceItIsBack) {
    HttpsServer server;
    CurlHttpTransport transport(ioc.get_executor(), trusting_test_root());
    // An expiry time that is never reached, so the wait ends when the test cancels it and not by
    // itself.
    asio::steady_timer gate(ioc, asio::steady_timer::time_point::max());
    bool waiting = false;
    int alive = 0;
    auto request = streamed("PUT", server.url("/gated"), {}, {[&]() -> std::unique_ptr<BodySource> {
                                return std::make_unique<GatedSource>(gate, waiting, alive);
                            }});
    asio::cancellation_signal signal;
    std::optional<TransportResult> got;
    // Starts at a value the counter cannot have, so a handler that did not run is not mistaken for
    // one that found no source alive.
    int alive_when_answered = -1;
    asio::co_spawn(ioc, transport.send(std::move(request)),
                   asio::bind_cancellation_slot(signal.slot(), [&](std::exception_ptr, TransportResult r) {
                       // Read inside the handler, at the moment of the answer. Read after the
                       // loop, the counter could be zero even if the source had been destroyed too
                       // late.
                       alive_when_answered = alive;
                       got = std::move(r);
                   }));
    while (!waiting) ioc.run_one();
    signal.emit(asio::cancellation_type::terminal);
    // Everything ready runs; the source still waits at its gate.
    while (ioc.poll() > 0) {
    }
    // Cancellation has been delivered and all ready handlers have run, yet there is no answer,
    // because the pull has not returned.
    EXPECT_FALSE(got);
    // Lets the pull return. The source then reports "gate closed", but the caller is still told of
    // the cancellation, which came first.
    gate.cancel();
    while (!got) ioc.run_one();
    ASSERT_FALSE(*got);
    EXPECT_EQ(got->error().message(), "request cancelled");
    EXPECT_EQ(alive_when_answered, 0);
}

TEST_F(Transport, AStreamedBodyIsRefusedWhereABodyIs) {
    struct Case {
        const char* name;
        HttpRequest request;
        TransportErrorKind kind;
    };
    auto counts = std::make_shared<PiecesSource::Counts>();
    HttpsServer server;
    std::vector<Case> cases;
    cases.push_back({"GET", streamed("GET", server.url(), {}, pieces_body({"a"}, counts)),
                     TransportErrorKind::body_not_allowed});
    // Either body would be valid alone. Together they leave open which one to send, so the request
    // counts as not formed.
    auto both = streamed("PUT", server.url(), {}, pieces_body({"a"}, counts));
    both.body = "a";
    cases.push_back({"complete and streamed", both, TransportErrorKind::request_not_formed});
    // An empty StreamedBody is present but has no factory to open a source with. It is refused
    // like any other malformed request.
    cases.push_back({"no source", streamed("PUT", server.url(), {}, {}), TransportErrorKind::request_not_formed});
    CurlHttpTransport transport(ioc.get_executor(), trusting_test_root());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = send(transport, c.request);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), c.kind);
    }
    // The checks come before a source is opened, so a refused request has no effect on the
    // caller's data.
    EXPECT_EQ(counts->opened, 0);
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace common::http
