/*
 * Defines plain value types and, for those that are written as JSON, a json_meta overload that
 * ties each member, enumerator or alternative to its JSON name. The writer picks the overload by
 * the Tag argument, so a type and its description have to change together. A listing yields
 * ClmCertificateResponse values, either a handle whose details are fetched later or a finished
 * ClmCertificate. The finished certificate is put into ClmProviderObjectDetails and then, with its
 * provider, into ClmProviderObject. The provider settings and credentials have no description
 * here.
 */
#pragma once
// The certificate records a CLM scan hands to the platform, the identifiers a
// provider client lists, and the settings a provider client is built from.
// Written through their descriptions; every member is always written, absent
// values as null.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/json/json.hpp"
#include "common/url/url.hpp"
#include "fs_scan_models/crypto_metadata/cryptographic_algorithm.hpp"
#include "model_types/json.hpp"
#include "model_types/time.hpp"
#include "tarvesta_models/scan_inventory/clm/clm_provider.hpp"

namespace tarvesta_models::scan_inventory::clm {

using fs_scan_models::crypto_metadata::CryptographicAlgorithm;
using model_types::time::Time;

// The lists are plain, not optional, so "no names of this kind" and "not reported" look the same
// to the reader.
struct ClmCertificateSans {
    std::vector<std::string> dns;
    std::vector<std::string> email;
    std::vector<std::string> ip;
    std::vector<std::string> uri;
    std::vector<std::string> upn;
    friend bool operator==(const ClmCertificateSans&, const ClmCertificateSans&) = default;
};

// The order is bound to the name list in json_meta below, which gives names by position only. A
// new enumerator needs its name at the same place in that list, or the statuses after it are
// written under the wrong name.
enum class ClmCertificateStatus : std::uint8_t {
    Expired, Pending, Issued, Failed, Inactive, Revoked, PendingRevocation, RevocationFailed, InError,
    ValidationTimedOut, NotAvailable, Unknown,
};

// Bound by position to its name list in the same way as the status.
enum class ClmCertificateRenewalEligibility : std::uint8_t { Ineligible, Eligible, NotAvailable, Unknown };

// A default value reads as "not compliant" with no reason, so set is_compliant whenever one of
// these is put into an optional.
struct ClmCryptoPolicyCompliance {
    bool is_compliant = false;
    std::optional<std::string> violation_reason;
    friend bool operator==(const ClmCryptoPolicyCompliance&, const ClmCryptoPolicyCompliance&) = default;
};

// The optional members have a third state: is_ca absent means not known, which differs from false.
// is_enabled has no such state and starts as false.
struct ClmCertificateAnalysis {
    bool is_enabled = false;
    std::optional<bool> is_ca;
    std::optional<bool> is_self_signed;
    std::optional<ClmCryptoPolicyCompliance> key_algorithm_crypto_policy_compliance;
    std::optional<ClmCryptoPolicyCompliance> signature_algorithm_crypto_policy_compliance;
    friend bool operator==(const ClmCertificateAnalysis&, const ClmCertificateAnalysis&) = default;
};

// One entry can carry several values under a single name and type, so a name need not be repeated
// for each value.
struct VenafiCertificateMetadata {
    std::string name;
    std::string type;
    std::vector<std::string> values;
    friend bool operator==(const VenafiCertificateMetadata&, const VenafiCertificateMetadata&) = default;
};

// The list is wrapped in a record so that it has a key, "metadata", to stand beside the "$type"
// tag in the same object.
struct VenafiMetadata {
    std::vector<VenafiCertificateMetadata> metadata;
    friend bool operator==(const VenafiMetadata&, const VenafiMetadata&) = default;
};
// A map holds each key once and in sorted order; a second value for the same key has to replace
// the first or be dropped by whoever fills it.
struct KeyValueMetadata {
    std::map<std::string, std::string> metadata;
    friend bool operator==(const KeyValueMetadata&, const KeyValueMetadata&) = default;
};
// Has no members: the tag "none" says everything. It is a type of its own so that the variant can
// hold it.
struct NoMetadata {
    friend bool operator==(const NoMetadata&, const NoMetadata&) = default;
};

// Tagged by "$type": "venafi", "key_value" or "none".
struct ClmCertificateMetadata : std::variant<VenafiMetadata, KeyValueMetadata, NoMetadata> {
    using variant::variant;
    // Needed because a variant otherwise starts as its first alternative, which would make an
    // untouched certificate claim to carry empty Venafi metadata instead of "none".
    ClmCertificateMetadata() : variant(NoMetadata{}) {}
};

// Only the id and the name are plain strings, so a source that lacks one of the other texts can
// say so with null. Status and renewal eligibility start as Unknown, so a provider that reports
// neither needs no extra step. A new member must also be added to the json_meta below, since
// nothing else puts it into the output.
struct ClmCertificate {
    std::string certificate_id;
    std::string certificate_name;
    std::optional<std::string> thumbprint;
    std::optional<std::string> domain_name;
    ClmCertificateSans subject_alternative_names;
    std::optional<std::string> issuer;
    std::optional<std::string> subject;
    std::optional<Time> created_at;
    std::optional<Time> valid_from;
    std::optional<Time> valid_to;
    ClmCertificateStatus status = ClmCertificateStatus::Unknown;
    std::optional<CryptographicAlgorithm> key_algorithm;
    std::optional<CryptographicAlgorithm> signature_algorithm;
    std::vector<std::string> consumers;
    std::optional<std::string> serial;
    ClmCertificateRenewalEligibility renewal_eligibility = ClmCertificateRenewalEligibility::Unknown;
    ClmCertificateMetadata certificate_metadata;
    ClmCertificateAnalysis analysis;
};

// Tagged by "$type" with its one kind "certificate".
struct ClmProviderObjectDetails : std::variant<ClmCertificate> {
    using variant::variant;
};

// One certificate as the platform receives it; written after the tag of the
// item that carries it ("$type":"clm_provider_object").
struct ClmProviderObject {
    // Venafi is merely the starting value; code that fills the record for another provider has to
    // set it.
    ClmProvider provider = ClmProvider::Venafi;
    ClmProviderObjectDetails details;
};

// A provider's own handle of a listed certificate; the provider client gets
// its concrete type back with a checked down-cast of as_any().
class ClmCertificateIdentifier {
public:
    // Virtual because ClmCertificateResponse owns the handle through a pointer to this base, and
    // destroying a derived handle that way needs it.
    virtual ~ClmCertificateIdentifier() = default;
    // Returns the same object, so its dynamic type is still the derived one and a dynamic_cast on
    // the result can recover it. The reference lives only as long as the handle.
    virtual const ClmCertificateIdentifier& as_any() const { return *this; }
};

// A listed certificate: details still to fetch, or already complete.
using ClmCertificateResponse = std::variant<std::unique_ptr<ClmCertificateIdentifier>, ClmCertificate>;

// The user name is the one value that must be there; password and client id may each be absent,
// and absent differs from an empty string.
struct ClmProviderCredentials {
    std::string username;
    std::optional<std::string> password;
    std::optional<std::string> client_id;
};

// The provider starts as Venafi, so a configuration built by hand for another provider must set it
// along with the URL and credentials.
struct ClmProviderConfig {
    common::url::Url url;
    ClmProviderCredentials credentials;
    ClmProvider provider = ClmProvider::Venafi;
};

// ---- descriptions

constexpr auto json_meta(common::json::Tag<ClmCertificateSans>) {
    using namespace common::json;
    return record<ClmCertificateSans>(
        "ClmCertificateSans", field("dns", &ClmCertificateSans::dns), field("email", &ClmCertificateSans::email),
        field("ip", &ClmCertificateSans::ip), field("uri", &ClmCertificateSans::uri),
        field("upn", &ClmCertificateSans::upn));
}

// Position decides the name: PendingRevocation is enumerator 6, counted from 0, and takes the
// seventh text, "pending_revocation".
constexpr auto json_meta(common::json::Tag<ClmCertificateStatus>) {
    return common::json::enumeration<ClmCertificateStatus>(
        "ClmCertificateStatus", "expired", "pending", "issued", "failed", "inactive", "revoked", "pending_revocation",
        "revocation_failed", "in_error", "validation_timed_out", "not_available", "unknown");
}

// Again by position: NotAvailable is enumerator 2 and takes "not_available".
constexpr auto json_meta(common::json::Tag<ClmCertificateRenewalEligibility>) {
    return common::json::enumeration<ClmCertificateRenewalEligibility>(
        "ClmCertificateRenewalEligibility", "ineligible", "eligible", "not_available", "unknown");
}

constexpr auto json_meta(common::json::Tag<ClmCryptoPolicyCompliance>) {
    using namespace common::json;
    return record<ClmCryptoPolicyCompliance>("ClmCryptoPolicyCompliance",
                                             field("is_compliant", &ClmCryptoPolicyCompliance::is_compliant),
                                             field("violation_reason", &ClmCryptoPolicyCompliance::violation_reason));
}

constexpr auto json_meta(common::json::Tag<ClmCertificateAnalysis>) {
    using namespace common::json;
    using A = ClmCertificateAnalysis;
    return record<A>("ClmCertificateAnalysis", field("is_enabled", &A::is_enabled), field("is_ca", &A::is_ca),
                     field("is_self_signed", &A::is_self_signed),
                     field("key_algorithm_crypto_policy_compliance", &A::key_algorithm_crypto_policy_compliance),
                     field("signature_algorithm_crypto_policy_compliance",
                           &A::signature_algorithm_crypto_policy_compliance));
}

constexpr auto json_meta(common::json::Tag<VenafiCertificateMetadata>) {
    using namespace common::json;
    using M = VenafiCertificateMetadata;
    return record<M>("VenafiCertificateMetadata", field("name", &M::name), field("type", &M::type),
                     field("values", &M::values));
}

constexpr auto json_meta(common::json::Tag<VenafiMetadata>) {
    using namespace common::json;
    return record<VenafiMetadata>("VenafiMetadata", field("metadata", &VenafiMetadata::metadata));
}
constexpr auto json_meta(common::json::Tag<KeyValueMetadata>) {
    using namespace common::json;
    return record<KeyValueMetadata>("KeyValueMetadata", field("metadata", &KeyValueMetadata::metadata));
}

// The alternatives are listed in the order of the variant's type list; keep both in step.
// NoMetadata is a unit, with nothing to write but its tag.
constexpr auto json_meta(common::json::Tag<ClmCertificateMetadata>) {
    using namespace common::json;
    return internal_union<ClmCertificateMetadata>("ClmCertificateMetadata", "$type",
                                                  struct_variant<VenafiMetadata>("venafi", "Venafi"),
                                                  struct_variant<KeyValueMetadata>("key_value", "KeyValue"),
                                                  unit<NoMetadata>("none"));
}

// Lists all members of the struct, in its order. One left out here would compile and silently be
// missing from what the platform receives.
constexpr auto json_meta(common::json::Tag<ClmCertificate>) {
    using namespace common::json;
    using C = ClmCertificate;
    return record<C>("ClmCertificate", field("certificate_id", &C::certificate_id),
                     field("certificate_name", &C::certificate_name), field("thumbprint", &C::thumbprint),
                     field("domain_name", &C::domain_name),
                     field("subject_alternative_names", &C::subject_alternative_names), field("issuer", &C::issuer),
                     field("subject", &C::subject), field("created_at", &C::created_at),
                     field("valid_from", &C::valid_from), field("valid_to", &C::valid_to),
                     field("status", &C::status), field("key_algorithm", &C::key_algorithm),
                     field("signature_algorithm", &C::signature_algorithm), field("consumers", &C::consumers),
                     field("serial", &C::serial), field("renewal_eligibility", &C::renewal_eligibility),
                     field("certificate_metadata", &C::certificate_metadata), field("analysis", &C::analysis));
}

// A union with a single alternative, used so that the certificate's own members are accompanied by
// "$type":"certificate". Another kind of object would be a further alternative here and in the
// variant.
constexpr auto json_meta(common::json::Tag<ClmProviderObjectDetails>) {
    using namespace common::json;
    return internal_union<ClmProviderObjectDetails>("ClmProviderObjectDetails", "$type",
                                                    struct_variant<ClmCertificate>("certificate", "Certificate"));
}

constexpr auto json_meta(common::json::Tag<ClmProviderObject>) {
    using namespace common::json;
    return record<ClmProviderObject>("ClmProviderObject", field("provider", &ClmProviderObject::provider),
                                     field("details", &ClmProviderObject::details));
}

// The record compactly, or "date/time value too far into the future" when a
// time inside has no text form; `out` is left as it was then.
common::Result<void> write_json(std::string& out, const ClmCertificate& certificate);

}  // namespace tarvesta_models::scan_inventory::clm
