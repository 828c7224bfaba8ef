#pragma once
// HTTP/1.1 through Beast. Included by the two translation units that
// instantiate it, one for plain and one for TLS streams: Beast's HTTP parser
// and serializer are compiled there only.

#include "sessions.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "common/runtime/task_set.hpp"

namespace fs_accumulator_server_lib::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;

namespace h1detail {

inline constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

inline bool is_normal_end(const boost::system::error_code& ec) {
    return ec == http::error::end_of_stream || ec == ssl::error::stream_truncated || ec == asio::error::eof ||
           ec == asio::error::connection_reset || ec == beast::error::timeout || ec == asio::error::operation_aborted;
}

using Clock = std::chrono::steady_clock;

// When the connection's current wait (for a head, body bytes or the peer
// taking an answer) must have ended. One timer per connection watches it:
// moving it costs a clock read, where the stream's own time limit arms and
// cancels a timer for every read and write.
struct Deadline {
    Clock::time_point at = Clock::time_point::max();
    // The connection's socket while its session runs; null after.
    asio::ip::tcp::socket* socket = nullptr;
    void after(std::chrono::nanoseconds limit) {
        const auto now = Clock::now();
        at = limit >= Clock::time_point::max() - now ? Clock::time_point::max() : now + limit;
    }
    void never() { at = Clock::time_point::max(); }
};

// Closes the socket once the deadline has passed, as a timed-out read or
// write of the stream would; wakes at the deadline, or every `check` while
// there is none. Runs on the connection's strand.
inline asio::awaitable<void> watch_deadline(std::shared_ptr<Deadline> deadline, std::chrono::nanoseconds check) {
    auto ex = co_await asio::this_coro::executor;
    asio::steady_timer timer(ex);
    for (;;) {
        if (!deadline->socket) co_return;
        const auto now = Clock::now();
        if (deadline->at <= now) {
            boost::system::error_code ignored;
            deadline->socket->close(ignored);
            co_return;
        }
        timer.expires_at(deadline->at == Clock::time_point::max() ? now + check : deadline->at);
        auto [ec] = co_await timer.async_wait(kTuple);
        if (ec) co_return;  // the session ended
    }
}

template <class Stream>
asio::awaitable<bool> write_answer(Stream& stream, const HttpAnswer& answer, bool keep_alive, unsigned version,
                                   const ServerOptions& options, Deadline& deadline) {
    http::response<http::string_body> res{static_cast<http::status>(answer.status), version};
    if (!answer.content_type.empty()) res.set(http::field::content_type, answer.content_type);
    if (answer.allow_post) res.set(http::field::allow, "POST");
    res.keep_alive(keep_alive);
    res.body() = answer.body;
    res.prepare_payload();
    deadline.after(options.idle_timeout);
    auto [ec, n] = co_await http::async_write(stream, res, kTuple);
    co_return !ec && keep_alive;
}

template <class Stream>
asio::awaitable<void> serve_requests(Stream& stream, beast::flat_buffer& buffer, const RequestHandler& handler,
                                     const ServerOptions& options, Deadline& deadline) {
    for (;;) {
        http::request_parser<http::empty_body> head;
        head.header_limit(static_cast<std::uint32_t>(options.head_limit));
        // The declared length is judged by the handler, before any body byte.
        head.body_limit(boost::none);
        deadline.after(options.idle_timeout);
        auto [ec, n] = co_await http::async_read_header(stream, buffer, head, kTuple);
        if (ec == http::error::header_limit) {
            const HttpAnswer too_large{431, {}, {}, false};
            (void)co_await write_answer(stream, too_large, false, 11, options, deadline);
            co_return;
        }
        if (ec) {
            if (!is_normal_end(ec) && buffer.size() > 0) {
                const HttpAnswer bad{400, {}, {}, false};
                (void)co_await write_answer(stream, bad, false, 11, options, deadline);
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
            const bool more = co_await write_answer(stream, *refused, keep, version, options, deadline);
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
            deadline.after(options.idle_timeout);
            auto [bec, bn] = co_await http::async_read_some(stream, buffer, parser, kTuple);
            if (bec == http::error::body_limit) {
                const HttpAnswer over = RequestHandler::body_too_large();
                (void)co_await write_answer(stream, over, false, version, options, deadline);
                co_return;
            }
            if (bec) {
                if (!is_normal_end(bec)) {
                    const HttpAnswer unreadable = RequestHandler::body_unreadable(bec.message());
                    (void)co_await write_answer(stream, unreadable, false, version, options, deadline);
                }
                co_return;
            }
        }
        const bool keep_alive = parser.get().keep_alive();
        // Waiting for room in the bus is the back-pressure: no time limit.
        deadline.never();
        std::string body = std::move(parser.get().body());
        auto answer = co_await handler.handle(route, std::move(body));
        const bool more = co_await write_answer(stream, answer, keep_alive, version, options, deadline);
        if (!more) co_return;
    }
}

}  // namespace h1detail

template <class Stream>
asio::awaitable<void> http1_session(Stream& stream, beast::flat_buffer& buffer, const RequestHandler& handler,
                                    const ServerOptions& options) {
    using namespace h1detail;
    // The connection's deadline takes over from the stream's own limit.
    beast::get_lowest_layer(stream).expires_never();
    auto deadline = std::make_shared<Deadline>();
    deadline->socket = &beast::get_lowest_layer(stream).socket();
    // However the session ends, the watchdog no longer reaches the socket.
    struct Forget {
        Deadline& deadline;
        ~Forget() { deadline.socket = nullptr; }
    } forget{*deadline};
    // On a strand inside the connection's, so it never runs beside the
    // requests; dropping the set cancels it.
    auto ex = co_await asio::this_coro::executor;
    common::runtime::TaskSet<> watchdog(ex);
    watchdog.spawn(watch_deadline(deadline, options.idle_timeout));
    co_await serve_requests(stream, buffer, handler, options, *deadline);
    deadline->socket = nullptr;
    co_await watchdog.shutdown();
}

}  // namespace fs_accumulator_server_lib::server
