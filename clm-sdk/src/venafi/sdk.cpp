/*
 * Talks to the certificate service over HTTP in three steps that share a bearer token.
 * authenticate() trades the configured credentials for the token, and the caller passes it to
 * list_certificates() and get_certificate(). A listing gives one page of identifiers and perhaps a
 * next link, which is handed back as the link argument to get the following page. Each identifier
 * can then be given to get_certificate(), which maps the reply to a ClmCertificate. Failures come
 * back as Result errors.
 */
#include "tarvesta_clm_sdk/venafi/sdk.hpp"

#include "common/url/percent_encode.hpp"
#include "tarvesta_clm_sdk/venafi/mapping.hpp"
#include "tarvesta_clm_sdk/venafi/records.hpp"

namespace tarvesta_clm_sdk::venafi::sdk {

namespace asio = boost::asio;
namespace clm = tarvesta_models::scan_inventory::clm;
using common::Result;

// A null clock selects the system clock, so clock_ can be dereferenced when a certificate is
// mapped.
VenafiSdk::VenafiSdk(const clm::ClmProviderConfig& config, common::http::HttpClient client,
                     std::shared_ptr<const common::utils::Clock> clock)
    : url_(config.url),
      credentials_(config.credentials),
      client_(std::move(client)),
      clock_(clock ? std::move(clock) : std::make_shared<common::utils::SystemClock>()) {}

common::http::HeaderList VenafiSdk::create_headers() {
    return {{"User-Agent", std::string(user_agent_prefix) + QNL_VERSION}, {"Content-Type", "application/json"}};
}

Result<void> VenafiSdk::add_authorization_header(std::string_view token, common::http::HeaderList& headers) {
    for (const char ch : token) {
        // Without the cast, a byte such as 0xE9 would be negative where char is signed and would
        // be refused as a control character.
        const auto c = static_cast<unsigned char>(ch);
        if ((c < 0x20 && c != '\t') || c == 0x7F) return common::fail("unable to create Authorization header value");
    }
    std::string value = "Bearer ";
    value += token;
    // An existing Authorization entry is overwritten, so the list does not end up with two. The
    // name is compared with its exact case.
    for (auto& [name, v] : headers) {
        if (name == "Authorization") {
            v = std::move(value);
            return {};
        }
    }
    headers.emplace_back("Authorization", std::move(value));
    return {};
}

Result<std::string> VenafiSdk::url_for(std::string_view path) const {
    std::string text(url_.href());
    text += path;
    // Checked, but sent as joined: the parser's own form would resolve dot
    // segments and drop tabs, and so ask another endpoint.
    auto parsed = common::url::Url::parse(text);
    if (!parsed) return common::fail(std::string(common::url::to_string(parsed.error())));
    return text;
}

asio::awaitable<Result<std::string>> VenafiSdk::authenticate() const {
    auto url = url_for(token_path);
    if (!url) co_return common::make_unexpected(std::move(url).error());
    // A missing password or client id is sent as an empty string, not left out. The scope is not
    // set here, so the record's own initial value is sent.
    VenafiSecretCredentials body;
    body.username = credentials_.username;
    body.password = credentials_.password.value_or("");
    body.client_id = credentials_.client_id.value_or("");
    auto reply = co_await client_.request<VenafiSdkAuthResponse>("POST", std::move(*url), create_headers(),
                                                                 write_json(body));
    if (!reply) co_return common::make_unexpected(std::move(reply).error());
    // The scan sends the token in a header: refuse one no header can carry.
    common::http::HeaderList check;
    if (auto ok = add_authorization_header(reply->access_token, check); !ok)
        co_return common::make_unexpected(std::move(ok).error());
    co_return std::move(reply->access_token);
}

asio::awaitable<Result<ClmCertificateListPage>> VenafiSdk::list_certificates(std::string token,
                                                                             std::optional<std::string> link) const {
    // Result needs a starting value; each branch below replaces this one.
    Result<std::string> url = common::fail("");
    if (link) {
        // A link that is a whole URL is followed only within the service.
        if (auto absolute = common::url::Url::parse(*link)) {
            // The request carries the bearer token, so a link to another origin ends the call
            // before anything is sent. User info is stripped from the URL before it goes into the
            // error text.
            if (absolute->origin() != url_.origin())
                co_return common::fail("next link leaves the CLM service: " + common::url::strip_userinfo(*absolute));
            url = std::string(absolute->href());
        } else {
            // A link that does not parse as a URL by itself is taken as a path and appended to the
            // configured URL.
            url = url_for(*link);
        }
    } else {
        url = url_for(certificates_path);
    }
    if (!url) co_return common::make_unexpected(std::move(url).error());
    auto headers = create_headers();
    if (auto ok = add_authorization_header(token, headers); !ok) co_return common::make_unexpected(std::move(ok).error());
    auto reply = co_await client_.request<VenafiSdkListCertificatesResponse>("GET", std::move(*url), std::move(headers));
    if (!reply) co_return common::make_unexpected(std::move(reply).error());
    ClmCertificateListPage page;
    page.total = reply->total_count;
    page.certificates.reserve(reply->certificates.size());
    for (auto& identifier : reply->certificates)
        page.certificates.emplace_back(std::make_unique<VenafiSdkCertificateIdentifier>(std::move(identifier.guid)));
    // The first entry that has a next link wins. Entries without one are skipped, and if none has
    // it the page carries no link from this reply.
    for (auto& l : reply->links) {
        if (l.next) {
            page.next = std::move(l.next);
            break;
        }
    }
    co_return page;
}

asio::awaitable<Result<clm::ClmCertificate>> VenafiSdk::get_certificate(
    std::string token, std::unique_ptr<clm::ClmCertificateIdentifier> identifier) const {
    // A null identifier and one of another provider's type both end in the same error.
    const auto* venafi = identifier ? dynamic_cast<const VenafiSdkCertificateIdentifier*>(&identifier->as_any()) : nullptr;
    if (!venafi) co_return common::fail("Invalid venafi certificate identifier");
    // venafi points into identifier, so the guid is copied before reset() makes that pointer
    // dangle. The copy is needed again for the error text after the request.
    const std::string guid = venafi->guid;
    identifier.reset();
    std::string path(certificates_path);
    // Encoding keeps the guid within one path segment, even if it contains a slash.
    path += common::url::percent_encode_path_segment(guid);
    auto url = url_for(path);
    if (!url) co_return common::make_unexpected(std::move(url).error());
    auto headers = create_headers();
    if (auto ok = add_authorization_header(token, headers); !ok) co_return common::make_unexpected(std::move(ok).error());
    auto reply = co_await client_.request<VenafiSdkCertificate>("GET", std::move(*url), std::move(headers));
    if (!reply) co_return common::make_unexpected(std::move(reply).error());
    auto mapped = clm_certificate(std::move(*reply), *clock_);
    // The guid is put in front so that the error tells which certificate failed, as in
    // "{g}-date/time value too far into the future".
    if (!mapped) co_return common::fail(guid + "-" + mapped.error());
    co_return std::move(mapped).value();
}

}  // namespace tarvesta_clm_sdk::venafi::sdk
