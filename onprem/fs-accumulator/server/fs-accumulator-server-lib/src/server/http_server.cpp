// Beast and nghttp2 live in this translation unit only.
#include "fs_accumulator_server_lib/server/http_server.hpp"

#include <algorithm>
#include <array>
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
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "common/logging/log.hpp"
#include "common/runtime/task_set.hpp"
#include "http2_session.hpp"

namespace fs_accumulator_server_lib::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace {

constexpr std::string_view kTarget = "fs_accumulator_server_lib::server";
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view kPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

bool is_normal_end(const boost::system::error_code& ec) {
    return ec == http::error::end_of_stream || ec == ssl::error::stream_truncated || ec == asio::error::eof ||
           ec == asio::error::connection_reset || ec == beast::error::timeout || ec == asio::error::operation_aborted;
}

template <class Stream>
asio::awaitable<bool> write_answer(Stream& stream, const HttpAnswer& answer, bool keep_alive, unsigned version,
                                   const ServerOptions& options) {
    http::response<http::string_body> res{static_cast<http::status>(answer.status), version};
    if (!answer.content_type.empty()) res.set(http::field::content_type, answer.content_type);
    if (answer.allow_post) res.set(http::field::allow, "POST");
    res.keep_alive(keep_alive);
    res.body() = answer.body;
    res.prepare_payload();
    beast::get_lowest_layer(stream).expires_after(options.idle_timeout);
    auto [ec, n] = co_await http::async_write(stream, res, kTuple);
    co_return !ec && keep_alive;
}

// HTTP/1.1 requests on one connection until it closes or must close.
template <class Stream>
asio::awaitable<void> http1_session(Stream& stream, beast::flat_buffer& buffer, const RequestHandler& handler,
                                    const ServerOptions& options) {
    for (;;) {
        http::request_parser<http::empty_body> head;
        head.header_limit(static_cast<std::uint32_t>(options.head_limit));
        // The declared length is judged by the handler, before any body byte.
        head.body_limit(boost::none);
        beast::get_lowest_layer(stream).expires_after(options.idle_timeout);
        auto [ec, n] = co_await http::async_read_header(stream, buffer, head, kTuple);
        if (ec == http::error::header_limit) {
            const HttpAnswer too_large{431, {}, {}, false};
            (void)co_await write_answer(stream, too_large, false, 11, options);
            co_return;
        }
        if (ec) {
            if (!is_normal_end(ec) && buffer.size() > 0) {
                const HttpAnswer bad{400, {}, {}, false};
                (void)co_await write_answer(stream, bad, false, 11, options);
            }
            co_return;
        }
        const auto& req = head.get();
        const unsigned version = req.version();
        std::optional<std::string_view> content_type;
        if (auto it = req.find(http::field::content_type); it != req.end()) content_type = it->value();
        std::optional<std::uint64_t> length;
        if (auto l = head.content_length()) length = *l;
        auto decided = handler.check_head(req.method_string(), req.target(), content_type, length);
        if (auto* refused = std::get_if<HttpAnswer>(&decided)) {
            // A body left unread ends the connection.
            const bool keep = head.is_done() && req.keep_alive();
            const bool more = co_await write_answer(stream, *refused, keep, version, options);
            if (!more) co_return;
            continue;
        }
        const Route route = std::get<Route>(decided);
        if (auto it = req.find(http::field::expect); it != req.end() && beast::iequals(it->value(), "100-continue")) {
            http::response<http::empty_body> cont{http::status::continue_, version};
            auto [cec, cn] = co_await http::async_write(stream, cont, kTuple);
            if (cec) co_return;
        }
        http::request_parser<http::string_body> parser(std::move(head));
        parser.body_limit(options.body_limit);
        while (!parser.is_done()) {
            beast::get_lowest_layer(stream).expires_after(options.idle_timeout);
            auto [bec, bn] = co_await http::async_read_some(stream, buffer, parser, kTuple);
            if (bec == http::error::body_limit) {
                const HttpAnswer over = RequestHandler::body_too_large();
                (void)co_await write_answer(stream, over, false, version, options);
                co_return;
            }
            if (bec) {
                if (!is_normal_end(bec)) {
                    const HttpAnswer unreadable = RequestHandler::body_unreadable(bec.message());
                    (void)co_await write_answer(stream, unreadable, false, version, options);
                }
                co_return;
            }
        }
        const bool keep_alive = parser.get().keep_alive();
        // Waiting for room in the bus is the back-pressure: no time limit.
        beast::get_lowest_layer(stream).expires_never();
        std::string body = std::move(parser.get().body());
        auto answer = co_await handler.handle(route, std::move(body));
        const bool more = co_await write_answer(stream, answer, keep_alive, version, options);
        if (!more) co_return;
    }
}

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

asio::awaitable<void> connection(tcp::socket socket, std::shared_ptr<ssl::context> tls,
                                 std::shared_ptr<const RequestHandler> handler, ServerOptions options) {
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

}  // namespace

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
    common::runtime::TaskSet<> sessions(ex);
    for (;;) {
        auto [ec, socket] = co_await acceptor.async_accept(kTuple);
        while (sessions.try_join_next()) {
        }
        if (ec == asio::error::operation_aborted) break;
        if (ec) {
            // Descriptors used up, an aborted handshake, ...: the server goes on.
            const std::string text = ec.message();
            QNL_LOG_WARN(kTarget, "FS Accumulator: accepting a connection failed", {"error", text});
            asio::steady_timer pause(ex, options.accept_pause);
            auto [pec] = co_await pause.async_wait(kTuple);
            if (pec == asio::error::operation_aborted) break;
            continue;
        }
        sessions.spawn(connection(std::move(socket), tls, handler, options));
    }
    // Stopped: every session is cancelled and awaited before the end.
    co_await asio::this_coro::reset_cancellation_state();
    boost::system::error_code ignored;
    acceptor.close(ignored);
    co_await sessions.shutdown();
    co_return std::error_code();
}

}  // namespace fs_accumulator_server_lib::server
