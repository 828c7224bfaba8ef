/*
 * Implements the two HTTP clients, the scripted scan on top of them and the raw byte exchange with
 * its HTTP/2 frame helpers. An agent builds JSON requests and hands them to a Client, which runs a
 * coroutine to its end on its own io_context, so callers see plain blocking calls. Both clients
 * open their Connection at the first request, keep it between calls and drop it after a transport
 * failure, so that the next call starts afresh. The raw exchange uses the same Connection but
 * leaves out HTTP altogether, and races a reader against a timed writer.
 */
#include "fs_agent/fs_agent.hpp"

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <array>
#include <map>
#include <stdexcept>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "common/runtime/block_on.hpp"

namespace fs_agent {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
// Makes each awaited operation return its error code as the first tuple element instead of
// throwing, which is why the awaits below unpack [ec, n] and test ec.
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

namespace {

std::string error_text(const beast::error_code& ec) { return ec.message() + " (" + ec.category().name() + ")"; }

// One connection, plain or TLS, with a bounded wait on every operation.
class Connection {
public:
    // Reads the certificate and key files at once and throws when one can't be loaded. The clients
    // build their Connection lazily, so such an error comes out of the first call and not out of
    // fs_agent::connect. A cert_file needs its key_file beside it.
    Connection(asio::io_context& ioc, const Endpoint& endpoint) : endpoint_(endpoint), ioc_(ioc), ctx_(ssl::context::tls_client) {
        if (!endpoint.ca_file.empty()) {
            ctx_.load_verify_file(endpoint.ca_file);
            ctx_.set_verify_mode(ssl::verify_peer);
        } else {
            ctx_.set_verify_mode(ssl::verify_none);
        }
        if (!endpoint.cert_file.empty()) {
            ctx_.use_certificate_chain_file(endpoint.cert_file);
            ctx_.use_private_key_file(endpoint.key_file, ssl::context::pem);
        }
    }

    // Empty on success, else what failed.
    asio::awaitable<std::string> open(bool handshake, int receive_buffer = 0) {
        // make_address takes a numeric address only and throws on a name such as "localhost";
        // nothing here resolves names.
        tcp::endpoint at(asio::ip::make_address(endpoint_.host), endpoint_.port);
        // Set before the connection exists, so the window it offers is small from the start.
        const auto sized = [&](beast::tcp_stream& s) {
            // Zero or less leaves the socket unopened, and async_connect then opens it with the
            // system's buffer size.
            if (receive_buffer <= 0) return;
            boost::system::error_code ignored;
            s.socket().open(at.protocol(), ignored);
            s.socket().set_option(asio::socket_base::receive_buffer_size(receive_buffer), ignored);
        };
        if (endpoint_.tls) {
            tls_.emplace(ioc_, ctx_);
            sized(beast::get_lowest_layer(*tls_));
            // The deadline is a fixed point in time, so connecting and the TLS handshake share one
            // timeout.
            beast::get_lowest_layer(*tls_).expires_after(endpoint_.timeout);
            auto [ec] = co_await beast::get_lowest_layer(*tls_).async_connect(at, tuple_awaitable);
            if (ec) co_return "connect: " + error_text(ec);
            // Leaves handshaken_ false, which makes read_some and write use the bare TCP layer
            // although tls_ is set.
            if (!handshake) co_return std::string();
            auto [hec] = co_await tls_->async_handshake(ssl::stream_base::client, tuple_awaitable);
            if (hec) co_return "handshake: " + error_text(hec);
            handshaken_ = true;
        } else {
            tcp_.emplace(ioc_);
            sized(*tcp_);
            tcp_->expires_after(endpoint_.timeout);
            auto [ec] = co_await tcp_->async_connect(at, tuple_awaitable);
            if (ec) co_return "connect: " + error_text(ec);
        }
        co_return std::string();
    }

    // Needs a preceding open(), which fills tls_ or tcp_; before that both are empty.
    beast::tcp_stream& lowest() { return tls_ ? beast::get_lowest_layer(*tls_) : *tcp_; }
    // Sets the deadline for the operations that follow, however many there are; callers renew it
    // before each step that should have a full timeout of its own.
    void expire_after(std::chrono::nanoseconds d) { lowest().expires_after(d); }
    void never_expire() { lowest().expires_never(); }

    asio::awaitable<std::pair<beast::error_code, std::size_t>> read_some(asio::mutable_buffer b) {
        // Testing tls_ alone would not do: after open(false) the TLS stream exists but has no
        // session to decrypt with.
        if (tls_ && handshaken_) {
            auto [ec, n] = co_await tls_->async_read_some(b, tuple_awaitable);
            co_return std::pair{ec, n};
        }
        auto [ec, n] = co_await lowest().async_read_some(b, tuple_awaitable);
        co_return std::pair{ec, n};
    }
    // Completes when the whole buffer is written or an error occurs, so the caller must keep the
    // bytes alive until then.
    asio::awaitable<beast::error_code> write(asio::const_buffer b) {
        if (tls_ && handshaken_) {
            auto [ec, n] = co_await asio::async_write(*tls_, b, tuple_awaitable);
            co_return ec;
        }
        auto [ec, n] = co_await asio::async_write(lowest(), b, tuple_awaitable);
        co_return ec;
    }

