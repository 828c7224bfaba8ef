// HTTP/2 (prior knowledge) on one connection through an nghttp2 server
// session: one handler coroutine per stream, all on the connection's strand.
// nghttp2 lives in this translation unit only.
#include "sessions.hpp"

#include <nghttp2/nghttp2.h>

#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>

#include "common/runtime/task_set.hpp"

namespace fs_accumulator_server_lib::server {

namespace h2detail {

namespace asio = boost::asio;

// Peers that reset streams faster than this, or send this many
// CONTINUATION frames for one header block, lose their connection.
inline constexpr int kMaxResetsPerSecond = 200;
// on_begin_frame restarts the count at each HEADERS frame: the 32nd CONTINUATION still passes, the
// 33rd fails the session.
inline constexpr int kMaxContinuations = 32;

using Clock = std::chrono::steady_clock;

// One request and its answer, created by on_begin_headers and erased by on_stream_close. Nothing
// may keep a pointer to it across a suspension, as the stream can close meanwhile.
struct StreamState {
    // The last time the peer sent a part of the request or took a part of
    // the answer; a stream awaiting its handler (room in the bus) is not timed.
    Clock::time_point progress = Clock::now();
    // Set by dispatch() and cleared by respond(); while set, cut_stalled_streams() passes over the
    // stream.
    bool awaiting_handler = false;
    bool reset = false;  // cut for want of progress
    std::string method;
    std::string path;
    std::optional<std::string> content_type;
    std::optional<std::uint64_t> content_length;
    std::size_t header_bytes = 0;
    // Empty until check_head has accepted the head; without it the request is not dispatched.
    std::optional<Route> route;
    bool refused = false;    // answered before its body; the rest is dropped
    bool dispatched = false;
    std::string body;
    // The answer being sent.
    std::string answer_body;
    // Offset of the next unsent byte in answer_body; it stays at or below the body's size.
    std::size_t sent = 0;
    std::string status;
    std::string content_type_out;
};

// Ties the nghttp2 session to the socket. feed() runs the callbacks that fill streams_ and queue
// answers, and run() writes whatever nghttp2 has queued. start() must succeed before either is
// called. The members have no lock, so everything has to stay on one strand.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    // The handler and the options are kept by reference, so both must outlive the connection.
    Connection(asio::any_io_executor ex, const RequestHandler& handler, const ServerOptions& options)
        : handler_(handler), options_(options), wake_(ex), handlers_(ex) {}
    ~Connection() {
        if (session_) nghttp2_session_del(session_);
    }

