/*
 * Pairs the service's JSON records with plain structs. Each struct has a json_meta overload,
 * picked by its Tag, that ties JSON names to fields and marks some as secret, aliased or
 * defaulted. The date-time and the revocation status are not plain records, so Codec
 * specialisations at the end read them and leave the parsing of their text to helpers in detail. A
 * decoded list page supplies the identifiers by which single certificates are asked for; a decoded
 * certificate is then consumed by clm_certificate, which moves its texts out.
 */
#pragma once
// What a Venafi certificate manager sends and receives: the token request
// and reply, one page of the certificate list, and one certificate.
//
// Member names are the service's own, matched exactly; unknown members are
// skipped; a member given twice (under either of its names) is a duplicate
// named by its first name.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json/json.hpp"
#include "model_types/time.hpp"
#include "tarvesta_models/empty_object.hpp"
#include "tarvesta_models/scan_inventory/clm/clm_certificate.hpp"

namespace tarvesta_clm_sdk::venafi {

// ---- token

struct VenafiSecretCredentials {
    static constexpr std::string_view default_scope = "certificate:discover,manage;configuration:manage";
    std::string username;
    std::string password;
    std::string client_id;
    // Starts as a copy of default_scope, so credentials built without naming a scope ask for that
    // one.
    std::string scope{default_scope};
};

struct VenafiSdkAuthResponse {
    std::string access_token;
    std::string refresh_token;
    std::uint64_t expires_in = 0;
    std::uint64_t expires = 0;
    std::string token_type;
    std::string scope;
    std::string identity;
    std::uint64_t refresh_until = 0;
};

// ---- list

// The Venafi form of a listed certificate's handle.
class VenafiSdkCertificateIdentifier final : public tarvesta_models::scan_inventory::clm::ClmCertificateIdentifier {
public:
    VenafiSdkCertificateIdentifier() = default;
    // Explicit, so that a bare string does not silently become a certificate handle.
    explicit VenafiSdkCertificateIdentifier(std::string g) : guid(std::move(g)) {}
    std::string guid;
};

struct VenafiSdkLinks {
    // A page may carry several link objects and each may lack this member, so finding the
    // following page means looking for an entry that has it.
    std::optional<std::string> next;
};

struct VenafiSdkListCertificatesResponse {
    // Held by value as the concrete Venafi type, while ClmCertificateListPage holds the neutral
    // response type; a page has to be converted before it leaves the Venafi code.
    std::vector<VenafiSdkCertificateIdentifier> certificates;
    std::vector<VenafiSdkLinks> links;
    // Zero is both the starting value and a possible count, unlike the optional total of
    // ClmCertificateListPage.
    std::uint64_t total_count = 0;
};

// ---- certificate

// An RFC 3339 date-time with its offset as written; white space may follow.
struct VenafiDateTime {
    // A value that parsed may still have no equivalent in the model's time type. clm_certificate
    // finds that out through time_of and returns its error.
    model_types::time::OffsetDateTime value;
    friend bool operator==(const VenafiDateTime&, const VenafiDateTime&) = default;
};

// Every text other than the five names (also "Unknown") is Unknown.
enum class VenafiSdkRevocationStatus : std::uint8_t { DiscoveredRevoked, Complete, Confirmed, Pending, Failed, Unknown };

struct VenafiSdkCertificateDetails {
    std::string thumbprint;
    std::string domain_name;
    std::string issuer;
    std::string subject;
    // Not optional, so the mapping always converts it; a missing valid_to, by contrast, is
    // accepted and means the certificate does not count as expired.
    VenafiDateTime valid_from;
    std::optional<VenafiDateTime> valid_to;
    std::string serial;
    std::string key_algorithm;
    // Becomes the text of the Other algorithm when pkix_parameter_set matches no row of the key
    // table.
    std::string key_algorithm_name;
    // Does not reach the mapped record: the size there comes from the matched table row, or is 0
    // for an unmatched key.
    std::uint32_t key_size = 0;
    std::optional<std::string> elliptic_curve;
    // Kept as text in the mapped record when neither the algorithm name nor the OID below is
    // recognised.
    std::string signature_algorithm;
    std::string signature_algorithm_name;
    // One text that may hold several usages; the mapping searches it for "keyCertSign" as a
    // substring.
    std::string key_usage;
    std::string pkix_parameter_set;
    std::string signature_algorithm_oid;
    std::vector<std::string> sans_dns;
    std::vector<std::string> sans_email;
    std::vector<std::string> sans_ip;
    std::vector<std::string> sans_upn;
    std::vector<std::string> sans_uri;
    std::optional<VenafiDateTime> revocation_date;
    // Absent and Unknown differ: for an unexpired certificate the mapping turns absent into
    // Issued, but Unknown into PendingRevocation.
    std::optional<VenafiSdkRevocationStatus> revocation_status;
};

struct VenafiSdkProcessingDetails {
    // Both flags can be set at once; the mapping then lets in_process win and reports Pending.
    bool in_error = false;
    bool in_process = false;
    std::string status;
};

struct VenafiSdkCustomFields {
    std::string name;
    std::string type;
    std::vector<std::string> values;
};

struct VenafiSdkCertificate {
    std::string guid;
    std::string name;
    // Without details the mapped status stays Unknown unless the processing details set another.
    tarvesta_models::EmptyObjectOptional<VenafiSdkCertificateDetails> certificate_details;
    tarvesta_models::EmptyObjectOptional<VenafiSdkProcessingDetails> processing_details;
    std::vector<std::string> consumers;
    std::vector<VenafiSdkCustomFields> custom_fields;
    std::optional<VenafiDateTime> created_on;
    // Stored inverted in the neutral record, as analysis.is_enabled, so the starting value means
    // enabled.
    bool disabled = false;
};

// ---- descriptions

constexpr auto json_meta(common::json::Tag<VenafiSecretCredentials>) {
    using namespace common::json;
    using C = VenafiSecretCredentials;
    // Everything that identifies the caller is marked secret, the scope is not; a new credential
    // member needs the mark too.
    return record<C>("VenafiSecretCredentials", field("username", &C::username).secret(),
                     field("password", &C::password).secret(), field("client_id", &C::client_id).secret(),
                     field("scope", &C::scope));
}

constexpr auto json_meta(common::json::Tag<VenafiSdkAuthResponse>) {
    using namespace common::json;
    using R = VenafiSdkAuthResponse;
    return record<R>("VenafiSdkAuthResponse", field("access_token", &R::access_token).secret(),
                     field("refresh_token", &R::refresh_token).secret(), field("expires_in", &R::expires_in),
                     field("expires", &R::expires), field("token_type", &R::token_type), field("scope", &R::scope),
                     field("identity", &R::identity), field("refresh_until", &R::refresh_until));
}

constexpr auto json_meta(common::json::Tag<VenafiSdkCertificateIdentifier>) {
    using namespace common::json;
    return record<VenafiSdkCertificateIdentifier>("VenafiSdkCertificateIdentifier",
                                                  field("Guid", &VenafiSdkCertificateIdentifier::guid));
}

constexpr auto json_meta(common::json::Tag<VenafiSdkLinks>) {
    using namespace common::json;
    // Names match exactly, so both spellings have to be listed. A link object holding "next" and
    // "Next" together is a duplicate, reported as "next".
    return record<VenafiSdkLinks>("VenafiSdkLinks", field("next", &VenafiSdkLinks::next).alias("Next"));
}

constexpr auto json_meta(common::json::Tag<VenafiSdkListCertificatesResponse>) {
    using namespace common::json;
    using R = VenafiSdkListCertificatesResponse;
    // The member certificates is the one without defaulted(); the other two have starting values
    // in the struct to fall back on.
    return record<R>("VenafiSdkListCertificatesResponse",
                     field("certificates", &R::certificates).alias("Certificates"),
                     field("links", &R::links).alias("_links").defaulted(),
                     field("total_count", &R::total_count).alias("TotalCount").defaulted());
}

constexpr auto json_meta(common::json::Tag<VenafiSdkCertificateDetails>) {
    using namespace common::json;
    using D = VenafiSdkCertificateDetails;
    // Many of these fields share the type std::string, so a JSON name paired with the wrong member
    // pointer still compiles; check each pair by eye when editing. Aliases cover a second spelling
    // of the same value, as "CN" does for "DomainName".
    return record<D>(
        "VenafiSdkCertificateDetails", field("Thumbprint", &D::thumbprint),
        field("DomainName", &D::domain_name).alias("CN"), field("Issuer", &D::issuer),
        field("Subject", &D::subject), field("ValidFrom", &D::valid_from), field("ValidTo", &D::valid_to),
        field("Serial", &D::serial), field("KeyAlgorithm", &D::key_algorithm).defaulted(),
        field("KeyAlgorithmName", &D::key_algorithm_name).defaulted(), field("KeySize", &D::key_size).defaulted(),
        field("EllipticCurve", &D::elliptic_curve), field("SignatureAlgorithm", &D::signature_algorithm),
        field("SignatureAlgorithmName", &D::signature_algorithm_name), field("KeyUsage", &D::key_usage),
        field("PkixParameterSet", &D::pkix_parameter_set),
        field("SignatureAlgorithmOid", &D::signature_algorithm_oid).alias("SignatureAlgorithmOID"),
        field("SansDns", &D::sans_dns).alias("SubjectAltNameDNS").defaulted(),
        field("SansEmail", &D::sans_email).alias("SubjectAltNameEmail").defaulted(),
        field("SansIp", &D::sans_ip).alias("SubjectAltNameIPAddress").defaulted(),
        field("SansUpn", &D::sans_upn).alias("SubjectAltNameOtherNameUPN").defaulted(),
        field("SansUri", &D::sans_uri).alias("SubjectAltNameURI").defaulted(),
        field("RevocationDate", &D::revocation_date), field("RevocationStatus", &D::revocation_status));
}

constexpr auto json_meta(common::json::Tag<VenafiSdkProcessingDetails>) {
    using namespace common::json;
    using P = VenafiSdkProcessingDetails;
    return record<P>("VenafiSdkProcessingDetails", field("InError", &P::in_error).defaulted(),
                     field("InProcess", &P::in_process).defaulted(), field("Status", &P::status).defaulted());
}

constexpr auto json_meta(common::json::Tag<VenafiSdkCustomFields>) {
    using namespace common::json;
    using F = VenafiSdkCustomFields;
    return record<F>("VenafiSdkCustomFields", field("Name", &F::name).defaulted(),
                     field("Type", &F::type).defaulted(), field("Values", &F::values).defaulted());
}

constexpr auto json_meta(common::json::Tag<VenafiSdkCertificate>) {
    using namespace common::json;
    using C = VenafiSdkCertificate;
    return record<C>("VenafiSdkCertificate", field("Guid", &C::guid), field("Name", &C::name),
                     field("CertificateDetails", &C::certificate_details).defaulted(),
                     field("ProcessingDetails", &C::processing_details).defaulted(),
                     field("Consumers", &C::consumers).defaulted(),
                     field("CustomFields", &C::custom_fields).defaulted(), field("CreatedOn", &C::created_on),
                     field("Disabled", &C::disabled).defaulted());
}

namespace detail {
inline constexpr std::string_view rfc3339_expected = "an RFC 3339 date and time";
// Returns nothing for a text outside the known names, which lets the caller choose the fallback.
std::optional<VenafiSdkRevocationStatus> revocation_status_named(std::string_view name);
// The parse failure's text, or nothing for a date-time.
std::optional<std::string> read_date_time(std::string_view text, VenafiDateTime& out);
}  // namespace detail

// Writes the token request body compactly.
std::string write_json(const VenafiSecretCredentials& credentials);

}  // namespace tarvesta_clm_sdk::venafi

