/*
 * Holds what a file scan reports about X.509-style objects and describes each type's JSON form
 * next to it. Every record is a plain value with memberwise equality, paired with a `json_meta`
 * overload that ties JSON names to members. Larger records nest smaller ones: a trusted
 * certificate wraps a certificate and its usages, and a revocation list holds its revoked entries.
 * Extended key usage is the exception, a variant that folds six fixed purposes and a free text
 * into one value. The macro at the end applies the shared reader declaration to each of these
 * types.
 */
#pragma once
// Certificates, trusted certificates with their usages, signing requests and
// revocation lists found in files.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/json/describe.hpp"
#include "fs_scan_models/crypto_metadata/cryptographic_algorithm.hpp"
#include "fs_scan_models/crypto_metadata/detail/read_once.hpp"
#include "fs_scan_models/crypto_metadata/key_metadata.hpp"

namespace fs_scan_models::crypto_metadata {

// Name parts as the agent reported them; a repeated key keeps its last value.
using NameMap = std::map<std::string, std::string>;

// An absent name and a name with no parts are different values, and equality keeps them apart.
struct CertificateMetadata {
    std::optional<NameMap> subject_cn;
    // Same type as the subject and next to it, so swapping the two in a positional initialiser
    // would compile without a warning.
    std::optional<NameMap> issuer_cn;
    std::string serial;
    // Milliseconds since the Unix epoch, so one second after it is 1000. Being unsigned, the field
    // cannot express a date before 1970.
    std::uint64_t valid_from_unix_millis = 0;
    std::uint64_t valid_to_unix_millis = 0;
    CryptographicAlgorithm signature_algorithm;
    CryptographicAlgorithm pubkey_algorithm;
    std::optional<Bytes> fingerprint;
    friend bool operator==(const CertificateMetadata&, const CertificateMetadata&) = default;
};
// The tag's template argument makes this namespace an associated one, so an unqualified call finds
// the overload. Keep it in the same namespace as its type.
constexpr auto json_meta(common::json::Tag<CertificateMetadata>) {
    using namespace common::json;
    using C = CertificateMetadata;
    // Only the fingerprint is marked `skip_if_none`; the two optional names are not, so their
    // absence is not treated in the same way when written.
    return record<C>("CertificateMetadata", field("subject_cn", &C::subject_cn), field("issuer_cn", &C::issuer_cn),
                     field("serial", &C::serial), field("valid_from_unix_millis", &C::valid_from_unix_millis),
                     field("valid_to_unix_millis", &C::valid_to_unix_millis),
                     field("signature_algorithm", &C::signature_algorithm),
                     field("pubkey_algorithm", &C::pubkey_algorithm),
                     field("fingerprint", &C::fingerprint).skip_if_none());
}

// `Unknown` serves as an answer from `kind()`; the constructors below never leave it stored as a
// plain enumerator.
enum class ExtendedKeyUsageKind : std::uint8_t {
    ServerAuth, ClientAuth, CodeSigning, EmailProtection, TimeStamping, OcspSigning, Unknown,
};

// One of six purposes, or `unknown` with the usage's text.
class ExtendedKeyUsage : public std::variant<ExtendedKeyUsageKind, std::string> {
public:
    using Kind = ExtendedKeyUsageKind;
    // A default value means server authentication, not "no usage". Use an absent or empty list for
    // that.
    ExtendedKeyUsage() : variant(Kind::ServerAuth) {}
    // Kind::Unknown gets the empty text.
    ExtendedKeyUsage(Kind kind) : variant(kind) {
        // Moves to the text alternative, so that an unknown usage has one representation.
        // `ExtendedKeyUsage(Kind::Unknown)` therefore equals `unknown("")`.
        if (kind == Kind::Unknown) emplace<1>();
    }
    // Builds a default value first and then replaces it, so the server purpose never reaches the
    // caller.
    static ExtendedKeyUsage unknown(std::string text) {
        ExtendedKeyUsage u;
        u.emplace<1>(std::move(text));
        return u;
    }
    // The active alternative decides: index 1 is a text and thus unknown, while index 0 holds the
    // purpose itself.
    Kind kind() const { return index() == 1 ? Kind::Unknown : std::get<0>(*this); }
    // The casts select the variant's own comparison; comparing `a == b` directly would call this
    // operator again without end. Two unknown usages are equal only if their texts match.
    friend bool operator==(const ExtendedKeyUsage& a, const ExtendedKeyUsage& b) {
        return static_cast<const variant&>(a) == static_cast<const variant&>(b);
    }
};
constexpr auto json_meta(common::json::Tag<ExtendedKeyUsage>) {
    using namespace common::json;
    using K = ExtendedKeyUsageKind;
    // Six names share the enumerator alternative and the seventh carries the text. `K::Unknown`
    // has no unit name because the constructors turn it into a text.
    return external_union<ExtendedKeyUsage>(
        "ExtendedKeyUsage", unit_value<K>("server_auth", K::ServerAuth), unit_value<K>("client_auth", K::ClientAuth),
        unit_value<K>("code_signing", K::CodeSigning), unit_value<K>("email_protection", K::EmailProtection),
        unit_value<K>("time_stamping", K::TimeStamping), unit_value<K>("ocsp_signing", K::OcspSigning),
        newtype<std::string>("unknown"));
}

// For both lists, absent and empty are distinct values. The order of usages counts in equality
// too.
struct ExtendedUsage {
    std::optional<std::vector<ExtendedKeyUsage>> allowed_usages;
    std::optional<std::vector<ExtendedKeyUsage>> rejected_usages;
    friend bool operator==(const ExtendedUsage&, const ExtendedUsage&) = default;
};
constexpr auto json_meta(common::json::Tag<ExtendedUsage>) {
    using namespace common::json;
    return record<ExtendedUsage>("ExtendedUsage", field("allowed_usages", &ExtendedUsage::allowed_usages),
                                 field("rejected_usages", &ExtendedUsage::rejected_usages));
}

// The certificate is nested under its own name instead of having its fields merged in, so its JSON
// description is reused as it stands.
struct TrustedCertificateMetadata {
    CertificateMetadata certificate;
    std::optional<ExtendedUsage> extended_usage;
    friend bool operator==(const TrustedCertificateMetadata&, const TrustedCertificateMetadata&) = default;
};
constexpr auto json_meta(common::json::Tag<TrustedCertificateMetadata>) {
    using namespace common::json;
    using T = TrustedCertificateMetadata;
    return record<T>("TrustedCertificateMetadata", field("certificate", &T::certificate),
                     field("extended_usage", &T::extended_usage));
}

// Has a subject but no issuer, serial or validity period, which a request does not have until a
// certificate is issued.
struct CertificateSigningRequest {
    std::optional<NameMap> subject_cn;
    CryptographicAlgorithm signature_algorithm;
    CryptographicAlgorithm pubkey_algorithm;
    friend bool operator==(const CertificateSigningRequest&, const CertificateSigningRequest&) = default;
};
constexpr auto json_meta(common::json::Tag<CertificateSigningRequest>) {
    using namespace common::json;
    using C = CertificateSigningRequest;
    return record<C>("CertificateSigningRequest", field("subject_cn", &C::subject_cn),
                     field("signature_algorithm", &C::signature_algorithm),
                     field("pubkey_algorithm", &C::pubkey_algorithm));
}

// Times of revocation lists are texts as reported, not instants.
struct RevokedCertificate {
    // Compared as text, so two spellings of one number, such as `0a` and `0A`, are different
    // serials.
    std::string serial;
    std::string revoked_at;
    friend bool operator==(const RevokedCertificate&, const RevokedCertificate&) = default;
};
constexpr auto json_meta(common::json::Tag<RevokedCertificate>) {
    using namespace common::json;
    return record<RevokedCertificate>("RevokedCertificate", field("serial", &RevokedCertificate::serial),
                                      field("revoked_at", &RevokedCertificate::revoked_at));
}

struct CertificateRevocationList {
    std::optional<NameMap> issuer_cn;
    // Declared before `last_update`. A positional initialiser with the two texts swapped would
    // still compile, so prefer named members.
    std::optional<std::string> next_update;
    std::string last_update;
    CryptographicAlgorithm signature_algorithm;
    // Not optional, so a list without an entries member and one with no entries cannot be told
    // apart here.
    std::vector<RevokedCertificate> revoked_certificates;
    friend bool operator==(const CertificateRevocationList&, const CertificateRevocationList&) = default;
};
constexpr auto json_meta(common::json::Tag<CertificateRevocationList>) {
    using namespace common::json;
    using C = CertificateRevocationList;
    return record<C>("CertificateRevocationList", field("issuer_cn", &C::issuer_cn),
                     field("next_update", &C::next_update), field("last_update", &C::last_update),
                     field("signature_algorithm", &C::signature_algorithm),
                     field("revoked_certificates", &C::revoked_certificates));
}

}  // namespace fs_scan_models::crypto_metadata

// Read through the readers compiled once in fs_scan_models
// (fs_scan_models/crypto_metadata/detail/read_once.hpp).
#define FS_SCAN_MODELS_CERTIFICATE_METADATA_RECORDS(X) \
    X(fs_scan_models::crypto_metadata::CertificateMetadata) \
    X(fs_scan_models::crypto_metadata::ExtendedKeyUsage) \
    X(fs_scan_models::crypto_metadata::ExtendedUsage) \
    X(fs_scan_models::crypto_metadata::TrustedCertificateMetadata) \
    X(fs_scan_models::crypto_metadata::CertificateSigningRequest) \
    X(fs_scan_models::crypto_metadata::RevokedCertificate) \
    X(fs_scan_models::crypto_metadata::CertificateRevocationList)
// Expanded outside the namespace, after every type is complete, which is why the names in the list
// are fully qualified. A type added to this header belongs in the list as well.
FS_SCAN_MODELS_CERTIFICATE_METADATA_RECORDS(FS_SCAN_MODELS_READ_ONCE)
