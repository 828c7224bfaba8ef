#pragma once
// The client of a Venafi certificate manager's web API. Request URLs are the
// configured URL's text followed by the request path, nothing trimmed or
// added; a certificate's Guid goes in as one percent-encoded path segment.

#include <memory>

#include "common/http/http_transport.hpp"
#include "common/utils/clock.hpp"
#include "tarvesta_clm_sdk/clm_provider_sdk.hpp"
#include "tarvesta_clm_sdk/http.hpp"
#include "tarvesta_models/scan_inventory/clm/clm_certificate.hpp"

namespace tarvesta_clm_sdk::venafi::sdk {

inline constexpr std::string_view user_agent_prefix = "Quintrel TQ SaaS/";
inline constexpr std::string_view token_path = "/vedauth/authorize/oauth";
inline constexpr std::string_view certificates_path = "/vedsdk/certificates/";

class VenafiSdk final : public ClmProviderSdk {
public:
    // Copies the URL and the credentials; the clock decides expiry.
    VenafiSdk(const tarvesta_models::scan_inventory::clm::ClmProviderConfig& config, common::http::HttpClient client,
              std::shared_ptr<const common::utils::Clock> clock = nullptr);

    boost::asio::awaitable<common::Result<std::string>> authenticate() const override;
    boost::asio::awaitable<common::Result<ClmCertificateListPage>> list_certificates(
        std::string token, std::optional<std::string> link) const override;
    boost::asio::awaitable<common::Result<tarvesta_models::scan_inventory::clm::ClmCertificate>> get_certificate(
        std::string token,
        std::unique_ptr<tarvesta_models::scan_inventory::clm::ClmCertificateIdentifier> identifier) const override;

    // "User-Agent" and "Content-Type", on every request.
    static common::http::HeaderList create_headers();
    // Sets "Authorization: Bearer <token>"; fails for a control byte other
    // than tab, or 0x7F, in the value.
    static common::Result<void> add_authorization_header(std::string_view token, common::http::HeaderList& headers);

private:
    // The URL text with `path` appended, checked to parse.
    common::Result<std::string> url_for(std::string_view path) const;

    common::url::Url url_;
    tarvesta_models::scan_inventory::clm::ClmProviderCredentials credentials_;
    http::ClmHttpClient client_;
    std::shared_ptr<const common::utils::Clock> clock_;
};

}  // namespace tarvesta_clm_sdk::venafi::sdk
