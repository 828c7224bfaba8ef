// The agents' API over real sockets: mutual TLS and plain HTTP, HTTP/1.1 and
// HTTP/2, against independent clients (curl, openssl).
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "common/runtime/task_handle.hpp"
#include "fs_accumulator_server_lib/agent_accumulator.hpp"
#include "fs_accumulator_server_lib/server/http_server.hpp"
#include "fs_accumulator_server_lib/server/tls.hpp"
#include "support.hpp"
#include "test_support/pki.hpp"
#include "test_support/shell.hpp"

namespace {

using namespace accumulator_test;
using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace srv = fs_accumulator_server_lib::server;
using Bus = fs_accumulator_server_lib::AgentEventBus;
using tcp = asio::ip::tcp;

using test_support::shell;
using test_support::ShellRun;

// Raw JSON text, spliced unquoted into the registration body. The list of addresses is empty,
// which registration accepts.
const std::string kHost = R"({"id":"web01","hostname":"web01.example","ips":[],"os_string":"Linux"})";

// A running server on a port of its own, with the runtime, bus and handler behind it. The
// constructor returns only after the listener has settled, so a test can connect at once; the
// destructor stops the accept task and then the runtime. Tests reach the bus through the public
// members to see what a request left there.
class Server {
public:
    // With tls false the context stays null, and serve then speaks plain HTTP. The bind address
    // can be changed, but the port cannot: the system picks a free one, so several servers can run
    // side by side.
    Server(bool tls, srv::ServerOptions options = fast_options(), std::string bind = "127.0.0.1") {
        auto made = common::runtime::Runtime::create({.worker_threads = 4, .blocking_threads = 2});
        rt = std::move(*made);
        bus = Bus::create(rt->executor(), {.item_timeout = 5s});
        handler = std::make_shared<srv::RequestHandler>(bus, std::make_shared<common::utils::SystemClock>(), nullptr);
        const auto& pki = test_support::TestPki::shared();
        if (tls) {
            auto ctx = srv::tls_config_mtls(pki.ca_cert.string(), pki.server_cert.string(), pki.server_key.string());
            // EXPECT and not ASSERT, because the ASSERT macros return from the enclosing function
            // and do not compile in a constructor.
            EXPECT_TRUE(ctx) << (ctx ? "" : ctx.error());
            if (ctx) context = *ctx;
        }
        // Shared between this object and the serve task: the task settles it with the port the
        // system chose, and the constructor waits on it from outside the runtime.
        bound = std::make_shared<srv::BoundPort>();
        // Port 0 asks the system for a free port. The task runs in the background until stop()
        // aborts it, or ends by itself with an error code if the socket cannot be set up.
        task.emplace(common::runtime::TaskHandle<std::error_code>::spawn(
            rt->executor(), srv::serve(tcp::endpoint(asio::ip::make_address(bind), 0), context, handler, options, bound)));
        // Without this wait the port could still be unknown when it is read below. It also ends
        // when binding failed, and the port is then 0, which is why a test checks for that value.
        EXPECT_TRUE(rt->block_on(bound->wait_settled(60s)));
        port = bound->load();
    }
    // The order matters: stop() drives the abort and the join on the runtime, so the runtime has
    // to be still running at that point.
    ~Server() {
        stop();
        rt->shutdown();
    }
    // Short timeouts, so that the test with silent connections ends in seconds. The other tests
    // use them too, which sets the lower limit for these values.
    static srv::ServerOptions fast_options() {
        srv::ServerOptions o;
        // Long enough for a loaded machine between two requests of one client.
        o.handshake_timeout = 2s;
        o.idle_timeout = 3s;
        return o;
    }
    // May be called more than once: a test can stop the server early, and the destructor then
    // finds no task and returns.
    void stop() {
        if (!task) return;
        // The handle is passed by reference, which is sound because block_on does not return
        // before the coroutine is done. The join after the abort waits for the task to have ended,
        // so a caller can go on to bind the same port.
        rt->block_on([](common::runtime::TaskHandle<std::error_code>& t) -> asio::awaitable<void> {
            t.abort();
            co_await t.join();
        }(*task));
        task.reset();
    }
    std::string url(const std::string& path) const {
        return std::string(context ? "https" : "http") + "://127.0.0.1:" + std::to_string(port) + path;
    }