    // The message functions choose by tls_ alone and so need a connection opened with a handshake;
    // the HTTP/1.1 client, which uses them, opens its connections with open(true).
    template <class Message>
    asio::awaitable<beast::error_code> write_message(Message& m) {
        if (tls_) {
            auto [ec, n] = co_await http::async_write(*tls_, m, tuple_awaitable);
            co_return ec;
        }
        auto [ec, n] = co_await http::async_write(*tcp_, m, tuple_awaitable);
        co_return ec;
    }
    template <class Serializer>
    asio::awaitable<beast::error_code> write_header(Serializer& m) {
        if (tls_) {
            auto [ec, n] = co_await http::async_write_header(*tls_, m, tuple_awaitable);
            co_return ec;
        }
        auto [ec, n] = co_await http::async_write_header(*tcp_, m, tuple_awaitable);
        co_return ec;
    }
    // Bytes read past the end of the message stay in buffer, so the same buffer has to be passed
    // for the next message on this connection.
    template <class Message>
    asio::awaitable<beast::error_code> read_message(beast::flat_buffer& buffer, Message& m) {
        if (tls_) {
            auto [ec, n] = co_await http::async_read(*tls_, buffer, m, tuple_awaitable);
            co_return ec;
        }
        auto [ec, n] = co_await http::async_read(*tcp_, buffer, m, tuple_awaitable);
        co_return ec;
    }

    // Stays false on plain TCP as well, since it reports a completed TLS handshake and not a
    // usable connection.
    bool handshaken() const { return handshaken_; }

private:
    Endpoint endpoint_;
    asio::io_context& ioc_;
    // Declared before tls_, so the context outlives the stream that was made from it.
    ssl::context ctx_;
    // Optional because only open() knows which one is needed: it fills tcp_ for a plain endpoint
    // and tls_ for a TLS one.
    std::optional<beast::tcp_stream> tcp_;
    std::optional<beast::ssl_stream<beast::tcp_stream>> tls_;
    bool handshaken_ = false;
};

// Bridges the blocking interface to the coroutines: drives ioc until task has finished and hands
// back its result.
template <class T>
T run(asio::io_context& ioc, asio::awaitable<T> task) {
    return common::runtime::run_until_complete(ioc, std::move(task));
}

// Sends one request at a time over a kept-alive connection. conn_ is null whenever the next call
// must connect: at the start, after a failure and after an answer that ends keep-alive.
class Http1Client final : public Client {
public:
    explicit Http1Client(Endpoint endpoint) : endpoint_(std::move(endpoint)) {}

    Reply call(const Request& request) override { return run(ioc_, call_async(request)); }
    // A failed request does not stop the rest; its reply carries the error and the next one
    // reconnects.
    std::vector<Reply> calls(const std::vector<Request>& requests) override {
        std::vector<Reply> out;
        for (const auto& r : requests) out.push_back(call(r));
        return out;
    }
    std::size_t connections() const override { return opened_; }

private:
    asio::awaitable<Reply> call_async(const Request& request) {
        Reply reply;
        const auto start = Clock::now();
        // Counted before the attempt, so a refused connection also shows in connections(). The
        // buffer is cleared because leftover bytes of the old connection would be parsed as the
        // start of the next answer.
        if (!conn_) {
            conn_ = std::make_unique<Connection>(ioc_, endpoint_);
            buffer_.clear();
            ++opened_;
            auto opened = co_await conn_->open(true);
            if (!opened.empty()) {
                conn_.reset();
                reply.error = opened;
                co_return reply;
            }
        }
        http::request<http::string_body> req{http::string_to_verb(request.method), request.path, 11};
        req.set(http::field::host, endpoint_.host);
        if (request.content_type) req.set(http::field::content_type, *request.content_type);
        req.keep_alive(true);
        // The body must be in place before prepare_payload, which derives Content-Length from it;
        // a chunked request carries no such length.
        req.body() = request.body;
        if (request.chunked) req.chunked(true);
        else req.prepare_payload();
        if (request.expect_continue) req.set(http::field::expect, "100-continue");
        http::request_serializer<http::string_body> serializer(req);
        // A parser takes in a single message, so it sits in an optional and is built anew when a
        // 100 comes before the final answer.
        std::optional<http::response_parser<http::string_body>> parser;
        parser.emplace();
        // Lifts Beast's default limit on body size, so that a long answer is not reported as a
        // read error.
        parser->body_limit(std::numeric_limits<std::uint64_t>::max());
        conn_->expire_after(endpoint_.timeout);
        beast::error_code ec;
        // Sends the head alone and waits for an answer. On a 100 the same serializer goes on with
        // the body; with any other status the body is never sent and that answer is the reply. All
        // these steps share the deadline set above.
        if (request.expect_continue) {
            ec = co_await conn_->write_header(serializer);
            if (!ec) ec = co_await conn_->read_message(buffer_, *parser);
            if (!ec && parser->get().result() == http::status::continue_) {
                parser.emplace();
                parser->body_limit(std::numeric_limits<std::uint64_t>::max());
                ec = co_await conn_->write_message(serializer);
                if (!ec) ec = co_await conn_->read_message(buffer_, *parser);
            }
        } else {
            // A write error does not end the call: the answer may already be waiting, for example
            // a refusal sent before the body was read. If the read succeeds, the error text is
            // cleared again below.
            if (auto wec = co_await conn_->write_message(serializer)) {
                // The server may have answered and closed before reading the body.
                reply.error = "write: " + error_text(wec);
            }
            conn_->expire_after(endpoint_.timeout);
            ec = co_await conn_->read_message(buffer_, *parser);
        }
        // Counted from before the connection was opened, so the first call on a connection
        // includes connecting and the handshake.
        reply.latency = Clock::now() - start;
        if (ec) {
            // A write error noted earlier is kept, as it came first and the read failure usually
            // follows from it.
            if (reply.error.empty()) reply.error = "read: " + error_text(ec);
            conn_.reset();
            co_return reply;
        }
        auto& res = parser->get();
        reply.error.clear();
        reply.status = static_cast<int>(res.result_int());
        reply.body = res.body();
        if (auto it = res.find(http::field::content_type); it != res.end()) reply.content_type = std::string(it->value());
        if (auto it = res.find(http::field::allow); it != res.end()) reply.allow = std::string(it->value());
        // The server won't take another request on this connection, so it is dropped now and the
        // next call opens a new one.
        if (!res.keep_alive()) conn_.reset();
        co_return reply;
    }