// This and the next specialisation must be visible wherever a record with such a field is read, or
// the generic Codec would be chosen instead.
template <>
struct common::json::Codec<tarvesta_clm_sdk::venafi::VenafiDateTime> {
    template <class Src>
    static bool read(Src& src, tarvesta_clm_sdk::venafi::VenafiDateTime& out) {
        std::string_view text;
        if (!src.read_string_view(text, tarvesta_clm_sdk::venafi::detail::rfc3339_expected)) return false;
        // The returned optional holds the failure, so a value here means the text was refused and
        // nothing means `out` is set.
        if (auto failure = tarvesta_clm_sdk::venafi::detail::read_date_time(text, out)) return src.fail_value(*failure);
        return true;
    }
    static void write(std::string& out, const tarvesta_clm_sdk::venafi::VenafiDateTime&) { out += "null"; }
};

// A text, or an object whose one member names the value and holds null.
template <>
struct common::json::Codec<tarvesta_clm_sdk::venafi::VenafiSdkRevocationStatus> {
    template <class Src>
    static bool read(Src& src, tarvesta_clm_sdk::venafi::VenafiSdkRevocationStatus& out) {
        using tarvesta_clm_sdk::venafi::VenafiSdkRevocationStatus;
        std::string_view name;
        // Negative is a failed read, zero the plain text form, and a positive number the object
        // form, whose member name is in `name` and whose value is still unread.
        const int form = src.union_begin(name);
        if (form < 0) return false;
        // A status name the service adds later therefore decodes as Unknown and does not fail the
        // whole certificate. `out` is set before the rest of the object form is checked, so rely
        // on the return value, not on `out`, after a failure.
        out = tarvesta_clm_sdk::venafi::detail::revocation_status_named(name).value_or(VenafiSdkRevocationStatus::Unknown);
        if (form == 0) return true;
        if (!src.union_colon()) {
            // The object opened by union_begin is given up here, since this path does not reach
            // union_end.
            src.union_abort();
            return false;
        }
        // The payload is read first and its result handed to union_end, so the object form is
        // finished on success and on failure alike.
        return src.union_end(src.union_unit_payload());
    }
    static void write(std::string& out, const tarvesta_clm_sdk::venafi::VenafiSdkRevocationStatus&) { out += "null"; }
};