    std::unique_ptr<common::runtime::Runtime> rt;
    std::shared_ptr<Bus> bus;
    std::shared_ptr<srv::RequestHandler> handler;
    std::shared_ptr<asio::ssl::context> context;
    std::shared_ptr<srv::BoundPort> bound;
    // Holds a value from the constructor until stop(), and its absence is what makes a second
    // stop() do nothing.
    std::optional<common::runtime::TaskHandle<std::error_code>> task;
    std::uint16_t port = 0;
};

// Client options for curl, starting with a space so that they can follow another argument
// directly. With with_intermediate false curl sends only the leaf certificate, so the server
// cannot build the path to its root.
std::string tls_args(bool with_intermediate = true) {
    const auto& pki = test_support::TestPki::shared();
    return " --cacert '" + pki.ca_cert.string() + "' --cert '" +
           (with_intermediate ? pki.client_chain : pki.client_cert).string() + "' --key '" + pki.client_key.string() + "'";
}

// status|content type|HTTP version|new connections, then the body.
ShellRun post(const Server& s, const std::string& path, const std::string& body, const std::string& extra = "") {
    // The process id and the server's port keep test processes and servers from sharing a body
    // file.
    const std::string file = ::testing::TempDir() + "/body-" + std::to_string(::getpid()) + "-" + std::to_string(s.port);
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // curl opens the file.
    std::ofstream(file, std::ios::binary) << body;
    // The -w text starts with a newline and comes after the body, so the last newline of the
    // output separates the two. --data-binary sends the file byte for byte, where plain -d would
    // drop line breaks. The extra text stands after the fixed options, which lets a caller add
    // headers or pick the protocol.
    auto r = shell("curl -sS -o - -w '\\n%{http_code}|%{content_type}|%{http_version}|%{num_connects}' " +
                   (s.context ? tls_args() : std::string()) + " -H 'Content-Type: application/json' --data-binary @'" +
                   file + "' " + extra + " '" + s.url(path) + "'");
    std::remove(file.c_str());
    return r;
}

// status|content type|protocol|reset code of one h2c POST through Node's
// http2 client, which reads an answer given before the body was sent.
ShellRun node_h2c_post(const Server& s, const std::string& path, const std::string& body) {
    const std::string script = ::testing::TempDir() + "/h2c-" + std::to_string(::getpid()) + "-" + std::to_string(s.port) + ".js";
    // The data handler is needed although it does nothing: Node does not finish a stream whose
    // data is not consumed, and close would not come. The single output line is printed on close,
    // because only then is the reset code known.
    std::ofstream(script) << R"(
const http2 = require('http2');
const [url, path, body] = process.argv.slice(2);
const session = http2.connect(url);
session.on('error', (e) => { console.log('session error ' + e.message); process.exit(1); });
const req = session.request({':method': 'POST', ':path': path, 'content-type': 'application/json'});
let status = 0, type = '';
req.on('response', (h) => { status = h[':status']; type = h['content-type'] || ''; });
req.on('data', () => {});
req.on('close', () => { console.log(status + '|' + type + '|' + session.alpnProtocol + '|' + req.rstCode); session.close(); });
req.end(body);
)";
    // The body travels as a command-line argument, so it is shell-quoted and has to stay small.
    // The time limit ends a client whose stream never closes.
    auto r = shell("timeout 60 node '" + script + "' '" + s.url("") + "' '" + path + "' " + test_support::shell_quote(body));
    std::remove(script.c_str());
    return r;
}