    Endpoint endpoint_;
    // Declared before conn_, so the sockets are destroyed before the io_context they belong to.
    asio::io_context ioc_;
    std::unique_ptr<Connection> conn_;
    beast::flat_buffer buffer_;
    std::size_t opened_ = 0;
};

// An nghttp2 client session driven over one connection.
class H2Client final : public Client {
public:
    explicit H2Client(Endpoint endpoint) : endpoint_(std::move(endpoint)) {}
    // Frees a session that is still live; reset() sets the pointer to null after freeing, so it
    // can't be freed twice.
    ~H2Client() override {
        if (session_) nghttp2_session_del(session_);
    }

    Reply call(const Request& request) override { return calls({request}).at(0); }
    std::vector<Reply> calls(const std::vector<Request>& requests) override { return run(ioc_, calls_async(requests)); }
    std::size_t connections() const override { return opened_; }

private:
    // The state of one request, reached by the nghttp2 callbacks through a raw pointer. It points
    // into the vectors of requests and replies and lives in a vector itself, so none of the three
    // may be resized while a stream is open.
    struct Stream {
        const Request* request = nullptr;
        std::size_t sent = 0;
        Reply* reply = nullptr;
        bool closed = false;
    };

    // Called by nghttp2 when it can send body bytes; length is the room it offers. A 20000-byte
    // body offered 16384 bytes goes out as 16384 and then 3616, the second time with the EOF flag.
    // An empty body sets EOF at once with 0 bytes, which ends the stream.
    static ssize_t read_body(nghttp2_session*, int32_t, uint8_t* buf, size_t length, uint32_t* flags,
                             nghttp2_data_source* source, void*) {
        auto* s = static_cast<Stream*>(source->ptr);
        const std::size_t n = std::min(length, s->request->body.size() - s->sent);
        std::copy_n(s->request->body.data() + s->sent, n, buf);
        s->sent += n;
        if (s->sent == s->request->body.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
        return static_cast<ssize_t>(n);
    }
    static int on_header(nghttp2_session* session, const nghttp2_frame* frame, const uint8_t* name, size_t namelen,
                         const uint8_t* value, size_t valuelen, uint8_t, void*) {
        auto* s = static_cast<Stream*>(nghttp2_session_get_stream_user_data(session, frame->hd.stream_id));
        // No user data means the stream is not one of this batch's requests, so its headers are
        // ignored.
        if (!s) return 0;
        const std::string_view n(reinterpret_cast<const char*>(name), namelen);
        const std::string v(reinterpret_cast<const char*>(value), valuelen);
        // A later :status overwrites an earlier one, so after an interim answer the final status
        // is what remains.
        if (n == ":status") s->reply->status = std::stoi(v);
        else if (n == "content-type") s->reply->content_type = v;
        else if (n == "allow") s->reply->allow = v;
        return 0;
    }
    // Appends, because one body may arrive in many chunks, mixed with those of other streams.
    static int on_data(nghttp2_session* session, uint8_t, int32_t id, const uint8_t* data, size_t len, void*) {
        auto* s = static_cast<Stream*>(nghttp2_session_get_stream_user_data(session, id));
        if (s) s->reply->body.append(reinterpret_cast<const char*>(data), len);
        return 0;
    }
    // Runs once a stream is finished, whether answered or reset, and lowers the count that the
    // loop in calls_async waits on. An error code other than NO_ERROR leaves its text in the
    // reply, even when a status had already arrived.
    static int on_close(nghttp2_session* session, int32_t id, uint32_t code, void* user) {
        auto* self = static_cast<H2Client*>(user);
        auto* s = static_cast<Stream*>(nghttp2_session_get_stream_user_data(session, id));
        if (s) {
            s->closed = true;
            if (code != NGHTTP2_NO_ERROR && s->reply->error.empty())
                s->reply->error = std::string("stream closed: ") + nghttp2_http2_strerror(code);
            // Measured from the start of the batch, not from when this stream's request was
            // written.
            s->reply->latency = Clock::now() - self->batch_start_;
            --self->open_streams_;
        }
        return 0;
    }

    // Returns an empty string on success, else what failed. Nothing is written here: nghttp2
    // queues the connection preface and the SETTINGS frame, and the first flush sends them.
    std::string start_session() {
        nghttp2_session_callbacks* cbs = nullptr;
        nghttp2_session_callbacks_new(&cbs);
        nghttp2_session_callbacks_set_on_header_callback(cbs, &on_header);
        nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cbs, &on_data);
        nghttp2_session_callbacks_set_on_stream_close_callback(cbs, &on_close);
        const int rv = nghttp2_session_client_new(&session_, cbs, this);
        // The session keeps its own copy of the callbacks, so this table can go whether or not
        // creation succeeded.
        nghttp2_session_callbacks_del(cbs);
        if (rv != 0) return "nghttp2_session_client_new failed";
        // Offers 1 << 20 = 1048576 bytes of receive window per stream. The window of the whole
        // connection is not changed by this setting.
        nghttp2_settings_entry settings[] = {{NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, 1 << 20}};
        nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, 1);
        return {};
    }

