// The listener: accepts, runs the TLS handshake and tells HTTP/2 from
// HTTP/1.1 by the first bytes; the two protocols are compiled apart.
#include "fs_accumulator_server_lib/server/http_server.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>

#include "common/logging/log.hpp"
#include "common/runtime/task_set.hpp"
#include "fs_accumulator_server_lib/executors.hpp"
#include "sessions.hpp"

namespace fs_accumulator_server_lib::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace {

constexpr std::string_view kTarget = "fs_accumulator_server_lib::server";
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view kPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

// Waits for as many bytes as decide between the HTTP/2 preface and HTTP/1.
template <class Stream>
asio::awaitable<std::optional<bool>> opens_with_preface(Stream& stream, beast::flat_buffer& buffer,
                                                        const ServerOptions& options) {
    beast::get_lowest_layer(stream).expires_after(options.idle_timeout);
    for (;;) {
        const auto data = buffer.cdata();
        const std::string_view seen(static_cast<const char*>(data.data()), std::min(data.size(), kPreface.size()));
        if (seen != kPreface.substr(0, seen.size())) co_return false;
        if (seen.size() == kPreface.size()) co_return true;
        auto [ec, n] = co_await stream.async_read_some(buffer.prepare(4096), kTuple);
        if (ec) co_return std::nullopt;
        buffer.commit(n);
    }
}

template <class Stream>
asio::awaitable<void> session(Stream& stream, const RequestHandler& handler, const ServerOptions& options) {
    beast::flat_buffer buffer;
    auto h2 = co_await opens_with_preface(stream, buffer, options);
    if (!h2) co_return;
    if (*h2) {
        co_await http2_session(stream, buffer, handler, options);
        co_return;
    }
    co_await http1_session(stream, buffer, handler, options);
}

// Counts one connection for as long as it lives.
class Held {
public:
    explicit Held(std::shared_ptr<std::atomic<std::size_t>> count) : count_(std::move(count)) { ++*count_; }
    ~Held() { --*count_; }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

private:
    std::shared_ptr<std::atomic<std::size_t>> count_;
};

asio::awaitable<void> connection(tcp::socket socket, std::shared_ptr<ssl::context> tls,
                                 std::shared_ptr<const RequestHandler> handler, ServerOptions options,
                                 [[maybe_unused]] std::shared_ptr<Held> held) {  // counted while it lives
    // Answers go out as they are ready: HTTP/2 writes several small ones in
    // a row, which Nagle's algorithm would hold back until the peer's
    // delayed acknowledgement (some 40 ms each time).
    boost::system::error_code nodelay_ec;
    socket.set_option(tcp::no_delay(true), nodelay_ec);
    beast::tcp_stream tcp_stream(std::move(socket));
    if (!tls) {
        co_await session(tcp_stream, *handler, options);
        // A lingering close: bytes the client still sends (an unread body)
        // must not turn the close into a reset that loses the answer.
        boost::system::error_code ignored;
        tcp_stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
        tcp_stream.expires_after(std::chrono::seconds(1));
        std::array<char, 16384> drain;
        for (;;) {
            auto [ec, n] = co_await tcp_stream.async_read_some(asio::buffer(drain), kTuple);
            if (ec) break;
        }
        co_return;
    }
    beast::ssl_stream<beast::tcp_stream> stream(std::move(tcp_stream), *tls);
    beast::get_lowest_layer(stream).expires_after(options.handshake_timeout);
    auto [ec] = co_await stream.async_handshake(ssl::stream_base::server, kTuple);
    if (ec) co_return;
    co_await session(stream, *handler, options);
    beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(1));
    auto [sec] = co_await stream.async_shutdown(kTuple);
    (void)sec;
}

std::error_code open_listener(tcp::acceptor& acceptor, const tcp::endpoint& address) {
    boost::system::error_code ec;
    acceptor.open(address.protocol(), ec);
    if (ec) return ec;
    if (address.address().is_v6()) acceptor.set_option(asio::ip::v6_only(true), ec);
    if (ec) return ec;
    acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (ec) return ec;
    acceptor.bind(address, ec);
    if (ec) return ec;
    acceptor.listen(asio::socket_base::max_listen_connections, ec);
    return ec;
}

