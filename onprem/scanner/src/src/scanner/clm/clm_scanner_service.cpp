/*
 * Scans a certificate provider: it lists certificates page by page, fetches the details of several
 * at once and posts them to the platform in batches. Two clients are set up and authenticated
 * before the first page is requested, one for the listing and one for the details. The scan loop
 * pulls certificates from the page stream only while there is room for another detail task, so
 * slow details or posts hold back the listing. A failed page, detail or post becomes a text in the
 * returned error list and the scan carries on with what it has, while a failed set-up ends it with
 * an error.
 */
#include "qnlscnr/scanner/clm/clm_scanner_service.hpp"

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include <chrono>
#include <deque>
#include <exception>
#include <unordered_set>

#include "common/logging/log.hpp"
#include "common/runtime/task_set.hpp"
#include "common/text/utf8.hpp"
#include "common/url/url.hpp"
#include "config/white_space.hpp"
#include "tarvesta_models/scan_inventory/clm/clm_provider_display.hpp"

namespace qnlscnr::scanner::clm {

namespace asio = boost::asio;
using common::Result;
namespace inventory = tarvesta_models::scan_inventory;
namespace scans = tarvesta_api_model::scans;
using common::logging::Level;

namespace {

constexpr std::string_view log_target = "qnlscnr::scanner::clm";
// Stands for the first page in the set of requested links and in messages. It is not passed to the
// client, which gets an empty link for that page.
constexpr std::string_view first_page_link = "/vedsdk/certificates/";

// Uses the steady clock, so a change of the system time cannot distort the durations logged.
double seconds_since(std::chrono::steady_clock::time_point from) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

// A next link as logged: the service may put user-info into it.
std::optional<common::url::PublicUrl> shown(const std::optional<std::string>& link) {
    if (!link) return std::nullopt;
    return common::url::PublicUrl(*link);
}

// What a listed certificate became: an item to post, or an error text.
using Outcome = std::variant<scans::ScanResult, std::string>;

// A listed certificate, or the text of a listing that failed.
using Listed = std::variant<inventory::clm::ClmCertificateResponse, std::string>;

// What log lines and messages need to name the scan. Detail tasks each get a copy, while the page
// stream keeps a reference.
struct Context {
    std::string connection;
    std::string scan;
    inventory::clm::ClmProvider provider;
    std::string endpoint;  // the CLM URL without user-info
};

// The certificate list, one page at a time, requested only when asked.
class PageStream {
public:
    // context is kept by reference and must outlive the stream; the client and the token are
    // owned.
    PageStream(http::clm::ClmSdk client, std::string token, const Context& context)
        : client_(std::move(client)), token_(std::move(token)), context_(context) {}

    // Gives one certificate, or the text of a failed listing, or nothing at the end. A failure is
    // given once and sets finished_, so the call after it returns nothing. Certificates from
    // earlier pages have been handed out by then.
    asio::awaitable<std::optional<Listed>> next() {
        // A loop and not a single request, as a page may be empty and still name a next one. With
        // pages of 2, 0 and 1 certificates the third call requests both the second and the third
        // page, and the fourth call returns nothing.
        while (items_.empty()) {
            if (finished_) co_return std::nullopt;
            // The link as requested; the first page's is its own path.
            const std::string requested = link_ ? *link_ : std::string(first_page_link);
            // The link is recorded before it is requested. Without this check, pages that link
            // back to one another would keep the scan running for ever. A link equal to the first
            // page's path counts as a repeat too.
            if (!requested_.insert(requested).second) {
                finished_ = true;
                auto failure =
                    fail("next link repeats an earlier page: " + common::url::strip_userinfo_text(requested));
                co_return failure;
            }
            const auto started = std::chrono::steady_clock::now();
            auto page = co_await client_->list_certificates(token_, link_);
            if (!page) {
                finished_ = true;
                auto failure = fail(page.error().message());
                co_return failure;
            }
            QNL_LOG(Level::debug, log_target, "Certificates Response ok", {"connection", context_.connection},
                    {"scan", context_.scan}, {"count", page->certificates.size()}, {"total", page->total},
                    {"next", shown(link_)}, {"time", seconds_since(started)});
            for (auto& c : page->certificates) items_.push_back(std::move(c));
            if (page->next) {
                link_ = std::move(page->next);
            } else {
                // The certificates of this last page are still handed out, because finished_ is
                // looked at only when items_ is empty.
                finished_ = true;
            }
        }
        Listed item(std::move(items_.front()));
        items_.pop_front();
        co_return item;
    }

private:
    // Logs the reason and builds the text that travels as an item. It does not end the stream:
    // callers set finished_ themselves.
    Listed fail(const std::string& reason) {
        QNL_LOG(Level::error, log_target, "Error while fetching CLM certificates", {"connection", context_.connection},
                {"scan", context_.scan}, {"error", reason}, {"offset", shown(link_)});
        return Listed(std::in_place_index<1>, "Error while fetching CLM certificates. Reason: " + reason);
    }