    // Writes what the session has to send; false on a failed write.
    asio::awaitable<std::string> flush() {
        // Gathers nghttp2's output in pending_ and writes it in blocks of at least 65536 bytes. A
        // smaller rest stays in pending_ on return, so each caller has to write that itself. The
        // result is empty on success, else the error text.
        for (;;) {
            const uint8_t* data = nullptr;
            const ssize_t n = nghttp2_session_mem_send(session_, &data);
            if (n < 0) co_return std::string("nghttp2: ") + nghttp2_strerror(static_cast<int>(n));
            if (n == 0) co_return std::string();
            // Copied at once, because the memory behind data is valid only until the next call
            // into the session.
            pending_.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
            if (pending_.size() < 65536) continue;
            conn_->expire_after(endpoint_.timeout);
            if (auto ec = co_await conn_->write(asio::buffer(pending_))) co_return "write: " + error_text(ec);
            pending_.clear();
        }
    }

    // Gives the reason to streams that have neither a status nor an error yet. A stream whose
    // status had arrived keeps it, although its body may be cut short.
    void fail_open_streams(std::vector<Stream>& streams, const std::string& why) {
        for (auto& s : streams)
            if (!s.closed && s.reply->status == 0 && s.reply->error.empty()) s.reply->error = why;
    }