std::string peer_text(const tcp::socket& socket) {
    boost::system::error_code ec;
    const auto peer = socket.remote_endpoint(ec);
    if (ec) return "unknown";
    const auto address = peer.address();
    return (address.is_v6() ? "[" + address.to_string() + "]" : address.to_string()) + ":" + std::to_string(peer.port());
}

}  // namespace

std::size_t default_max_connections() {
    struct ::rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 65'536;
    return std::max<std::size_t>(16, static_cast<std::size_t>(limit.rlim_cur / 2));
}

void BoundPort::settle(std::uint16_t port) {
    port_.store(port);
    settled_.store(true);
    signal_.sender.close();
}

asio::awaitable<bool> BoundPort::wait_settled(std::chrono::nanoseconds bound) const {
    using namespace asio::experimental::awaitable_operators;
    if (settled_.load()) co_return true;
    asio::steady_timer timer(co_await asio::this_coro::executor, bound);
    // Locals, not temporaries of the co_await expression.
    auto settled = signal_.receiver.receive();
    auto expired = timer.async_wait(asio::as_tuple(asio::use_awaitable));
    co_await (std::move(settled) || std::move(expired));
    co_return settled_.load();
}

asio::awaitable<std::error_code> serve(tcp::endpoint address, std::shared_ptr<ssl::context> tls,
                                       std::shared_ptr<const RequestHandler> handler, ServerOptions options,
                                       std::shared_ptr<BoundPort> bound) {
    auto ex = co_await asio::this_coro::executor;
    // A stop shows as errors of the waits below, so the sessions are awaited.
    co_await asio::this_coro::throw_if_cancelled(false);
    tcp::acceptor acceptor(ex);
    if (auto ec = open_listener(acceptor, address)) {
        if (bound) bound->settle(0);
        co_return ec;
    }
    if (bound) {
        boost::system::error_code ignored;
        bound->settle(acceptor.local_endpoint(ignored).port());
    }
    // Each connection on a strand of its own, beside the listener's.
    common::runtime::TaskSet<> sessions(unstranded(ex));
    const auto connections = bound ? bound->connections() : std::make_shared<std::atomic<std::size_t>>(0);
    const std::size_t most = options.max_connections != 0 ? options.max_connections : default_max_connections();
    // Refusals are logged at most once a second, with how many there were.
    std::optional<std::chrono::steady_clock::time_point> logged_refusal;
    std::uint64_t refused = 0;
    for (;;) {
        auto [ec, socket] = co_await acceptor.async_accept(kTuple);
        while (sessions.try_join_next()) {
        }
        if (ec == asio::error::operation_aborted) break;
        if (!ec && connections->load() >= most) {
            ++refused;
            const auto now = std::chrono::steady_clock::now();
            if (!logged_refusal || now - *logged_refusal >= std::chrono::seconds(1)) {
                const std::string peer = peer_text(socket);
                QNL_LOG_WARN(kTarget, "FS Accumulator: refusing a connection: the server holds as many as it may",
                             {"limit", static_cast<std::uint64_t>(most)}, {"peer", peer}, {"refused", refused});
                logged_refusal = now;
                refused = 0;
            }
            boost::system::error_code ignored;
            socket.close(ignored);
            continue;
        }
        if (ec) {
            // Descriptors used up, an aborted handshake, ...: the server goes on.
            const std::string text = ec.message();
            QNL_LOG_WARN(kTarget, "FS Accumulator: accepting a connection failed", {"error", text});
            asio::steady_timer pause(ex, options.accept_pause);
            auto [pec] = co_await pause.async_wait(kTuple);
            if (pec == asio::error::operation_aborted) break;
            continue;
        }
        sessions.spawn(connection(std::move(socket), tls, handler, options, std::make_shared<Held>(connections)));
    }
    // Stopped: every session is cancelled and awaited before the end.
    co_await asio::this_coro::reset_cancellation_state();
    boost::system::error_code ignored;
    acceptor.close(ignored);
    co_await sessions.shutdown();
    co_return std::error_code();
}

}  // namespace fs_accumulator_server_lib::server