    // Only queues the SETTINGS and the window update; they reach the peer when run() first drains
    // the session.
    bool start() {
        nghttp2_session_callbacks* cbs = nullptr;
        if (nghttp2_session_callbacks_new(&cbs) != 0) return false;
        nghttp2_session_callbacks_set_on_begin_headers_callback(cbs, &on_begin_headers);
        nghttp2_session_callbacks_set_on_header_callback(cbs, &on_header);
        nghttp2_session_callbacks_set_on_frame_recv_callback(cbs, &on_frame_recv);
        nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cbs, &on_data_chunk);
        nghttp2_session_callbacks_set_on_stream_close_callback(cbs, &on_stream_close);
        nghttp2_session_callbacks_set_on_begin_frame_callback(cbs, &on_begin_frame);
        nghttp2_session_callbacks_set_on_frame_send_callback(cbs, &on_frame_send);
        nghttp2_option* opt = nullptr;
        nghttp2_option_new(&opt);
        // `this` becomes the user pointer of every callback. nghttp2 copies the callbacks and the
        // options, so both can be deleted right after, also when the call failed.
        const int rv = nghttp2_session_server_new2(&session_, cbs, this, opt);
        nghttp2_option_del(opt);
        nghttp2_session_callbacks_del(cbs);
        if (rv != 0) return false;
        const nghttp2_settings_entry settings[] = {
            {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, options_.h2_max_concurrent_streams},
            {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, options_.h2_stream_window},
            {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, options_.h2_max_header_list},
        };
        if (nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, std::size(settings)) != 0) return false;
        // Stream id 0 stands for the whole connection, whose window SETTINGS cannot change.
        return nghttp2_session_set_local_window_size(session_, NGHTTP2_FLAG_NONE, 0,
                                                     static_cast<std::int32_t>(options_.h2_connection_window)) == 0;
    }

    // Bytes from the peer; false ends the connection.
    bool feed(const void* data, std::size_t n) {
        // The callbacks run inside this call, so a fatal code returned by one, such as too many
        // CONTINUATION frames, shows here as a negative result.
        const auto rv = nghttp2_session_mem_recv(session_, static_cast<const std::uint8_t*>(data), n);
        if (rv < 0) return false;
        notify();
        return true;
    }

    // Cancelling the timer wakes run() only if it is waiting there. The flag covers the other
    // case, a notification during a socket write, which run() finds before it next waits.
    void notify() {
        pending_ = true;
        wake_.cancel();
    }

    // Each pass drains nghttp2, writes the result, and waits on wake_ only when there is nothing
    // left to send.
    template <class Stream>
    asio::awaitable<void> run(Stream& stream) {
        auto self = this->shared_from_this();
        auto ex = co_await asio::this_coro::executor;
        auto last_activity = std::chrono::steady_clock::now();
        for (;;) {
            std::string out;
            for (;;) {
                const std::uint8_t* data = nullptr;
                // The returned pointer is valid only until the next call, so the bytes are copied;
                // this also joins many small frames into one write.
                const auto n = nghttp2_session_mem_send(session_, &data);
                if (n < 0) co_return;
                if (n == 0) break;
                out.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
            }
            if (!out.empty()) {
                writing_since_ = Clock::now();
                auto [ec, n] = co_await asio::async_write(stream, asio::buffer(out), asio::as_tuple(asio::use_awaitable));
                writing_since_.reset();
                if (ec) co_return;
                last_activity = std::chrono::steady_clock::now();
                // The reader may have queued more output during the write, so drain again before
                // deciding to wait or end.
                continue;
            }
            // Checked only after the output is drained, so frames already queued still go out when
            // the reader has ended. After a GOAWAY that leaves no open streams, nghttp2 wants
            // neither to read nor to write.
            if (reader_done_ || (!nghttp2_session_want_read(session_) && !nghttp2_session_want_write(session_)))
                co_return;
            // Nothing suspends between this check and the wait below, so on a single strand no
            // notification can slip in between and be lost.
            if (pending_) {
                pending_ = false;
                last_activity = std::chrono::steady_clock::now();
                continue;
            }
            // Without streams the idle time runs from the last activity. With streams the earliest
            // check counts, or no deadline at all if each one awaits its handler; then only
            // notify() wakes the loop.
            const bool idle = streams_.empty();
            if (idle) wake_.expires_at(last_activity + options_.idle_timeout);
            else wake_.expires_at(next_check_.value_or(Clock::time_point::max()));
            auto [ec] = co_await wake_.async_wait(asio::as_tuple(asio::use_awaitable));
            // An expired timer can race with notify(): the wait then succeeds although pending_ is
            // set, and the connection must not be taken for idle.
            if (!ec && streams_.empty() && !pending_) {
                // No stream for the idle time: a GOAWAY, then the end.
                nghttp2_session_terminate_session(session_, NGHTTP2_NO_ERROR);
                // Makes the next pass send the GOAWAY, after which the end condition above holds.
                notify();
            } else if (!ec && !streams_.empty()) {
                cut_stalled_streams();
            }
            // notify() aborts the wait too, but sets pending_ first; an abort without the flag
            // therefore came from outside.
            if (ec == asio::error::operation_aborted && !pending_) co_return;  // the session was cancelled
            (void)ex;
        }
    }

    void reader_ended() {
        reader_done_ = true;
        notify();
    }

    // Since when the connection's output has been waiting for the socket.
    std::optional<Clock::time_point> writing_since() const { return writing_since_; }

    asio::awaitable<void> stop_handlers() { co_await handlers_.shutdown(); }

