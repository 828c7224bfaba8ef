// Found-object, network, container and scanned-object records of filesystem
// agents, in the order they joined the table (append only: the fuzz target
// picks a type by its position).
#include "fs_scan_models/crypto_metadata/certificate_metadata.hpp"
#include "fs_scan_models/crypto_metadata/cryptographic_metadata.hpp"
#include "fs_scan_models/crypto_metadata/key_metadata.hpp"
#include "fs_scan_models/crypto_metadata/network_metadata.hpp"
#include "fs_scan_models/crypto_metadata/parameters_metadata.hpp"
#include "fs_scan_models/crypto_metadata/ssh_metadata.hpp"
#include "types.hpp"

namespace json_read {

namespace {
namespace cm = fs_scan_models::crypto_metadata;
const TypeEntry table[] = {
    type<cm::SymmetricKeyMetadata>("SymmetricKeyMetadata"),
    type<cm::PublicKeyMetadata>("PublicKeyMetadata"),
    type<cm::PrivateKeyMetadata>("PrivateKeyMetadata"),
    type<cm::EncryptionMetadata>("EncryptionMetadata"),
    type<cm::CertificateMetadata>("CertificateMetadata"),
    type<cm::TrustedCertificateMetadata>("TrustedCertificateMetadata"),
    type<cm::ExtendedUsage>("ExtendedUsage"),
    type<cm::ExtendedKeyUsage>("ExtendedKeyUsage"),
    type<cm::CertificateSigningRequest>("CertificateSigningRequest"),
    type<cm::CertificateRevocationList>("CertificateRevocationList"),
    type<cm::RevokedCertificate>("RevokedCertificate"),
    type<cm::OpenSshPublicKeyMetadata>("OpenSshPublicKeyMetadata"),
    type<cm::OpenSshPrivateKeyMetadata>("OpenSshPrivateKeyMetadata"),
    type<cm::PuTTYKeyMetadata>("PuTTYKeyMetadata"),
    type<cm::SshMetadata>("SshMetadata"),
    type<cm::EllipticCurveParamsMetadata>("EllipticCurveParamsMetadata"),
    type<cm::DiffieHellmanParamsMetadata>("DiffieHellmanParamsMetadata"),
    type<cm::ParametersMetadata>("ParametersMetadata"),
    type<cm::LogMetadata>("LogMetadata"),
    type<cm::HttpMetadata>("HttpMetadata"),
    type<cm::DnsMetadata>("DnsMetadata"),
    type<cm::TlsCryptoMetadata>("TlsCryptoMetadata"),
    type<cm::X509CryptoMetadata>("X509CryptoMetadata"),
    type<cm::ZeekMetadata>("ZeekMetadata"),
    type<cm::CryptographicNetworkMetadata>("CryptographicNetworkMetadata"),
};
}  // namespace

std::span<const TypeEntry> found_object_types() { return table; }

}  // namespace json_read
