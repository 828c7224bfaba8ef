/*
 * Opens a certificate session and reads pages of security objects through it. create() builds a
 * client for each attempt and lets is_retryable() decide whether a failed login is tried again.
 * Only a client that has logged in is moved into the provider, so list_sobjects() always starts
 * from an opened session. Callers get failures as texts, while the debug form of a login failure
 * goes to the log.
 */
#include "tarvesta_kvx_sdk/kvx_sdk_provider.hpp"

#include <fmt/format.h>

#include "common/logging/log.hpp"
#include "korbo/api_model/generated/sobject_request.hpp"

namespace tarvesta_kvx_sdk::kvx_sdk_provider {

namespace asio = boost::asio;
using common::logging::Level;
using korbo::api_model::Error;
using korbo::client::common::KorboClientBuilder;

// The transport detail is tested before it is used, since the switch dereferences it. A network
// error without one is not retried.
bool is_retryable(const Error& error) {
    if (error.kind() != Error::Kind::NetworkError || !error.transport()) return false;
    switch (error.transport()->kind()) {
        case common::http::TransportErrorKind::request_not_formed:
        case common::http::TransportErrorKind::exchange_failed:
        case common::http::TransportErrorKind::body_failed:
            return true;
        case common::http::TransportErrorKind::body_not_allowed:
            return false;
    }
    return false;
}

asio::awaitable<common::Result<KvxSdkProvider>> KvxSdkProvider::create(std::string url, common::http::HttpClient http,
                                                                      Cred cred) {
    const std::optional<common::text::Uuid> app_id = std::get<Cred::Certificate>(cred.form).app_id;
    for (unsigned attempt = 1;; ++attempt) {
        // `url` and `http` are passed without a move because a later attempt needs them again.
        auto built = KorboClientBuilder().with_api_endpoint(url).with_http_client(http).build();
        if (!built) co_return common::fail("KORBO client builder failed. Reason: " + built.error().display());
        auto session = co_await built->authenticate_with_cert(app_id);
        if (session) co_return KvxSdkProvider(std::move(session).value());
        const Error& error = session.error();
        if (is_retryable(error)) {
            // Attempts follow at once on the same client: the failure was the
            // network's, not the credential's.
            QNL_LOG_TEXT(Level::warn, log_target,
                         fmt::format("Retryable network error connecting to KORBO (attempt {} of {}): {}", attempt,
                                     max_attempts, error.debug()));
            // Comes after the log line, so the last failure is logged too, as attempt 5 of 5,
            // before the loop ends.
            if (attempt >= max_attempts) co_return common::fail(error.display());
            continue;
        }
        // The caller gets a fixed text here; the details are only in the log.
        if (error.kind() == Error::Kind::Unauthorized || error.kind() == Error::Kind::Forbidden) {
            QNL_LOG_TEXT(Level::error, log_target, "KORBO client authentication failed: " + error.debug());
            co_return common::fail("KVX authentication failed. Please check credentials.");
        }
        QNL_LOG_TEXT(Level::error, log_target, "Non-retryable network error connecting to KORBO: " + error.debug());
        co_return common::fail(error.display());
    }
}

}  // namespace tarvesta_kvx_sdk::kvx_sdk_provider

namespace tarvesta_kvx_sdk::kvx_sdk_provider {

asio::awaitable<common::Result<std::vector<korbo::api_model::generated::Sobject>>> KvxSdkProvider::list_sobjects(
    std::optional<std::string> start, std::uint32_t limit) const {
    namespace gen = korbo::api_model::generated;
    gen::ListSobjectsParams params;
    params.limit = limit;
    // `start` is a place in the name order, so it needs this sort to mean anything.
    params.sort = gen::SobjectSort(gen::SobjectSortByName{gen::SortOrder::Ascending, std::move(start)});
    params.show_destroyed = true;
    params.show_deleted = true;
    params.show_value = false;
    params.show_kcv = true;
    // The awaitable first: g++ 12 mishandles temporaries inside co_await.
    auto request = client_.execute<gen::OperationListSobjects>(korbo::operations::NoBody{},
                                                               korbo::operations::NoParams{}, std::move(params));
    auto page = co_await std::move(request);
    // A failed page is returned at once; the retry loop covers the login only.
    if (!page) co_return common::fail(page.error().display());
    co_return std::move(page->items);
}

}  // namespace tarvesta_kvx_sdk::kvx_sdk_provider
