/*
 * Maps the variants of the two metadata unions to their JSON keys and payload types, and supplies
 * macros that stamp out the readers. A translation unit expands `FS_SCAN_MODELS_METADATA_READERS`
 * with its source type to define the union overloads, then passes a per-record macro to
 * `FS_SCAN_MODELS_RECORDS`. The reader macro opens the namespace itself, so it belongs at global
 * scope.
 */
#pragma once
// Descriptions of the two outer unions, seen only by the translation units
// that read and write them (one per value source, one for writing); those
// also compile the readers of every record (detail/read_once.hpp).

#include <vector>

#include "common/json/json.hpp"
#include "fs_scan_models/crypto_metadata/cryptographic_metadata.hpp"
#include "fs_scan_models/crypto_metadata/network_metadata.hpp"
#include "fs_scan_models/filesystem_scanned_object.hpp"
#include "fs_scan_models/host_info.hpp"

namespace fs_scan_models::crypto_metadata {

// The `Tag` argument selects the description by type, and its template argument makes this
// namespace visible to argument-dependent lookup.
constexpr auto json_meta(common::json::Tag<CryptographicMetadata>) {
    using namespace common::json;
    // Each entry ties a payload type to its key, so a JWT is an object with the single key "jwt".
    // `multiple` holds a vector of this same union, which lets values nest.
    return external_union<CryptographicMetadata>(
        "CryptographicMetadata", newtype<SymmetricKeyMetadata>("symmetric_key"),
        newtype<PublicKeyMetadata>("public_key"), newtype<PrivateKeyMetadata>("private_key"),
        newtype<CertificateMetadata>("certificate"), newtype<TrustedCertificateMetadata>("trusted_certificate"),
        newtype<CertificateSigningRequest>("certificate_signing_request"),
        newtype<CertificateRevocationList>("certificate_revocation_list"), newtype<Pkcs7Metadata>("pkcs7"),
        newtype<Pkcs12Metadata>("pkcs12"), newtype<ParametersMetadata>("parameters"), newtype<JwtMetadata>("jwt"),
        newtype<SshMetadata>("ssh"), newtype<PgpMetadata>("pgp"),
        newtype<std::vector<CryptographicMetadata>>("multiple"));
}

constexpr auto json_meta(common::json::Tag<CryptographicNetworkMetadata>) {
    using namespace common::json;
    // The payload is an array under its key, even for a single record.
    return external_union<CryptographicNetworkMetadata>("CryptographicNetworkMetadata",
                                                        newtype<std::vector<ZeekMetadata>>("zeek"));
}

namespace json_detail {

// `T` finds its description through `meta_of`, so both overloads from the reader macro share this
// body.
template <class Src, class T>
bool read_union(Src& src, T& out) {
    return common::json::detail::read_external(src, out, common::json::meta_of<T>);
}

}  // namespace json_detail

}  // namespace fs_scan_models::crypto_metadata

// Defines both readers for one value source.
#define FS_SCAN_MODELS_METADATA_READERS(Source)                                                        \
    namespace fs_scan_models::crypto_metadata::json_detail {                                           \
    bool read(Source& src, CryptographicMetadata& out) { return read_union(src, out); }                \
    bool read(Source& src, CryptographicNetworkMetadata& out) { return read_union(src, out); }         \
    }

// Every record the headers list.
#define FS_SCAN_MODELS_RECORDS(X)                                                                      \
    FS_SCAN_MODELS_CERTIFICATE_METADATA_RECORDS(X) FS_SCAN_MODELS_CONTAINER_METADATA_RECORDS(X)       \
    FS_SCAN_MODELS_JWT_METADATA_RECORDS(X) FS_SCAN_MODELS_KEY_METADATA_RECORDS(X)                     \
    FS_SCAN_MODELS_NETWORK_METADATA_RECORDS(X) FS_SCAN_MODELS_PARAMETERS_METADATA_RECORDS(X)           \
    FS_SCAN_MODELS_SSH_METADATA_RECORDS(X) FS_SCAN_MODELS_FILESYSTEM_SCANNED_OBJECT_RECORDS(X)        \
    FS_SCAN_MODELS_HOST_INFO_RECORDS(X)
