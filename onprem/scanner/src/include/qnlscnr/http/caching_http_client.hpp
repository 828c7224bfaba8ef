#pragma once
// The platform's HTTP client: learns permanent (308) redirects for a day and
// turns replies into records or errors carrying the reply's text.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/json/json.hpp"
#include "common/utils/clock.hpp"
#include "common/utils/result.hpp"
#include "qnlscnr/http/http_client.hpp"
#include "qnlscnr/http/http_transport.hpp"

namespace qnlscnr::http {

// The reply of calls that expect no value: an empty body or JSON null.
struct EmptyReply {
    friend bool operator==(const EmptyReply&, const EmptyReply&) = default;
};

// Request URI to redirect target, each entry kept for `ttl` after it was last
// written. When full, expired entries go first, then the oldest written.
class RedirectCache {
public:
    static constexpr std::size_t default_capacity = 10'000;
    static constexpr std::chrono::seconds default_ttl{86'400};

    explicit RedirectCache(std::shared_ptr<const common::utils::Clock> clock,
                           std::size_t capacity = default_capacity, std::chrono::seconds ttl = default_ttl);

    std::optional<std::string> get(const std::string& uri) const;
    void insert(const std::string& uri, std::string target);
    std::size_t size() const;

private:
    struct Entry {
        std::string key;
        std::string target;
        common::utils::Clock::SteadyTime written;
    };
    void purge_expired(common::utils::Clock::SteadyTime now);

    std::shared_ptr<const common::utils::Clock> clock_;
    std::size_t capacity_;
    std::chrono::seconds ttl_;
    mutable std::mutex mutex_;  // held for a map operation only, never across a request
    std::list<Entry> by_age_;   // oldest written first
    std::unordered_map<std::string, std::list<Entry>::iterator> index_;
};

// At most this many 308 answers are followed for one request.
inline constexpr int max_redirects = 10;

// The text of a non-2xx reply: the body with invalid UTF-8 replaced, or
// "<code> <reason>" when the body is empty.
common::Error error_from_response(const HttpResponse& response);

template <class T>
common::Result<T> decode_http_response(const HttpResponse& response) {
    if (response.status < 200 || response.status > 299) return common::make_unexpected(error_from_response(response));
    auto value = json_decode_reader<T>(response.body);
    if (!value) return common::make_unexpected(value.error().to_error().context("json decode failed"));
    return std::move(value).value();
}

class CachingHttpClient {
public:
    explicit CachingHttpClient(HttpClient client, std::shared_ptr<const common::utils::Clock> clock = nullptr);

    // One exchange with the redirect cache applied and 308s learned and followed.
    boost::asio::awaitable<common::Result<HttpResponse>> inner_request(std::string method, std::string uri,
                                                                       std::optional<HeaderList> headers,
                                                                       std::optional<std::string> body) const;

    // The same with the body streamed from its source, opened anew for each hop.
    boost::asio::awaitable<common::Result<HttpResponse>> inner_request(std::string method, std::string uri,
                                                                       std::optional<HeaderList> headers,
                                                                       StreamedBody body) const;

    template <class T>
    boost::asio::awaitable<common::Result<T>> request_streamed(std::string method, std::string uri,
                                                               std::optional<HeaderList> headers,
                                                               StreamedBody body) const {
        auto response = co_await inner_request(std::move(method), std::move(uri), std::move(headers), std::move(body));
        if (!response) co_return common::make_unexpected(std::move(response).error());
        co_return decode_http_response<T>(*response);
    }

    template <class T>
    boost::asio::awaitable<common::Result<T>> request(std::string method, std::string uri,
                                                      std::optional<HeaderList> headers,
                                                      std::optional<std::string> body) const {
        auto response = co_await inner_request(std::move(method), std::move(uri), std::move(headers), std::move(body));
        if (!response) co_return common::make_unexpected(std::move(response).error());
        co_return decode_http_response<T>(*response);
    }

    const RedirectCache& redirect_cache() const { return *cache_; }

private:
    boost::asio::awaitable<common::Result<HttpResponse>> exchange(std::string method, std::string uri,
                                                                  std::optional<HeaderList> headers,
                                                                  std::optional<std::string> body,
                                                                  std::optional<StreamedBody> streamed) const;

    HttpClient client_;
    std::shared_ptr<RedirectCache> cache_;
};

// Builds the HTTP client (see new_http_client) and an empty redirect cache
// timed by options.clock (the system clock when empty).
boost::asio::awaitable<common::Result<CachingHttpClient>> new_caching_http_client(
    std::string_view base_url, const config::OstraConnectionCredential& credential,
    const std::optional<config::ProxyConfig>& proxy, const HttpClientOptions& options = {});

}  // namespace qnlscnr::http

template <>
struct common::json::Codec<qnlscnr::http::EmptyReply> {
    template <class Src>
    static bool read(Src& src, qnlscnr::http::EmptyReply&) {
        return src.read_unit();
    }
    static void write(std::string& out, const qnlscnr::http::EmptyReply&) { out += "null"; }
};