    http::clm::ClmSdk client_;
    std::string token_;
    const Context& context_;
    // The page to request next; empty until the first page has named one.
    std::optional<std::string> link_;
    // Certificates listed but not yet handed out, in the order listed.
    std::deque<inventory::clm::ClmCertificateResponse> items_;
    // The links requested so far, kept for the whole scan to detect a repeat.
    std::unordered_set<std::string> requested_;
    // No further page will be requested; items_ may still hold certificates.
    bool finished_ = false;
};

scans::ScanResult result_item(inventory::clm::ClmProvider provider, inventory::clm::ClmCertificate certificate) {
    return scans::ScanResult{scans::ClmProviderAgentScanResult{scans::ClmProviderAgentScanResultDetails(
        inventory::clm::ClmProviderObject{provider, inventory::clm::ClmProviderObjectDetails(std::move(certificate))})}};
}

void log_detail_failure(const Context& context, const std::string& text) {
    QNL_LOG(Level::error, log_target, "Error while fetching details for CLM certificate",
            {"connection", context.connection}, {"scan", context.scan}, {"error", text});
}

// Turns one listed item into an outcome. All parameters are taken by value because the task runs
// on after the loop turn that spawned it, when references to that turn's variables would dangle.
asio::awaitable<Outcome> detail_task(http::clm::ClmSdk client, std::string token, Listed item, Context context) {
    // Starts as an empty error text; each path below replaces it.
    Outcome outcome(std::in_place_index<1>);
    // A listing failure passes through as an outcome, so it reaches the error list by the same way
    // as a failed detail.
    if (item.index() == 1) {
        outcome.emplace<1>(std::move(std::get<1>(item)));
    } else {
        auto& response = std::get<0>(item);
        // The listing may already hold the full certificate, in which case no request is made.
        // Otherwise the entry is what get_certificate needs to fetch it.
        if (response.index() == 1) {
            outcome.emplace<0>(result_item(context.provider, std::move(std::get<1>(response))));
        } else {
            auto certificate = co_await client->get_certificate(std::move(token), std::move(std::get<0>(response)));
            if (certificate) {
                outcome.emplace<0>(result_item(context.provider, std::move(*certificate)));
            } else {
                outcome.emplace<1>("Failed to retrieve certificate: " + certificate.error().message());
            }
        }
    }
    if (outcome.index() == 1) log_detail_failure(context, std::get<1>(outcome));
    co_return outcome;
}

}  // namespace

ClmScannerService::ClmScannerService(const config::OstraConfig& ostra,
                                     const config::OstraClmConnectionConfig& connection, ServiceOptions options)
    : ostra_(ostra.clone()), connection_(connection), options_(std::move(options)) {}

asio::awaitable<Result<http::ostra::OstraClient>> ClmScannerService::ostra_client() const {
    auto http_options = co_await platform_client_options(options_);
    auto client = co_await http::ostra::OstraClient::create(ostra_.url, ostra_.region, connection_.connection_id,
                                                            connection_.credential, ostra_.proxy,
                                                            std::move(http_options));
    co_return client;
}

asio::awaitable<Result<void>> ClmScannerService::update_connection_details(
    const http::ostra::OstraClient& client, const common::text::Uuid& connection_id) const {
    inventory::ClmProviderAgentDetailsUpdateRequest body;
    std::string host = options_.host().host_name();
    // A host name that is not valid UTF-8 is left out of the request and does not fail the update.
    if (common::text::is_valid_utf8(host)) body.agent_hostname = std::move(host);
    auto url = common::url::Url::parse(connection_.clm.url);
    // A CLM URL that cannot be parsed ends the update before anything is sent.
    if (!url) co_return common::make_unexpected(common::url::to_error(url.error()));
    body.clm_provider_url = *url;
    body.provider = connection_.clm.provider;
    auto sent = co_await client.update_clm_agent_details(connection_id, std::move(body));
    co_return sent;
}

namespace {

// Builds and authenticates one provider client; the set-up texts on failure.
asio::awaitable<Result<std::pair<http::clm::ClmSdk, std::string>>> set_up(const http::clm::ClmSdkFactory& factory,
                                                                          const config::OstraClmConnectionConfig& c,
                                                                          const config::OstraConfig& ostra,
                                                                          const Context& context) {
    // The display name goes into the texts returned to the caller, the other form into the log
    // fields.
    const auto display = inventory::clm::display_name(context.provider);
    const std::string_view provider = inventory::clm::to_string(context.provider);
    // The factory gets its own copy of the CLM settings, since scan calls this function twice with
    // the same connection.
    auto building = factory(c.clm.clone(), c.credential, ostra.proxy);
    auto sdk = co_await std::move(building);
    if (!sdk) {
        QNL_LOG(Level::error, log_target, "Failed to initialize CLM SDK for fetching certificate details",
                {"connection", context.connection}, {"scan", context.scan}, {"clm_provider", provider},
                {"clm_endpoint", context.endpoint}, {"error", sdk.error()});
        co_return common::fail(
            fmt::format("Unable to initialize CLM SDK for provider {} due to error: {}", display, sdk.error().message()));
    }
    QNL_LOG(Level::debug, log_target, "Fetching clm access token", {"connection", context.connection},
            {"scan", context.scan}, {"clm_provider", provider}, {"clm_endpoint", context.endpoint});
    auto token = co_await (*sdk)->authenticate();
    if (!token) {
        QNL_LOG(Level::error, log_target, "Failed to authenticate to CLM Provider for fetching certificate details",
                {"connection", context.connection}, {"scan", context.scan}, {"clm_provider", provider},
                {"error", token.error()});
        co_return common::fail(
            fmt::format("Unable to authenticate to CLM Provider {} due to error: {}", display, token.error().message()));
    }
    // A log-in can succeed and still return a blank token. Stopping here gives one clear error,
    // where otherwise each later request would be sent with a useless token.
    if (config::detail::is_blank(*token)) {
        QNL_LOG(Level::error, log_target, "CLM authentication failed - empty access token returned",
                {"connection", context.connection}, {"scan", context.scan}, {"provider", provider});
        co_return common::fail(fmt::format("Authentication to CLM Provider {} failed: empty access token", display));
    }
    co_return std::pair{std::move(*sdk), std::move(*token)};
}

// Posts one batch; fetching waits meanwhile.
asio::awaitable<void> handle_batch(std::vector<Outcome>& batch, ScanErrors& errors,
                                   std::chrono::steady_clock::time_point& batch_clock, const Context& context,
                                   const http::ostra::OstraClient& client, const time_uuid::TimeUuid& scan_id) {
    // Taken before the post, and the clock is restarted after it, so the time logged covers
    // gathering the batch and not sending it.
    const double elapsed = seconds_since(batch_clock);
    std::vector<scans::ScanResult> items;
    items.reserve(batch.size());
    // Splits the batch: a certificate, an error and a certificate give two items to post and one
    // more entry in errors.
    for (auto& o : batch) {
        if (o.index() == 0) {
            items.push_back(std::move(std::get<0>(o)));
        } else {
            errors.push_back(std::move(std::get<1>(o)));
        }
    }
    // The outcomes have been moved from. Clearing empties the vector for the next batch, which the
    // size test in scan relies on.
    batch.clear();
    QNL_LOG(Level::debug, log_target, fmt::format("Fetched {} certificate details", items.size()), {"time", elapsed},
            {"connection", context.connection}, {"scan", context.scan});
    // A batch made up of failures alone sends nothing.
    if (!items.empty()) {
        // A failed post adds one error for the whole batch and is not tried again here; the scan
        // goes on with the next batch.
        auto posted = co_await client.post_scan_results(scan_id, std::move(items));
        if (!posted)
            errors.push_back(fmt::format("Posting scan results failed for {}. Reason: {}", context.endpoint,
                                         posted.error().message()));
    }
    batch_clock = std::chrono::steady_clock::now();
}

}  // namespace

asio::awaitable<Result<ScanErrors>> ClmScannerService::scan(const tarvesta_api_model::generated::Scan& scan,
                                                            const http::ostra::OstraClient& client) const {
    // Declared before the page stream, which refers to it, and so destroyed after it.
    const Context context{connection_.connection_id.to_string(), scan.scan_id.into_uuid().to_string(),
                          connection_.clm.provider, common::url::strip_userinfo_text(connection_.clm.url)};
    QNL_LOG(Level::info, log_target, "Starting CLM scan", {"connection", context.connection}, {"scan", context.scan});
    ScanErrors errors;
    // A factory given in the options is used as it is. Otherwise one is made that holds its own
    // copy of the HTTP options, as it is called for both clients.
    http::clm::ClmSdkFactory factory = options_.clm_sdk;
    if (!factory) {
        auto http_options = co_await platform_client_options(options_);
        factory = [http_options](config::ClmConfig clm, config::OstraConnectionCredential credential,
                                 std::optional<config::ProxyConfig> proxy) {
            return http::clm::create_clm_sdk(std::move(clm), std::move(credential), std::move(proxy), http_options);
        };
    }
    auto listing = co_await set_up(factory, connection_, ostra_, context);
    // A set-up failure is the result of the scan itself and is not put into errors.
    if (!listing) co_return common::make_unexpected(std::move(listing).error());
    QNL_LOG(Level::info, log_target, "Fetching clm certificates", {"connection", context.connection},
            {"scan", context.scan}, {"clm_provider", inventory::clm::to_string(context.provider)},
            {"clm_endpoint", context.endpoint});
    PageStream pages(std::move(listing->first), std::move(listing->second), context);
    // The second client has a token of its own, used for the details only. If this set-up fails no
    // certificate has been requested yet, since the stream asks for a page only when next() is
    // called.
    auto detail = co_await set_up(factory, connection_, ostra_, context);
    if (!detail) co_return common::make_unexpected(std::move(detail).error());
    const http::clm::ClmSdk detail_client = std::move(detail->first);
    const std::string detail_token = std::move(detail->second);

    std::vector<Outcome> batch;
    batch.reserve(batch_size);
    auto batch_clock = std::chrono::steady_clock::now();
    common::runtime::TaskSet<Outcome> tasks(co_await asio::this_coro::executor);
    // co_await is not allowed inside a catch handler, so the exception is kept here and the
    // clean-up that has to wait is done after the handler.
    std::exception_ptr failure;
    try {
        bool listed_all = false;
        for (;;) {
            // Fills the free places before waiting. When one task ends, the next turn takes one
            // more item, so at most max_detail_requests run together. Waiting for a new page here
            // does not stop the tasks already running.
            while (!listed_all && tasks.size() < max_detail_requests) {
                auto item = co_await pages.next();
                if (!item) {
                    listed_all = true;
                    break;
                }
                tasks.spawn(detail_task(detail_client, detail_token, std::move(*item), context));
            }
            // The fill loop stops short of the limit only when the listing is done, so with no
            // task left there is nothing more to wait for.
            if (tasks.size() == 0) break;
            auto end = co_await tasks.join_next();
            if (!end) break;
            // Without a value the task ended by an exception, which is turned into an error text
            // below.
            if (end->value) {
                batch.push_back(std::move(*end->value));
            } else {
                // A task that ended by an exception is a failed fetch like any other.
                std::string text = "Failed to retrieve certificate: " + common::runtime::exception_text(end->error);
                log_detail_failure(context, text);
                batch.emplace_back(std::in_place_index<1>, std::move(text));
            }
            // Each turn adds exactly one outcome and handle_batch empties the vector, so the size
            // cannot step over batch_size and testing for equality is enough.
            if (batch.size() == batch_size) co_await handle_batch(batch, errors, batch_clock, context, client, scan.scan_id);
        }
        // Sends the remainder. If batch_size were 100, 250 outcomes would be handled as two full
        // batches in the loop and 50 here.
        if (!batch.empty()) co_await handle_batch(batch, errors, batch_clock, context, client, scan.scan_id);
    } catch (...) {
        // Outcomes still waiting in batch are not posted on this path.
        failure = std::current_exception();
    }
    if (failure) {
        // Cancelled (or failed): the detail requests end before the scan does.
        co_await asio::this_coro::reset_cancellation_state();
        co_await tasks.shutdown();
        // The caller sees the original exception, but only after the tasks have been shut down.
        std::rethrow_exception(failure);
    }
    // Success here means the scan ran to its end; the list may still hold failures of pages,
    // details or posts.
    co_return errors;
}

}  // namespace qnlscnr::scanner::clm
