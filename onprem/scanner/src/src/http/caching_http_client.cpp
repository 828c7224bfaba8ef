/*
 * Sends HTTP requests and follows 308 redirects itself, remembering their targets in a cache
 * bounded by size and age. Both inner_request overloads lead to `exchange`, which looks up the
 * URI, sends the request, and on a 308 checks the Location, stores it and goes round again. The
 * cache pairs a list in insertion order with an index of iterators into it; the two must change
 * together under the mutex.
 */
#include "qnlscnr/http/caching_http_client.hpp"

#include <boost/asio/this_coro.hpp>

#include "common/logging/log.hpp"
#include "common/text/utf8.hpp"
#include "common/url/url.hpp"

namespace qnlscnr::http {

namespace asio = boost::asio;
using common::Result;

namespace {

constexpr std::string_view log_target = "qnlscnr::http";

// A failure after the head arrived is the body's: reported as reading a
// success or a failure body would report it, the engine's text as cause.
common::Error transport_failure(const TransportError& e) {
    // Failures of another kind pass through unchanged. A body that breaks off after status 204
    // gets the first wording below, after 404 the second.
    if (e.kind() != TransportErrorKind::body_failed) return e.to_error();
    if (e.status() >= 200 && e.status() <= 299)
        return e.to_error().context("failed to aggregate the data buffers from the response body");
    return e.to_error().context("decoding response body to bytes failed");
}

// Header values are usable as text when every byte is visible ASCII or a tab.
bool is_visible_text(std::string_view v) {
    for (unsigned char c : v)
        if ((c < 0x20 && c != '\t') || c >= 0x7f) return false;
    return true;
}

std::optional<common::url::Url> parse_url(std::string_view text) {
    auto parsed = common::url::Url::parse(text);
    if (!parsed) return std::nullopt;
    return std::move(parsed).value();
}

// Host for log records; null when the URI has none.
std::optional<std::string> host_of(const std::optional<common::url::Url>& url) {
    if (!url || !url->has_host() || url->hostname().empty()) return std::nullopt;
    return std::string(url->hostname());
}

// URIs in error texts never carry user-info.
std::string shown(const std::optional<common::url::Url>& parsed, const std::string& raw) {
    return parsed ? common::url::strip_userinfo(*parsed) : raw;
}

}  // namespace

// ---------------------------------------------------------------- RedirectCache

RedirectCache::RedirectCache(std::shared_ptr<const common::utils::Clock> clock, std::size_t capacity,
                             std::chrono::seconds ttl)
    : clock_(std::move(clock)), capacity_(capacity), ttl_(ttl) {}

std::optional<std::string> RedirectCache::get(const std::string& uri) const {
    const auto now = clock_->steady_now();
    std::lock_guard lock(mutex_);
    auto it = index_.find(uri);
    // An entry whose age equals the lifetime is already a miss: with 60 seconds, it serves up to
    // but not including second 60. Stale entries stay stored until a later insert purges them.
    if (it == index_.end() || now - it->second->written >= ttl_) return std::nullopt;
    return it->second->target;
}

// The caller must hold the mutex. New entries go to the back, so the scan starts at the oldest and
// stops at the first one still live.
void RedirectCache::purge_expired(common::utils::Clock::SteadyTime now) {
    while (!by_age_.empty() && now - by_age_.front().written >= ttl_) {
        // The index entry goes first, because the key used to find it lives in the list entry that
        // pop_front destroys.
        index_.erase(by_age_.front().key);
        by_age_.pop_front();
    }
}

void RedirectCache::insert(const std::string& uri, std::string target) {
    // With no capacity the eviction loop below would call front() on an empty list.
    if (capacity_ == 0) return;
    const auto now = clock_->steady_now();
    std::lock_guard lock(mutex_);
    purge_expired(now);
    // Dropping the old entry first gives a rewritten URI a fresh age at the back. It also frees a
    // place before the capacity check, so rewriting a key in a full cache does not evict another
    // one.
    if (auto it = index_.find(uri); it != index_.end()) {
        by_age_.erase(it->second);
        index_.erase(it);
    }
    // Eviction follows insertion, not use: with capacity 2 and A, B stored, inserting C drops A
    // even if A was just read.
    while (index_.size() >= capacity_) {
        index_.erase(by_age_.front().key);
        by_age_.pop_front();
    }
    by_age_.push_back(Entry{uri, std::move(target), now});
    // This iterator is kept across later insertions and erasures, so the container must leave it
    // valid, as std::list does.
    index_.emplace(uri, std::prev(by_age_.end()));
}

std::size_t RedirectCache::size() const {
    std::lock_guard lock(mutex_);
    // Expired entries that have not been purged yet are counted too.
    return index_.size();
}

// ------------------------------------------------------------ CachingHttpClient

common::Error error_from_response(const HttpResponse& response) {
    // Lossy decoding keeps a body with broken UTF-8 usable as a message. An empty body falls back
    // to the status line, for example "404 Not Found".
    std::string text = common::text::decode_utf8_lossy(response.body);
    if (text.empty()) text = std::to_string(response.status) + " " + std::string(reason_phrase(response.status));
    return common::Error(std::move(text));
}

// A null clock is replaced by SystemClock, so the cache does not have to test for one.
CachingHttpClient::CachingHttpClient(HttpClient client, std::shared_ptr<const common::utils::Clock> clock)
    : client_(std::move(client)),
      cache_(std::make_shared<RedirectCache>(clock ? std::move(clock)
                                                   : std::make_shared<const common::utils::SystemClock>())) {}

asio::awaitable<Result<HttpResponse>> CachingHttpClient::inner_request(std::string method, std::string uri,
                                                                       std::optional<HeaderList> headers,
                                                                       std::optional<std::string> body) const {
    auto response = co_await exchange(std::move(method), std::move(uri), std::move(headers), std::move(body), std::nullopt);
    co_return response;
}

// Each overload fills one of the two body arguments and leaves the other empty, so a request does
// not carry both.
asio::awaitable<Result<HttpResponse>> CachingHttpClient::inner_request(std::string method, std::string uri,
                                                                       std::optional<HeaderList> headers,
                                                                       StreamedBody body) const {
    auto response = co_await exchange(std::move(method), std::move(uri), std::move(headers), std::nullopt, std::move(body));
    co_return response;
}

// The arguments are taken by value, since a coroutine can resume after the caller's own objects
// are gone.
asio::awaitable<Result<HttpResponse>> CachingHttpClient::exchange(std::string method, std::string uri,
                                                                  std::optional<HeaderList> headers,
                                                                  std::optional<std::string> body,
                                                                  std::optional<StreamedBody> streamed) const {
    // A loop rather than recursion: each hop reuses this frame.
    for (int followed = 0;; ++followed) {
        // One lookup per hop: a cached target is not looked up again.
        std::string effective = cache_->get(uri).value_or(uri);
        // Method, headers and body are copied, not moved, because a further hop sends them again;
        // a 308 requires the method to stay the same.
        HttpRequest request{method, effective, headers.value_or(HeaderList{}), body};
        request.redirect_head_only = true;
        request.streamed_body = streamed;
        auto sent = co_await client_->send(std::move(request));
        if (!sent) co_return common::make_unexpected(transport_failure(sent.error()));
        HttpResponse response = std::move(sent).value();
        // Other statuses, including 301, 302 and 307 as well as errors, are returned as ordinary
        // responses for the caller to judge.
        if (response.status != 308) co_return response;

        const auto base = parse_url(effective);
        const auto location = find_header(response.headers, "Location");
        if (!location) {
            const auto original_host = host_of(base);
            QNL_LOG_ERROR(log_target, "Missing location header in 308 redirect response",
                          {"original_host", original_host});
            co_return common::fail("Missing location heder in 308 redirect response from " + shown(base, effective));
        }
        if (!is_visible_text(*location)) co_return common::fail("failed to convert header to a str");
        // Relative references are resolved against the URI that was answered.
        auto target = common::url::Url::parse(*location, base ? &*base : nullptr);
        if (!target) co_return common::fail(common::url::to_error(target.error()));
        const std::optional<common::url::Url> resolved = std::move(target).value();
        // Checked before the insert below, so a refused target does not enter the cache.
        if (resolved->scheme() != "https")
            co_return common::fail("refusing to follow a 308 redirect to a non-https URL: " + shown(resolved, {}));
        // The counter holds the redirects already followed: a limit of 5 allows five and fails on
        // the sixth 308, whose target is not cached.
        if (followed == max_redirects)
            co_return common::fail("too many 308 redirects (more than " + std::to_string(max_redirects) +
                                   ") for " + shown(base, effective));

        const auto original_host = host_of(base);
        const auto redirect_host = host_of(resolved);
        QNL_LOG_INFO(log_target, "Caching 308 redirect", {"original_host", original_host},
                     {"redirect_host", redirect_host});
        std::string next(resolved->href());
        // Stored under the URI that answered, not the one asked for. A chain from A to B to C
        // leaves two entries, A to B and B to C, so the next request for A starts at B and still
        // meets one redirect.
        cache_->insert(effective, next);
        uri = std::move(next);
    }
}

// The view and references must stay valid until the awaited call completes, as options.clock is
// read after the co_await.
asio::awaitable<Result<CachingHttpClient>> new_caching_http_client(std::string_view base_url,
                                                                   const config::OstraConnectionCredential& credential,
                                                                   const std::optional<config::ProxyConfig>& proxy,
                                                                   const HttpClientOptions& options) {
    auto client = co_await new_http_client(base_url, credential, proxy, options);
    if (!client) co_return common::make_unexpected(std::move(client).error());
    co_return CachingHttpClient(std::move(client).value(), options.clock);
}

}  // namespace qnlscnr::http