private:
    static Connection& self(void* user) { return *static_cast<Connection*>(user); }

    // A stream that is timed from now on is due at the latest then.
    void time_from_now(StreamState& s) {
        s.progress = Clock::now();
        const auto due = s.progress + options_.idle_timeout;
        // The check only ever moves earlier here, so the stream due first decides when run()
        // wakes.
        if (!next_check_ || due < *next_check_) next_check_ = due;
    }
    // Leaves next_check_ alone, so a check may come too early and is then moved. With an idle time
    // of 60 s, a stream opened at 0 s that progressed at 50 s is checked at 60 s, found due at 110
    // s, and checked again then.
    static void progressed(StreamState* s) {
        if (s) s->progress = Clock::now();
    }

    // Streams without progress for the idle time are reset; the next check
    // is due when the first of the others would be.
    void cut_stalled_streams() {
        const auto now = Clock::now();
        next_check_.reset();
        for (auto& [id, s] : streams_) {
            if (s.awaiting_handler || s.reset) continue;
            const auto due = s.progress + options_.idle_timeout;
            if (due <= now) {
                // The entry stays in the map until nghttp2 has sent the reset and closed the
                // stream; the mark keeps it from being reset twice. As the submit only queues the
                // frame, the loop does not lose its iterator.
                s.reset = true;
                nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, id, NGHTTP2_CANCEL);
                continue;
            }
            if (!next_check_ || due < *next_check_) next_check_ = due;
        }
        notify();
    }

    // Null for closed streams and for stream 0, which carries connection frames such as SETTINGS.
    // Map nodes do not move, so the pointer holds until the stream's entry is erased.
    StreamState* find(std::int32_t id) {
        auto it = streams_.find(id);
        return it == streams_.end() ? nullptr : &it->second;
    }

    static int on_begin_frame(nghttp2_session*, const nghttp2_frame_hd* hd, void* user) {
        auto& c = self(user);
        if (hd->type == NGHTTP2_HEADERS) c.continuations_ = 0;
        if (hd->type == NGHTTP2_CONTINUATION && ++c.continuations_ > kMaxContinuations) return NGHTTP2_ERR_CALLBACK_FAILURE;
        return 0;
    }

    static int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user) {
        // Trailers arrive as HEADERS of another category and must not open a new entry.
        if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
            auto& c = self(user);
            auto [it, added] = c.streams_.emplace(frame->hd.stream_id, StreamState{});
            if (added) c.time_from_now(it->second);
        }
        return 0;
    }

    static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name, std::size_t namelen,
                         const std::uint8_t* value, std::size_t valuelen, std::uint8_t, void* user) {
        auto* s = self(user).find(frame->hd.stream_id);
        if (!s) return 0;
        progressed(s);
        // Each field counts 32 bytes beyond its text, as HTTP/2 defines the header list size:
        // ":method" with "POST" adds 7 + 4 + 32 = 43.
        s->header_bytes += namelen + valuelen + 32;
        // This code makes nghttp2 reset the one stream; the connection and its other streams go
        // on.
        if (s->header_bytes > self(user).options_.h2_max_header_list) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
        const std::string_view n(reinterpret_cast<const char*>(name), namelen);
        const std::string_view v(reinterpret_cast<const char*>(value), valuelen);
        // The views point into nghttp2's memory and end with the callback, so the values are
        // copied.
        if (n == ":method") s->method = v;
        else if (n == ":path") s->path = v;
        else if (n == "content-type") s->content_type = std::string(v);
        else if (n == "content-length") {
            std::uint64_t length = 0;
            for (const char ch : v) {
                // Tested before multiplying: the largest length let through is
                // 1844674407370955160, and ten times that plus 9 still fits in 64 bits.
                if (ch < '0' || ch > '9' || length > (UINT64_MAX - 9) / 10) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
                length = length * 10 + static_cast<std::uint64_t>(ch - '0');
            }
            s->content_length = length;
        }
        return 0;
    }

    // For HEADERS this runs once the whole block has been decoded, so on_header has already stored
    // the method, the path and the lengths.
    static int on_frame_recv(nghttp2_session* session, const nghttp2_frame* frame, void* user) {
        auto& c = self(user);
        if (frame->hd.type == NGHTTP2_RST_STREAM) {
            const auto now = std::chrono::steady_clock::now();
            // The window is not sliding: the first reset more than a second after its start opens
            // a new one. Within one window the 200th reset passes and the 201st ends the
            // connection.
            if (now - c.reset_window_ > std::chrono::seconds(1)) {
                c.reset_window_ = now;
                c.resets_ = 0;
            }
            if (++c.resets_ > kMaxResetsPerSecond) {
                nghttp2_session_terminate_session(session, NGHTTP2_ENHANCE_YOUR_CALM);
            }
            return 0;
        }
        auto* s = c.find(frame->hd.stream_id);
        if (!s) return 0;
        progressed(s);
        const bool end = (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0;
        if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
            std::optional<std::string_view> type;
            if (s->content_type) type = *s->content_type;
            // Yields either a refusal to send at once or the route to keep. Deciding on the head
            // alone spares buffering a body that would be refused anyway.
            auto decided = c.handler_.check_head(s->method, s->path, type, s->content_length);
            if (auto* refused = std::get_if<HttpAnswer>(&decided)) {
                // Only a request whose body is still to come has a rest to drop.
                c.respond(frame->hd.stream_id, *refused, !end);
                return 0;
            }
            s->route = std::get<Route>(decided);
        }
        // A request may end with its HEADERS, its last DATA frame or its trailers, and all three
        // come through here. The refused test matters for a body found too large after its route
        // was accepted.
        if ((frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA) && end && s->route && !s->refused &&
            !s->dispatched) {
            s->dispatched = true;
            c.dispatch(frame->hd.stream_id, *s->route, std::move(s->body));
        }
        return 0;
    }

    static int on_data_chunk(nghttp2_session*, std::uint8_t, std::int32_t id, const std::uint8_t* data, std::size_t len,
                             void* user) {
        auto& c = self(user);
        auto* s = c.find(id);
        progressed(s);
        if (!s || s->refused) return 0;
        // Tested before appending, so the buffer never exceeds the limit. With a limit of 100 and
        // 90 bytes held, a chunk of 10 is taken and one of 11 is answered as too large.
        if (s->body.size() + len > c.options_.body_limit) {
            c.respond(id, RequestHandler::body_too_large(), true);
            return 0;
        }
        s->body.append(reinterpret_cast<const char*>(data), len);
        return 0;
    }

    // An answer given before its request's body ended: once sent whole, the
    // rest of the body is refused.
    static int on_frame_send(nghttp2_session* session, const nghttp2_frame* frame, void* user) {
        auto* s = self(user).find(frame->hd.stream_id);
        // NO_ERROR after a complete answer tells the peer to stop uploading without discarding
        // that answer.
        if (s && s->refused && (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0 &&
            (frame->hd.type == NGHTTP2_DATA || frame->hd.type == NGHTTP2_HEADERS))
            nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, frame->hd.stream_id, NGHTTP2_NO_ERROR);
        return 0;
    }

    // A handler may still be working for this stream; its answer is dropped later, when respond()
    // no longer finds the id.
    static int on_stream_close(nghttp2_session*, std::int32_t id, std::uint32_t, void* user) {
        self(user).streams_.erase(id);
        return 0;
    }

    // nghttp2 calls this while run() drains the session and flow control leaves room, so a peer
    // that never reopens its window makes no progress here.
    static ssize_t read_body(nghttp2_session*, std::int32_t id, std::uint8_t* buf, std::size_t length,
                             std::uint32_t* flags, nghttp2_data_source*, void* user) {
        auto* s = self(user).find(id);
        if (!s) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
        progressed(s);
        const std::size_t n = std::min(length, s->answer_body.size() - s->sent);
        std::memcpy(buf, s->answer_body.data() + s->sent, n);
        s->sent += n;
        // Set along with the last bytes: 40000 bytes in pieces of up to 16384 end with the third
        // call, and an empty body ends with the first.
        if (s->sent == s->answer_body.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
        return static_cast<ssize_t>(n);
    }

    // Sends the answer; `drop_rest` resets the stream's unread body.
    void respond(std::int32_t id, const HttpAnswer& answer, bool drop_rest) {
        auto* s = find(id);
        if (!s) return;
        // The answer's time starts now, whatever the handler waited for.
        s->awaiting_handler = false;
        time_from_now(*s);
        // Once set it stays set, as on_frame_send relies on it after the answer is out.
        s->refused = drop_rest || s->refused;
        s->status = std::to_string(answer.status);
        s->content_type_out = answer.content_type;
        s->answer_body = answer.body;
        s->sent = 0;
        // nghttp2 declares these pointers non-const but only reads through them.
        const auto nv = [](std::string_view n, std::string_view v) {
            return nghttp2_nv{reinterpret_cast<std::uint8_t*>(const_cast<char*>(n.data())),
                              reinterpret_cast<std::uint8_t*>(const_cast<char*>(v.data())), n.size(), v.size(),
                              NGHTTP2_NV_FLAG_NONE};
        };
        // May be a local: without the no-copy flags nghttp2 copies names and values during the
        // submit.
        const std::string length = std::to_string(answer.body.size());
        nghttp2_nv headers[4];
        std::size_t count = 0;
        // Pseudo-header fields have to precede the regular ones.
        headers[count++] = nv(":status", s->status);
        if (!s->content_type_out.empty()) headers[count++] = nv("content-type", s->content_type_out);
        if (answer.allow_post) headers[count++] = nv("allow", "POST");
        headers[count++] = nv("content-length", length);
        nghttp2_data_provider provider{};
        provider.read_callback = &read_body;
        nghttp2_submit_response(session_, id, headers, count, &provider);
        notify();
    }

    // Moves the finished request to its own coroutine, so feed() returns at once and other streams
    // are served meanwhile.
    void dispatch(std::int32_t id, Route route, std::string body) {
        if (auto* s = find(id)) s->awaiting_handler = true;
        // The lambda captures nothing and takes everything as parameters: those are copied into
        // the coroutine's frame, while captures would vanish with the temporary lambda at the
        // first suspension.
        handlers_.spawn([](std::shared_ptr<Connection> self, std::int32_t id, Route route,
                           std::string body) -> asio::awaitable<void> {
            auto answer = co_await self->handler_.handle(route, std::move(body));
            // Passes the id, not a pointer, since the stream may have closed during the wait.
            self->respond(id, answer, false);
        }(shared_from_this(), id, route, std::move(body)));
        // Collects handlers that have finished, so the set does not grow over a long connection.
        while (handlers_.try_join_next()) {
        }
    }

    const RequestHandler& handler_;
    const ServerOptions& options_;
    nghttp2_session* session_ = nullptr;
    std::map<std::int32_t, StreamState> streams_;
    asio::steady_timer wake_;
    bool pending_ = false;
    bool reader_done_ = false;
    // When the earliest timed stream is due to be checked; none while no
    // stream is timed.
    std::optional<Clock::time_point> next_check_;
    std::optional<Clock::time_point> writing_since_;
    int continuations_ = 0;
    int resets_ = 0;
    std::chrono::steady_clock::time_point reset_window_{};
    common::runtime::TaskSet<> handlers_;
};

}  // namespace h2detail

