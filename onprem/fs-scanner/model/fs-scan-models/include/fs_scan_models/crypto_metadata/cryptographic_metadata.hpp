#pragma once
// One cryptographic object found in a file: a union of 14 kinds, each with a
// payload, written {"kind":payload}. "multiple" holds a list of the union
// itself and a JWT header's `jwk` holds one more: the values form a tree,
// bounded in depth only by the readers' nesting limit.

#include <cstdint>
#include <variant>
#include <vector>

#include "fs_scan_models/crypto_metadata/certificate_metadata.hpp"
#include "fs_scan_models/crypto_metadata/container_metadata.hpp"
#include "fs_scan_models/crypto_metadata/cryptographic_metadata_fwd.hpp"
#include "fs_scan_models/crypto_metadata/jwt_metadata.hpp"
#include "fs_scan_models/crypto_metadata/key_metadata.hpp"
#include "fs_scan_models/crypto_metadata/parameters_metadata.hpp"
#include "fs_scan_models/crypto_metadata/ssh_metadata.hpp"

namespace fs_scan_models::crypto_metadata {

// The kinds in their fixed order (the order of names in reading errors).
enum class CryptographicMetadataKind : std::uint8_t {
    SymmetricKey, PublicKey, PrivateKey, Certificate, TrustedCertificate, CertificateSigningRequest,
    CertificateRevocationList, Pkcs7, Pkcs12, Parameters, Jwt, Ssh, Pgp, Multiple,
};

// Alternatives in kind order, so index() is the kind.
struct CryptographicMetadata
    : std::variant<SymmetricKeyMetadata, PublicKeyMetadata, PrivateKeyMetadata, CertificateMetadata,
                   TrustedCertificateMetadata, CertificateSigningRequest, CertificateRevocationList, Pkcs7Metadata,
                   Pkcs12Metadata, ParametersMetadata, JwtMetadata, SshMetadata, PgpMetadata,
                   std::vector<CryptographicMetadata>> {
    using variant::variant;
    using Multiple = std::vector<CryptographicMetadata>;

    CryptographicMetadataKind kind() const { return static_cast<CryptographicMetadataKind>(index()); }
};

}  // namespace fs_scan_models::crypto_metadata