// Everything after the last newline, which is the status line curl wrote. Without a newline rfind
// gives npos, and adding 1 wraps to 0, so the whole output is returned and shows up in the failed
// comparison.
std::string tail_of(const ShellRun& r) { return r.out.substr(r.out.rfind('\n') + 1); }
// Cuts at the same last newline as tail_of, so line breaks inside the body are kept.
std::string body_of(const ShellRun& r) { return r.out.substr(0, r.out.rfind('\n')); }

TEST(AccumulatorServer, ServesTheApiOverEachTransport) {
    struct Way {
        std::string name;
        bool tls;
        std::string curl_flags;
        std::string version;
    };
    // HTTP/2 appears only without TLS, with the client speaking it from the first byte. Over TLS
    // the server selects no ALPN protocol, as a later test checks.
    const std::vector<Way> ways = {
        {"HTTP/1.1 over mutual TLS", true, "--http1.1", "1.1"},
        {"HTTP/1.1 plain", false, "--http1.1", "1.1"},
        {"h2c with prior knowledge", false, "--http2-prior-knowledge", "2"},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        Server server(way.tls);
        ASSERT_NE(server.port, 0);
        auto reg = post(server, "/v1/register_new_scan",
                        "{\"agent_group_id\":\"6f9619ff-8b86-d011-b42d-00c04fc964ff\",\"agent_host_info\":" + kHost + "}",
                        way.curl_flags);
        // The exit status of curl and not the HTTP status: 0 means that a complete answer was
        // received. The test stops here otherwise, because the permit is cut out of this body.
        ASSERT_EQ(reg.status, 0) << reg.out;
        // The final 1 is the number of connections opened. Each post() is a curl process of its
        // own, so it cannot reuse an earlier connection.
        EXPECT_EQ(tail_of(reg), "200|application/json|" + way.version + "|1");
        // The permit begins after the 16 characters of the key, the punctuation and the opening
        // quote, and is 36 characters long.
        const std::string permit = body_of(reg).substr(16, 36);
        // Here file_info is an array, with its values in the order path, size, permissions,
        // modification time. The handler accepts this form as well as the object form with named
        // members.
        auto obj = post(server, "/v1/accumulate_metadata",
                        "{\"scan_permit\":\"" + permit +
                            "\",\"scanned_object\":{\"Filesystem\":{\"file_info\":[\"/k\",null,null,1],\"metadata\":{\"multiple\":[]}}}}",
                        way.curl_flags);
        EXPECT_EQ(body_of(obj), "null");
        EXPECT_EQ(tail_of(obj), "200|application/json|" + way.version + "|1");
        auto bad = post(server, "/v1/report_scan_completed", "[]", way.curl_flags);
        EXPECT_EQ(body_of(bad),
                  "Failed to deserialize the JSON body into the target type: invalid length 0, expected struct "
                  "ReportScanCompletedRequest with 1 element at line 1 column 2");
        EXPECT_EQ(tail_of(bad), "422|text/plain; charset=utf-8|" + way.version + "|1");
        auto unknown = post(server, "/v1/report_scan_completed",
                            "{\"scan_permit\":\"a1a2a3a4-b1b2-c1c2-d1d2-d3d4d5d6d7d8\"}", way.curl_flags);
        // The content type is empty between the two bars: errors from the bus carry none, unlike
        // the parse errors above, which are text/plain.
        EXPECT_EQ(tail_of(unknown), "400||" + way.version + "|1");
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test.
        EXPECT_EQ(body_of(unknown).rfind("EventBusError { message: \"Couldn't report scan id ", 0), 0u) << unknown.out;
        if (way.version == "2") {
            // Answered from the head, before the body: the stream is then
            // reset with NO_ERROR, which HTTP/2 allows but curl 7.88 reports
            // as error 92 when it had not sent the body yet.
            auto missing = node_h2c_post(server, "/v1/nothing", "{}");
            EXPECT_EQ(missing.out, "404||h2c|0\n");
        } else {
            auto missing = post(server, "/v1/nothing", "{}", way.curl_flags);
            EXPECT_EQ(tail_of(missing), "404||" + way.version + "|1") << missing.out;
        }
        // The body is thrown away and -D - writes the headers to standard output, because the
        // Allow header is what matters here. Without a data option curl sends a GET.
        auto get = shell("curl -sS -o /dev/null -w '%{http_code}' -D - " + (way.tls ? tls_args() : std::string()) + " " +
                         way.curl_flags + " '" + server.url("/v1/register_new_scan") + "'");
        EXPECT_NE(get.out.find("405"), std::string::npos) << get.out;
        std::string lower = get.out;
        // HTTP/2 sends header names in lower case while HTTP/1.1 may use capitals, so one search
        // serves both. The inner cast is required: tolower is undefined for negative char values.
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        EXPECT_NE(lower.find("allow: post"), std::string::npos) << get.out;
        // Looks behind the API: the object posted above must now wait on the bus under its scan.
        // The answer "null" alone would not show that it was stored.
        auto events = server.rt->block_on([](std::shared_ptr<Bus> bus, std::string permit) -> asio::awaitable<std::size_t> {
            auto s = bus->consume_scan_events(*common::text::Uuid::parse(permit));
            auto item = co_await s->next();
            co_return item && *item ? 1u : 0u;
        }(server.bus, permit));
        EXPECT_EQ(events, 1u);
    }
}