    // Submits every request first and then alternates between sending all that the session allows
    // and reading one chunk, until each stream has closed. A transport or protocol error ends the
    // whole batch: streams that already closed keep their replies and the others get the error.
    asio::awaitable<std::vector<Reply>> calls_async(const std::vector<Request>& requests) {
        std::vector<Reply> replies(requests.size());
        if (!conn_) {
            conn_ = std::make_unique<Connection>(ioc_, endpoint_);
            ++opened_;
            auto opened = co_await conn_->open(true);
            // The session is started only on an open connection; when either step fails, all
            // replies carry the same text and the next batch tries again.
            if (opened.empty()) opened = start_session();
            if (!opened.empty()) {
                conn_.reset();
                for (auto& r : replies) r.error = opened;
                co_return replies;
            }
        }
        // Given its full size here, since nghttp2 will hold pointers to its elements.
        std::vector<Stream> streams(requests.size());
        batch_start_ = Clock::now();
        for (std::size_t i = 0; i < requests.size(); ++i) {
            const auto& r = requests[i];
            streams[i].request = &r;
            streams[i].reply = &replies[i];
            const std::string authority = endpoint_.host + ":" + std::to_string(endpoint_.port);
            // Header names that begin with a colon must come before the others in HTTP/2, hence
            // content-type is appended last.
            std::vector<std::pair<std::string, std::string>> h = {
                {":method", r.method}, {":scheme", endpoint_.tls ? "https" : "http"}, {":authority", authority},
                {":path", r.path}, {"content-length", std::to_string(r.body.size())}};
            if (r.content_type) h.emplace_back("content-type", *r.content_type);
            std::vector<nghttp2_nv> nv;
            // The entries point into h, which dies at the end of this pass. That is enough,
            // because with NGHTTP2_NV_FLAG_NONE nghttp2 copies names and values during submit.
            for (auto& [n, v] : h)
                nv.push_back({reinterpret_cast<uint8_t*>(n.data()), reinterpret_cast<uint8_t*>(v.data()), n.size(),
                              v.size(), NGHTTP2_NV_FLAG_NONE});
            nghttp2_data_provider provider{};
            // The provider itself is copied on submit, but the stream it points to is used until
            // the body has been sent.
            provider.source.ptr = &streams[i];
            provider.read_callback = &read_body;
            const int32_t id = nghttp2_submit_request(session_, nullptr, nv.data(), nv.size(), &provider, &streams[i]);
            // A request that was not accepted has no stream and gets no close callback, so it must
            // not be counted in open_streams_, or the loop below would wait for it.
            if (id < 0) {
                replies[i].error = std::string("submit: ") + nghttp2_strerror(id);
                streams[i].closed = true;
                continue;
            }
            ++open_streams_;
        }
        std::array<char, 65536> buf;
        // Flushing comes before each read because what was just received, such as a window update
        // or a SETTINGS frame, may call for an answer or let more body bytes go out.
        while (open_streams_ > 0) {
            auto flushed = co_await flush();
            // Writes the rest that flush() left below its block size; without this a small request
            // would never leave pending_.
            if (flushed.empty() && !pending_.empty()) {
                conn_->expire_after(endpoint_.timeout);
                if (auto ec = co_await conn_->write(asio::buffer(pending_))) flushed = "write: " + error_text(ec);
                pending_.clear();
            }
            if (!flushed.empty()) {
                fail_open_streams(streams, flushed);
                reset();
                co_return replies;
            }
            // Renewed for every read, so the timeout bounds the silence between chunks and not the
            // length of the whole batch.
            conn_->expire_after(endpoint_.timeout);
            auto [ec, n] = co_await conn_->read_some(asio::buffer(buf));
            // The server closing the connection also lands here, as end of stream, and so does an
            // expired deadline.
            if (ec) {
                fail_open_streams(streams, "read: " + error_text(ec));
                reset();
                co_return replies;
            }
            // Runs on_header, on_data and on_close for the frames in this chunk, so open_streams_
            // may have dropped when it returns.
            const ssize_t used = nghttp2_session_mem_recv(session_, reinterpret_cast<const uint8_t*>(buf.data()), n);
            if (used < 0) {
                fail_open_streams(streams, std::string("nghttp2: ") + nghttp2_strerror(static_cast<int>(used)));
                reset();
                co_return replies;
            }
        }
        // Acknowledgements and window updates go out before the next batch.
        auto flushed = co_await flush();
        if (flushed.empty() && !pending_.empty()) {
            conn_->expire_after(endpoint_.timeout);
            // The replies are complete by now, so a failed write only drops the connection and
            // leaves them untouched.
            if (auto ec = co_await conn_->write(asio::buffer(pending_))) reset();
            pending_.clear();
        }
        // A session that wants neither to read nor to write is finished, as after a GOAWAY, and
        // the next batch needs a new connection. session_ is tested first because the write above
        // may just have reset it.
        if (session_ && !nghttp2_session_want_read(session_) && !nghttp2_session_want_write(session_)) reset();
        co_return replies;
    }

    // Brings the client back to its unconnected state. open_streams_ has to be zeroed too: streams
    // of the dropped session never report their end, and the next batch would wait for them.
    // opened_ stays, as it counts over the client's whole life.
    void reset() {
        if (session_) nghttp2_session_del(session_);
        session_ = nullptr;
        conn_.reset();
        pending_.clear();
        open_streams_ = 0;
    }

    Endpoint endpoint_;
    asio::io_context ioc_;
    std::unique_ptr<Connection> conn_;
    nghttp2_session* session_ = nullptr;
    // Bytes that nghttp2 has produced but the connection has not yet been given.
    std::string pending_;
    std::size_t open_streams_ = 0;
    std::size_t opened_ = 0;
    // Set after connecting, so unlike the HTTP/1.1 client the latencies here leave out the
    // connection setup.
    Clock::time_point batch_start_;
};

}  // namespace

// Opens nothing yet: an unreachable server shows up as status 0 in the first reply and not as a
// failure here. The endpoint is copied, so it need not outlive the client.
std::unique_ptr<Client> connect(const Endpoint& endpoint, Protocol protocol) {
    if (protocol == Protocol::h2) return std::make_unique<H2Client>(endpoint);
    return std::make_unique<Http1Client>(endpoint);
}

