/*
 * Models the keys found in scanned files and gives the JSON layer a constexpr json_meta table
 * beside the types it has to read and write. A symmetric or private key carries an algorithm, an
 * encryption state and an optional fingerprint, while a public key has no encryption state. The
 * tables hold member names and pointers to members, so a new member needs an entry in its table as
 * well as in its struct. The macro list at the end passes the tabled types to the shared readers.
 */
#pragma once
// Keys found in files: symmetric, public and private keys, and how a stored
// key is protected.

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "common/json/describe.hpp"
#include "fs_scan_models/crypto_metadata/cryptographic_algorithm.hpp"
#include "fs_scan_models/crypto_metadata/detail/read_once.hpp"

namespace fs_scan_models::crypto_metadata {

using Bytes = std::vector<std::uint8_t>;

struct Unencrypted {
    friend bool operator==(const Unencrypted&, const Unencrypted&) = default;
};
struct Encrypted {
    CryptographicAlgorithm algorithm;
    friend bool operator==(const Encrypted&, const Encrypted&) = default;
};
// The overload is found by argument-dependent lookup through the type inside Tag, so it has to
// stay in the namespace of Encrypted.
constexpr auto json_meta(common::json::Tag<Encrypted>) {
    using namespace common::json;
    return record<Encrypted>("Encrypted", field("algorithm", &Encrypted::algorithm));
}

// A default-constructed value holds Unencrypted, the first alternative, so reordering the
// alternatives changes what a fresh key record says about its protection.
struct EncryptionMetadata : std::variant<Unencrypted, Encrypted> {
    using variant::variant;
    friend bool operator==(const EncryptionMetadata& a, const EncryptionMetadata& b) {
        // The casts select std::variant's comparison; without them == would pick this same
        // function and recurse without end. Different alternatives are unequal, and two Encrypted
        // values go on to compare their algorithms.
        return static_cast<const variant&>(a) == static_cast<const variant&>(b);
    }
};
constexpr auto json_meta(common::json::Tag<EncryptionMetadata>) {
    using namespace common::json;
    // Unencrypted has no members, so a tag alone describes it; Encrypted also refers to its record
    // table above.
    return external_union<EncryptionMetadata>("EncryptionMetadata", unit<Unencrypted>("unencrypted"),
                                              struct_variant<Encrypted>("encrypted", "Encrypted"));
}

// Symmetric and private keys have the same members; only their names differ.
struct SymmetricKeyMetadata {
    CryptographicAlgorithm algorithm;
    EncryptionMetadata encryption;
    std::optional<Bytes> fingerprint;  // an empty one is present
    friend bool operator==(const SymmetricKeyMetadata&, const SymmetricKeyMetadata&) = default;
};
constexpr auto json_meta(common::json::Tag<SymmetricKeyMetadata>) {
    using namespace common::json;
    // skip_if_none leaves "fingerprint" out when the optional holds nothing. It tests presence,
    // not length, so a present vector of zero bytes is still written.
    return record<SymmetricKeyMetadata>("SymmetricKeyMetadata",
                                        field("algorithm", &SymmetricKeyMetadata::algorithm),
                                        field("encryption", &SymmetricKeyMetadata::encryption),
                                        field("fingerprint", &SymmetricKeyMetadata::fingerprint).skip_if_none());
}

struct PrivateKeyMetadata {
    CryptographicAlgorithm algorithm;
    EncryptionMetadata encryption;
    std::optional<Bytes> fingerprint;
    friend bool operator==(const PrivateKeyMetadata&, const PrivateKeyMetadata&) = default;
};
constexpr auto json_meta(common::json::Tag<PrivateKeyMetadata>) {
    using namespace common::json;
    return record<PrivateKeyMetadata>("PrivateKeyMetadata", field("algorithm", &PrivateKeyMetadata::algorithm),
                                      field("encryption", &PrivateKeyMetadata::encryption),
                                      field("fingerprint", &PrivateKeyMetadata::fingerprint).skip_if_none());
}

struct PublicKeyMetadata {
    CryptographicAlgorithm algorithm;
    std::optional<Bytes> fingerprint;
    friend bool operator==(const PublicKeyMetadata&, const PublicKeyMetadata&) = default;
};
constexpr auto json_meta(common::json::Tag<PublicKeyMetadata>) {
    using namespace common::json;
    return record<PublicKeyMetadata>("PublicKeyMetadata", field("algorithm", &PublicKeyMetadata::algorithm),
                                     field("fingerprint", &PublicKeyMetadata::fingerprint).skip_if_none());
}

}  // namespace fs_scan_models::crypto_metadata

// Read through the readers compiled once in fs_scan_models
// (fs_scan_models/crypto_metadata/detail/read_once.hpp).
#define FS_SCAN_MODELS_KEY_METADATA_RECORDS(X) \
    X(fs_scan_models::crypto_metadata::Encrypted) X(fs_scan_models::crypto_metadata::EncryptionMetadata) \
    X(fs_scan_models::crypto_metadata::SymmetricKeyMetadata) \
    X(fs_scan_models::crypto_metadata::PrivateKeyMetadata) \
    X(fs_scan_models::crypto_metadata::PublicKeyMetadata)
// The list expands at global scope, which is why its type names are fully qualified.
FS_SCAN_MODELS_KEY_METADATA_RECORDS(FS_SCAN_MODELS_READ_ONCE)
