#include "common/http/curl_http_transport.hpp"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <linux/sockios.h>
#include <openssl/x509_vfy.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "common/logging/log.hpp"
#include "common/url/url.hpp"

namespace common::http {

namespace asio = boost::asio;
using Kind = TransportErrorKind;

namespace {

common::Unexpected<TransportError> failure(TransportErrorKind kind, std::string text, unsigned status = 0) {
    return common::make_unexpected(TransportError(kind, std::move(text), status));
}

// Owns the caller's completion handler, whatever its type.
struct Completion {
    virtual ~Completion() = default;
    virtual void complete(TransportResult result) = 0;
};

template <class Handler>
struct CompletionOf final : Completion {
    explicit CompletionOf(Handler h) : handler(std::move(h)) {}
    void complete(TransportResult result) override { std::move(handler)(std::move(result)); }
    Handler handler;
};

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string_view trim_ows(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// The HTTP and TLS facilities' own messages, as plain text at debug level.
constexpr std::string_view kLogTarget = "common::http";

bool holds_credentials(std::string_view header_line) {
    const auto colon = header_line.find(':');
    if (colon == std::string_view::npos) return false;
    const std::string_view name = trim_ows(header_line.substr(0, colon));
    return iequals(name, "Authorization") || iequals(name, "Proxy-Authorization");
}

// Informational texts and header lines, one record a line; never body or TLS
// data, and never a line carrying credentials.
int on_debug(CURL*, curl_infotype type, char* data, std::size_t size, void*) {
    if (type != CURLINFO_TEXT && type != CURLINFO_HEADER_IN && type != CURLINFO_HEADER_OUT) return 0;
    std::string_view text(data, size);
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || (type != CURLINFO_TEXT && holds_credentials(line))) continue;
        QNL_LOG_TEXT(common::logging::Level::debug, kLogTarget, line);
    }
    return 0;
}

void global_init() {
    static const bool done = [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        return true;
    }();
    (void)done;
}

struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

Slist append(Slist list, const std::string& line) {
    curl_slist* raw = curl_slist_append(list.get(), line.c_str());
    if (raw) {
        (void)list.release();
        list.reset(raw);
    }
    return list;
}

using Store = std::shared_ptr<X509_STORE>;

Store load_trust_store(const CurlTransportOptions& o) {
    Store store(X509_STORE_new(), X509_STORE_free);
    X509_STORE_set_default_paths(store.get());
    if (!o.ca_file.empty()) X509_STORE_load_file(store.get(), o.ca_file.c_str());
    if (o.proxy && !o.proxy->ca_file.empty()) X509_STORE_load_file(store.get(), o.proxy->ca_file.c_str());
    ERR_clear_error();
    return store;
}

// A file's path and a digest of what it holds now.
void append_file_stamp(std::string& key, const char* path) {
    key.append(path ? path : "").push_back('\0');
    if (!path || !*path) return;
    std::ifstream in(path, std::ios::binary);
    if (!in) return;
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) == 1)
        key.append(reinterpret_cast<const char*>(digest), size);
    key.push_back('\0');
}

// libcurl reads only its own CA bundle; OpenSSL's default locations honour
// SSL_CERT_FILE and SSL_CERT_DIR. Built once per client: loading a system
// bundle for every connection costs more than the handshake. Clients with
// the same trust share one store (a system bundle takes about 1 MB once
// loaded), but only while one of them holds it and while its files hold
// the same bytes, so a client made after a CA file changed reads it afresh.
Store trust_store(const CurlTransportOptions& o) {
    const char* env_file = std::getenv(X509_get_default_cert_file_env());
    const char* env_dir = std::getenv(X509_get_default_cert_dir_env());
    std::string key;
    append_file_stamp(key, env_file ? env_file : X509_get_default_cert_file());
    key.append(env_dir ? env_dir : X509_get_default_cert_dir()).push_back('\0');
    append_file_stamp(key, o.ca_file.c_str());
    append_file_stamp(key, o.proxy ? o.proxy->ca_file.c_str() : "");

    static std::mutex mutex;
    static std::unordered_map<std::string, std::weak_ptr<X509_STORE>> loaded;
    std::lock_guard lock(mutex);
    if (auto it = loaded.find(key); it != loaded.end())
        if (auto store = it->second.lock()) return store;
    std::erase_if(loaded, [](const auto& entry) { return entry.second.expired(); });
    auto store = load_trust_store(o);
    loaded[key] = store;
    return store;
}

CURLcode install_trust_store(CURL*, void* ssl_ctx, void* store) {
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), static_cast<X509_STORE*>(store));
    return CURLE_OK;
}

// RFC 9110 token characters (method and header names).
bool is_token(std::string_view s) {
    if (s.empty()) return false;
    for (unsigned char c : s) {
        if (std::isalnum(c)) continue;
        if (std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) == std::string_view::npos) return false;
    }
    return true;
}

bool is_header_value(std::string_view v) {
    for (unsigned char c : v)
        if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
    return true;
}

// Bytes a request target cannot carry as they are; everything else,
// dot segments and existing escapes included, goes out as written.
void append_target_byte(std::string& out, unsigned char c, bool in_path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    const bool escape = c <= 0x20 || c >= 0x7f || c == '"' || c == '<' || c == '>' ||
                        (in_path && (c == '`' || c == '{' || c == '}'));
    if (!escape) {
        out += static_cast<char>(c);
        return;
    }
    out += '%';
    out += hex[c >> 4];
    out += hex[c & 0xf];
}