// Both values are inserted as they are, without JSON escaping, so they must not contain quotes or
// backslashes. An empty hostname is replaced by the id.
std::string host_json(const std::string& id, const std::string& hostname) {
    return R"({"id":")" + id + R"(","hostname":")" + (hostname.empty() ? id : hostname) +
           R"(","ips":["10.0.0.1"],"os_string":"Linux"})";
}

// Pads the file name with 'x' up to the wanted size. For index 7 and size 256 the fixed text takes
// 49 + 98 = 147 bytes, which leaves 109 for padding. A size at or below the fixed length gets a
// single 'x', so the result is then longer than asked for.
std::string object_json(std::size_t index, std::size_t size) {
    const std::string head = R"({"Filesystem":{"file_info":{"file_path":"/data/)" + std::to_string(index) + "/";
    const std::string tail =
        R"(","file_size":1,"file_permissions":null,"modification_unix_millis":1},"metadata":{"multiple":[]}}})";
    const std::size_t fixed = head.size() + tail.size();
    return head + std::string(size > fixed ? size - fixed : 1, 'x') + tail;
}

Agent::Agent(Client& client, std::string host_info_json, std::string group_id)
    : client_(client), host_(std::move(host_info_json)), group_(std::move(group_id)) {}

// Logs the call whatever its outcome and passes the reply through, so the callers can return it
// directly.
Reply Agent::record(const Request& request, Reply reply) {
    calls_.push_back({request.path, reply});
    return reply;
}

std::optional<std::string> Agent::register_scan() {
    // host_ is already a JSON object and goes in without quotes, while the group id is a string
    // and gets them.
    Request r{"/v1/register_new_scan", R"({"agent_group_id":")" + group_ + R"(","agent_host_info":)" + host_ + "}"};
    auto reply = record(r, client_.call(r));
    constexpr std::string_view prefix = R"({"scan_permit":")";
    // The rest after the prefix must be exactly 38 characters: 36 of permit plus the closing quote
    // and brace. Only the length is checked, not the permit's own characters. Any other answer
    // counts as a refusal and leaves permit_ and accepted_ as they were.
    if (reply.status != 200 || !reply.body.starts_with(prefix) || reply.body.size() != prefix.size() + 38)
        return std::nullopt;
    permit_ = reply.body.substr(prefix.size(), 36);
    // A new permit starts a new list of accepted objects; calls_ and next_object_ run on across
    // scans.
    accepted_.clear();
    return permit_;
}

Reply Agent::accumulate(const std::string& permit, const std::string& object) {
    // The object is embedded as raw JSON, so it has to be a valid JSON value already.
    Request r{"/v1/accumulate_metadata", R"({"scan_permit":")" + permit + R"(","scanned_object":)" + object + "}"};
    auto reply = record(r, client_.call(r));
    if (reply.status == 200) accepted_.push_back(object);
    return reply;
}

Reply Agent::complete(const std::string& permit) {
    Request r{"/v1/report_scan_completed", R"({"scan_permit":")" + permit + R"("})"};
    return record(r, client_.call(r));
}

// Sends batch after batch, each one only when all replies of the one before are in. The first
// batch with a failed call ends the scan, and completion is then not reported.
bool Agent::run_scan(std::size_t objects, std::size_t size, bool complete_it, std::size_t per_batch) {
    auto permit = register_scan();
    if (!permit) return false;
    // A batch size of 0 would send nothing and never advance the loop.
    per_batch = std::max<std::size_t>(per_batch, 1);
    for (std::size_t sent = 0; sent < objects;) {
        // The last batch takes what is left: 10 objects at 4 per batch go out as 4, 4 and 2.
        const std::size_t n = std::min(per_batch, objects - sent);
        std::vector<Request> batch;
        std::vector<std::string> batch_objects;
        for (std::size_t i = 0; i < n; ++i) {
            // The counter belongs to the agent, so a second scan goes on with new indexes and its
            // file paths differ from those of the first.
            batch_objects.push_back(object_json(next_object_++, size));
            batch.push_back({"/v1/accumulate_metadata",
                             R"({"scan_permit":")" + *permit + R"(","scanned_object":)" + batch_objects.back() + "}"});
        }
        // Streams of one batch may be stored in any order: a batch is only
        // ordered against the batches before and after it.
        auto replies = n == 1 ? std::vector<Reply>{client_.call(batch[0])} : client_.calls(batch);
        bool ok = true;
        for (std::size_t i = 0; i < n; ++i) {
            // Goes through the whole batch even after a failure, so that objects accepted beside a
            // refused one are still recorded.
            calls_.push_back({batch[i].path, replies[i]});
            if (replies[i].status == 200) accepted_.push_back(batch_objects[i]);
            else ok = false;
        }
        if (!ok) return false;
        sent += n;
    }
    if (!complete_it) return true;
    return complete(*permit).status == 200;
}

