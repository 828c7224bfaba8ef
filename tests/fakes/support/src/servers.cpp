// The Beast servers live in this one translation unit: it compiles slowly.
#include "test_support/servers.hpp"

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "test_support/pki.hpp"

namespace test_support {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using asio::awaitable;
using asio::use_awaitable;
// Makes an awaited operation return its error code in a tuple instead of throwing, so the
// coroutines below can end a connection with a plain co_return.
constexpr auto no_throw = asio::as_tuple(asio::use_awaitable);

namespace {

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // The casts are needed because tolower is undefined for negative char values.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// One io_context on one thread; stopped and joined before the owner's state goes.
class ServerThread {
public:
    // Declared before the work guard, which is built from it and must be destroyed first.
    asio::io_context ioc;

    void start() {
        thread_ = std::thread([this] { ioc.run(); });
    }
    void stop() {
        // run() returns without waiting for pending timers or reads, so day-long stalls don't
        // delay shutdown. A handler that is already running must still finish before the join
        // succeeds.
        ioc.stop();
        if (thread_.joinable()) thread_.join();
    }

private:
    // Keeps run() from returning while no operation is pending.
    asio::executor_work_guard<asio::io_context::executor_type> work_{ioc.get_executor()};
    std::thread thread_;
};

tcp::acceptor open_acceptor(asio::io_context& ioc, const std::string& bind, std::uint16_t port = 0) {
    // Takes an address literal only; a host name such as "localhost" makes this throw.
    const auto address = asio::ip::make_address(bind);
    if (!address.is_loopback()) throw std::invalid_argument("test servers listen on loopback only");
    // This constructor also binds and listens, so clients can connect from here on and wait in the
    // queue until the accept loop runs.
    tcp::acceptor acceptor(ioc, tcp::endpoint(address, port));
    return acceptor;
}

Headers copy_headers(const http::fields& fields) {
    Headers out;
    // Copies the strings, because the fields belong to a parser that goes away with its request.
    // Repeated headers stay separate entries.
    for (const auto& f : fields) out.emplace_back(std::string(f.name_string()), std::string(f.value()));
    return out;
}

// Each empty path falls back on its own. The expired certificate works with an empty key path,
// because it was issued for the shared server key, while the RSA server certificate needs its key
// named too.
std::shared_ptr<ssl::context> server_tls(const std::string& cert, const std::string& key) {
    const auto& pki = TestPki::shared();
    auto ctx = std::make_shared<ssl::context>(ssl::context::tls_server);
    ctx->use_certificate_chain_file(cert.empty() ? pki.server_cert.string() : cert);
    ctx->use_private_key_file(key.empty() ? pki.server_key.string() : key, ssl::context::pem);
    return ctx;
}

void peer_certificate(SSL* ssl, RecordedRequest& r) {
    // The get1 call hands over a reference that must be freed here. With no certificate, the
    // record keeps its defaults: no subject and length 0.
    if (X509* cert = SSL_get1_peer_certificate(ssl)) {
        BIO* bio = BIO_new(BIO_s_mem());
        X509_NAME_print_ex(bio, X509_get_subject_name(cert), 0, XN_FLAG_RFC2253);
        char* data = nullptr;
        const long n = BIO_get_mem_data(bio, &data);
        // The data pointer points into the BIO, so the text is copied out before the BIO is freed.
        r.client_cert_subject = std::string(data, static_cast<std::size_t>(n));
        BIO_free(bio);
        X509_free(cert);
        // On the server side the chain excludes the peer's own certificate.
        STACK_OF(X509)* chain = SSL_get_peer_cert_chain(ssl);
        // A client that sends its certificate and one intermediate gives 1 + 1 = 2.
        r.client_chain_length = 1 + (chain ? static_cast<std::size_t>(sk_X509_num(chain)) : 0);
    }
}

}  // namespace

std::optional<std::string> find_header(const Headers& headers, std::string_view name) {
    for (const auto& [k, v] : headers)
        if (iequals(k, name)) return v;
    return std::nullopt;
}

ScriptedReply ScriptedReply::with_status(unsigned status, std::string body) {
    ScriptedReply r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

ScriptedReply ScriptedReply::redirect(unsigned status, std::string location) {
    ScriptedReply r;
    r.status = status;
    r.headers.emplace_back("Location", std::move(location));
    return r;
}

ScriptedReply ScriptedReply::dropped() {
    ScriptedReply r;
    r.kind = Kind::drop;
    return r;
}

ScriptedReply ScriptedReply::stalled() {
    ScriptedReply r;
    r.kind = Kind::stall;
    return r;
}

// ---------------------------------------------------------------- HttpsServer

struct HttpsServer::Impl {
    HttpsServerOptions options;
    // Declared before the acceptor, which is built on its io_context and has to be destroyed
    // before it.
    ServerThread runner;
    std::shared_ptr<ssl::context> tls;
    tcp::acceptor acceptor{runner.ioc};
    // Written before the server thread starts and not changed afterwards, so it is read without
    // the lock.
    std::uint16_t port = 0;

    // Guards queued, handler and seen, which the test's threads and the server thread share.
    mutable std::mutex mutex;
    std::deque<ScriptedReply> queued;
    Handler handler;
    std::vector<RecordedRequest> seen;
    // The two counters are atomic, so tests can read them without the mutex.
    std::atomic<std::size_t> connections{0};
    std::atomic<std::size_t> handshakes{0};

    // Records the request, then picks its reply: the oldest queued one, else the handler's, else a
    // default 200.
    ScriptedReply next_reply(const RecordedRequest& request) {
        std::unique_lock lock(mutex);
        if (options.keep_requests) seen.push_back(request);
        if (!queued.empty()) {
            ScriptedReply r = std::move(queued.front());
            queued.pop_front();
            return r;
        }
        // The handler is copied and called unlocked, so it may itself call push(), set_handler()
        // or requests() without deadlock, and a concurrent set_handler() can't destroy it while it
        // runs. It runs on the server thread, so a slow handler holds up the other connections.
        Handler h = handler;
        lock.unlock();
        return h ? h(request) : ScriptedReply{};
    }

    // Answers requests on one connection until an error, a closing reply or a drop. It works alike
    // on a plain socket and a TLS stream; ssl_handle is null for the plain one. Shutting the
    // connection down is left to session().
    template <class Stream>
    awaitable<void> serve(Stream& stream, std::size_t index, SSL* ssl_handle) {
        // Lives outside the loop because a read may take in the start of the next request, which
        // must be kept for the next round.
        beast::flat_buffer buffer;
        for (;;) {
            // A parser handles a single message, so each request gets a new one.
            http::request_parser<http::string_body> parser;
            // Exceeding the limit surfaces as a read error below. The default is 64 << 20 =
            // 67,108,864 bytes.
            parser.body_limit(options.body_limit);
            auto [ec, n] = co_await http::async_read(stream, buffer, parser, no_throw);
            (void)n;
            if (ec) co_return;  // end of stream, truncation or garbage: the connection ends
            auto& req = parser.get();
            RecordedRequest rec;
            rec.method = std::string(req.method_string());
            rec.target = std::string(req.target());
            rec.version = req.version();
            rec.headers = copy_headers(req.base());
            rec.body = req.body();
            rec.connection = index;
            if (ssl_handle) peer_certificate(ssl_handle, rec);

            // The request is recorded before the delay, so a test can already see it while its
            // reply is pending.
            ScriptedReply reply = next_reply(rec);
            auto exec = co_await asio::this_coro::executor;
            if (reply.delay.count() > 0) {
                asio::steady_timer timer(exec, reply.delay);
                // Suspends this connection only; the thread goes on serving the others.
                co_await timer.async_wait(no_throw);
            }
            if (reply.on_answer) reply.on_answer();
            if (reply.kind == ScriptedReply::Kind::drop) co_return;
            if (reply.kind == ScriptedReply::Kind::stall) {
                // Nothing is read or written meanwhile, so the client sees an open but silent
                // connection. The wait is meant to outlast any test and is abandoned when the
                // server is destroyed.
                asio::steady_timer timer(exec, std::chrono::hours(24));
                co_await timer.async_wait(no_throw);
                co_return;
            }
            if (reply.raw) {
                // The result is not checked here; a trickled byte that can't be written ends the
                // loop below.
                co_await asio::async_write(stream, asio::buffer(*reply.raw), no_throw);
                // The pause comes before each byte, the first included: "abc" with a drip of 10 ms
                // goes out at about 10, 20 and 30 ms.
                for (char c : reply.trickle) {
                    asio::steady_timer timer(exec, reply.drip);
                    co_await timer.async_wait(no_throw);
                    auto [wec, wn] = co_await asio::async_write(stream, asio::buffer(&c, 1), no_throw);
                    (void)wn;
                    if (wec) co_return;
                }
                if (reply.hold_open) {
                    asio::steady_timer timer(exec, std::chrono::hours(24));
                    co_await timer.async_wait(no_throw);
                }
                // Raw bytes need not form a complete HTTP message, so the connection can't be
                // reused for another request.
                co_return;
            }
            http::response<http::string_body> res;
            res.version(11);
            res.result(reply.status);
            // insert() keeps repeated names, such as two Set-Cookie headers, where set() would
            // replace the first.
            for (const auto& [k, v] : reply.headers) res.insert(k, v);
            res.body() = reply.body;
            // Must follow the body, since it derives Content-Length from it. That replaces a
            // Content-Length given in reply.headers, so a reply with a false length has to use
            // raw.
            res.prepare_payload();
            // The request has its say too: an HTTP/1.0 client that didn't ask for keep-alive is
            // disconnected after one reply.
            const bool keep = req.keep_alive() && !reply.close;
            res.keep_alive(keep);
            auto [wec, wn] = co_await http::async_write(stream, res, no_throw);
            (void)wn;
            if (wec || !keep) co_return;
        }
    }

    // Owns the socket for the life of the connection; it closes when this coroutine's frame is
    // destroyed.
    awaitable<void> session(tcp::socket socket, std::size_t index) {
        if (options.silent) {
            asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::hours(24));
            co_await timer.async_wait(no_throw);
            co_return;
        }
        if (!options.tls) {
            co_await serve(socket, index, nullptr);
            beast::error_code ignored;
            // Ends only the sending side, after the bytes already written, so the client reads the
            // whole reply and then end of stream.
            socket.shutdown(tcp::socket::shutdown_send, ignored);
            co_return;
        }
        ssl::stream<tcp::socket> stream(std::move(socket), *tls);
        auto [ec] = co_await stream.async_handshake(ssl::stream_base::server, no_throw);
        // A failed handshake thus counts in connections but not in handshakes.
        if (ec) co_return;
        ++handshakes;
        co_await serve(stream, index, stream.native_handle());
        beast::error_code ignored;
        // Ends the connection at the TCP level without a TLS close_notify, so the client sees the
        // stream cut off rather than closed by TLS.
        stream.lowest_layer().shutdown(tcp::socket::shutdown_both, ignored);
    }

    awaitable<void> accept_loop() {
        for (;;) {
            auto [ec, socket] = co_await acceptor.async_accept(no_throw);
            if (ec) co_return;
            // A reply written in pieces would otherwise wait for the
            // client's delayed acknowledgement of the piece before it.
            beast::error_code nodelay_ec;
            socket.set_option(tcp::no_delay(true), nodelay_ec);
            // Incremented before use, so the first connection has index 1.
            const std::size_t index = ++connections;
            // Sessions run side by side on the one server thread, and the loop goes straight back
            // to accepting.
            asio::co_spawn(runner.ioc, session(std::move(socket), index), asio::detached);
        }
    }
};

// The TLS context, acceptor and port are all set before the thread starts, so the server thread
// reads them without locking. The socket is already listening when the constructor returns.
HttpsServer::HttpsServer(HttpsServerOptions options) : impl_(std::make_unique<Impl>()) {
    auto& s = *impl_;
    s.options = std::move(options);
    if (s.options.tls) {
        s.tls = server_tls(s.options.cert_file, s.options.key_file);
        SSL_CTX* ctx = s.tls->native_handle();
        // Resuming clients are refused without a session id context.
        static const unsigned char sid[] = "qnl-test-server";
        // The size less one leaves out the terminating zero: 15 bytes, within OpenSSL's limit of
        // 32.
        SSL_CTX_set_session_id_context(ctx, sid, sizeof sid - 1);
        if (s.options.client_cert == ClientCertMode::require) {
            const std::string ca = s.options.client_ca.empty() ? TestPki::shared().ca_cert.string()
                                                                : s.options.client_ca;
            s.tls->load_verify_file(ca);
            s.tls->set_verify_mode(ssl::verify_peer | ssl::verify_fail_if_no_peer_cert);
        } else if (s.options.client_cert == ClientCertMode::request) {
            // Without the fail_if_no_peer_cert flag, a client may still connect with no
            // certificate.
            s.tls->set_verify_mode(ssl::verify_peer);
            // Accepts whatever the built-in check concluded, so an untrusted or expired
            // certificate still completes the handshake and is recorded.
            s.tls->set_verify_callback([](bool, ssl::verify_context&) { return true; });
        }
    }
    s.acceptor = open_acceptor(s.runner.ioc, s.options.bind, s.options.port);
    // Asks the socket, because with port 0 the system has chosen the number.
    s.port = s.acceptor.local_endpoint().port();
    asio::co_spawn(s.runner.ioc, s.accept_loop(), asio::detached);
    s.runner.start();
}

// Joins the thread first, so no coroutine is running while the members are destroyed.
HttpsServer::~HttpsServer() { impl_->runner.stop(); }

std::uint16_t HttpsServer::port() const { return impl_->port; }

std::string HttpsServer::url(std::string_view path) const {
    // A colon occurs only in IPv6 literals, and of those "::1" is the loopback address.
    const bool v6 = impl_->options.bind.find(':') != std::string::npos;
    return std::string(impl_->options.tls ? "https://" : "http://") + (v6 ? "[::1]" : "localhost") + ":" +
           std::to_string(impl_->port) + std::string(path);
}

std::string HttpsServer::ip_url(std::string_view path) const {
    // The host is fixed whatever the bind option says, so this suits a server on the default
    // address.
    return std::string(impl_->options.tls ? "https://" : "http://") + "127.0.0.1:" + std::to_string(impl_->port) +
           std::string(path);
}

void HttpsServer::push(ScriptedReply reply) {
    std::lock_guard lock(impl_->mutex);
    impl_->queued.push_back(std::move(reply));
}

void HttpsServer::set_handler(Handler handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->handler = std::move(handler);
}

std::vector<RecordedRequest> HttpsServer::requests() const {
    // Returns a copy, which requests arriving later don't change.
    std::lock_guard lock(impl_->mutex);
    return impl_->seen;
}

std::size_t HttpsServer::connections() const { return impl_->connections; }
std::size_t HttpsServer::handshakes() const { return impl_->handshakes; }

// --------------------------------------------------------------- ConnectProxy

struct ConnectProxy::Impl {
    ConnectProxyOptions options;
    ServerThread runner;
    std::shared_ptr<ssl::context> tls;
    tcp::acceptor acceptor{runner.ioc};
    std::uint16_t port = 0;
    mutable std::mutex mutex;
    std::vector<RecordedProxyRequest> seen;