// The path and query of an absolute URL text as written (no fragment);
// nullopt when the text has no "//" authority to find them after.
std::optional<std::string> raw_path_and_query(std::string_view url) {
    const auto colon = url.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view rest = url.substr(colon + 1);
    std::size_t slashes = 0;
    while (slashes < rest.size() && (rest[slashes] == '/' || rest[slashes] == '\\')) ++slashes;
    if (slashes != 2) return std::nullopt;
    rest.remove_prefix(2);
    const auto end_of_authority = rest.find_first_of("/\\?#");
    if (end_of_authority == std::string_view::npos) return std::string("/");
    rest.remove_prefix(end_of_authority);
    if (const auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
    std::string out;
    out.reserve(rest.size());
    bool in_path = true;
    if (rest.empty() || rest.front() == '?') out += '/';
    for (char ch : rest) {
        if (ch == '?') in_path = false;
        // Special URLs read a backslash in the path as a slash.
        if (in_path && ch == '\\') ch = '/';
        append_target_byte(out, static_cast<unsigned char>(ch), in_path);
    }
    return out;
}

// Checks what can be checked before sending and puts the URL into the form
// that goes on the wire: origin as the URL rules read it (user-info never
// becomes credentials), path and query as written, no fragment.
common::Result<common::url::Url, TransportError> parse_request_url(std::string_view url, bool plain_http = false) {
    auto parsed = common::url::Url::parse(url);
    if (!parsed)
        return failure(TransportErrorKind::request_not_formed, std::string(common::url::to_string(parsed.error())));
    if (parsed->scheme() != "https" && !(plain_http && parsed->scheme() == "http"))
        return failure(TransportErrorKind::request_not_formed, "invalid URI: expected `https` scheme");
    return std::move(parsed).value();
}

common::Result<void, TransportError> form_request(HttpRequest& request, bool plain_http) {
    auto parsed = parse_request_url(request.url, plain_http);
    if (!parsed) return common::make_unexpected(std::move(parsed).error());
    if (!is_token(request.method)) return failure(TransportErrorKind::request_not_formed, "invalid HTTP method");
    for (const auto& [name, value] : request.headers) {
        if (!is_token(name)) return failure(TransportErrorKind::request_not_formed, "invalid HTTP header name");
        if (!is_header_value(value)) return failure(TransportErrorKind::request_not_formed, "failed to parse header value");
    }
    if (request.body && request.streamed_body)
        return failure(TransportErrorKind::request_not_formed, "a request has one body, complete or streamed");
    if (request.streamed_body && !request.streamed_body->open)
        return failure(TransportErrorKind::request_not_formed, "a streamed body needs a source");
    if ((request.body || request.streamed_body) &&
        (request.method == "GET" || request.method == "HEAD" || request.method == "TRACE"))
        return failure(TransportErrorKind::body_not_allowed, request.method + " requests are not allowed to have a body");
    auto raw = raw_path_and_query(request.url);
    if (!raw) {
        std::string target = common::url::strip_userinfo(*parsed);
        if (const auto hash = target.find('#'); hash != std::string::npos) target.resize(hash);
        request.url = std::move(target);
        return {};
    }
    request.url = parsed->origin() + *raw;
    return {};
}

}  // namespace

common::Result<void, TransportError> check_request_url(std::string_view url) {
    auto parsed = parse_request_url(url);
    if (!parsed) return common::make_unexpected(std::move(parsed).error());
    return {};
}

std::optional<std::string_view> find_header(const HeaderList& headers, std::string_view name) {
    for (const auto& [k, v] : headers)
        if (iequals(k, name)) return std::string_view(v);
    return std::nullopt;
}

class CurlHttpTransport::Engine : public std::enable_shared_from_this<Engine> {
public:
    Engine(asio::any_io_executor executor, CurlTransportOptions options)
        : strand_(asio::make_strand(executor)),
          timer_(strand_),
          stall_timer_(strand_),
          options_(std::move(options)),
          store_(trust_store(options_)) {
        global_init();
        multi_ = curl_multi_init();
        share_ = curl_share_init();
        // Everything runs on the strand, so the share needs no locks.
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &Engine::on_socket);
        curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
        curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &Engine::on_timer);
        curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
        // Idle connections are kept per host without a practical limit.
        curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, 10000L);
        if (options_.proxy)
            for (const auto& [k, v] : options_.proxy->headers) proxy_headers_ = append(std::move(proxy_headers_), k + ": " + v);
    }

    ~Engine() {
        // Detach from the reactor before curl closes its sockets.
        curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, nullptr);
        curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, nullptr);
        for (auto& [fd, s] : sockets_) {
            s->removed = true;
            (void)s->descriptor.release();
        }
        sockets_.clear();
        timer_.cancel();
        stall_timer_.cancel();
        for (auto& [id, t] : transfers_) {
            curl_multi_remove_handle(multi_, t->easy);
            curl_easy_cleanup(t->easy);
        }
        for (CURL* e : idle_easies_) curl_easy_cleanup(e);
        curl_multi_cleanup(multi_);
        curl_share_cleanup(share_);
    }

    template <class Handler>
    void initiate(Handler handler, HttpRequest request, asio::any_io_executor caller) {
        auto t = std::make_unique<Transfer>(strand_);
        t->engine = this;
        t->id = next_id_.fetch_add(1, std::memory_order_relaxed);
        t->caller = std::move(caller);
        t->request = std::move(request);
        auto slot = asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected()) {
            t->slot = slot;
            slot.assign([weak = weak_from_this(), strand = strand_, id = t->id](asio::cancellation_type) {
                asio::post(strand, [weak, id] {
                    if (auto self = weak.lock()) self->cancel(id);
                });
            });
        }
        t->handler = std::make_unique<CompletionOf<Handler>>(std::move(handler));
        // Started at once when the strand is free and this thread runs its
        // context (the caller is suspended by then); the answer is always posted.
        asio::dispatch(strand_, [self = shared_from_this(), t = std::move(t)]() mutable { self->start(std::move(t)); });
    }

