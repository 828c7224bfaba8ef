/*
 * Converts a decoded certificate into the neutral record in one pass, moving texts instead of
 * copying them. The key algorithm is looked up in a constant table by the tail of the parameter
 * set's identifier, the signature algorithm in two small lists by name and then by OID; what is
 * not found is kept as text under Other. The status is settled in layers: Unknown first, then
 * expiry or revocation from the details, then the processing flags, each layer overriding the one
 * before. Values that are compared have to be read before the moves that empty them.
 */
#include "tarvesta_clm_sdk/venafi/mapping.hpp"

// GCC 12 sees the text alternative of a named Curve as maybe uninitialised
// when the algorithm is moved out (a false positive, as with -Wrestrict).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <array>
#include <iterator>
#include <chrono>
#include <utility>

namespace tarvesta_clm_sdk::venafi {

namespace {

namespace clm = tarvesta_models::scan_inventory::clm;
namespace algo = fs_scan_models::crypto_metadata::algorithm;
using fs_scan_models::crypto_metadata::CryptographicAlgorithm;
using fs_scan_models::crypto_metadata::Curve;
using fs_scan_models::crypto_metadata::MlDsaParameter;
using fs_scan_models::crypto_metadata::SlhDsaHash;
using CK = fs_scan_models::crypto_metadata::CurveKind;

// The final dot belongs to the prefix: it makes the remaining suffix start at a whole component
// and keeps an identifier continuing with "101." from matching.
constexpr std::string_view pkix_prefix = "1.3.6.1.4.1.28783.10.";

// Decides which fields of a KeyRow make_key_algorithm reads; the rest of the row is ignored.
enum class KeyKind : std::uint8_t { Rsa, Ec, MlDsa, SlhDsa, HashSlhDsa, CompositeRsa, CompositeCurve };

// A row of the key table as plain data; the algorithm is built on a match.
struct KeyRow {
    std::string_view suffix;
    KeyKind kind;
    // For the composite kinds this is the 128, 192 or 256 given to the combined algorithm; the RSA
    // part has its own rsa_size.
    std::uint32_t size;
    // Read for Ec and CompositeCurve. The defaults from here on are fillers that let a row stop
    // after its last meaningful value.
    CK curve = CK::P256;
    MlDsaParameter parameter = MlDsaParameter::MlDsa44;
    SlhDsaHash hash = SlhDsaHash::Sha2;
    std::uint32_t rsa_size = 0;
};

using P = MlDsaParameter;
using H = SlhDsaHash;
// Rows are filled by position, so a row that needs a late field must spell out the earlier ones:
// the P256 and MlDsa44 in the "5.1.x" rows are such fillers and do not reach the result. Different
// suffixes may give the same algorithm, as "1.1.2048" and "1.2.2048" both give RSA 2048. Suffixes
// are unique and compared whole, so the order of rows does not matter.
constexpr KeyRow key_rows[] = {
    {"1.1.1024", KeyKind::Rsa, 1024},
    {"1.2.1024", KeyKind::Rsa, 1024},
    {"1.1.2048", KeyKind::Rsa, 2048},
    {"1.2.2048", KeyKind::Rsa, 2048},
    {"1.1.3072", KeyKind::Rsa, 3072},
    {"1.2.3072", KeyKind::Rsa, 3072},
    {"1.1.4096", KeyKind::Rsa, 4096},
    {"1.2.4096", KeyKind::Rsa, 4096},
    {"1.1.8192", KeyKind::Rsa, 8192},
    {"1.2.8192", KeyKind::Rsa, 8192},
    {"2.1.256", KeyKind::Ec, 256, CK::P256},
    {"2.1.384", KeyKind::Ec, 384, CK::P384},
    {"2.1.521", KeyKind::Ec, 521, CK::P521},
    {"2.2.1", KeyKind::Ec, 256, CK::BrainpoolP256r1},
    {"2.2.2", KeyKind::Ec, 384, CK::BrainpoolP384r1},
    {"2.2.3", KeyKind::Ec, 512, CK::BrainpoolP512r1},
    {"2.2.4", KeyKind::Ec, 160, CK::BrainpoolP160R1},
    {"2.2.5", KeyKind::Ec, 160, CK::BrainpoolP160T1},
    {"2.2.6", KeyKind::Ec, 192, CK::BrainpoolP192R1},
    {"2.2.7", KeyKind::Ec, 192, CK::BrainpoolP192T1},
    {"2.2.8", KeyKind::Ec, 224, CK::BrainpoolP224R1},
    {"2.2.9", KeyKind::Ec, 224, CK::BrainpoolP224T1},
    {"2.2.10", KeyKind::Ec, 256, CK::BrainpoolP256T1},
    {"2.2.11", KeyKind::Ec, 320, CK::BrainpoolP320R1},
    {"2.2.12", KeyKind::Ec, 320, CK::BrainpoolP320T1},
    {"2.2.13", KeyKind::Ec, 384, CK::BrainpoolP384T1},
    {"2.2.14", KeyKind::Ec, 512, CK::BrainpoolP512T1},
    {"2.3.1", KeyKind::Ec, 256, CK::SECP256K1},
    {"2.3.2", KeyKind::Ec, 224, CK::SECP224R1},
    {"2.3.3", KeyKind::Ec, 224, CK::SECP224K1},
    {"2.3.4", KeyKind::Ec, 192, CK::SECP192R1},
    {"2.3.5", KeyKind::Ec, 192, CK::SECP192K1},
    {"3.25519", KeyKind::Ec, 256, CK::Ed25519},
    {"3.44448", KeyKind::Ec, 456, CK::Ed448},
    {"4.44", KeyKind::MlDsa, 128, CK::P256, P::MlDsa44},
    {"4.65", KeyKind::MlDsa, 192, CK::P256, P::MlDsa65},
    {"4.87", KeyKind::MlDsa, 256, CK::P256, P::MlDsa87},
    {"5.1.1", KeyKind::SlhDsa, 128, CK::P256, P::MlDsa44, H::Sha2},
    {"5.1.2", KeyKind::SlhDsa, 128, CK::P256, P::MlDsa44, H::Sha2},
    {"5.1.3", KeyKind::SlhDsa, 192, CK::P256, P::MlDsa44, H::Sha2},
    {"5.1.4", KeyKind::SlhDsa, 192, CK::P256, P::MlDsa44, H::Sha2},
    {"5.1.5", KeyKind::SlhDsa, 256, CK::P256, P::MlDsa44, H::Sha2},
    {"5.1.6", KeyKind::SlhDsa, 256, CK::P256, P::MlDsa44, H::Sha2},
    {"5.1.7", KeyKind::SlhDsa, 128, CK::P256, P::MlDsa44, H::Shake},
    {"5.1.8", KeyKind::SlhDsa, 128, CK::P256, P::MlDsa44, H::Shake},
    {"5.1.9", KeyKind::SlhDsa, 192, CK::P256, P::MlDsa44, H::Shake},
    {"5.1.10", KeyKind::SlhDsa, 192, CK::P256, P::MlDsa44, H::Shake},
    {"5.1.11", KeyKind::SlhDsa, 256, CK::P256, P::MlDsa44, H::Shake},
    {"5.1.12", KeyKind::SlhDsa, 256, CK::P256, P::MlDsa44, H::Shake},
    {"5.2.1", KeyKind::HashSlhDsa, 128, CK::P256, P::MlDsa44, H::Sha2},
    {"5.2.2", KeyKind::HashSlhDsa, 128, CK::P256, P::MlDsa44, H::Sha2},
    {"5.2.3", KeyKind::HashSlhDsa, 192, CK::P256, P::MlDsa44, H::Sha2},
    {"5.2.4", KeyKind::HashSlhDsa, 192, CK::P256, P::MlDsa44, H::Sha2},
    {"5.2.5", KeyKind::HashSlhDsa, 256, CK::P256, P::MlDsa44, H::Sha2},
    {"5.2.6", KeyKind::HashSlhDsa, 256, CK::P256, P::MlDsa44, H::Sha2},
    {"5.2.7", KeyKind::HashSlhDsa, 128, CK::P256, P::MlDsa44, H::Shake},
    {"5.2.8", KeyKind::HashSlhDsa, 128, CK::P256, P::MlDsa44, H::Shake},
    {"5.2.9", KeyKind::HashSlhDsa, 192, CK::P256, P::MlDsa44, H::Shake},
    {"5.2.10", KeyKind::HashSlhDsa, 192, CK::P256, P::MlDsa44, H::Shake},
    {"5.2.11", KeyKind::HashSlhDsa, 256, CK::P256, P::MlDsa44, H::Shake},
    {"5.2.12", KeyKind::HashSlhDsa, 256, CK::P256, P::MlDsa44, H::Shake},
    {"7.1", KeyKind::CompositeRsa, 128, CK::P256, P::MlDsa44, H::Sha2, 2048},
    {"7.2", KeyKind::CompositeRsa, 128, CK::P256, P::MlDsa44, H::Sha2, 2048},
    {"7.3", KeyKind::CompositeCurve, 128, CK::Ed25519, P::MlDsa44},
    {"7.4", KeyKind::CompositeCurve, 128, CK::Ed448, P::MlDsa44},
    {"7.5", KeyKind::CompositeRsa, 192, CK::P256, P::MlDsa65, H::Sha2, 3072},
    {"7.6", KeyKind::CompositeRsa, 192, CK::P256, P::MlDsa65, H::Sha2, 3072},
    {"7.7", KeyKind::CompositeRsa, 192, CK::P256, P::MlDsa65, H::Sha2, 4096},
    {"7.8", KeyKind::CompositeRsa, 192, CK::P256, P::MlDsa65, H::Sha2, 4096},
    {"7.9", KeyKind::CompositeCurve, 192, CK::P256, P::MlDsa65},
    {"7.10", KeyKind::CompositeCurve, 192, CK::P384, P::MlDsa65},
    {"7.11", KeyKind::CompositeCurve, 192, CK::BrainpoolP256r1, P::MlDsa65},
    {"7.12", KeyKind::CompositeCurve, 192, CK::Ed25519, P::MlDsa65},
    {"7.13", KeyKind::CompositeCurve, 256, CK::P384, P::MlDsa87},
    {"7.14", KeyKind::CompositeCurve, 256, CK::BrainpoolP384r1, P::MlDsa87},
    {"7.15", KeyKind::CompositeCurve, 256, CK::Ed448, P::MlDsa87},
    {"7.16", KeyKind::CompositeRsa, 256, CK::P256, P::MlDsa87, H::Sha2, 4096},
    {"7.17", KeyKind::CompositeRsa, 256, CK::P256, P::MlDsa87, H::Sha2, 3072},
    {"7.18", KeyKind::CompositeCurve, 256, CK::P521, P::MlDsa87},
};
// Catches a row lost or added by accident; change the number together with the table.
static_assert(std::size(key_rows) == 79);

// Builds the algorithm from the fields its kind uses. Row "7.5" gives a CompositeMlDsa of size 192
// with MlDsa65, no curve and an RSA size of 3072; row "7.9" gives the same size and parameter with
// curve P256 and no RSA size.
CryptographicAlgorithm make_key_algorithm(const KeyRow& r) {
    switch (r.kind) {
        case KeyKind::Rsa: return algo::Rsa{r.size};
        case KeyKind::Ec: {
            algo::Ec ec{r.size, std::nullopt};
            ec.curve.emplace(r.curve);
            return ec;
        }
        case KeyKind::MlDsa: return algo::MlDsa{r.size, r.parameter};
        case KeyKind::SlhDsa: return algo::SlhDsa{r.size, r.hash};
        case KeyKind::HashSlhDsa: return algo::HashSlhDsa{r.size, r.hash};
        case KeyKind::CompositeRsa: return algo::CompositeMlDsa{r.size, r.parameter, std::nullopt, r.rsa_size};
        case KeyKind::CompositeCurve: {
            algo::CompositeMlDsa c{r.size, r.parameter, std::nullopt, std::nullopt};
            c.curve.emplace(r.curve);
            return c;
        }
    }
    // Each named kind has returned above; this gives the function a value for any other number
    // held in the enum.
    return algo::Rsa{r.size};
}

// Tries every name before any OID, so a recognised name wins even if the OID points elsewhere.
// Both comparisons are exact and case-sensitive: "sha256WithRSAEncryption" gives Sha 256, while
// "SHA256WithRSAEncryption" falls through to the OIDs.
std::optional<CryptographicAlgorithm> signature_of(std::string_view name, std::string_view oid) {
    struct Named {
        std::string_view text;
        CryptographicAlgorithm algorithm;
    };
    // Built on the first call and shared afterwards; the language makes this initialisation safe
    // under concurrent calls. Matches return a copy, so the lists stay unchanged.
    static const std::array<Named, 7> names = {{
        {"RSA-SHA3-224", algo::Sha3{224}},
        {"RSA-SHA3-256", algo::Sha3{256}},
        {"RSA-SHA3-384", algo::Sha3{384}},
        {"RSA-SHA3-512", algo::Sha3{512}},
        {"sha256WithRSAEncryption", algo::Sha{256}},
        {"sha384WithRSAEncryption", algo::Sha{384}},
        {"sha512WithRSAEncryption", algo::Sha{512}},
    }};
    static const std::array<Named, 4> oids = {{
        {"1.3.6.1.5.5.7.6.30", algo::Shake{128}},
        {"1.3.6.1.5.5.7.6.31", algo::Shake{256}},
        {"1.3.6.1.5.5.7.6.32", algo::Shake{128}},
        {"1.3.6.1.5.5.7.6.33", algo::Shake{256}},
    }};
    for (const auto& n : names)
        if (n.text == name) return n.algorithm;
    for (const auto& o : oids)
        if (o.text == oid) return o.algorithm;
    return std::nullopt;
}

clm::ClmCertificateStatus revocation_state(const std::optional<VenafiSdkRevocationStatus>& s) {
    // No revocation status at all means that no revocation was recorded, hence Issued.
    if (!s) return clm::ClmCertificateStatus::Issued;
    switch (*s) {
        case VenafiSdkRevocationStatus::DiscoveredRevoked:
        case VenafiSdkRevocationStatus::Complete: return clm::ClmCertificateStatus::Revoked;
        case VenafiSdkRevocationStatus::Failed: return clm::ClmCertificateStatus::RevocationFailed;
        case VenafiSdkRevocationStatus::Confirmed:
        case VenafiSdkRevocationStatus::Pending:
        // Confirmed, Pending and any text that decoded as Unknown share the result below: a
        // revocation is known of but not reported as finished or failed.
        case VenafiSdkRevocationStatus::Unknown: break;
    }
    return clm::ClmCertificateStatus::PendingRevocation;
}

}  // namespace

// Splits off the prefix and looks up the rest: "1.3.6.1.4.1.28783.10.2.1.256" leaves "2.1.256",
// which gives Ec 256 on P256. An empty text, a foreign prefix and an unlisted suffix all give
// nothing.
std::optional<CryptographicAlgorithm> key_algorithm_of(std::string_view pkix) {
    if (!pkix.starts_with(pkix_prefix)) return std::nullopt;
    const std::string_view suffix = pkix.substr(pkix_prefix.size());
    for (const auto& row : key_rows)
        if (row.suffix == suffix) return make_key_algorithm(row);
    return std::nullopt;
}

// A failure can come after the identifier, name, consumers and custom fields have been moved out,
// so the caller must not go on using `certificate` whatever the result.
common::Result<clm::ClmCertificate, std::string> clm_certificate(VenafiSdkCertificate&& certificate,
                                                                 const common::utils::Clock& clock) {
    clm::ClmCertificate out;
    // Checked before anything is moved, which also makes a CreatedOn error win over one in ValidTo
    // or ValidFrom.
    if (certificate.created_on) {
        auto t = model_types::time::time_of(certificate.created_on->value);
        if (!t) return common::make_unexpected(std::move(t).error());
        out.created_at = *t;
    }
    out.certificate_id = std::move(certificate.guid);
    out.certificate_name = std::move(certificate.name);
    out.consumers = std::move(certificate.consumers);
    clm::VenafiMetadata metadata;
    metadata.metadata.reserve(certificate.custom_fields.size());
    for (auto& f : certificate.custom_fields)
        metadata.metadata.push_back({std::move(f.name), std::move(f.type), std::move(f.values)});
    out.certificate_metadata = std::move(metadata);
    out.renewal_eligibility = clm::ClmCertificateRenewalEligibility::NotAvailable;
    out.analysis.is_enabled = !certificate.disabled;
    // Stands when the certificate has neither details nor a set processing flag.
    out.status = clm::ClmCertificateStatus::Unknown;

    if (certificate.certificate_details) {
        auto& d = *certificate.certificate_details;
        // Must come before issuer and subject are moved out below. The texts are compared exactly,
        // so two empty names count as equal.
        const bool same_names = d.issuer == d.subject;
        const bool signs_certificates = d.key_usage.find("keyCertSign") != std::string::npos;
        // Equal names without keyCertSign set both flags; equal names with it set is_ca alone;
        // different names with it also set is_ca alone; different names without it set neither.
        out.analysis.is_ca = same_names || signs_certificates;
        out.analysis.is_self_signed = same_names && !signs_certificates;
        if (d.valid_to) {
            auto t = model_types::time::time_of(d.valid_to->value);
            if (!t) return common::make_unexpected(std::move(t).error());
            out.valid_to = *t;
        }
        // Cut to whole seconds to match the precision of valid_to.
        const auto now = std::chrono::floor<std::chrono::seconds>(clock.now()).time_since_epoch().count();
        // A certificate still counts as valid during the very second it ends: with now at
        // 1700000000, a valid_to of 1699999999 is expired and 1700000000 is not. The cast keeps
        // the comparison signed, and a missing valid_to is never expired.
        const bool expired = out.valid_to && static_cast<std::int64_t>(out.valid_to->seconds()) < now;
        out.thumbprint = std::move(d.thumbprint);
        out.domain_name = std::move(d.domain_name);
        out.issuer = std::move(d.issuer);
        out.subject = std::move(d.subject);
        auto from = model_types::time::time_of(d.valid_from.value);
        if (!from) return common::make_unexpected(std::move(from).error());
        out.valid_from = *from;
        // The table's size and curve are used here, not the KeySize and EllipticCurve the service
        // sent.
        if (auto key = key_algorithm_of(d.pkix_parameter_set)) {
            out.key_algorithm = std::move(*key);
        } else {
            // Size 0 marks a key whose size was not taken from the table; the service's name for
            // it is kept for display or later matching.
            out.key_algorithm = algo::Other{0, std::move(d.key_algorithm_name), std::nullopt};
        }
        // Looks at the name and the OID, but the fallback keeps signature_algorithm, a separate
        // member, as the text.
        if (auto signature = signature_of(d.signature_algorithm_name, d.signature_algorithm_oid)) {
            out.signature_algorithm = std::move(*signature);
        } else {
            out.signature_algorithm = algo::Other{0, std::move(d.signature_algorithm), std::nullopt};
        }
        out.serial = std::move(d.serial);
        out.subject_alternative_names.dns = std::move(d.sans_dns);
        out.subject_alternative_names.email = std::move(d.sans_email);
        out.subject_alternative_names.ip = std::move(d.sans_ip);
        out.subject_alternative_names.uri = std::move(d.sans_uri);
        out.subject_alternative_names.upn = std::move(d.sans_upn);
        // Expiry outranks revocation: a certificate that is both expired and revoked is reported
        // as Expired.
        out.status = expired ? clm::ClmCertificateStatus::Expired : revocation_state(d.revocation_status);
    }
    // Runs last on purpose, since a set flag replaces whatever the details gave, even Expired or
    // Revoked. in_process is tested first, so with both flags set the result is Pending; with
    // neither, the earlier status stays.
    if (certificate.processing_details) {
        const auto& p = *certificate.processing_details;
        if (p.in_process) {
            out.status = clm::ClmCertificateStatus::Pending;
        } else if (p.in_error) {
            out.status = clm::ClmCertificateStatus::InError;
        }
    }
    return out;
}

}  // namespace tarvesta_clm_sdk::venafi
