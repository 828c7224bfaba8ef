/*
 * Describes SSH key files by combining the public and private key records from key_metadata.hpp
 * with what the file format adds. SshMetadata selects one of three layouts, and its JSON tag tells
 * a reader which record follows. Encryption state appears only inside the private_key member, so a
 * public key file has none to report.
 */
#pragma once
// SSH key files: OpenSSH public and private keys, PuTTY key files.

#include <cstdint>
#include <string>
#include <variant>

#include "common/json/describe.hpp"
#include "fs_scan_models/crypto_metadata/detail/read_once.hpp"
#include "fs_scan_models/crypto_metadata/key_metadata.hpp"

namespace fs_scan_models::crypto_metadata {

struct OpenSshPublicKeyMetadata {
    // A plain string, so a key without a comment and a key with an empty one look the same.
    std::string comment;
    PublicKeyMetadata public_key;
    friend bool operator==(const OpenSshPublicKeyMetadata&, const OpenSshPublicKeyMetadata&) = default;
};
constexpr auto json_meta(common::json::Tag<OpenSshPublicKeyMetadata>) {
    using namespace common::json;
    using S = OpenSshPublicKeyMetadata;
    return record<S>("OpenSshPublicKeyMetadata", field("comment", &S::comment), field("public_key", &S::public_key));
}

struct OpenSshPrivateKeyMetadata {
    std::string comment;
    // Each half has its own algorithm and fingerprint, and nothing here checks that the two agree;
    // whoever fills the record has to keep them consistent.
    PublicKeyMetadata public_key;
    PrivateKeyMetadata private_key;
    friend bool operator==(const OpenSshPrivateKeyMetadata&, const OpenSshPrivateKeyMetadata&) = default;
};
constexpr auto json_meta(common::json::Tag<OpenSshPrivateKeyMetadata>) {
    using namespace common::json;
    using S = OpenSshPrivateKeyMetadata;
    return record<S>("OpenSshPrivateKeyMetadata", field("comment", &S::comment), field("public_key", &S::public_key),
                     field("private_key", &S::private_key));
}

struct PuTTYKeyMetadata {
    // Zero means only that no version has been set yet; no range is enforced here.
    std::uint32_t version = 0;
    std::string comment;
    PublicKeyMetadata public_key;
    PrivateKeyMetadata private_key;
    // Held as text, not as Bytes, so equality is by character: "ab" and "AB" differ even where
    // they spell the same hexadecimal byte.
    std::string private_mac;
    friend bool operator==(const PuTTYKeyMetadata&, const PuTTYKeyMetadata&) = default;
};
constexpr auto json_meta(common::json::Tag<PuTTYKeyMetadata>) {
    using namespace common::json;
    using S = PuTTYKeyMetadata;
    return record<S>("PuTTYKeyMetadata", field("version", &S::version), field("comment", &S::comment),
                     field("public_key", &S::public_key), field("private_key", &S::private_key),
                     field("private_mac", &S::private_mac));
}

struct SshMetadata : std::variant<OpenSshPublicKeyMetadata, OpenSshPrivateKeyMetadata, PuTTYKeyMetadata> {
    using variant::variant;
    friend bool operator==(const SshMetadata& a, const SshMetadata& b) {
        // The casts reach the base variant's comparison; calling == on the derived type here would
        // call this function again.
        return static_cast<const variant&>(a) == static_cast<const variant&>(b);
    }
};
constexpr auto json_meta(common::json::Tag<SshMetadata>) {
    using namespace common::json;
    // The tags are spelled out and not derived from the type names, so a type can be renamed
    // without touching stored data.
    return external_union<SshMetadata>("SshMetadata", newtype<OpenSshPublicKeyMetadata>("open_ssh_public_key"),
                                       newtype<OpenSshPrivateKeyMetadata>("open_ssh_private_key"),
                                       newtype<PuTTYKeyMetadata>("putty_key"));
}

}  // namespace fs_scan_models::crypto_metadata

// Read through the readers compiled once in fs_scan_models
// (fs_scan_models/crypto_metadata/detail/read_once.hpp).
#define FS_SCAN_MODELS_SSH_METADATA_RECORDS(X) \
    X(fs_scan_models::crypto_metadata::OpenSshPublicKeyMetadata) \
    X(fs_scan_models::crypto_metadata::OpenSshPrivateKeyMetadata) \
    X(fs_scan_models::crypto_metadata::PuTTYKeyMetadata) X(fs_scan_models::crypto_metadata::SshMetadata)
FS_SCAN_MODELS_SSH_METADATA_RECORDS(FS_SCAN_MODELS_READ_ONCE)