TEST(AccumulatorServer, KeepsHttp1ConnectionsAliveAndClosesAfterAnUnreadBody) {
    Server server(true);
    const std::string body = "{\"scan_permit\":\"a1a2a3a4-b1b2-c1c2-d1d2-d3d4d5d6d7d8\"}";
    const std::string file = ::testing::TempDir() + "/keep-" + std::to_string(::getpid());
    std::ofstream(file, std::ios::binary) << body;
    const std::string url = server.url("/v1/report_scan_completed");
    // Two URLs in one curl process, so the second request can reuse the first connection, and one
    // -o for each of them. num_connects is counted per transfer, which gives 1 and then 0 when the
    // connection was kept.
    auto r = shell("curl -sS -o /dev/null -o /dev/null -w '%{http_code}:%{num_connects} ' --http1.1" + tls_args() +
                   " -H 'Content-Type: application/json' --data-binary @'" + file + "' '" + url + "' '" + url + "'");
    // The 400 comes from the unknown permit, so the body had been read to its end by then and the
    // connection was ready for the next request.
    EXPECT_EQ(r.out, "400:1 400:0 ");
    // 415 leaves the body unread: the next request needs a new connection.
    auto refused = shell("curl -sS -o /dev/null -o /dev/null -w '%{http_code}:%{num_connects} ' --http1.1" + tls_args() +
                         " -H 'Content-Type: text/plain' --data-binary @'" + file + "' '" + url + "' '" + url + "'");
    EXPECT_EQ(refused.out, "415:1 415:1 ");
    std::remove(file.c_str());
}

// The server's end of the connection from local port `client_port` to
// `server_port`, found among this process's descriptors; -1 if none.
int server_side_socket(std::uint16_t server_port, std::uint16_t client_port) {
    // This works because client and server live in one process, and it needs Linux's /proc. The
    // descriptor found still belongs to the server, so the caller may query it but must not close
    // it.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::atoi(entry.path().filename().c_str());
        sockaddr_in local{}, peer{};
        socklen_t local_size = sizeof local, peer_size = sizeof peer;
        // Files, pipes and the directory handle of this very loop fail getsockname. Sockets of
        // other families are skipped before their address is read as IPv4.
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0 || local.sin_family != AF_INET) continue;
        // A listening socket has no peer and drops out here, although its local port is the
        // server's.
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0) continue;
        // Both ports are compared because the client's own end is in the same list with the two
        // ports swapped. Addresses are stored in network byte order, hence the conversion.
        if (ntohs(local.sin_port) == server_port && ntohs(peer.sin_port) == client_port) return fd;
    }
    return -1;
}

