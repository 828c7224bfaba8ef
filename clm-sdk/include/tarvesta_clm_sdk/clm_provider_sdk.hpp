#pragma once
// The provider-neutral CLM client a CLM scan uses: authenticate, page through
// the certificate list, fetch each certificate. Every operation sends one
// request, keeps no state and may run concurrently with the others on one
// shared client.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/utils/result.hpp"
#include "tarvesta_models/scan_inventory/clm/clm_certificate.hpp"

namespace tarvesta_clm_sdk {

struct ClmCertificateListPage {
    std::optional<std::uint64_t> total;
    std::vector<tarvesta_models::scan_inventory::clm::ClmCertificateResponse> certificates;
    // The link of the following page; none on the last page.
    std::optional<std::string> next;
};

class ClmProviderSdk {
public:
    virtual ~ClmProviderSdk() = default;

    // The access token, as the service sent it.
    virtual boost::asio::awaitable<common::Result<std::string>> authenticate() const = 0;
    // The first page without a link; then each page's `next`.
    virtual boost::asio::awaitable<common::Result<ClmCertificateListPage>> list_certificates(
        std::string token, std::optional<std::string> link) const = 0;
    virtual boost::asio::awaitable<common::Result<tarvesta_models::scan_inventory::clm::ClmCertificate>>
    get_certificate(std::string token,
                    std::unique_ptr<tarvesta_models::scan_inventory::clm::ClmCertificateIdentifier> identifier) const = 0;
};

}  // namespace tarvesta_clm_sdk
