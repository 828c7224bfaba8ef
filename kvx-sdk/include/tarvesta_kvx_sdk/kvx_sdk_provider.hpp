#pragma once
// An authenticated key-management session for one KVX scan or heartbeat: the
// session is opened with the HTTP client's certificate (and the app id when
// one is set), with up to five attempts on network failures.
//
//   auto provider = co_await KvxSdkProvider::create(url, http, Cred::certificate(app_id));
//   auto page = co_await provider->list_sobjects(std::nullopt, 1000);
//   provider->client().execute<...>(...);   // further requests in the session

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/http/http_transport.hpp"
#include "common/text/uuid.hpp"
#include "common/utils/result.hpp"
#include "korbo/api_model/generated/sobject.hpp"
#include "korbo/client/common.hpp"

namespace tarvesta_kvx_sdk::kvx_sdk_provider {

inline constexpr std::string_view log_target = "tarvesta_kvx_sdk::kvx_sdk_provider";
inline constexpr unsigned max_attempts = 5;

// The application's credential. Its one form relies on the HTTP client's
// TLS client certificate and may name the application.
struct Cred {
    struct Certificate {
        std::optional<common::text::Uuid> app_id;
    };
    std::variant<Certificate> form;

    static Cred certificate(std::optional<common::text::Uuid> app_id) { return Cred{Certificate{app_id}}; }
};

class KvxSdkProvider {
public:
    // Opens the session. Errors are display texts; the retry and
    // authentication lines are logged as plain text.
    static boost::asio::awaitable<common::Result<KvxSdkProvider>> create(std::string url,
                                                                          common::http::HttpClient http, Cred cred);

    // One page by name, ascending, after `start` (raw: the query encoder
    // encodes it), destroyed and deleted objects included, values left out;
    // the reply as it came. Errors are the client error's display text.
    boost::asio::awaitable<common::Result<std::vector<korbo::api_model::generated::Sobject>>> list_sobjects(
        std::optional<std::string> start, std::uint32_t limit) const;

    // The session client, for further requests in the same session.
    const korbo::client::common::KorboClient& client() const { return client_; }

private:
    explicit KvxSdkProvider(korbo::client::common::KorboClient client) : client_(std::move(client)) {}

    korbo::client::common::KorboClient client_;
};

// Whether a failed session request is worth another attempt: a request that
// could not be formed, or a connection or exchange that failed.
bool is_retryable(const korbo::api_model::Error& error);

}  // namespace tarvesta_kvx_sdk::kvx_sdk_provider
