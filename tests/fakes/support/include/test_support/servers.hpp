#pragma once
// Loopback servers for tests. Each runs its own io_context on its own thread,
// so a test can drive its client on any executor and inspect what the server
// saw afterwards. They listen on 127.0.0.1 or [::1] only.
//
//   test_support::ScopedTestTrust trust;               // system CA store = test root
//   test_support::HttpsServer server({.client_cert = test_support::ClientCertMode::require});
//   server.push(test_support::ScriptedReply::redirect(308, server.url("/moved")));
//   server.set_handler([](const test_support::RecordedRequest& r) {
//       return test_support::ScriptedReply::with_status(200, "{}");
//   });
//   ... run the client against server.url("/api") ...
//   EXPECT_EQ(server.requests().at(0).client_cert_subject, "CN=scanner-client");

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace test_support {

using Headers = std::vector<std::pair<std::string, std::string>>;

// First value of a header, name compared without case.
std::optional<std::string> find_header(const Headers& headers, std::string_view name);

struct RecordedRequest {
    std::string method;
    std::string target;
    unsigned version = 11;  // 10 or 11
    Headers headers;  // in the order received
    std::string body;
    std::size_t connection = 0;  // 1-based index of the connection that carried it
    std::optional<std::string> client_cert_subject;  // RFC 2253 subject, when a certificate was presented
    std::size_t client_chain_length = 0;             // certificates the client sent, its own included
};

struct ScriptedReply {
    enum class Kind { respond, drop, stall };
    unsigned status = 200;
    Headers headers;
    std::string body;
    std::chrono::milliseconds delay{0};
    Kind kind = Kind::respond;
    bool close = false;              // answer, then close the connection
    std::optional<std::string> raw;  // exact bytes to send instead of a formatted reply, then close
    std::string trickle;                // after raw: bytes sent one at a time, `drip` apart
    std::chrono::milliseconds drip{0};
    bool hold_open = false;             // after them, keep the connection open and silent
    // Runs on the server's thread once the delay is over, just before the
    // reply is written (or the connection dropped or stalled).
    std::function<void()> on_answer;

    static ScriptedReply with_status(unsigned status, std::string body = {});
    static ScriptedReply redirect(unsigned status, std::string location);
    static ScriptedReply dropped();
    static ScriptedReply stalled();
};

enum class ClientCertMode {
    none,     // not asked for
    request,  // asked for and recorded, never verified
    require,  // verified against client_ca; the handshake fails without one
};

struct HttpsServerOptions {
    bool tls = true;
    std::string bind = "127.0.0.1";  // or "::1"
    std::uint16_t port = 0;          // 0: any free port
    std::string cert_file{};           // default: the shared test server certificate
    std::string key_file{};
    ClientCertMode client_cert = ClientCertMode::none;
    std::string client_ca{};  // default: the shared test root
    bool silent = false;      // accepts connections and never answers, not even the TLS handshake
    // False: requests() stays empty, so a long benchmark holds nothing per request.
    bool keep_requests = true;
    // A larger request body ends the connection unanswered.
    std::size_t body_limit = std::size_t{64} << 20;
};

class HttpsServer {
public:
    using Handler = std::function<ScriptedReply(const RecordedRequest&)>;

    explicit HttpsServer(HttpsServerOptions options = {});
    ~HttpsServer();
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    std::uint16_t port() const;
    // "https://localhost:PORT" + path (or "http://", or "[::1]" when bound there).
    std::string url(std::string_view path = "/") const;
    // "https://127.0.0.1:PORT" + path.
    std::string ip_url(std::string_view path = "/") const;

    // Replies queued here are used first, in order; then the handler answers
    // (by default 200 with an empty body).
    void push(ScriptedReply reply);
    void set_handler(Handler handler);

    std::vector<RecordedRequest> requests() const;
    std::size_t connections() const;
    std::size_t handshakes() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

struct ConnectProxyOptions {
    bool tls = false;  // TLS between client and proxy (an https:// proxy)
    std::string cert_file{};
    std::string key_file{};
    unsigned refuse_status = 0;  // answer every CONNECT with this status instead of tunnelling
};

struct RecordedProxyRequest {
    std::string method;
    std::string target;  // "host:port" for CONNECT
    Headers headers;
};

// An HTTP proxy that tunnels CONNECT to loopback targets only.
class ConnectProxy {
public:
    explicit ConnectProxy(ConnectProxyOptions options = {});
    ~ConnectProxy();
    ConnectProxy(const ConnectProxy&) = delete;
    ConnectProxy& operator=(const ConnectProxy&) = delete;

    std::uint16_t port() const;
    // "http://127.0.0.1:PORT" or "https://localhost:PORT".
    std::string url() const;
    std::vector<RecordedProxyRequest> requests() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A loopback listener whose accept queue is full, so new connections are
// never completed: connect time-outs can be tested without any outside address.
class FullBacklogListener {
public:
    FullBacklogListener();
    ~FullBacklogListener();
    FullBacklogListener(const FullBacklogListener&) = delete;
    FullBacklogListener& operator=(const FullBacklogListener&) = delete;

    std::uint16_t port() const { return port_; }
    std::string url(std::string_view path = "/") const;

private:
    int listen_fd_ = -1;
    std::vector<int> fillers_;
    std::uint16_t port_ = 0;
};

}  // namespace test_support
