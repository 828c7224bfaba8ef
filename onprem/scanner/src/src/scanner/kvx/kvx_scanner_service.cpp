/*
 * Scans one KVX connection: it pages through the security objects, adds group data to each and
 * posts every page to the platform as one batch of scan results. The crypto policy is fetched once
 * at the start and travels with each batch; group details are looked up on first use and cached
 * for the length of one scan. update_connection_details() is a separate path that reports the
 * host, URL and account of the connection. Trouble with the policy or a group is only logged, a
 * listing problem ends the paging with a text in the returned list, and a failed post fails the
 * whole scan.
 */
#include "qnlscnr/scanner/kvx/kvx_scanner_service.hpp"

#include <unordered_map>
#include <utility>
#include <vector>

#include "common/logging/log.hpp"
#include "common/text/utf8.hpp"
#include "common/url/url.hpp"
#include "scanner/kvx/kvx_directory.hpp"
#include "tarvesta_api_model/scans/scan_results.hpp"
#include "tarvesta_models/scan_inventory/kvx/kvx_conversions.hpp"

namespace qnlscnr::scanner::kvx {

namespace asio = boost::asio;
namespace inventory = tarvesta_models::scan_inventory;
namespace scans = tarvesta_api_model::scans;
using common::Result;
using common::text::Uuid;
using model_types::public_::CryptographicPolicy;

namespace {

constexpr std::string_view log_target = "qnlscnr::scanner::kvx";

scans::ScanResult policy_item(const CryptographicPolicy& policy) {
    return scans::ScanResult{scans::ScanResultDetails(scans::KvxAgentScanResult{scans::KvxAgentScanResultDetails(policy)})};
}

// Takes the account apart from the record because scan() reads it from the listed object before
// that object is converted.
scans::ScanResult object_item(const Uuid& account, inventory::kvx::KvxSobject record) {
    scans::KvxObject object{account, inventory::kvx::KvxObjectDetails(std::move(record))};
    return scans::ScanResult{
        scans::ScanResultDetails(scans::KvxAgentScanResult{scans::KvxAgentScanResultDetails(std::move(object))})};
}

}  // namespace

// Clones the settings, so the service does not depend on how long the caller keeps its
// configuration.
KvxScannerService::KvxScannerService(const config::OstraConfig& ostra,
                                     const config::OstraKvxConnectionConfig& connection, ServiceOptions options)
    : kvx_config_(connection.kvx.clone()),
      credential_(connection.credential.clone()),
      connection_id_(connection.connection_id),
      ostra_config_(ostra.clone()),
      options_(std::move(options)) {}

asio::awaitable<Result<http::ostra::OstraClient>> KvxScannerService::ostra_client() const {
    auto http_options = co_await platform_client_options(options_);
    auto client = co_await http::ostra::OstraClient::create(ostra_config_.url, ostra_config_.region, connection_id_,
                                                            credential_, ostra_config_.proxy, std::move(http_options));
    co_return client;
}

asio::awaitable<Result<http::kvx::KvxSdk>> KvxScannerService::sdk() const {
    auto http_options = co_await platform_client_options(options_);
    auto sdk = co_await http::kvx::create_kvx_sdk(kvx_config_.clone(), kvx_config_.proxy, std::move(http_options));
    co_return sdk;
}

// Not const, unlike scan(), because it remembers the account id in kvx_account_id_. A bad URL or a
// failed listing returns before anything is sent.
asio::awaitable<Result<void>> KvxScannerService::update_connection_details(const http::ostra::OstraClient& client,
                                                                           const Uuid& connection_id) {
    inventory::KvxAgentDetailsUpdateRequest body;
    std::string host = options_.host().host_name();
    // A host name that is not valid UTF-8 is left out of the body; the update itself still goes
    // ahead.
    if (common::text::is_valid_utf8(host)) body.agent_hostname = std::move(host);
    auto url = common::url::Url::parse(kvx_config_.url);
    if (!url) co_return common::make_unexpected(common::url::to_error(url.error()));
    body.kvx_url = *url;
    if (kvx_config_.app_id) body.app_id = *kvx_config_.app_id;
    // The account id is learned from a security object, so one object is listed to read its
    // acct_id. Once found it is kept and later calls skip the listing; if KVX holds no objects it
    // stays unset, the update goes out without it, and the next call asks again.
    if (!kvx_account_id_) {
        auto provider = co_await sdk();
        if (!provider) co_return common::make_unexpected(std::move(provider).error());
        auto listing = provider->list_sobjects(std::nullopt, 1);
        auto page = co_await std::move(listing);
        if (!page) co_return common::make_unexpected(std::move(page).error());
        if (!page->empty()) kvx_account_id_ = page->front().acct_id;
    }
    if (kvx_account_id_) body.kvx_account_id = *kvx_account_id_;
    auto sent = co_await client.update_kvx_agent_details(connection_id, std::move(body));
    co_return sent;
}

// Returns an error only when the accounts cannot be listed. An empty account list, an account
// without a policy and a policy that cannot be read all come back as success with an empty
// optional, so the caller cannot tell these three apart except by the log.
asio::awaitable<Result<std::optional<CryptographicPolicy>>> KvxScannerService::fetch_kvx_crypto_policy(
    const http::kvx::KvxSdk& sdk) const {
    const std::string connection = connection_id_.to_string();
    // The URL may carry a user name and password, so the log lines get it with these removed.
    const std::string kvx = common::url::strip_userinfo_text(kvx_config_.url);
    auto listing = first_account(sdk.client());
    auto account = co_await std::move(listing);
    if (!account) {
        const std::string error = account.error().display();
        QNL_LOG_ERROR(log_target, "Unable to list KVX OnPrem accounts", {"connection", connection}, {"kvx", kvx},
                      {"error", error});
        co_return common::fail(error);
    }
    // The outer Result was checked above; this tests the optional inside it.
    if (!*account) {
        QNL_LOG_INFO(log_target, "Accounts is empty", {"connection", connection}, {"kvx", kvx});
        co_return std::optional<CryptographicPolicy>{};
    }
    const auto& policy = (*account)->cryptographic_policy;
    if (!policy) co_return std::optional<CryptographicPolicy>{};
    // The two records share their JSON form: the API's text is read back by
    // the platform's reader.
    const std::string text = common::json::to_json(*policy);
    auto read = model_types::public_::read_cryptographic_policy(text);
    if (!read) {
        QNL_LOG_ERROR(log_target, "Error processing KVX crypto policy from json", {"connection", connection},
                      {"kvx", kvx}, {"error", read.error().text()});
        co_return std::optional<CryptographicPolicy>{};
    }
    co_return std::optional<CryptographicPolicy>(std::move(read).value());
}

// The Result is an error when the SDK cannot be built or a batch cannot be posted. When listing
// goes wrong it is a success whose list is not empty, and the batches posted before that stay
// posted, so callers have to look at the list as well.
asio::awaitable<Result<ScanErrors>> KvxScannerService::scan(const tarvesta_api_model::generated::Scan& scan,
                                                            const http::ostra::OstraClient& client) const {
    // Ends up with one text at most, since each place that adds one also leaves the paging loop.
    ScanErrors errors;
    // One request at a time: the cache needs no lock.
    std::unordered_map<Uuid, GroupDetails> groups;
    auto provider = co_await sdk();
    if (!provider) co_return common::make_unexpected(std::move(provider).error());
    const std::string connection = connection_id_.to_string();
    const std::string kvx = common::url::strip_userinfo_text(kvx_config_.url);
    QNL_LOG_INFO(log_target, "Fetching kvx crypto policy", {"connection", connection});
    std::optional<CryptographicPolicy> policy;
    {
        auto fetching = fetch_kvx_crypto_policy(*provider);
        auto fetched = co_await std::move(fetching);
        if (fetched) {
            policy = std::move(*fetched);
        } else {
            // The scan goes on without a policy; policy stays empty and no batch gets a policy
            // item.
            QNL_LOG_WARN(log_target, "Unable to fetch crypto policy", {"connection", connection}, {"m", kvx},
                         {"error", fetched.error()});
        }
    }
    // Name of the last object of the previous page; empty for the first request, which lists from
    // the start.
    std::optional<std::string> cursor;
    for (;;) {
        auto listing = provider->list_sobjects(cursor, page_size);
        auto page = co_await std::move(listing);
        if (!page) {
            errors.push_back(page.error().message());
            break;
        }
        if (page->empty()) {
            QNL_LOG_INFO(log_target, "No sobjects returned", {"connection", connection});
            break;
        }
        const std::size_t count = page->size();
        QNL_LOG_INFO(log_target, "Scanned sobjects", {"connection", connection}, {"count", count});
        // Has to be copied before the loop below, which moves the objects out of the page.
        std::optional<std::string> next = page->back().name;
        std::vector<scans::ScanResult> items;
        // One place more than the objects, for the policy item.
        items.reserve(count + 1);
        // Added to every batch and not just the first, so policy is copied here and must not be
        // moved from.
        if (policy) items.push_back(policy_item(*policy));
        for (auto& object : *page) {
            // Read before the next line moves the object away.
            const Uuid account = object.acct_id;
            auto record = inventory::kvx::to_kvx_sobject(std::move(object));
            const Uuid group_id = record.kvx_group_id;
            if (auto hit = groups.find(group_id); hit != groups.end()) {
                record.kvx_group_name = hit->second.name;
                record.zrb_configs = hit->second.zrb_configs;
            } else {
                auto lookup = group_details(provider->client(), group_id);
                auto group = co_await std::move(lookup);
                if (group) {
                    record.kvx_group_name = group->name;
                    record.zrb_configs = group->zrb_configs;
                    // The move comes last because the record's name and configs are copied from
                    // group just above. A failed lookup is not cached, so the next object of the
                    // same group asks again and may log the same error again.
                    groups.emplace(group_id, std::move(group).value());
                } else {
                    // The object is still reported, without its group.
                    QNL_LOG_ERROR(log_target, "Failed to get group type for kvx group", {"connection", connection},
                                  {"kvx_account", account.to_string()}, {"kvx_group", group_id.to_string()});
                }
            }
            items.push_back(object_item(account, std::move(record)));
        }
        // Drops the moved-from objects before the post is awaited; count and next were saved
        // earlier and are all that is still needed from the page.
        page->clear();
        auto posting = client.post_scan_results(scan.scan_id, std::move(items));
        auto posted = co_await std::move(posting);
        if (!posted)
            co_return common::fail("Posting scanresults failed for " + kvx + ". Reason: " + posted.error().message());
        // A page that is not full is the last one. If page_size were 100, 250 objects would come
        // as 100, 100 and 50, and the third page ends the loop; 200 objects would take a third
        // request, which returns an empty page and ends it above.
        if (count < page_size) {
            QNL_LOG_INFO(log_target, "Scanned all sobjects", {"connection", connection});
            break;
        }
        // A full page that cannot move the cursor forward would be listed again
        // and again.
        if (!next) {
            errors.emplace_back("KVX listing stopped: the last security object of a full page has no name");
            break;
        }
        // Compares with the cursor that fetched this page: if the last name equals it, the next
        // request would be the same one again. The first page has no cursor to compare with.
        if (cursor && *next == *cursor) {
            errors.push_back("KVX listing stopped: the listing did not advance past " + *next);
            break;
        }
        cursor = std::move(next);
    }
    co_return errors;
}

}  // namespace qnlscnr::scanner::kvx