private:
    struct Socket {
        explicit Socket(asio::strand<asio::any_io_executor>& strand, curl_socket_t fd)
            : fd(fd), descriptor(strand, fd) {}
        curl_socket_t fd;
        asio::posix::stream_descriptor descriptor;
        int wanted = 0;
        CURL* easy = nullptr;  // the transfer curl last named for this socket
        bool reading = false;
        bool writing = false;
        bool waited_for_writing = false;
        bool removed = false;
    };

    // A streamed body's source, shared with the pull that runs it on the
    // caller's executor.
    struct Pump {
        explicit Pump(std::unique_ptr<BodySource> s) : source(std::move(s)) {}
        std::unique_ptr<BodySource> source;
    };
    using Piece = common::Result<std::optional<std::string>>;  // nullopt: the body has ended

    struct Transfer {
        explicit Transfer(asio::strand<asio::any_io_executor>& strand) : strand(strand) {}
        asio::strand<asio::any_io_executor>& strand;
        Engine* engine = nullptr;
        std::uint64_t id = 0;
        CURL* easy = nullptr;
        HttpRequest request;
        Slist headers;
        HttpResponse response;
        char error[CURL_ERROR_SIZE] = {};
        std::unique_ptr<Completion> handler;
        asio::any_io_executor caller;  // where the handler resumes
        asio::cancellation_slot slot;
        unsigned head_status = 0;    // status of the head being read
        bool head_done = false;      // a final (non-1xx) head has arrived
        bool stopped_at_head = false;  // a 308 answered from its head alone
        bool reused_or_ready = false;  // connection set up (lookup, TCP and TLS done)
        std::vector<curl_socket_t> opened;  // sockets curl opened for this transfer
        std::chrono::steady_clock::time_point last_byte;  // or last body byte sent
        curl_off_t sent = 0;                               // request body bytes sent so far
        std::optional<int> unsent;  // bytes the connection had yet to send at the last stall check
        // Only a connection still being set up needs one.
        std::optional<asio::steady_timer> connect_timer;
        // A streamed body: the piece curl is taking, at most one more read
        // ahead, and at most one pull running (of any pass); a rewind starts
        // a new pass from a new source.
        std::shared_ptr<Pump> pump;
        std::uint64_t pass = 0;
        std::string ready;
        std::size_t ready_at = 0;
        std::optional<std::string> ahead;
        bool pulling = false;
        bool source_ended = false;
        bool paused = false;     // curl was told to wait for the source
        // Finished while a pull ran: the caller is answered once it is back,
        // so the source is never in use after send() returns.
        std::optional<TransportResult> parked;
    };

    // The status code of a status line, 0 when it has none.
    static unsigned status_of(std::string_view line) {
        const auto sp = line.find(' ');
        if (sp == std::string_view::npos || line.size() < sp + 4) return 0;
        unsigned code = 0;
        for (std::size_t i = sp + 1; i < sp + 4; ++i) {
            if (line[i] < '0' || line[i] > '9') return 0;
            code = code * 10 + static_cast<unsigned>(line[i] - '0');
        }
        return code;
    }

    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
        auto& t = *static_cast<Transfer*>(user);
        auto& r = t.response;
        const std::size_t n = size * count;
        t.last_byte = std::chrono::steady_clock::now();
        std::string_view line(data, n);
        if (line.starts_with("HTTP/")) {
            r.headers.clear();  // a new head (after an interim 1xx) starts afresh
            t.head_status = status_of(line);
        } else if (line == "\r\n" || line == "\n") {
            if (t.head_status >= 200) {
                t.head_done = true;
                // A permanent redirect is acted on from its head: its body is never read.
                if (t.head_status == 308 && t.request.redirect_head_only) {
                    t.stopped_at_head = true;
                    return 0;
                }
            }
        } else if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
            if (!r.headers.empty()) {
                auto folded = trim_ows(line);
                if (!folded.empty()) r.headers.back().second.append(" ").append(folded);
            }
        } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
            r.headers.emplace_back(std::string(line.substr(0, colon)), std::string(trim_ows(line.substr(colon + 1))));
        }
        return n;
    }

    // Bytes of the request body handed to the connection count as progress:
    // a long upload to a slow peer is not a stall.
    static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t sent) {
        auto& t = *static_cast<Transfer*>(user);
        if (sent > t.sent) {
            t.sent = sent;
            t.last_byte = std::chrono::steady_clock::now();
        }
        return 0;
    }

    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
        auto& t = *static_cast<Transfer*>(user);
        t.last_byte = std::chrono::steady_clock::now();
        t.response.body.append(data, size * count);
        return size * count;
    }

    static std::size_t on_read(char* buffer, std::size_t size, std::size_t count, void* user) {
        auto& t = *static_cast<Transfer*>(user);
        if (t.ready_at == t.ready.size() && t.ahead) {
            t.ready = std::move(*t.ahead);
            t.ahead.reset();
            t.ready_at = 0;
            t.engine->pull_more(t);
        }
        if (t.ready_at < t.ready.size()) {
            const std::size_t n = std::min(size * count, t.ready.size() - t.ready_at);
            std::memcpy(buffer, t.ready.data() + t.ready_at, n);
            t.ready_at += n;
            return n;
        }
        if (t.source_ended) return 0;
        t.paused = true;
        t.engine->pull_more(t);
        return CURL_READFUNC_PAUSE;
    }

    // curl rewinds to resend the body on a fresh connection when a pooled one
    // died under the request: the body starts again from a new source.
    static int on_seek(void* user, curl_off_t offset, int origin) {
        auto& t = *static_cast<Transfer*>(user);
        if (origin != SEEK_SET || offset != 0) return CURL_SEEKFUNC_CANTSEEK;
        auto source = t.request.streamed_body->open();
        if (!source) return CURL_SEEKFUNC_FAIL;
        ++t.pass;
        t.pump = std::make_shared<Pump>(std::move(source));
        t.ready.clear();
        t.ready_at = 0;
        t.ahead.reset();
        t.source_ended = false;
        t.sent = 0;
        t.engine->pull_more(t);
        return CURL_SEEKFUNC_OK;
    }

    static asio::awaitable<Piece> pull(std::shared_ptr<Pump> pump) {
        std::string piece;
        auto more = co_await pump->source->next(piece);
        if (!more) co_return common::make_unexpected(std::move(more).error());
        if (!*more) co_return std::optional<std::string>();
        co_return std::optional<std::string>(std::move(piece));
    }

    // Starts the next pull when there is room for its piece.
    void pull_more(Transfer& t) {
        if (t.pulling || t.source_ended || t.ahead || !t.pump) return;
        t.pulling = true;
        asio::co_spawn(t.caller, pull(t.pump),
                       [weak = weak_from_this(), strand = strand_, id = t.id, pass = t.pass](std::exception_ptr e,
                                                                                           Piece piece) {
                           if (e) {
                               std::string text = "the request body's source failed";
                               try {
                                   std::rethrow_exception(e);
                               } catch (const std::exception& x) {
                                   text += std::string(": ") + x.what();
                               } catch (...) {
                               }
                               piece = common::make_unexpected(common::Error(std::move(text)));
                           }
                           asio::post(strand, [weak, id, pass, piece = std::move(piece)]() mutable {
                               if (auto self = weak.lock()) self->pulled(id, pass, std::move(piece));
                           });
                       });
    }

    void pulled(std::uint64_t id, std::uint64_t pass, Piece piece) {
        if (auto it = parked_.find(id); it != parked_.end()) {
            auto t = std::move(it->second);
            parked_.erase(it);
            t->pulling = false;
            auto result = std::move(*t->parked);
            finish(std::move(t), std::move(result));
            return;
        }
        auto it = transfers_.find(id);
        if (it == transfers_.end()) return;
        Transfer& t = *it->second;
        t.pulling = false;
        if (pass != t.pass) {
            pull_more(t);  // a rewound body's first pull waited for this one
            return;
        }
        if (!piece) {
            abort(id, TransportError(Kind::exchange_failed, piece.error().message()));
            return;
        }
        if (!*piece) {
            t.source_ended = true;
        } else {
            if (t.ready_at == t.ready.size()) {
                t.ready = std::move(**piece);
                t.ready_at = 0;
            } else {
                t.ahead = std::move(**piece);
            }
            pull_more(t);
        }
        if (t.paused) {
            t.paused = false;
            curl_easy_pause(t.easy, CURLPAUSE_CONT);
        }
    }

    void configure(Transfer& t) {
        CURL* e = t.easy;
        const auto& req = t.request;
        curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
        curl_easy_setopt(e, CURLOPT_SHARE, share_);
        curl_easy_setopt(e, CURLOPT_URL, req.url.c_str());
        // The path goes out as the caller wrote it, dot segments included.
        curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, options_.plain_http ? "http,https" : "https");
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.error);
        if (common::logging::enabled(common::logging::Level::debug, kLogTarget)) {
            curl_easy_setopt(e, CURLOPT_DEBUGFUNCTION, &on_debug);
            curl_easy_setopt(e, CURLOPT_VERBOSE, 1L);
        }
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Engine::on_header);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Engine::on_body);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
        if (req.body || req.streamed_body) {
            curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Engine::on_progress);
            curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
            curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
        }
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
        curl_easy_setopt(e, CURLOPT_SSL_ENABLE_ALPN, 0L);
        // The connect time-out (lookup and TCP) and the stall rule are our own
        // timers (see watch_connect and check_stalls): curl's connect time-out
        // would include the TLS handshake, and its low-speed limit averages.
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, 86'400'000L);
        curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &Engine::on_prereq);
        curl_easy_setopt(e, CURLOPT_PREREQDATA, &t);
        curl_easy_setopt(e, CURLOPT_SOCKOPTFUNCTION, &Engine::on_sockopt);
        curl_easy_setopt(e, CURLOPT_SOCKOPTDATA, &t);
        // The reactor keeps a socket registered from its first wait until curl
        // closes it, not only while a transfer uses it.
        curl_easy_setopt(e, CURLOPT_CLOSESOCKETFUNCTION, &Engine::on_close_socket);
        curl_easy_setopt(e, CURLOPT_CLOSESOCKETDATA, this);
        curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, static_cast<long>(options_.idle_timeout.count()));

        curl_easy_setopt(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_0));
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, options_.verify ? 1L : 0L);
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, options_.verify ? 2L : 0L);
        // The trust store is ours alone (see trust_store); curl loads no bundle.
        curl_easy_setopt(e, CURLOPT_CAINFO, nullptr);
        curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
        curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &install_trust_store);
        curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, store_.get());
        if (options_.identity) {
            curl_blob cert{options_.identity->cert_chain_pem.data(), options_.identity->cert_chain_pem.size(),
                           CURL_BLOB_COPY};
            curl_blob key{options_.identity->key_pem.data(), options_.identity->key_pem.size(), CURL_BLOB_COPY};
            curl_easy_setopt(e, CURLOPT_SSLCERT_BLOB, &cert);
            curl_easy_setopt(e, CURLOPT_SSLCERTTYPE, "PEM");
            curl_easy_setopt(e, CURLOPT_SSLKEY_BLOB, &key);
            curl_easy_setopt(e, CURLOPT_SSLKEYTYPE, "PEM");
        }

        if (options_.proxy) {
            const auto& p = *options_.proxy;
            curl_easy_setopt(e, CURLOPT_PROXY, p.url.c_str());
            curl_easy_setopt(e, CURLOPT_NOPROXY, "");  // every target, whatever NO_PROXY says
            curl_easy_setopt(e, CURLOPT_HTTPPROXYTUNNEL, 1L);
            curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
            curl_easy_setopt(e, CURLOPT_HEADEROPT, static_cast<long>(CURLHEADER_SEPARATE));
            curl_easy_setopt(e, CURLOPT_PROXYHEADER, proxy_headers_.get());
            curl_easy_setopt(e, CURLOPT_PROXY_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_0));
            curl_easy_setopt(e, CURLOPT_PROXY_SSL_VERIFYPEER, p.verify ? 1L : 0L);
            curl_easy_setopt(e, CURLOPT_PROXY_SSL_VERIFYHOST, p.verify ? 2L : 0L);
            curl_easy_setopt(e, CURLOPT_PROXY_CAINFO, nullptr);
            curl_easy_setopt(e, CURLOPT_PROXY_CAPATH, nullptr);
        } else {
            curl_easy_setopt(e, CURLOPT_PROXY, "");  // no proxy from the environment
        }

        // Only the caller's headers: switch off the ones libcurl would add.
        Slist list;
        for (const auto& [k, v] : req.headers)
            list = append(std::move(list), v.empty() ? k + ";" : k + ": " + v);
        if (!find_header(req.headers, "Accept")) list = append(std::move(list), "Accept:");
        if (req.body || req.streamed_body) {
            if (!find_header(req.headers, "Content-Type")) list = append(std::move(list), "Content-Type:");
            if (!find_header(req.headers, "Expect")) list = append(std::move(list), "Expect:");
        }
        if (req.body) {
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body->size()));
            curl_easy_setopt(e, CURLOPT_POSTFIELDS, req.body->data());
        } else if (req.streamed_body) {
            // An upload of unknown size goes out chunked over HTTP/1.1.
            curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
            curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, curl_off_t{-1});
            curl_easy_setopt(e, CURLOPT_READFUNCTION, &Engine::on_read);
            curl_easy_setopt(e, CURLOPT_READDATA, &t);
            curl_easy_setopt(e, CURLOPT_SEEKFUNCTION, &Engine::on_seek);
            curl_easy_setopt(e, CURLOPT_SEEKDATA, &t);
        }
        if (req.method == "HEAD") curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, req.method.c_str());
        t.headers = std::move(list);
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.headers.get());
    }

    void start(std::unique_ptr<Transfer> t) {
        if (!idle_easies_.empty()) {
            t->easy = idle_easies_.back();
            idle_easies_.pop_back();
        } else {
            t->easy = curl_easy_init();
        }
        if (!t->easy) {
            complete(std::move(t), failure(Kind::exchange_failed, "failed to create a transfer"));
            return;
        }
        if (t->request.streamed_body) {
            auto source = t->request.streamed_body->open();
            if (!source) {
                complete(std::move(t), failure(Kind::exchange_failed, "the request body has no source"));
                return;
            }
            t->pump = std::make_shared<Pump>(std::move(source));
        }
        configure(*t);
        adding_ = true;
        due_now_ = false;
        const CURLMcode rc = curl_multi_add_handle(multi_, t->easy);
        adding_ = false;
        if (rc != CURLM_OK) {
            if (std::exchange(due_now_, false)) post_action(timer_generation_);
            const std::string text = curl_multi_strerror(rc);
            curl_easy_cleanup(t->easy);
            t->easy = nullptr;
            complete(std::move(t), failure(Kind::exchange_failed, text));
            return;
        }
        const auto id = t->id;
        const auto started_at = std::chrono::steady_clock::now();
        t->last_byte = started_at;
        check_stalls_by(started_at + stall_step(options_.stall_timeout));
        Transfer& started = *t;
        transfers_.emplace(id, std::move(t));
        // The first piece is read while the connection is set up.
        pull_more(started);
        // The action curl asks for on adding a transfer is taken here, not
        // posted; on a pooled connection it sends the request, so the connect
        // time-out is armed only for a connection still being set up.
        if (std::exchange(due_now_, false)) act(CURL_SOCKET_TIMEOUT, 0);
        if (auto it = transfers_.find(id); it != transfers_.end() && !it->second->reused_or_ready)
            watch_connect(*it->second, started_at);
    }

    static int on_sockopt(void* user, curl_socket_t fd, curlsocktype) {
        auto& t = *static_cast<Transfer*>(user);
        t.opened.push_back(fd);
        t.engine->connection_fds_.insert(fd);
        return CURL_SOCKOPT_OK;
    }

    static int on_prereq(void* user, char*, char*, int, int) {
        static_cast<Transfer*>(user)->reused_or_ready = true;
        return CURL_PREREQFUNC_OK;
    }

    // Name lookup and TCP connect must finish within the connect time-out; the
    // TLS handshake after them falls under the stall rule.
    void watch_connect(Transfer& t, std::chrono::steady_clock::time_point started_at) {
        t.connect_timer.emplace(t.strand);
        t.connect_timer->expires_at(started_at + options_.connect_timeout);
        t.connect_timer->async_wait([weak = weak_from_this(), id = t.id](boost::system::error_code ec) {
            if (ec) return;
            auto self = weak.lock();
            if (!self) return;
            auto it = self->transfers_.find(id);
            if (it == self->transfers_.end()) return;
            Transfer& t = *it->second;
            if (t.reused_or_ready) return;
            // A socket with a peer has finished its TCP connect.
            for (curl_socket_t fd : t.opened) {
                sockaddr_storage peer{};
                socklen_t len = sizeof peer;
                if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0) return;
            }
            self->abort(id, TransportError(Kind::exchange_failed, "connection timed out"));
        });
    }

    // A transfer fails when it makes no progress for the stall time-out:
    // counted from the last byte received (handshake, head or body) or the
    // last byte of the request body sent. One timer looks at every transfer,
    // so a request on a pooled connection arms and cancels none.
    using Time = std::chrono::steady_clock::time_point;

    // Looked at in quarters of the limit, so that bytes leaving the socket's
    // buffer are seen close to when they went.
    std::chrono::steady_clock::duration stall_step(std::chrono::steady_clock::duration left) const {
        const auto step = std::chrono::duration_cast<std::chrono::steady_clock::duration>(options_.stall_timeout) / 4;
        return step > std::chrono::steady_clock::duration::zero() ? std::min(left, step) : left;
    }

    // Makes sure the stall timer fires no later than `due`.
    void check_stalls_by(Time due) {
        if (stall_due_ && *stall_due_ <= due) return;
        stall_due_ = due;
        stall_timer_.expires_at(due);
        stall_timer_.async_wait([weak = weak_from_this(), due](boost::system::error_code ec) {
            if (ec) return;
            auto self = weak.lock();
            if (!self || self->stall_due_ != due) return;
            self->stall_due_.reset();
            self->check_stalls();
        });
    }

    void check_stalls() {
        const auto now = std::chrono::steady_clock::now();
        const auto limit = std::chrono::duration_cast<std::chrono::steady_clock::duration>(options_.stall_timeout);
        std::optional<Time> next;
        std::vector<std::pair<std::uint64_t, TransportError>> stalled;
        for (auto& [id, tp] : transfers_) {
            Transfer& t = *tp;
            // Bytes of the connection that have left the socket's buffer since
            // the last look are progress too: an upload's tail can sit there
            // for longer than the limit while a slow peer takes it.
            const auto unsent = unsent_bytes(t);
            if (unsent && t.unsent && *unsent < *t.unsent) t.last_byte = now;
            t.unsent = unsent;
            const auto quiet = now - t.last_byte;
            if (quiet < limit) {
                const Time due = now + stall_step(limit - quiet);
                if (!next || due < *next) next = due;
                continue;
            }
            std::string text =
                "no data received for " + std::to_string(options_.stall_timeout.count()) + " seconds; request aborted";
            stalled.emplace_back(id, t.head_done ? TransportError(Kind::body_failed, std::move(text), t.head_status)
                                                 : TransportError(Kind::exchange_failed, std::move(text)));
        }
        for (auto& [id, error] : stalled) abort(id, std::move(error));
        if (next) check_stalls_by(*next);
    }

    // What the kernel holds of the transfer's connection that the peer has
    // not acknowledged yet (curl names a transfer's sockets through the
    // socket callback only).
    std::optional<int> unsent_bytes(const Transfer& t) const {
        std::optional<int> total;
        for (const auto& [fd, s] : sockets_) {
            int queued = 0;
            if (s->easy != t.easy || ::ioctl(fd, SIOCOUTQ, &queued) != 0) continue;
            total = total.value_or(0) + queued;
        }
        return total;
    }

    // A byte arrived on a socket of this transfer.
    void heard(CURL* easy) {
        if (!easy) return;
        Transfer* raw = nullptr;
        if (curl_easy_getinfo(easy, CURLINFO_PRIVATE, &raw) != CURLE_OK || !raw) return;
        if (transfers_.count(raw->id) && transfers_.at(raw->id).get() == raw)
            raw->last_byte = std::chrono::steady_clock::now();
    }

    void abort(std::uint64_t id, TransportError error) {
        auto it = transfers_.find(id);
        if (it == transfers_.end()) return;
        auto t = std::move(it->second);
        transfers_.erase(it);
        curl_multi_remove_handle(multi_, t->easy);
        complete(std::move(t), common::make_unexpected(std::move(error)));
    }

    void cancel(std::uint64_t id) { abort(id, TransportError(Kind::exchange_failed, "request cancelled")); }

    void complete(std::unique_ptr<Transfer> t, TransportResult result) {
        if (t->easy) {
            // Handles are kept for reuse: setting one up costs more than the rest of a request.
            if (idle_easies_.size() < max_idle_easies) {
                curl_easy_reset(t->easy);
                idle_easies_.push_back(t->easy);
            } else {
                curl_easy_cleanup(t->easy);
            }
        }
        t->easy = nullptr;
        if (t->connect_timer) t->connect_timer->cancel();
        if (t->pulling) {
            const auto id = t->id;
            t->parked = std::move(result);
            parked_.emplace(id, std::move(t));
            return;
        }
        finish(std::move(t), std::move(result));
    }

    void finish(std::unique_ptr<Transfer> t, TransportResult result) {
        t->pump.reset();
        // Never resume the caller inside a libcurl callback. The caller's slot is
        // cleared on the caller's executor, where its cancellation is emitted, so
        // a cancel arriving now cannot race with the clear.
        asio::post(t->caller, [h = std::move(t->handler), slot = t->slot, r = std::move(result)]() mutable {
            if (slot.is_connected()) slot.clear();
            h->complete(std::move(r));
        });
    }

    TransportResult outcome(Transfer& t, CURLcode code) {
        if (code == CURLE_WRITE_ERROR && t.stopped_at_head) {
            t.response.status = t.head_status;
            t.response.body.clear();
            return std::move(t.response);
        }
        if (code == CURLE_OK) {
            long status = 0;
            curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
            t.response.status = static_cast<unsigned>(status);
            return std::move(t.response);
        }
        std::string text = t.error[0] ? std::string(t.error) : std::string(curl_easy_strerror(code));
        // Whether a head arrived decides how callers report the failure.
        if (t.head_done) return failure(Kind::body_failed, std::move(text), t.head_status);
        return failure(Kind::exchange_failed, std::move(text));
    }

    void drain() {
        int pending = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi_, &pending)) {
            if (msg->msg != CURLMSG_DONE) continue;
            CURL* easy = msg->easy_handle;
            const CURLcode code = msg->data.result;
            Transfer* raw = nullptr;
            curl_easy_getinfo(easy, CURLINFO_PRIVATE, &raw);
            auto it = transfers_.find(raw->id);
            if (it == transfers_.end()) continue;
            auto t = std::move(it->second);
            transfers_.erase(it);
            auto result = outcome(*t, code);
            curl_multi_remove_handle(multi_, easy);
            complete(std::move(t), std::move(result));
        }
    }

    void act(curl_socket_t fd, int flags) {
        int running = 0;
        curl_multi_socket_action(multi_, fd, flags, &running);
        drain();
    }

    // Starts the waits curl asked for. Each wait is queued on an empty queue,
    // where the reactor re-arms the descriptor, so readiness that arrived
    // before the wait is still reported.
    void arm(const std::shared_ptr<Socket>& s) {
        if ((s->wanted & CURL_POLL_IN) && !s->reading) {
            s->reading = true;
            s->descriptor.async_wait(asio::posix::descriptor_base::wait_read,
                                     [weak = weak_from_this(), s](boost::system::error_code ec) {
                                         s->reading = false;
                                         if (ec || s->removed) return;
                                         if (auto self = weak.lock()) self->ready(s, CURL_CSELECT_IN);
                                     });
        }
        if ((s->wanted & CURL_POLL_OUT) && !s->writing) {
            s->writing = true;
            s->waited_for_writing = true;
            s->descriptor.async_wait(asio::posix::descriptor_base::wait_write,
                                     [weak = weak_from_this(), s](boost::system::error_code ec) {
                                         s->writing = false;
                                         if (ec || s->removed) return;
                                         if (auto self = weak.lock()) self->ready(s, CURL_CSELECT_OUT);
                                     });
        }
    }

    void ready(const std::shared_ptr<Socket>& s, int flags) {
        if (flags & CURL_CSELECT_IN) heard(s->easy);
        act(s->fd, flags);
        if (!s->removed) arm(s);
    }

    void forget(std::unordered_map<curl_socket_t, std::shared_ptr<Socket>>::iterator it) {
        it->second->removed = true;
        // Non-owning: curl closes the descriptor itself.
        (void)it->second->descriptor.release();
        sockets_.erase(it);
    }

    // Curl closes a connection's socket: its entry goes first, so the number
    // is free for reuse.
    static int on_close_socket(void* user, curl_socket_t fd) {
        auto* self = static_cast<Engine*>(user);
        self->connection_fds_.erase(fd);
        if (auto it = self->sockets_.find(fd); it != self->sockets_.end()) self->forget(it);
        return ::close(fd);
    }

    static int on_socket(CURL* easy, curl_socket_t fd, int what, void* user, void* assigned) {
        auto* self = static_cast<Engine*>(user);
        auto it = self->sockets_.find(fd);
        const bool connection = self->connection_fds_.count(fd) != 0;
        if (what == CURL_POLL_REMOVE) {
            if (it != self->sockets_.end()) {
                if (connection && !it->second->waited_for_writing) {
                    // Back to the pool: it stays registered (no wait is
                    // started for it), so the next transfer on it costs no
                    // reactor registration; the entry goes when curl closes it.
                    it->second->wanted = 0;
                    it->second->easy = nullptr;
                } else {
                    // Registered once for writability (the connect), each
                    // later wait would also report the socket writable: the
                    // next transfer registers it afresh, for reading only.
                    self->forget(it);
                }
            }
            curl_multi_assign(self->multi_, fd, nullptr);
            return 0;
        }
        std::shared_ptr<Socket> s;
        if (it == self->sockets_.end() || (!connection && !assigned) ||
            (assigned != nullptr && assigned != it->second.get())) {
            // New to us. An entry under the same number that is neither a
            // pooled connection nor assigned belongs to a descriptor curl
            // closed without the close callback (a resolver's socket pair);
            // it is stale.
            if (it != self->sockets_.end()) self->forget(it);
            s = std::make_shared<Socket>(self->strand_, fd);
            self->sockets_.emplace(fd, s);
        } else {
            s = it->second;
        }
        if (assigned != s.get()) curl_multi_assign(self->multi_, fd, s.get());
        s->wanted = what;
        s->easy = easy;
        // Waits no longer wanted are left to finish; their action is harmless.
        self->arm(s);
        return 0;
    }

    void post_action(std::uint64_t generation) {
        asio::post(strand_, [weak = weak_from_this(), generation] {
            auto s = weak.lock();
            if (s && s->timer_generation_ == generation) s->act(CURL_SOCKET_TIMEOUT, 0);
        });
    }

    static int on_timer(CURLM*, long timeout_ms, void* user) {
        auto* self = static_cast<Engine*>(user);
        const std::uint64_t generation = ++self->timer_generation_;
        self->due_now_ = false;
        if (timeout_ms < 0) {
            self->timer_.cancel();
            return 0;
        }
        if (timeout_ms == 0) {
            // Due now: taken by start() once curl has returned from adding
            // the transfer, else posted, so curl is never re-entered from its
            // own callback, without a trip through the reactor's timer. A
            // later call replaces it.
            self->timer_.cancel();
            if (self->adding_)
                self->due_now_ = true;
            else
                self->post_action(generation);
            return 0;
        }
        self->timer_.expires_after(std::chrono::milliseconds(timeout_ms));
        self->timer_.async_wait([weak = self->weak_from_this()](boost::system::error_code ec) {
            if (ec) return;
            if (auto s = weak.lock()) s->act(CURL_SOCKET_TIMEOUT, 0);
        });
        return 0;
    }

    asio::strand<asio::any_io_executor> strand_;
    asio::steady_timer timer_;
    asio::steady_timer stall_timer_;
    std::optional<std::chrono::steady_clock::time_point> stall_due_;  // when stall_timer_ fires, if armed
    CurlTransportOptions options_;
    Store store_;
    CURLM* multi_ = nullptr;
    CURLSH* share_ = nullptr;
    Slist proxy_headers_;
    std::unordered_map<curl_socket_t, std::shared_ptr<Socket>> sockets_;
    // Sockets curl opened for connections; they are closed through on_close_socket.
    std::unordered_set<curl_socket_t> connection_fds_;
    std::unordered_map<std::uint64_t, std::unique_ptr<Transfer>> transfers_;
    // Finished transfers waiting for their body's pull to return.
    std::unordered_map<std::uint64_t, std::unique_ptr<Transfer>> parked_;
    // Taken on the callers' threads, not on the strand.
    std::atomic<std::uint64_t> next_id_{1};
    std::uint64_t timer_generation_ = 0;  // bumped by each timer callback
    bool adding_ = false;   // inside curl_multi_add_handle
    bool due_now_ = false;  // curl asked for an action at once while adding
    static constexpr std::size_t max_idle_easies = 16;
    std::vector<CURL*> idle_easies_;
};

CurlHttpTransport::CurlHttpTransport(asio::any_io_executor executor, CurlTransportOptions options)
    : plain_http_(options.plain_http), engine_(std::make_shared<Engine>(std::move(executor), std::move(options))) {}

CurlHttpTransport::~CurlHttpTransport() = default;

asio::awaitable<TransportResult> CurlHttpTransport::send(HttpRequest request) {
    auto formed = form_request(request, plain_http_);
    if (!formed) co_return common::make_unexpected(std::move(formed).error());
    asio::any_io_executor caller = co_await asio::this_coro::executor;
    // Named, not a temporary inside the co_await expression: g++ 12 destroys
    // such temporaries twice.
    auto initiation = [engine = engine_, caller](auto handler, HttpRequest req) {
        engine->initiate(std::move(handler), std::move(req), caller);
    };
    TransportResult result =
        co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(TransportResult)>(
            initiation, asio::use_awaitable, std::move(request));
    co_return result;
}

}  // namespace common::http
