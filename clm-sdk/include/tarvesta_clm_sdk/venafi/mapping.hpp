#pragma once
// Turns a certificate as Venafi sends it into the provider-neutral CLM
// certificate record: status, key and signature algorithms, CA and
// self-signed flags, custom fields.

#include "common/utils/clock.hpp"
#include "common/utils/result.hpp"
#include "tarvesta_clm_sdk/venafi/records.hpp"
#include "tarvesta_models/scan_inventory/clm/clm_certificate.hpp"

namespace tarvesta_clm_sdk::venafi {

// Texts and lists are moved out of `certificate`. The clock is read once,
// and only when the certificate has details. Fails with the time error of
// the first of CreatedOn, ValidTo, ValidFrom that has no `Time`.
common::Result<tarvesta_models::scan_inventory::clm::ClmCertificate, std::string> clm_certificate(
    VenafiSdkCertificate&& certificate, const common::utils::Clock& clock);

// The key algorithm of a PkixParameterSet, when it is one Venafi names.
std::optional<fs_scan_models::crypto_metadata::CryptographicAlgorithm> key_algorithm_of(std::string_view pkix);

}  // namespace tarvesta_clm_sdk::venafi
