/*
 * Builds API clients, signs them in and sends their requests. The builder collects the HTTP
 * client, endpoint, clock and headers, and build() copies them into a KorboClient. Signing in
 * posts to the session path and puts the returned token into a second, bearer-authorised client,
 * so the client it was called on keeps its own credentials. request_body_with_auth does one
 * exchange: it forms the URL and headers, sends, then gives back either the body text or an Error.
 * Failures are handed back as Result values.
 */
#include <boost/asio/this_coro.hpp>

#include "common/logging/log.hpp"
#include "common/text/base64.hpp"
#include "common/text/utf8.hpp"
#include "common/url/url.hpp"
#include "korbo/client/common.hpp"

namespace korbo::client::common {

namespace asio = boost::asio;
namespace http = ::common::http;

namespace {
constexpr std::string_view session_path = "/sys/v1/session/auth";
constexpr std::string_view access_token_missing = "could not extract access token from authentication response";
}  // namespace

// Basic credentials are base64 of "user:password". Here the id is the user and the password is
// empty, so the colon must stay even with nothing after it.
Auth Auth::from_app_id(const ::common::text::Uuid& app_id) {
    return basic(::common::text::base64_encode(app_id.to_string() + ":"));
}

Result<std::string> Auth::format_header() const {
    std::string value = kind == Kind::Basic ? "Basic " : "Bearer ";
    value += credential;
    // A CR or LF in the credential could end the header line and start another, so control bytes
    // other than tab are refused. The unsigned type matters: bytes from 0x80 up would be negative
    // as signed chars and fail the < 0x20 test.
    for (unsigned char c : credential)
        if ((c < 0x20 && c != '\t') || c == 0x7f)
            return ::common::make_unexpected(Error::other("invalid characters in auth header"));
    return value;
}

std::chrono::nanoseconds now(const ::common::utils::Clock& clock) {
    const auto since = clock.now().time_since_epoch();
    // A clock set before its epoch counts as zero, which keeps the cast to unsigned in touch()
    // from wrapping to a huge number.
    if (since.count() < 0) return std::chrono::nanoseconds{0};
    return std::chrono::duration_cast<std::chrono::nanoseconds>(since);
}

// ------------------------------------------------------------------ builder

KorboClientBuilder& KorboClientBuilder::with_http_client(http::HttpClient client) {
    http_ = std::move(client);
    return *this;
}

KorboClientBuilder& KorboClientBuilder::with_api_endpoint(std::string endpoint) {
    endpoint_ = std::move(endpoint);
    return *this;
}

KorboClientBuilder& KorboClientBuilder::with_clock(std::shared_ptr<const ::common::utils::Clock> clock) {
    clock_ = std::move(clock);
    return *this;
}

Result<KorboClient> KorboClientBuilder::build() const {
    // The HTTP client is the one part with no fallback; a missing or null clock becomes the system
    // clock, and a missing endpoint the default one.
    if (!http_) return ::common::make_unexpected(Error::other("an HTTP client must be provided to build a KorboClient"));
    auto clock = clock_ ? clock_ : std::make_shared<const ::common::utils::SystemClock>();
    return KorboClient(auth_, endpoint_.value_or(std::string(default_api_endpoint)), http_, std::nullopt, headers_,
                       std::move(clock), 0);
}

// ------------------------------------------------------------------- client

KorboClient::KorboClient(std::optional<Auth> auth, std::string endpoint, http::HttpClient http,
                         std::optional<api_model::session::AuthResponse> session,
                         std::optional<http::HeaderList> headers, std::shared_ptr<const ::common::utils::Clock> clock,
                         std::uint64_t last_use)
    : auth_(std::move(auth)),
      endpoint_(std::move(endpoint)),
      http_(std::move(http)),
      session_(std::move(session)),
      headers_(std::move(headers)),
      clock_(std::move(clock)),
      last_use_(last_use) {}

// Written out because an atomic cannot be moved: the last-use time is read from the other client
// and stored as a plain number.
KorboClient::KorboClient(KorboClient&& other) noexcept
    : auth_(std::move(other.auth_)),
      endpoint_(std::move(other.endpoint_)),
      http_(std::move(other.http_)),
      session_(std::move(other.session_)),
      headers_(std::move(other.headers_)),
      clock_(std::move(other.clock_)),
      last_use_(other.last_use()) {}

// Stores whole seconds, so 1.9 s is kept as 1. Relaxed order is enough because the store publishes
// no other data to readers.
void KorboClient::touch() const {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now(*clock_)).count();
    last_use_.store(static_cast<std::uint64_t>(seconds), std::memory_order_relaxed);
}

