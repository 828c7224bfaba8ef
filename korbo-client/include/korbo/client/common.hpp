#pragma once
// The key-management REST client: a builder, the authorization values, the
// session authentication and typed operations through one request procedure.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/http/http_transport.hpp"
#include "common/http/json_decode.hpp"
#include "common/text/uuid.hpp"
#include "common/utils/clock.hpp"
#include "common/utils/result.hpp"
#include "korbo/api_model/error.hpp"
#include "korbo/api_model/session.hpp"
#include "korbo/operations/operation.hpp"

namespace korbo::client::common {

using api_model::Error;
template <class T>
using Result = ::common::Result<T, Error>;

// The public service's base URL, used when the builder is given none.
inline constexpr std::string_view default_api_endpoint = "https://api.korbo.example";

// The credential of a request as it goes on the wire after the scheme word.
struct Auth {
    enum class Kind { Basic, Bearer };
    Kind kind = Kind::Basic;
    std::string credential;

    static Auth basic(std::string credential) { return {Kind::Basic, std::move(credential)}; }
    static Auth bearer(std::string credential) { return {Kind::Bearer, std::move(credential)}; }
    // Basic with the API key exactly as given.
    static Auth from_api_key(std::string api_key) { return basic(std::move(api_key)); }
    // Basic Base64("<uuid>:"): an application id with an empty password.
    static Auth from_app_id(const ::common::text::Uuid& app_id);

    // "Basic ..." or "Bearer ..."; Other when a byte is a control other than tab.
    Result<std::string> format_header() const;
};

// Reads one JSON value of T from a reply body; an empty body reads as null.
template <class T>
::common::json::ReadResult<T> json_decode_reader(std::string_view body) {
    return ::common::http::json_decode_reader<T>(body);
}

// Time since 1970-01-01 00:00:00 UTC; zero for a clock set before it.
std::chrono::nanoseconds now(const ::common::utils::Clock& clock);

class KorboClient;

class KorboClientBuilder {
public:
    KorboClientBuilder& with_http_client(::common::http::HttpClient client);
    KorboClientBuilder& with_api_endpoint(std::string endpoint);
    // The clock of the last-use times (the system clock when none is given).
    KorboClientBuilder& with_clock(std::shared_ptr<const ::common::utils::Clock> clock);
    // Other when no HTTP client was given.
    Result<KorboClient> build() const;

private:
    ::common::http::HttpClient http_;
    std::optional<std::string> endpoint_;
    std::optional<Auth> auth_;
    std::optional<::common::http::HeaderList> headers_;
    std::shared_ptr<const ::common::utils::Clock> clock_;
};

class KorboClient {
public:
    KorboClient(KorboClient&& other) noexcept;
    KorboClient& operator=(KorboClient&&) = delete;
    KorboClient(const KorboClient&) = delete;

    // Sends the session request with this authorization (or none) and gives a
    // client carrying the session's Bearer token. This client is unchanged.
    boost::asio::awaitable<Result<KorboClient>> authenticate_client(std::optional<Auth> auth) const;
    // For an HTTP client that presents a client certificate.
    boost::asio::awaitable<Result<KorboClient>> authenticate_with_cert(
        std::optional<::common::text::Uuid> app_id) const;
    boost::asio::awaitable<Result<KorboClient>> authenticate_with_api_key(std::string api_key) const;

    // One operation with the client's authorization and default headers.
    // Parameters are taken by value: the coroutine outlives the caller's temporaries.
    template <operations::Operation Op>
    boost::asio::awaitable<Result<typename Op::Output>> execute(typename Op::Body body, typename Op::PathParams path,
                                                                std::optional<typename Op::QueryParams> query) const;

    template <class T>
    boost::asio::awaitable<Result<T>> json_request(std::string method, std::string path,
                                                   std::optional<std::string> body) const;

    const std::optional<Auth>& auth() const { return auth_; }
    const std::string& api_endpoint() const { return endpoint_; }
    const ::common::http::HttpClient& http_client() const { return http_; }
    const std::optional<api_model::session::AuthResponse>& session() const { return session_; }
    // Whole seconds since the epoch of the last successful call; 0 before any.
    std::uint64_t last_use() const { return last_use_.load(std::memory_order_relaxed); }

private:
    friend class KorboClientBuilder;
    KorboClient(std::optional<Auth> auth, std::string endpoint, ::common::http::HttpClient http,
                std::optional<api_model::session::AuthResponse> session,
                std::optional<::common::http::HeaderList> headers, std::shared_ptr<const ::common::utils::Clock> clock,
                std::uint64_t last_use);
    void touch() const;

    std::optional<Auth> auth_;
    std::string endpoint_;
    ::common::http::HttpClient http_;
    std::optional<api_model::session::AuthResponse> session_;
    std::optional<::common::http::HeaderList> headers_;
    std::shared_ptr<const ::common::utils::Clock> clock_;
    mutable std::atomic<std::uint64_t> last_use_{0};
};

}  // namespace korbo::client::common

namespace korbo::client::impl_async {

// The one request procedure: the URL is the endpoint text followed by the
// path; gives the body of a 2xx reply, or the error.
boost::asio::awaitable<common::Result<std::string>> request_body_with_auth(
    const ::common::http::HttpClient& http, std::string_view endpoint, std::string method, std::string_view path,
    std::optional<std::string> body, const std::optional<common::Auth>& auth,
    const std::optional<::common::http::HeaderList>& headers);

template <class T>
boost::asio::awaitable<common::Result<T>> json_request_with_auth(
    const ::common::http::HttpClient& http, std::string_view endpoint, std::string method, std::string_view path,
    std::optional<std::string> body, const std::optional<common::Auth>& auth,
    const std::optional<::common::http::HeaderList>& headers) {
    auto raw = co_await request_body_with_auth(http, endpoint, std::move(method), path, std::move(body), auth, headers);
    if (!raw) co_return ::common::make_unexpected(std::move(raw).error());
    auto value = common::json_decode_reader<T>(*raw);
    if (!value) co_return ::common::make_unexpected(api_model::Error::encoder(std::move(value).error()));
    co_return std::move(value).value();
}

}  // namespace korbo::client::impl_async

namespace korbo::client::common {

template <operations::Operation Op>
boost::asio::awaitable<Result<typename Op::Output>> KorboClient::execute(typename Op::Body body,
                                                                         typename Op::PathParams path,
                                                                         std::optional<typename Op::QueryParams> query) const {
    std::string target = Op::path(path, query);
    std::optional<std::string> json = Op::to_body(body);
    auto out = co_await json_request<typename Op::Output>(std::string(Op::method), std::move(target), std::move(json));
    co_return out;
}

template <class T>
boost::asio::awaitable<Result<T>> KorboClient::json_request(std::string method, std::string path,
                                                            std::optional<std::string> body) const {
    auto out = co_await impl_async::json_request_with_auth<T>(http_, endpoint_, std::move(method), path,
                                                              std::move(body), auth_, headers_);
    if (out) touch();
    co_return out;
}

}  // namespace korbo::client::common
