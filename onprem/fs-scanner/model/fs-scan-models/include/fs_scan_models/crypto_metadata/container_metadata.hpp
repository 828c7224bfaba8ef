/*
 * Models the containers a file scan can find and gives each type its JSON description. Three
 * families end in one type each: a variant over the PKCS#7 contents, a plain record for PKCS#12
 * and a variant over the OpenPGP objects. Certificates, revocation lists and algorithms are reused
 * from the neighbouring headers as nested values. For PKCS#7, one enumeration ties everything
 * together: its order must match both the table of record names and the alternatives of the
 * variant. The macro at the end applies the shared reader declaration to the listed types.
 */
#pragma once
// Containers found in files: PKCS#7 contents and signers, PKCS#12 containers
// with their MAC data, and OpenPGP objects.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/json/describe.hpp"
#include "fs_scan_models/crypto_metadata/certificate_metadata.hpp"
#include "fs_scan_models/crypto_metadata/cryptographic_algorithm.hpp"
#include "fs_scan_models/crypto_metadata/detail/read_once.hpp"
#include "fs_scan_models/crypto_metadata/key_metadata.hpp"

namespace fs_scan_models::crypto_metadata {

// ---- PKCS#7 signers

struct IssuerAndSerialNumber {
    // Name parts are kept as a sequence, so the same parts in another order make an unequal
    // issuer.
    std::vector<std::string> name;
    // Kept as raw bytes, unlike the textual serial of a certificate. The two cannot be compared
    // without a conversion.
    Bytes serial_number;
    friend bool operator==(const IssuerAndSerialNumber&, const IssuerAndSerialNumber&) = default;
};
constexpr auto json_meta(common::json::Tag<IssuerAndSerialNumber>) {
    using namespace common::json;
    return record<IssuerAndSerialNumber>("IssuerAndSerialNumber", field("name", &IssuerAndSerialNumber::name),
                                         field("serial_number", &IssuerAndSerialNumber::serial_number));
}

// A struct around a single byte string, so that the identifier is a type of its own among the
// signer's alternatives.
struct SubjectKeyIdentifier {
    Bytes id;
    friend bool operator==(const SubjectKeyIdentifier&, const SubjectKeyIdentifier&) = default;
};
constexpr auto json_meta(common::json::Tag<SubjectKeyIdentifier>) {
    using namespace common::json;
    return record<SubjectKeyIdentifier>("SubjectKeyIdentifier", field("id", &SubjectKeyIdentifier::id));
}

// The type's name, "Identifiero", is what agents and stored lines see in texts.
struct Pkcs7SignerIdentifieroMetadata : std::variant<IssuerAndSerialNumber, SubjectKeyIdentifier> {
    using variant::variant;
    // Compares as variants, since using `==` on the derived type would call this operator again.
    // Identifiers of different forms are never equal.
    friend bool operator==(const Pkcs7SignerIdentifieroMetadata& a, const Pkcs7SignerIdentifieroMetadata& b) {
        return static_cast<const variant&>(a) == static_cast<const variant&>(b);
    }
};
constexpr auto json_meta(common::json::Tag<Pkcs7SignerIdentifieroMetadata>) {
    using namespace common::json;
    // The descriptions follow the order of the variant's alternatives. Each takes two names: the
    // key that selects it and the record's type name.
    return external_union<Pkcs7SignerIdentifieroMetadata>(
        "Pkcs7SignerIdentifieroMetadata",
        struct_variant<IssuerAndSerialNumber>("issuer_and_serial_number", "IssuerAndSerialNumber"),
        struct_variant<SubjectKeyIdentifier>("subject_key_identifier", "SubjectKeyIdentifier"));
}

// One attribute may carry several values. Their order counts in equality, and an empty list is a
// valid state.
struct Pkcs7Attribute {
    std::string attribute_type;
    std::vector<std::string> values;
    friend bool operator==(const Pkcs7Attribute&, const Pkcs7Attribute&) = default;
};
constexpr auto json_meta(common::json::Tag<Pkcs7Attribute>) {
    using namespace common::json;
    return record<Pkcs7Attribute>("Pkcs7Attribute", field("attribute_type", &Pkcs7Attribute::attribute_type),
                                  field("values", &Pkcs7Attribute::values));
}

// A default signer has version 0 and an identifier of the first form, issuer and serial number,
// with both parts empty.
struct Pkcs7SignerInfoMetadata {
    std::uint32_t version = 0;
    CryptographicAlgorithm digest_alg;
    Pkcs7SignerIdentifieroMetadata sid;
    CryptographicAlgorithm signature_alg;
    Bytes signature;
    // Absent attributes and an empty list are different values, here and for the unsigned ones.
    std::optional<std::vector<Pkcs7Attribute>> signed_attributes;
    std::optional<std::vector<Pkcs7Attribute>> unsigned_attributes;
    friend bool operator==(const Pkcs7SignerInfoMetadata&, const Pkcs7SignerInfoMetadata&) = default;
};
constexpr auto json_meta(common::json::Tag<Pkcs7SignerInfoMetadata>) {
    using namespace common::json;
    using S = Pkcs7SignerInfoMetadata;
    // The identifier is described under the short key `sid`, and its own union then adds the key
    // that tells the two forms apart.
    return record<S>("Pkcs7SignerInfoMetadata", field("version", &S::version), field("digest_alg", &S::digest_alg),
                     field("sid", &S::sid), field("signature_alg", &S::signature_alg),
                     field("signature", &S::signature), field("signed_attributes", &S::signed_attributes),
                     field("unsigned_attributes", &S::unsigned_attributes));
}

// ---- PKCS#7 contents

enum class Pkcs7Kind : std::uint8_t {
    // The order is a contract: each value is used as an index into `pkcs7_record_names` and equals
    // the position of its alternative in `Pkcs7Metadata`. Add new kinds at the end, and extend
    // both places together.
    Data, SignedData, EnvelopedData, SignedAndEnvelopedData, DigestedData, EncryptedData, DataWithAttributes,
    EncryptedPrivateKeyInfo,
};

// The seven contents that report only their version, each its own type
// (and its own name in texts).
template <Pkcs7Kind K>
struct Pkcs7VersionMetadata {
    // Belongs to the type, not to the value, so it takes no storage and plays no part in equality
    // or in the JSON.
    static constexpr Pkcs7Kind kind = K;
    std::uint32_t version = 0;
    friend bool operator==(const Pkcs7VersionMetadata&, const Pkcs7VersionMetadata&) = default;
};
// Indexed by `Pkcs7Kind`. The entry for signed data keeps the later ones in step, although that
// content has its own struct below.
inline constexpr std::array<std::string_view, 8> pkcs7_record_names = {
    "Pkcs7DataMetadata",          "Pkcs7SignedDataMetadata",        "Pkcs7EnvelopedDataMetadata",
    "Pkcs7SignedAndEnvelopedDataMetadata", "Pkcs7DigestedDataMetadata", "Pkcs7EncryptedDataMetadata",
    "Pkcs7DataWithAttributesMetadata", "Pkcs7EncryptedPrivateKeyInfoMetadata",
};
// One template serves every version-only content; only the name differs.
template <Pkcs7Kind K>
constexpr auto json_meta(common::json::Tag<Pkcs7VersionMetadata<K>>) {
    using namespace common::json;
    // For `DigestedData` the cast gives 4, and entry 4 is `Pkcs7DigestedDataMetadata`. The lookup
    // happens by position, so a misplaced entry would give a wrong name without any compile error.
    return record<Pkcs7VersionMetadata<K>>(pkcs7_record_names[static_cast<std::size_t>(K)],
                                           field("version", &Pkcs7VersionMetadata<K>::version));
}
using Pkcs7DataMetadata = Pkcs7VersionMetadata<Pkcs7Kind::Data>;
using Pkcs7EnvelopedDataMetadata = Pkcs7VersionMetadata<Pkcs7Kind::EnvelopedData>;
using Pkcs7SignedAndEnvelopedDataMetadata = Pkcs7VersionMetadata<Pkcs7Kind::SignedAndEnvelopedData>;
using Pkcs7DigestedDataMetadata = Pkcs7VersionMetadata<Pkcs7Kind::DigestedData>;
using Pkcs7EncryptedDataMetadata = Pkcs7VersionMetadata<Pkcs7Kind::EncryptedData>;
using Pkcs7DataWithAttributesMetadata = Pkcs7VersionMetadata<Pkcs7Kind::DataWithAttributes>;
using Pkcs7EncryptedPrivateKeyInfoMetadata = Pkcs7VersionMetadata<Pkcs7Kind::EncryptedPrivateKeyInfo>;

// Written out separately because it reports more than a version. It repeats the `kind` constant so
// that each alternative of `Pkcs7Metadata` offers one.
struct Pkcs7SignedDataMetadata {
    static constexpr Pkcs7Kind kind = Pkcs7Kind::SignedData;
    std::uint32_t version = 0;
    std::string encapsulated_content_type;
    // One entry per reported algorithm for the content as a whole; each signer also names its own
    // digest algorithm.
    std::vector<CryptographicAlgorithm> digest_algorithms;
    std::vector<Pkcs7SignerInfoMetadata> signer_info;
    // For certificates and revocation lists, absent is kept apart from present but empty. The two
    // lists above have no such distinction.
    std::optional<std::vector<CertificateMetadata>> certificates;
    std::optional<std::vector<CertificateRevocationList>> crls;
    friend bool operator==(const Pkcs7SignedDataMetadata&, const Pkcs7SignedDataMetadata&) = default;
};
constexpr auto json_meta(common::json::Tag<Pkcs7SignedDataMetadata>) {
    using namespace common::json;
    using S = Pkcs7SignedDataMetadata;
    // The nested certificates, lists and signers bring their own descriptions, so a change to one
    // of those changes this JSON too.
    return record<S>("Pkcs7SignedDataMetadata", field("version", &S::version),
                     field("encapsulated_content_type", &S::encapsulated_content_type),
                     field("digest_algorithms", &S::digest_algorithms), field("signer_info", &S::signer_info),
                     field("certificates", &S::certificates), field("crls", &S::crls));
}

// Alternatives in Pkcs7Kind order.
struct Pkcs7Metadata
    : std::variant<Pkcs7DataMetadata, Pkcs7SignedDataMetadata, Pkcs7EnvelopedDataMetadata,
                   Pkcs7SignedAndEnvelopedDataMetadata, Pkcs7DigestedDataMetadata, Pkcs7EncryptedDataMetadata,
                   Pkcs7DataWithAttributesMetadata, Pkcs7EncryptedPrivateKeyInfoMetadata> {
    using variant::variant;
    // Works only because the alternatives follow the enumeration: signed data is alternative 1 and
    // `Pkcs7Kind::SignedData` is 1. Reordering either one alone would return wrong kinds.
    Pkcs7Kind kind() const { return static_cast<Pkcs7Kind>(index()); }
    // The alternative counts as well as the content: plain data with version 1 does not equal
    // digested data with version 1.
    friend bool operator==(const Pkcs7Metadata& a, const Pkcs7Metadata& b) {
        return static_cast<const variant&>(a) == static_cast<const variant&>(b);
    }
};
constexpr auto json_meta(common::json::Tag<Pkcs7Metadata>) {
    using namespace common::json;
    // Listed in the order of the alternatives, with one key for each. The key is what tells apart
    // contents that hold nothing but a version.
    return external_union<Pkcs7Metadata>(
        "Pkcs7Metadata", newtype<Pkcs7DataMetadata>("data"), newtype<Pkcs7SignedDataMetadata>("signed_data"),
        newtype<Pkcs7EnvelopedDataMetadata>("enveloped_data"),
        newtype<Pkcs7SignedAndEnvelopedDataMetadata>("signed_and_enveloped_data"),
        newtype<Pkcs7DigestedDataMetadata>("digested_data"), newtype<Pkcs7EncryptedDataMetadata>("encrypted_data"),
        newtype<Pkcs7DataWithAttributesMetadata>("data_with_attributes"),
        newtype<Pkcs7EncryptedPrivateKeyInfoMetadata>("encrypted_private_key_info"));
}

// ---- PKCS#12

// "algorith" (sic) is the member's name on the wire, read and written so.
struct Pkcs12MacMetadata {
    // The C++ member carries the same spelling as the JSON name, so correct neither one alone;
    // changing the quoted name would stop stored data from matching.
    CryptographicAlgorithm algorith;
    Bytes digest;
    friend bool operator==(const Pkcs12MacMetadata&, const Pkcs12MacMetadata&) = default;
};
constexpr auto json_meta(common::json::Tag<Pkcs12MacMetadata>) {
    using namespace common::json;
    return record<Pkcs12MacMetadata>("Pkcs12MacMetadata", field("algorith", &Pkcs12MacMetadata::algorith),
                                     field("digest", &Pkcs12MacMetadata::digest));
}

// The two members are independent: a container can have MAC data whether or not it is encrypted.
struct Pkcs12Metadata {
    bool encrypted = false;
    // Absent when no MAC data was reported, which differs from a present record with an empty
    // digest.
    std::optional<Pkcs12MacMetadata> mac_data;
    friend bool operator==(const Pkcs12Metadata&, const Pkcs12Metadata&) = default;
};
constexpr auto json_meta(common::json::Tag<Pkcs12Metadata>) {
    using namespace common::json;
    return record<Pkcs12Metadata>("Pkcs12Metadata", field("encrypted", &Pkcs12Metadata::encrypted),
                                  field("mac_data", &Pkcs12Metadata::mac_data));
}

// ---- OpenPGP

// Member-less: whatever an object holds is dropped; written {}.
struct PgpPrivateKeyMetadata {
    // With no members to compare, any two values are equal.
    friend bool operator==(const PgpPrivateKeyMetadata&, const PgpPrivateKeyMetadata&) = default;
};
constexpr auto json_meta(common::json::Tag<PgpPrivateKeyMetadata>) {
    // A record described with no fields at all; only its name is given.
    return common::json::record<PgpPrivateKeyMetadata>("PgpPrivateKeyMetadata");
}
// A separate type though it is as empty as the private key's, because the variant tells its
// alternatives apart by type.
struct PgpPublicKeyMetadata {
    friend bool operator==(const PgpPublicKeyMetadata&, const PgpPublicKeyMetadata&) = default;
};
constexpr auto json_meta(common::json::Tag<PgpPublicKeyMetadata>) {
    return common::json::record<PgpPublicKeyMetadata>("PgpPublicKeyMetadata");
}
// Also empty on purpose: that a signature was found is the whole of the information.
struct PgpSignatureMetadata {
    friend bool operator==(const PgpSignatureMetadata&, const PgpSignatureMetadata&) = default;
};
constexpr auto json_meta(common::json::Tag<PgpSignatureMetadata>) {
    return common::json::record<PgpSignatureMetadata>("PgpSignatureMetadata");
}

// Used directly as an alternative of `PgpMetadata`, with no record around it, since the form of
// the message is all that is kept.
enum class PgpMessageMetadata : std::uint8_t { Literal, Compressed, Signed, SignedOnePass, Encrypted };
constexpr auto json_meta(common::json::Tag<PgpMessageMetadata>) {
    // Names are matched to values by position, so `Literal` belongs to 0 and `Encrypted` to 4. A
    // new enumerator needs its name at the same place.
    return common::json::enumeration<PgpMessageMetadata>("PgpMessageMetadata", "Literal", "Compressed", "Signed",
                                                         "SignedOnePass", "Encrypted");
}

// The default value is a private key, the first alternative, so do not take a default-constructed
// object for "nothing found".
struct PgpMetadata
    : std::variant<PgpPrivateKeyMetadata, PgpPublicKeyMetadata, PgpMessageMetadata, PgpSignatureMetadata> {
    using variant::variant;
    // For keys and signatures this comes down to comparing the alternative, as they have no
    // content. Messages also compare their form, so `Signed` and `SignedOnePass` differ.
    friend bool operator==(const PgpMetadata& a, const PgpMetadata& b) {
        return static_cast<const variant&>(a) == static_cast<const variant&>(b);
    }
};
constexpr auto json_meta(common::json::Tag<PgpMetadata>) {
    using namespace common::json;
    // These keys are capitalised, unlike the lower-case keys of the PKCS#7 union, and the messages
    // come before the signatures, as in the variant.
    return external_union<PgpMetadata>("PgpMetadata", newtype<PgpPrivateKeyMetadata>("PrivateKey"),
                                       newtype<PgpPublicKeyMetadata>("PublicKey"),
                                       newtype<PgpMessageMetadata>("Message"),
                                       newtype<PgpSignatureMetadata>("Signature"));
}

}  // namespace fs_scan_models::crypto_metadata