    // Copies one direction of the tunnel until its source ends or either side fails.
    template <class From, class To>
    static awaitable<void> pump(From& from, To& to) {
        std::array<char, 16384> data;
        for (;;) {
            auto [ec, n] = co_await from.async_read_some(asio::buffer(data), no_throw);
            // Tested before the error, so bytes delivered along with one are still forwarded.
            if (n > 0) {
                auto [wec, wn] = co_await asio::async_write(to, asio::buffer(data.data(), n), no_throw);
                (void)wn;
                if (wec) co_return;
            }
            if (ec) co_return;
        }
    }

    // Parses "host:port" and returns nothing unless it names a loopback address. "[::1]:8443"
    // splits at the last colon, loses its brackets and gives ::1 with port 8443.
    static std::optional<tcp::endpoint> loopback_target(std::string_view target) {
        const auto colon = target.rfind(':');
        if (colon == std::string_view::npos) return std::nullopt;
        std::string host(target.substr(0, colon));
        // Text that isn't a number gives 0, which the range check below rejects.
        const int port = std::atoi(std::string(target.substr(colon + 1)).c_str());
        if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
        // Mapped by hand, so no name is ever looked up; other host names fail make_address and are
        // refused.
        if (host == "localhost") host = "127.0.0.1";
        beast::error_code ec;
        const auto address = asio::ip::make_address(host, ec);
        if (ec || !address.is_loopback() || port <= 0 || port > 65535) return std::nullopt;
        return tcp::endpoint(address, static_cast<std::uint16_t>(port));
    }