TEST(AccumulatorServer, AnswersLeaveWithoutWaitingForThePeersAcknowledgement) {
    // Nagle's algorithm holds a second small answer back until the peer
    // acknowledges the first, which it delays: HTTP/2 streams answered one
    // after another on one connection then crawl. The option is set on every
    // accepted socket, before TLS or the protocol is looked at.
    Server server(false);
    asio::io_context ioc;
    tcp::socket client(ioc);
    client.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.port));
    // An answer shows that the server has taken the connection in hand.
    const std::string request = "POST /nowhere HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n";
    asio::write(client, asio::buffer(request));
    std::array<char, 64> answer{};
    const std::size_t n = client.read_some(asio::buffer(answer));
    // Only the status line is of interest. The unknown path is answered from the head alone, so
    // this request needs neither a permit nor a JSON body.
    EXPECT_EQ(std::string(answer.data(), n).substr(0, 12), "HTTP/1.1 404");
    // The client socket must stay open until the option has been read, since the server may
    // otherwise close its end and the descriptor disappears.
    const int fd = server_side_socket(server.port, client.local_endpoint().port());
    ASSERT_GE(fd, 0);
    int nodelay = 0;
    socklen_t size = sizeof nodelay;
    ASSERT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, &size), 0);
    // Tested against zero and not against 1, because any non-zero value means that the option is
    // on.
    EXPECT_NE(nodelay, 0);
}

TEST(AccumulatorServer, RefusesClientsWithoutAnAcceptedCertificate) {
    Server server(true);
    const auto& pki = test_support::TestPki::shared();
    const std::string url = server.url("/v1/report_scan_completed");
    const std::string base = "curl -sS -o /dev/null -w '%{http_code}' --http1.1 --cacert '" + pki.ca_cert.string() +
                             "' -H 'Content-Type: application/json' -d '{}' ";
    // The positive case comes first. The 422 is the API's answer to an empty object, so the
    // handshake succeeded and the request reached the handler; the refusals below then come from
    // the certificates and not from a broken command.
    EXPECT_EQ(shell(base + tls_args(true) + " '" + url + "'").out, "422");
    EXPECT_NE(shell(base + "'" + url + "'").status, 0);                       // no certificate
    EXPECT_NE(shell(base + tls_args(false) + " '" + url + "'").status, 0);  // leaf without its intermediate
    // TLS 1.1 and a CBC-only TLS 1.2 client are refused; no ALPN is chosen.
    const std::string connect = "openssl s_client -connect 127.0.0.1:" + std::to_string(server.port) + " -CAfile '" +
                                pki.ca_cert.string() + "' -cert '" + pki.client_cert.string() + "' -cert_chain '" +
                                pki.intermediate_cert.string() + "' -key '" + pki.client_key.string() + "' </dev/null";
    EXPECT_NE(shell(connect + " -tls1_1").status, 0);
    EXPECT_NE(shell(connect + " -tls1_2 -cipher AES128-SHA").status, 0);
    // The client offers h2 and http/1.1 and still gets no selection, so clients over TLS stay with
    // HTTP/1.1.
    const auto alpn = shell(connect + " -alpn h2,http/1.1");
    EXPECT_NE(alpn.out.find("No ALPN negotiated"), std::string::npos) << alpn.out;
    const auto tls12 = shell(connect + " -tls1_2");
    EXPECT_NE(tls12.out.find("Cipher is ECDHE-ECDSA-AES256-GCM-SHA384"), std::string::npos) << tls12.out;
}