asio::awaitable<Result<KorboClient>> KorboClient::authenticate_client(std::optional<Auth> auth) const {
    // No default headers: the request carries Authorization only, when given.
    auto answer = co_await impl_async::json_request_with_auth<api_model::session::AuthResponse>(
        http_, endpoint_, "POST", session_path, std::nullopt, auth, std::nullopt);
    if (!answer) co_return ::common::make_unexpected(std::move(answer).error());
    // A successful answer may still lack a token, and the dereference below relies on this check.
    if (!answer->access_token) co_return ::common::make_unexpected(Error::other(std::string(access_token_missing)));
    // The token has to be read before the next line moves the answer into the new client's
    // session.
    Auth bearer = Auth::bearer(*answer->access_token);
    KorboClient derived(std::move(bearer), endpoint_, http_, std::move(answer).value(), std::nullopt, clock_, 0);
    derived.touch();
    co_return derived;
}

// Without an app_id the sign-in request has no Authorization header; with one it has the Basic
// form. No certificate passes through this method.
asio::awaitable<Result<KorboClient>> KorboClient::authenticate_with_cert(
    std::optional<::common::text::Uuid> app_id) const {
    std::optional<Auth> auth;
    if (app_id) auth = Auth::from_app_id(*app_id);
    auto out = co_await authenticate_client(std::move(auth));
    co_return out;
}

asio::awaitable<Result<KorboClient>> KorboClient::authenticate_with_api_key(std::string api_key) const {
    auto out = co_await authenticate_client(Auth::from_api_key(std::move(api_key)));
    co_return out;
}

}  // namespace korbo::client::common

namespace korbo::client::impl_async {

namespace asio = boost::asio;
namespace http = ::common::http;
using api_model::Error;

namespace {
constexpr std::string_view log_target = "korbo::client::impl_async";

// Sets a header in place of any it had under that name (in any case).
void set_header(http::HeaderList& headers, std::string_view lower_name, std::string_view name, std::string value) {
    // Only the stored name is folded to lower case, so lower_name must already be lower case or
    // nothing matches. Every match goes, duplicates included, which leaves exactly one header of
    // that name after the append.
    std::erase_if(headers, [lower_name](const auto& h) {
        const std::string_view have = h.first;
        if (have.size() != lower_name.size()) return false;
        for (std::size_t i = 0; i < have.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(have[i])) != lower_name[i]) return false;
        return true;
    });
    headers.emplace_back(std::string(name), std::move(value));
}
}  // namespace

// The views and references are not copied into the coroutine, so what they refer to must outlive
// the await.
asio::awaitable<common::Result<std::string>> request_body_with_auth(const http::HttpClient& client,
                                                                    std::string_view endpoint, std::string method,
                                                                    std::string_view path,
                                                                    std::optional<std::string> body,
                                                                    const std::optional<common::Auth>& auth,
                                                                    const std::optional<http::HeaderList>& headers) {
    // Plain joining: no slash is added or dropped between endpoint and path.
    std::string url(endpoint);
    url += path;
    // A request the HTTP layer cannot form is refused before anything else.
    if (auto formed = http::check_request_url(url); !formed)
        co_return ::common::make_unexpected(Error::network(std::move(formed).error()));
    http::HttpRequest request{std::move(method), std::move(url), headers.value_or(http::HeaderList{}), std::nullopt};
    // Applied after the caller's headers, so given credentials replace an Authorization header
    // among them. Without credentials that header stays.
    if (auth) {
        auto value = auth->format_header();
        if (!value) co_return ::common::make_unexpected(std::move(value).error());
        set_header(request.headers, "authorization", "Authorization", std::move(value).value());
    }
    if (body) {
        set_header(request.headers, "content-type", "Content-Type", "application/json");
        request.body = std::move(body);
    }
    // Logged URLs never carry user-info.
    const std::string shown = ::common::url::strip_userinfo_text(request.url);
    const std::string method_name = request.method;
    auto sent = co_await client->send(std::move(request));
    if (!sent) {
        // Only the log line depends on whether something was sent; the caller gets the error
        // either way.
        if (!sent.error().nothing_sent()) QNL_LOG_INFO(log_target, "Error " + method_name + " " + shown);
        co_return ::common::make_unexpected(Error::network(std::move(sent).error()));
    }
    const unsigned status = sent->status;
    QNL_LOG_INFO(log_target, std::to_string(status) + " " + method_name + " " + shown);
    // A success body is returned without a UTF-8 check. Redirects such as 302 are not successes
    // here and go on to from_status.
    if (status >= 200 && status <= 299) co_return std::move(sent->body);
    // Error bodies are never read as JSON.
    if (!::common::text::is_valid_utf8(sent->body)) co_return ::common::make_unexpected(Error::invalid_utf8());
    co_return ::common::make_unexpected(Error::from_status(status, std::move(sent->body)));
}

}  // namespace korbo::client::impl_async