    // Handles a single request per connection: any refusal is answered and ends it, and an
    // accepted CONNECT turns it into a tunnel.
    template <class Stream>
    awaitable<void> serve(Stream& stream) {
        using namespace asio::experimental::awaitable_operators;
        beast::flat_buffer buffer;
        http::request_parser<http::empty_body> parser;
        auto [ec, n] = co_await http::async_read_header(stream, buffer, parser, no_throw);
        (void)n;
        if (ec) co_return;
        const auto& req = parser.get();
        RecordedProxyRequest rec{std::string(req.method_string()), std::string(req.target()), copy_headers(req.base())};
        {
            std::lock_guard lock(mutex);
            // Recorded before any decision, so refused requests show up in requests() too.
            seen.push_back(rec);
        }
        auto answer = [&](unsigned status) -> awaitable<void> {
            http::response<http::empty_body> res{static_cast<http::status>(status), 11};
            res.set(http::field::content_length, "0");
            co_await http::async_write(stream, res, no_throw);
        };
        // Checked first, so a method other than CONNECT gets 400 even when refuse_status is set.
        if (req.method() != http::verb::connect) {
            co_await answer(400);
            co_return;
        }
        if (options.refuse_status) {
            co_await answer(options.refuse_status);
            co_return;
        }
        const auto target = loopback_target(rec.target);
        if (!target) {
            co_await answer(403);
            co_return;
        }
        tcp::socket upstream(co_await asio::this_coro::executor);
        // Connects before answering, so the client hears 200 only once the target has accepted,
        // and 502 otherwise.
        auto [cec] = co_await upstream.async_connect(*target, no_throw);
        if (cec) {
            co_await answer(502);
            co_return;
        }
        // Sent as plain bytes with no Content-Length, because what follows the blank line already
        // belongs to the tunnel.
        static constexpr std::string_view ok = "HTTP/1.1 200 Connection established\r\n\r\n";
        auto [wec, wn] = co_await asio::async_write(stream, asio::buffer(ok), no_throw);
        (void)wn;
        if (wec) co_return;
        if (buffer.size() > 0) {
            // Bytes the client sent after the CONNECT head belong to the tunnel.
            co_await asio::async_write(upstream, buffer.data(), no_throw);
        }
        // The first direction to finish cancels the other, so when either side stops sending, the
        // whole tunnel closes.
        co_await (pump(stream, upstream) || pump(upstream, stream));
    }