TEST(AccumulatorServer, HeadAndBodyLimits) {
    Server server(false);
    const std::string url = server.url("/v1/report_scan_completed");
    const std::string permit = "a1a2a3a4-b1b2-c1c2-d1d2-d3d4d5d6d7d8";
    // A body of exactly 2 MiB is read; one byte more is refused.
    std::string body = "{\"scan_permit\":\"" + permit + "\",\"pad\":\"";
    // The padding fills what is left after the text so far and the 2 closing characters, a quote
    // and a brace, so the total is exactly BODY_LIMIT. The member "pad" is unknown to the API and
    // is ignored.
    body += std::string(srv::BODY_LIMIT - body.size() - 2, 'p') + "\"}";
    ASSERT_EQ(body.size(), srv::BODY_LIMIT);
    auto read = post(server, "/v1/report_scan_completed", body, "--http1.1");
    // The 400 is the bus refusing an unknown permit. To get that far the whole body had to be read
    // and parsed, so a body at the limit does pass.
    EXPECT_EQ(tail_of(read), "400||1.1|1");
    // curl declares the length of this body, so the server can refuse it from the head.
    auto over = post(server, "/v1/report_scan_completed", body + " ", "--http1.1");
    EXPECT_EQ(tail_of(over), "413|text/plain; charset=utf-8|1.1|1");
    EXPECT_EQ(body_of(over), "Failed to buffer the request body: length limit exceeded");
    // Chunked transfer declares no length, so the limit can only be noticed while the body is
    // being read. The answer has to be the same as for a declared length.
    auto chunked = post(server, "/v1/report_scan_completed", body + " ", "--http1.1 -H 'Transfer-Encoding: chunked'");
    EXPECT_EQ(tail_of(chunked), "413|text/plain; charset=utf-8|1.1|1");
    // HTTP/2: the stream is answered and reset (curl 7.88 reports the reset,
    // not the answer); the connection's server goes on serving.
    auto h2_over = post(server, "/v1/report_scan_completed", body + " ", "--http2-prior-knowledge");
    EXPECT_NE(tail_of(h2_over).substr(0, 4), "200|");
    // A new curl process and so a new connection: it shows that refusing the stream above did not
    // stop the server from accepting others.
    auto h2_after = post(server, "/v1/report_scan_completed", "[]", "--http2-prior-knowledge");
    EXPECT_EQ(tail_of(h2_after), "422|text/plain; charset=utf-8|2|1");
    // A head that does not fit in 16 KiB.
    auto big_head = post(server, "/v1/report_scan_completed", "{}", "--http1.1 -H 'X-Pad: " + std::string(17'000, 'h') + "'");
    EXPECT_EQ(tail_of(big_head).substr(0, 4), "431|");
    // Broken chunking.
    auto broken = shell("printf 'POST /v1/report_scan_completed HTTP/1.1\\r\\nHost: x\\r\\nContent-Type: application/json\\r\\n"
                        "Transfer-Encoding: chunked\\r\\n\\r\\nzz\\r\\n' | curl -sS --max-time 5 telnet://127.0.0.1:" +
                        std::to_string(server.port));
    // "zz" is not a hexadecimal chunk size, so the failure arises while the body is read. curl's
    // telnet mode passes the bytes on unchanged, which an HTTP client would not do with a
    // malformed body.
    EXPECT_NE(broken.out.find("HTTP/1.1 400 Bad Request"), std::string::npos) << broken.out;
    EXPECT_NE(broken.out.find("Failed to buffer the request body: "), std::string::npos) << broken.out;
}

TEST(AccumulatorServer, SilentConnectionsAreClosedAndAStopFreesThePort) {
    // Two servers because different timeouts apply: without a handshake the 2 s handshake timeout
    // ends a TLS connection, and on a plain connection the 3 s idle timeout does.
    Server server(true);
    Server plain(false);
    // Silence before the handshake, then silence on a plain connection.
    for (Server* s : {&server, &plain}) {
        SCOPED_TRACE(s->context ? "TLS" : "plain");
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(s->port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        // A limit for the test itself, far above both server timeouts. If the server never closes,
        // recv gives -1 after 20 s instead of hanging.
        timeval limit{20, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        char c;
        const auto got = ::recv(fd, &c, 1, 0);
        // recv gives 0 only when the peer has closed the connection in order. A reset or the
        // expired limit would give -1.
        EXPECT_EQ(got, 0);  // closed by the server, not by our 20 s limit
        ::close(fd);
    }
    // Binding to the very same port afterwards is what proves that the listener is gone.
    const auto port = server.port;
    server.stop();
    asio::io_context io;
    tcp::acceptor again(io);
    boost::system::error_code ec;
    again.open(tcp::v4(), ec);
    // Closed connections may linger in TIME_WAIT; only a listener would refuse this.
    again.set_option(tcp::acceptor::reuse_address(true), ec);
    // Each call that takes ec overwrites it, so the check below sees the result of this bind only.
    again.bind(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
    EXPECT_FALSE(ec) << ec.message();
}

TEST(AccumulatorServer, ABindingInUseEndsTheTaskWithItsError) {
    Server first(false);
    // A runtime of its own, because block_on is to return the result of serve itself. The first
    // server keeps running meanwhile and holds the port.
    auto rt = std::move(*common::runtime::Runtime::create({.worker_threads = 1, .blocking_threads = 1}));
    auto bound = std::make_shared<srv::BoundPort>();
    // serve normally runs until it is aborted. It can be awaited directly here only because the
    // bind fails and ends it. The handler is borrowed from the first server, and the null context
    // means plain HTTP.
    auto ec = rt->block_on(srv::serve(tcp::endpoint(asio::ip::make_address("127.0.0.1"), first.port), nullptr,
                                      first.handler, Server::fast_options(), bound));
    EXPECT_EQ(ec, std::errc::address_in_use);
    EXPECT_EQ(ec.message(), "Address already in use");
    // A failed socket settles too, so a start never waits out its bound for it.
    EXPECT_TRUE(rt->block_on(bound->wait_settled(0ns)));
    // 0 means that no port was bound. A start must check for it after waiting, since settling
    // alone does not mean success.
    EXPECT_EQ(bound->load(), 0);
    // An IPv6 address goes through the same path. Only the bound port is checked, no request is
    // sent.
    Server v6(false, Server::fast_options(), "::1");
    EXPECT_NE(v6.port, 0);
}

// The readiness a start waits for: bounded when nothing settles, and once
// settled every waiter, earlier or later, is through at once.
TEST(AccumulatorServer, ABoundPortWakesEveryWaiterOnceSettled) {
    auto rt = std::move(*common::runtime::Runtime::create({.worker_threads = 2, .blocking_threads = 1}));
    auto port = std::make_shared<srv::BoundPort>();
    // Nothing has settled yet, so the wait must end by its time limit and give false.
    EXPECT_FALSE(rt->block_on(port->wait_settled(20ms)));
    const bool both = rt->block_on([](std::shared_ptr<srv::BoundPort> port) -> asio::awaitable<bool> {
        using namespace asio::experimental::awaitable_operators;
        auto ex = co_await asio::this_coro::executor;
        // The shared pointer is taken by value, so the coroutine holds its own reference for as
        // long as it runs.
        auto settle = [](std::shared_ptr<srv::BoundPort> port) -> asio::awaitable<bool> {
            port->settle(4242);
            co_return true;
        };
        // Two waiters and the settling side by side; bounds far beyond any load.
        auto first = port->wait_settled(120s);
        auto second = port->wait_settled(120s);
        auto settling = asio::co_spawn(ex, settle(port), asio::use_awaitable);
        // An asio awaitable does not run until it is awaited, so the waits and the settling all
        // start here. The && operator completes when all three have, and one settle() has to
        // release both waiters; if it woke only one, the other would run into its 120 s limit and
        // give false.
        auto [a, b, c] = co_await (std::move(first) && std::move(second) && std::move(settling));
        co_return a && b && c;
    }(port));
    EXPECT_TRUE(both);
    EXPECT_EQ(port->load(), 4242);
    // A waiter arriving after the fact gets through even with a limit of zero, so the settled
    // state is kept and not just signalled once.
    EXPECT_TRUE(rt->block_on(port->wait_settled(0ns)));
}

}  // namespace
