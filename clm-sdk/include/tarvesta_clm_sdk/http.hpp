#pragma once
// One request of the CLM client through the shared HTTP client, and the
// decoding of its reply: a 2xx body read as the expected record through the
// one shared JSON body reader, any other status an error carrying the body.

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>

#include "common/http/http_transport.hpp"
#include "common/http/json_decode.hpp"
#include "common/utils/result.hpp"

namespace tarvesta_clm_sdk::http {

namespace detail {
// The error text of a reply outside 2xx: the body with invalid UTF-8
// replaced, or the status and its reason phrase for an empty body.
std::string status_error_text(const common::http::HttpResponse& response);
// The error text of an exchange without a usable reply: a body that broke
// off after its head is the decoding's failure, not the transport's.
std::string transport_error_text(const common::http::TransportError& error);
}  // namespace detail

template <class T>
common::Result<T> decode_http_response(const common::http::HttpResponse& response) {
    if (response.status < 200 || response.status > 299) return common::fail(detail::status_error_text(response));
    auto record = common::http::json_decode_reader<T>(response.body);
    if (!record) return common::fail("Json decode failed. " + record.error().text());
    return std::move(record).value();
}

class ClmHttpClient {
public:
    explicit ClmHttpClient(common::http::HttpClient client) : client_(std::move(client)) {}

    template <class T>
    boost::asio::awaitable<common::Result<T>> request(std::string method, std::string url,
                                                      common::http::HeaderList headers,
                                                      std::optional<std::string> body = std::nullopt) const {
        common::http::HttpRequest request{std::move(method), std::move(url), std::move(headers), std::move(body)};
        auto response = co_await client_->send(std::move(request));
        if (!response) co_return common::fail(detail::transport_error_text(response.error()));
        co_return decode_http_response<T>(*response);
    }

private:
    common::http::HttpClient client_;
};

}  // namespace tarvesta_clm_sdk::http