    awaitable<void> session(tcp::socket socket) {
        if (!options.tls) {
            co_await serve(socket);
            co_return;
        }
        ssl::stream<tcp::socket> stream(std::move(socket), *tls);
        auto [ec] = co_await stream.async_handshake(ssl::stream_base::server, no_throw);
        if (ec) co_return;
        co_await serve(stream);
    }

    awaitable<void> accept_loop() {
        for (;;) {
            auto [ec, socket] = co_await acceptor.async_accept(no_throw);
            if (ec) co_return;
            asio::co_spawn(runner.ioc, session(std::move(socket)), asio::detached);
        }
    }
};

ConnectProxy::ConnectProxy(ConnectProxyOptions options) : impl_(std::make_unique<Impl>()) {
    auto& s = *impl_;
    s.options = std::move(options);
    if (s.options.tls) s.tls = server_tls(s.options.cert_file, s.options.key_file);
    // Unlike HttpsServer, the address is fixed and the port is always a free one.
    s.acceptor = open_acceptor(s.runner.ioc, "127.0.0.1");
    s.port = s.acceptor.local_endpoint().port();
    asio::co_spawn(s.runner.ioc, s.accept_loop(), asio::detached);
    s.runner.start();
}

// As in HttpsServer, the thread is joined before the state it uses is destroyed.
ConnectProxy::~ConnectProxy() { impl_->runner.stop(); }

std::uint16_t ConnectProxy::port() const { return impl_->port; }

std::string ConnectProxy::url() const {
    return (impl_->options.tls ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(impl_->port);
}

std::vector<RecordedProxyRequest> ConnectProxy::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->seen;
}

}  // namespace test_support