namespace {

// Keeps references to its arguments, which holds because raw_exchange blocks until this coroutine
// has ended.
asio::awaitable<RawResult> raw_async(asio::io_context& ioc, const Endpoint& endpoint, const RawExchange& x) {
    using namespace asio::experimental::awaitable_operators;
    RawResult result;
    // Taken before connecting, so elapsed and the wait bound include the time spent on the
    // connection and the handshake.
    const auto start = Clock::now();
    Connection conn(ioc, endpoint);
    auto opened = co_await conn.open(x.handshake, x.receive_buffer);
    if (!opened.empty()) {
        result.error = opened;
        result.elapsed = Clock::now() - start;
        co_return result;
    }
    result.handshake_ok = conn.handshaken();
    // From here the driver's timer is the only bound; the endpoint's timeout would otherwise cut
    // off an exchange with a longer wait.
    conn.never_expire();
    bool closed = false;
    auto reader = [&]() -> asio::awaitable<void> {
        std::array<char, 16384> buf;
        // 0 means the full 16384-byte buffer, and larger values are capped to it.
        const std::size_t chunk = x.read_chunk == 0 ? buf.size() : std::min(buf.size(), x.read_chunk);
        asio::steady_timer pause(ioc);
        for (;;) {
            auto [ec, n] = co_await conn.read_some(asio::buffer(buf.data(), chunk));
            // Appended before ec is looked at, so bytes that arrive together with an error are not
            // lost.
            result.received.append(buf.data(), n);
            if (ec) {
                // operation_aborted comes from the cancel at the deadline, so it does not count as
                // the server closing. End of stream is a close without error text; a reset is a
                // close with it.
                closed = ec != asio::error::operation_aborted;
                if (ec != asio::error::eof && ec != asio::error::operation_aborted) result.error = error_text(ec);
                co_return;
            }
            if (x.read_drip.count() > 0) {
                pause.expires_after(x.read_drip);
                auto [pec] = co_await pause.async_wait(tuple_awaitable);
                // The pause was cancelled because the driver has finished, so there is nothing
                // more to read for.
                if (pec) co_return;
            }
        }
    };
    // Writes, trickles, then waits out the bound; at its end the reader is
    // cancelled. The server closing first ends the reader, which ends this.
    auto driver = [&]() -> asio::awaitable<void> {
        const auto deadline = start + x.wait;
        asio::steady_timer timer(ioc);
        bool write_failed = false;
        if (!x.send.empty()) write_failed = static_cast<bool>(co_await conn.write(asio::buffer(x.send)));
        // Ends on whichever comes first: the last byte, a failed write, the deadline or the server
        // closing. trickled counts only the bytes whose write succeeded.
        for (std::size_t i = 0; !write_failed && i < x.trickle.size() && Clock::now() < deadline; ++i) {
            if (closed) break;
            write_failed = static_cast<bool>(co_await conn.write(asio::buffer(&x.trickle[i], 1)));
            if (write_failed) break;
            ++result.trickled;
            // Never sleeps past the deadline: with a drip of 1000 ms and 300 ms left it waits 300
            // ms.
            timer.expires_after(std::min<Clock::duration>(x.drip, deadline - Clock::now()));
            co_await timer.async_wait(tuple_awaitable);
        }
        // Also reached after a failed write, since the reader may still be collecting the server's
        // last bytes.
        timer.expires_at(deadline);
        co_await timer.async_wait(tuple_awaitable);
        // Makes a pending read return operation_aborted, which the reader tells apart from a close
        // by the server.
        conn.lowest().cancel();
    };
    // The coroutines reach their captures through the two lambda objects, so reader and driver
    // must stay alive until both have ended.
    auto r = reader();
    auto d = driver();
    // The || operator finishes when one side does and cancels the other, so a server that closes
    // early does not cost the full wait.
    auto both = std::move(r) || std::move(d);
    co_await std::move(both);
    result.closed_by_server = closed;
    result.elapsed = Clock::now() - start;
    co_return result;
}

// Appends the low 24 bits, highest byte first as HTTP/2 wants it: 300 becomes 00 01 2c.
void put24(std::string& out, std::uint32_t v) {
    out += static_cast<char>((v >> 16) & 0xff);
    out += static_cast<char>((v >> 8) & 0xff);
    out += static_cast<char>(v & 0xff);
}
void put32(std::string& out, std::uint32_t v) {
    out += static_cast<char>((v >> 24) & 0xff);
    put24(out, v & 0xffffff);
}
// Builds the 9-byte frame header, made of a 24-bit length, type, flags and a 31-bit stream number,
// and puts the payload after it. Whether type, flags and stream fit together is not checked, so
// tests can send sequences that a proper client would not.
std::string frame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream, std::string_view payload) {
    std::string out;
    put24(out, static_cast<std::uint32_t>(payload.size()));
    out += static_cast<char>(type);
    out += static_cast<char>(flags);
    put32(out, stream & 0x7fffffff);
    out.append(payload);
    return out;
}
// HPACK integer with a 7-bit prefix (string lengths, no Huffman).
void put_length(std::string& out, std::size_t n) {
    // Lengths below 127 fit in one byte, whose clear top bit marks the string as not
    // Huffman-coded.
    if (n < 127) {
        out += static_cast<char>(n);
        return;
    }
    out += static_cast<char>(127);
    n -= 127;
    // The rest follows in groups of 7 bits, lowest first, with the top bit set on all but the
    // last. For 300 the rest is 173, which gives 173 % 128 + 128 = 173 and then 1, so the bytes
    // are 7f ad 01.
    while (n >= 128) {
        out += static_cast<char>((n % 128) + 128);
        n /= 128;
    }
    out += static_cast<char>(n);
}

}  // namespace