// Read through the readers compiled once in fs_scan_models
// (fs_scan_models/crypto_metadata/detail/read_once.hpp).
#define FS_SCAN_MODELS_CONTAINER_METADATA_RECORDS(X) \
    X(fs_scan_models::crypto_metadata::IssuerAndSerialNumber) \
    X(fs_scan_models::crypto_metadata::SubjectKeyIdentifier) \
    X(fs_scan_models::crypto_metadata::Pkcs7SignerIdentifieroMetadata) \
    X(fs_scan_models::crypto_metadata::Pkcs7Attribute) \
    X(fs_scan_models::crypto_metadata::Pkcs7SignerInfoMetadata) \
    X(fs_scan_models::crypto_metadata::Pkcs7SignedDataMetadata) \
    X(fs_scan_models::crypto_metadata::Pkcs7Metadata) \
    X(fs_scan_models::crypto_metadata::Pkcs12MacMetadata) \
    X(fs_scan_models::crypto_metadata::Pkcs12Metadata) \
    X(fs_scan_models::crypto_metadata::PgpPrivateKeyMetadata) \
    X(fs_scan_models::crypto_metadata::PgpPublicKeyMetadata) \
    X(fs_scan_models::crypto_metadata::PgpSignatureMetadata) \
    X(fs_scan_models::crypto_metadata::PgpMetadata)
// Placed after the namespace closes, once the types are complete. Types from the certificate
// header are left to that header's own list, so none is declared twice.
FS_SCAN_MODELS_CONTAINER_METADATA_RECORDS(FS_SCAN_MODELS_READ_ONCE)
