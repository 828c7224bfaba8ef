#pragma once
// A connection to a certificate lifecycle manager.

#include <optional>
#include <string>
#include <variant>

#include "common/text/uuid.hpp"
#include "qnlscnr/config/config_value.hpp"
#include "qnlscnr/config/credential.hpp"
#include "qnlscnr/config/one_of.hpp"
#include "tarvesta_models/scan_inventory/clm/clm_provider.hpp"

namespace qnlscnr::config {

struct ScannerClmProviderCredentialKinds {
    struct Secret {
        ConfigValue username;
        ConfigValue password;
        std::optional<ConfigValue> client_id;
        friend bool operator==(const Secret&, const Secret&) = default;
    };
    using Variant = std::variant<Secret>;
};

class ScannerClmProviderCredential : public OneOf<ScannerClmProviderCredential, ScannerClmProviderCredentialKinds> {
public:
    using OneOf::OneOf;
    const Secret& secret() const { return std::get<Secret>(get()); }
};

struct ClmConfig {
    std::string url;  // kept as written; not parsed while reading
    tarvesta_models::scan_inventory::clm::ClmProvider provider;
    ScannerClmProviderCredential credential;
    ClmConfig clone() const { return *this; }
    friend bool operator==(const ClmConfig&, const ClmConfig&) = default;
};

struct OstraClmConnectionConfig {
    common::text::Uuid connection_id;
    OstraConnectionCredential credential;
    ClmConfig clm;

    // Start-up report: error records for a blank URL and for credential
    // fields left unspecified. Resolves nothing and changes nothing.
    void validate_config() const;
};

}  // namespace qnlscnr::config