// Runs three coroutines over one stream: a reader feeding the session, a watcher for stuck writes,
// and run() as the writer. When run() returns, the others are stopped before the references they
// hold go away.
template <class Stream>
boost::asio::awaitable<void> http2_session(Stream& stream, boost::beast::flat_buffer& buffer, const RequestHandler& handler,
                                           const ServerOptions& options) {
    namespace asio = boost::asio;
    auto ex = co_await asio::this_coro::executor;
    // The reader and the handlers hold the stream: they end before it goes.
    co_await asio::this_coro::throw_if_cancelled(false);
    // Lifts the deadline set while the preface was awaited; from here the connection's own timers
    // measure idleness.
    boost::beast::get_lowest_layer(stream).expires_never();
    auto connection = std::make_shared<h2detail::Connection>(ex, handler, options);
    if (!connection->start()) co_return;
    // The bytes read to recognise the protocol include the preface, which nghttp2 itself expects
    // to see first.
    if (!connection->feed(buffer.cdata().data(), buffer.size())) co_return;
    buffer.consume(buffer.size());
    // The reader feeds the session while the loop below writes.
    common::runtime::TaskSet<> reader(ex);
    reader.spawn([](Stream& stream, std::shared_ptr<h2detail::Connection> c) -> asio::awaitable<void> {
        std::array<char, 16384> chunk;
        for (;;) {
            auto [ec, n] = co_await stream.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
            if (ec || !c->feed(chunk.data(), n)) break;
        }
        // Wakes run(), which would otherwise sleep on without a peer.
        c->reader_ended();
    }(stream, connection));
    // A peer that stops taking the answers: output that waits for the socket
    // for the idle time ends the connection. One timer per connection, set
    // to when the current write would be due.
    reader.spawn([](Stream& stream, std::shared_ptr<h2detail::Connection> c,
                    std::chrono::nanoseconds limit) -> asio::awaitable<void> {
        asio::steady_timer timer(co_await asio::this_coro::executor);
        for (;;) {
            const auto now = h2detail::Clock::now();
            const auto since = c->writing_since();
            if (since && now - *since >= limit) {
                // The pending write fails with an error, which makes run() return and starts the
                // teardown.
                boost::beast::get_lowest_layer(stream).cancel();
                co_return;
            }
            // With a limit of 60 s, a write begun at 50 s is seen at the check at 60 s and looked
            // at again at 110 s; if a later write is then under way, the wait starts from that
            // one.
            timer.expires_at(since ? *since + limit : now + limit);
            auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
            if (ec) co_return;
        }
    }(stream, connection, options.idle_timeout));
    co_await connection->run(stream);
    // run() may have ended through a cancellation; clearing that state lets the waits below
    // complete.
    co_await asio::this_coro::reset_cancellation_state();
    boost::beast::get_lowest_layer(stream).cancel();
    // The reader ends before the handlers, since a frame it fed could still dispatch a new one.
    co_await reader.shutdown();
    co_await connection->stop_handlers();
}

// The template body is visible only in this file, so both stream types declared extern in
// sessions.hpp must be instantiated here.
template boost::asio::awaitable<void> http2_session(PlainStream&, boost::beast::flat_buffer&, const RequestHandler&,
                                                    const ServerOptions&);
template boost::asio::awaitable<void> http2_session(TlsStream&, boost::beast::flat_buffer&, const RequestHandler&,
                                                    const ServerOptions&);

}  // namespace fs_accumulator_server_lib::server
