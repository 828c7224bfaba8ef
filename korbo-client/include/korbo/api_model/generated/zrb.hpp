/*
 * Models connections to external key stores as one tagged union, ZrbConfig, in which three HSM
 * kinds share a struct and the others have their own. The "kind" text in the JSON picks the
 * alternative, and kind() turns its index back into a ZrbKind, so the variant, the enum and the
 * forms listed in json_meta must keep one order. Azure connections nest a second union, told by
 * "mode". Fields for PINs, private keys and client secrets are marked secret(). The Google
 * service-account key stands apart from the union.
 */
#pragma once
// A group's connections to external key stores, with their cloud settings,
// and the Google service-account key of a log destination. Only read.
//
// The forms are read from the members their union has collected, where a
// tag may also be given by its index (the TLS mode, the Azure auth mode).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/json/json.hpp"
#include "common/text/uuid.hpp"
#include "korbo/api_model/base.hpp"
#include "korbo/api_model/generated/sobject_external.hpp"
#include "korbo/api_model/generated/tls.hpp"
#include "korbo/api_model/read_once.hpp"
#include "model_types/json.hpp"

namespace korbo::api_model::generated {

enum class AwskmsService { Kms, KmsFips };
constexpr auto json_meta(common::json::Tag<AwskmsService>) {
    return common::json::enumeration<AwskmsService>("AwskmsService", "kms", "kms-fips");
}

enum class AzureKeyVaultType { Standard, Premium, Managed };
constexpr auto json_meta(common::json::Tag<AzureKeyVaultType>) {
    // The wire names are upper case here, unlike the kinds and modes below, and pair with the
    // enumerators by position.
    return common::json::enumeration<AzureKeyVaultType>("AzureKeyVaultType", "STANDARD", "PREMIUM", "MANAGED");
}

struct AzureServiceEndpoints {
    std::string management;
    std::string key_vault;
    std::string key_vault_managed_hsm;
    std::string iam;
    friend bool operator==(const AzureServiceEndpoints&, const AzureServiceEndpoints&) = default;
};
constexpr auto json_meta(common::json::Tag<AzureServiceEndpoints>) {
    using namespace common::json;
    using T = AzureServiceEndpoints;
    // None of the four addresses is optional or marked defaulted(), so a custom set of endpoints
    // has to be given whole; one address cannot be overridden alone.
    return record<T>("AzureServiceEndpoints", field("management", &T::management), field("key_vault", &T::key_vault),
                     field("key_vault_managed_hsm", &T::key_vault_managed_hsm), field("iam", &T::iam));
}

struct AzureClientSecret {
    std::string client_secret;
    friend bool operator==(const AzureClientSecret&, const AzureClientSecret&) = default;
};
constexpr auto json_meta(common::json::Tag<AzureClientSecret>) {
    using namespace common::json;
    return record<AzureClientSecret>("ClientSecret",
                                     field("client_secret", &AzureClientSecret::client_secret).secret());
}
struct AzureTokenAuthConfig {
    Blob client_cert;
    Blob client_key;
    friend bool operator==(const AzureTokenAuthConfig&, const AzureTokenAuthConfig&) = default;
};
constexpr auto json_meta(common::json::Tag<AzureTokenAuthConfig>) {
    using namespace common::json;
    using T = AzureTokenAuthConfig;
    // Only the key is marked secret(); the certificate beside it is not.
    return record<T>("TokenAuthConfig", field("client_cert", &T::client_cert),
                     field("client_key", &T::client_key).secret());
}
struct AzureAuthConfig : std::variant<AzureClientSecret, AzureTokenAuthConfig> {
    using variant::variant;
};
constexpr auto json_meta(common::json::Tag<AzureAuthConfig>) {
    using namespace common::json;
    // The order of the forms matters as well as their names, since the mode may be given by index:
    // 0 is client_secret and 1 is token_auth_config. Add a new mode at the end, both here and in
    // the variant.
    return internal_union<AzureAuthConfig>("AzureAuthConfig", "mode",
                                           struct_variant<AzureClientSecret>("client_secret", "ClientSecret"),
                                           struct_variant<AzureTokenAuthConfig>("token_auth_config", "TokenAuthConfig"));
}

struct GcpKeyRingConfig {
    std::string service_account_email;
    std::string project_id;
    std::string location;
    std::optional<std::string> key_ring;
    std::optional<Blob> private_key;
    friend bool operator==(const GcpKeyRingConfig&, const GcpKeyRingConfig&) = default;
};
constexpr auto json_meta(common::json::Tag<GcpKeyRingConfig>) {
    using namespace common::json;
    using T = GcpKeyRingConfig;
    // key_ring and private_key may be unset, yet neither is marked defaulted(), so the array form
    // still has five elements.
    return record<T>("GcpKeyRingConfig", field("service_account_email", &T::service_account_email),
                     field("project_id", &T::project_id), field("location", &T::location),
                     field("key_ring", &T::key_ring), field("private_key", &T::private_key).secret());
}

struct GoogleServiceAccountKey {
    std::string type;
    std::string project_id;
    std::string private_key_id;
    // Text here, whereas the private key of GcpKeyRingConfig is a Blob; the two are not
    // interchangeable.
    std::optional<std::string> private_key;
    std::string client_email;
    friend bool operator==(const GoogleServiceAccountKey&, const GoogleServiceAccountKey&) = default;
};
constexpr auto json_meta(common::json::Tag<GoogleServiceAccountKey>) {
    using namespace common::json;
    using T = GoogleServiceAccountKey;
    // The key may be left off the array form; the e-mail after it may not.
    return record<T>("GoogleServiceAccountKey", field("type", &T::type), field("project_id", &T::project_id),
                     field("private_key_id", &T::private_key_id),
                     field("private_key", &T::private_key).defaulted().secret(),
                     field("client_email", &T::client_email));
}

// ---- the connection forms

// Ncipher, Safenet and AwsCloudHsm: distinct forms with the same members.
struct ZrbHsmConfig {
    std::string url;
    TlsConfig tls;
    // A default-built object also has 0 here, so the value alone cannot tell an unset slot from
    // slot 0.
    std::uint64_t slot = 0;
    std::optional<std::string> pin;
    // Signed and optional: unset is a state of its own, so do not fold it into 0 when sorting or
    // comparing.
    std::optional<std::int32_t> hsm_order;
    friend bool operator==(const ZrbHsmConfig&, const ZrbHsmConfig&) = default;
};
struct ZrbAwsKmsConfig {
    std::string url;
    TlsConfig tls;
    std::optional<std::string> access_key;
    std::optional<std::string> secret_key;
    std::optional<std::string> region;
    std::optional<AwskmsService> service;
    std::optional<std::string> account_id;
    std::optional<AwsKmsKeyMaterialMapping> key_material_mapping;
    friend bool operator==(const ZrbAwsKmsConfig&, const ZrbAwsKmsConfig&) = default;
};
struct ZrbQuintrelConfig {
    std::string url;
    TlsConfig tls;
    std::optional<std::string> pin;
    friend bool operator==(const ZrbQuintrelConfig&, const ZrbQuintrelConfig&) = default;
};
struct ZrbQuintrelFipsClusterConfig {
    std::string url;
    TlsConfig tls;
    std::optional<std::string> pin;
    // A list marked secret() as a whole, so its strings need the same care as the PIN when they
    // are logged or copied.
    std::optional<std::vector<std::string>> credentials;
    std::optional<std::int32_t> hsm_order;
    friend bool operator==(const ZrbQuintrelFipsClusterConfig&, const ZrbQuintrelFipsClusterConfig&) = default;
};
struct ZrbAzureKeyVaultConfig {
    std::string url;
    TlsConfig tls;
    // Default-built, this holds an AzureClientSecret with an empty string, as that is the first
    // alternative.
    AzureAuthConfig auth_config;
    std::optional<std::string> secret_key;
    common::text::Uuid tenant_id;
    common::text::Uuid client_id;
    common::text::Uuid subscription_id;
    std::optional<AzureKeyVaultType> key_vault_type;
    std::optional<AzureServiceEndpoints> endpoints;
    friend bool operator==(const ZrbAzureKeyVaultConfig&, const ZrbAzureKeyVaultConfig&) = default;
};
struct ZrbOciVaultConfig {
    std::string region;
    std::string compartment_ocid;
    common::text::Uuid credential_id;
    std::optional<std::string> vault_id;
    friend bool operator==(const ZrbOciVaultConfig&, const ZrbOciVaultConfig&) = default;
};

// Trailing members marked defaulted() may be left off the array form.
constexpr auto json_meta(common::json::Tag<ZrbHsmConfig>) {
    using namespace common::json;
    using T = ZrbHsmConfig;
    // The shortest array form has three elements: url, tls and slot. A fourth sets the PIN and a
    // fifth hsm_order, so hsm_order cannot be given there without something in the PIN's place.
    return record<T>("ZrbHsmConfig", field("url", &T::url), field("tls", &T::tls), field("slot", &T::slot),
                     field("pin", &T::pin).defaulted().secret(), field("hsm_order", &T::hsm_order).defaulted());
}
constexpr auto json_meta(common::json::Tag<ZrbAwsKmsConfig>) {
    using namespace common::json;
    using T = ZrbAwsKmsConfig;
    // Only url and tls are needed. An array of five elements also sets access_key, secret_key and
    // region, and leaves service, account_id and key_material_mapping unset. Insert a new field
    // only at the end, or existing arrays would be read into the wrong members.
    return record<T>("AwsKms", field("url", &T::url), field("tls", &T::tls),
                     field("access_key", &T::access_key).defaulted().secret(),
                     field("secret_key", &T::secret_key).defaulted().secret(),
                     field("region", &T::region).defaulted(), field("service", &T::service).defaulted(),
                     field("account_id", &T::account_id).defaulted(),
                     field("key_material_mapping", &T::key_material_mapping).defaulted());
}
constexpr auto json_meta(common::json::Tag<ZrbQuintrelConfig>) {
    using namespace common::json;
    using T = ZrbQuintrelConfig;
    return record<T>("Quintrel", field("url", &T::url), field("tls", &T::tls),
                     field("pin", &T::pin).defaulted().secret());
}
constexpr auto json_meta(common::json::Tag<ZrbQuintrelFipsClusterConfig>) {
    using namespace common::json;
    using T = ZrbQuintrelFipsClusterConfig;
    return record<T>("QuintrelFipsCluster", field("url", &T::url), field("tls", &T::tls),
                     field("pin", &T::pin).defaulted().secret(),
                     field("credentials", &T::credentials).defaulted().secret(),
                     field("hsm_order", &T::hsm_order).defaulted());
}
constexpr auto json_meta(common::json::Tag<ZrbAzureKeyVaultConfig>) {
    using namespace common::json;
    using T = ZrbAzureKeyVaultConfig;
    // Every element of the array form is needed but the vault type's.
    return record<T>("AzureKeyVault", field("url", &T::url), field("tls", &T::tls),
                     field("auth_config", &T::auth_config), field("secret_key", &T::secret_key).secret(),
                     field("tenant_id", &T::tenant_id), field("client_id", &T::client_id),
                     field("subscription_id", &T::subscription_id),
                     field("key_vault_type", &T::key_vault_type).defaulted(), field("endpoints", &T::endpoints));
}
constexpr auto json_meta(common::json::Tag<ZrbOciVaultConfig>) {
    using namespace common::json;
    using T = ZrbOciVaultConfig;
    // vault_id may be unset but is not marked defaulted(), so the array form keeps its fourth
    // place.
    return record<T>("OciVault", field("region", &T::region), field("compartment_ocid", &T::compartment_ocid),
                     field("credential_id", &T::credential_id), field("vault_id", &T::vault_id));
}

// The kind of key store behind a connection, in the order of the forms.
enum class ZrbKind { Ncipher, Safenet, AwsCloudHsm, AwsKms, Quintrel, QuintrelFipsCluster, AzureKeyVault, OciVault, GcpKeyRing };

// ZrbHsmConfig appears three times, so only the index tells Ncipher (0), Safenet (1) and
// AwsCloudHsm (2) apart. std::get and std::holds_alternative with that type do not compile, and
// neither does construction from a bare ZrbHsmConfig; use std::in_place_index and index-based
// access, or kind().
struct ZrbConfig : std::variant<ZrbHsmConfig, ZrbHsmConfig, ZrbHsmConfig, ZrbAwsKmsConfig, ZrbQuintrelConfig,
                                ZrbQuintrelFipsClusterConfig, ZrbAzureKeyVaultConfig, ZrbOciVaultConfig,
                                GcpKeyRingConfig> {
    using variant::variant;
    // The cast is right only while ZrbKind lists its values in the order of the alternatives:
    // index 3 is AwsKms and index 8 is GcpKeyRing. It also needs the variant to hold a value, as
    // the index of a valueless one matches no enumerator.
    ZrbKind kind() const { return static_cast<ZrbKind>(index()); }
    // The key store's address; OciVault and GcpKeyRing connections have none.
    std::optional<std::string_view> url() const;
    // The index takes part in the comparison: an Ncipher and a Safenet connection with identical
    // members are unequal.
    friend bool operator==(const ZrbConfig&, const ZrbConfig&) = default;
};
constexpr auto json_meta(common::json::Tag<ZrbConfig>) {
    using namespace common::json;
    // The three HSM forms give their index explicitly, because their shared type cannot identify
    // them; the remaining types occur once each. The numbers must match the positions in the
    // variant, or a "Safenet" connection would come back from kind() as another store.
    return internal_union<ZrbConfig>(
        "ZrbConfig", "kind", struct_variant_at<0, ZrbHsmConfig>("Ncipher", "Ncipher"),
        struct_variant_at<1, ZrbHsmConfig>("Safenet", "Safenet"),
        struct_variant_at<2, ZrbHsmConfig>("AwsCloudHsm", "AwsCloudHsm"),
        struct_variant<ZrbAwsKmsConfig>("AwsKms", "AwsKms"), struct_variant<ZrbQuintrelConfig>("Quintrel", "Quintrel"),
        struct_variant<ZrbQuintrelFipsClusterConfig>("QuintrelFipsCluster", "QuintrelFipsCluster"),
        struct_variant<ZrbAzureKeyVaultConfig>("AzureKeyVault", "AzureKeyVault"),
        struct_variant<ZrbOciVaultConfig>("OciVault", "OciVault"), newtype<GcpKeyRingConfig>("GcpKeyRing"));
}

// The view points into the string owned by this object, so it must not outlive the connection or
// be used after its url is changed.
inline std::optional<std::string_view> ZrbConfig::url() const {
    return std::visit(
        [](const auto& form) -> std::optional<std::string_view> {
            // The test is made at compile time for each form, so a new form with a url member is
            // covered without any change here. An empty url still gives an engaged view of length
            // 0, not nullopt.
            if constexpr (requires { form.url; }) {
                return std::string_view(form.url);
            } else {
                return std::nullopt;
            }
        },
        static_cast<const variant&>(*this));
}

enum class ZrbRedundancyScheme { PriorityFailover };
// A further scheme needs its enumerator and its wire name added at the same position.
constexpr auto json_meta(common::json::Tag<ZrbRedundancyScheme>) {
    return common::json::enumeration<ZrbRedundancyScheme>("ZrbRedundancyScheme", "PriorityFailover");
}

}  // namespace korbo::api_model::generated

// Read through the readers compiled once in korbo_api_model
// (korbo/api_model/read_once.hpp).
#define KORBO_ZRB_RECORDS(X) \
    X(AzureServiceEndpoints) X(AzureClientSecret) X(AzureTokenAuthConfig) X(AzureAuthConfig) X(GcpKeyRingConfig) \
    X(GoogleServiceAccountKey) X(ZrbHsmConfig) X(ZrbAwsKmsConfig) X(ZrbQuintrelConfig) \
    X(ZrbQuintrelFipsClusterConfig) X(ZrbAzureKeyVaultConfig) X(ZrbOciVaultConfig) X(ZrbConfig)
// Thirteen records with four readers each give 52 extern template declarations. The enums are not
// listed. A new connection form belongs on the list, or its reader is compiled again wherever it
// is used.
KORBO_ZRB_RECORDS(KORBO_READ_ONCE)