RawResult raw_exchange(const Endpoint& endpoint, const RawExchange& exchange) {
    // Each exchange has its own io_context and connection, so nothing carries over from one to the
    // next.
    asio::io_context ioc;
    return run(ioc, raw_async(ioc, endpoint, exchange));
}

namespace h2frames {

// An empty SETTINGS frame on stream 0, which leaves every setting at its default.
std::string settings() { return frame(0x4, 0, 0, {}); }

std::string settings_window(std::uint32_t initial_window) {
    std::string payload;
    // Added as a single char, because a string literal "\0" would append nothing. With the next
    // byte it forms the 16-bit setting number, and the value after it brings the payload to 6
    // bytes.
    payload += '\0';
    payload += '\x04';  // SETTINGS_INITIAL_WINDOW_SIZE
    put32(payload, initial_window);
    return frame(0x4, 0, 0, payload);
}

std::string literal(std::string_view name, std::string_view value) {
    // One zero byte, given by count because a literal would be read as an empty string.
    std::string out(1, '\0');  // literal without indexing, new name
    put_length(out, name.size());
    out.append(name);
    put_length(out, value.size());
    out.append(value);
    return out;
}

// With end_headers false the header block stays open, and the peer then expects continuation()
// frames on the same stream.
std::string headers(std::uint32_t stream, const std::vector<std::pair<std::string, std::string>>& fields,
                    bool end_stream, bool end_headers) {
    std::string block;
    for (const auto& [n, v] : fields) block += literal(n, v);
    return frame(0x1, static_cast<std::uint8_t>((end_stream ? 0x1 : 0) | (end_headers ? 0x4 : 0)), stream, block);
}

// block must be encoded already, for instance by literal(); it is sent as it is.
std::string continuation(std::uint32_t stream, std::string_view block, bool end_headers) {
    return frame(0x9, end_headers ? 0x4 : 0, stream, block);
}

std::string rst_stream(std::uint32_t stream, std::uint32_t code) {
    std::string payload;
    put32(payload, code);
    return frame(0x3, 0, stream, payload);
}

std::string data(std::uint32_t stream, std::string_view payload, bool end_stream) {
    return frame(0x0, end_stream ? 0x1 : 0, stream, payload);
}

// Always a complete header block with the scheme "http", whatever connection it is sent over. It
// gives no content-length, so the body's end is marked only by end_stream here or on a later
// data() frame.
std::string post(std::uint32_t stream, std::string_view path, bool end_stream) {
    return headers(stream,
                   {{":method", "POST"}, {":scheme", "http"}, {":authority", "localhost"}, {":path", std::string(path)},
                    {"content-type", "application/json"}},
                   end_stream, true);
}

// Steps from header to header and stops at the first frame that is not complete. With a length
// field of 8 a frame takes 17 bytes, so 16 received bytes yield nothing.
std::vector<Frame> frames(std::string_view received) {
    std::vector<Frame> out;
    std::size_t at = 0;
    while (received.size() - at >= 9) {
        const auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(received[at + i]); };
        const std::size_t len = (std::size_t{b(0)} << 16) | (std::size_t{b(1)} << 8) | b(2);
        if (received.size() - at < 9 + len) break;
        Frame f;
        f.type = b(3);
        f.flags = b(4);
        // The mask drops the reserved top bit, leaving the 31-bit stream number.
        f.stream = ((std::uint32_t{b(5)} & 0x7f) << 24) | (std::uint32_t{b(6)} << 16) | (std::uint32_t{b(7)} << 8) | b(8);
        f.payload = std::string(received.substr(at + 9, len));
        out.push_back(std::move(f));
        at += 9 + len;
    }
    return out;
}

std::vector<std::uint32_t> goaway_codes(std::string_view received) {
    std::vector<std::uint32_t> out;
    for (const auto& f : frames(received)) {
        // A GOAWAY payload starts with the last stream number in bytes 0 to 3, and the error code
        // is in bytes 4 to 7. A shorter payload has no full code and is skipped.
        if (f.type != 0x7 || f.payload.size() < 8) continue;
        const auto p = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<std::uint8_t>(f.payload[i])); };
        out.push_back((p(4) << 24) | (p(5) << 16) | (p(6) << 8) | p(7));
    }
    return out;
}

}  // namespace h2frames

}  // namespace fs_agent
