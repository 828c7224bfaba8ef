// Found-object, network, container and scanned-object records of filesystem
// agents, in the order they joined the table (append only: the fuzz target
// picks a type by its position).
#include "fs_scan_models/crypto_metadata/certificate_metadata.hpp"
#include "fs_scan_models/crypto_metadata/container_metadata.hpp"
#include "fs_scan_models/crypto_metadata/jwt_metadata.hpp"
#include "fs_scan_models/crypto_metadata/cryptographic_metadata.hpp"
#include "fs_scan_models/crypto_metadata/key_metadata.hpp"
#include "fs_scan_models/crypto_metadata/network_metadata.hpp"
#include "fs_scan_models/crypto_metadata/parameters_metadata.hpp"
#include "fs_scan_models/crypto_metadata/ssh_metadata.hpp"
#include "fs_scan_models/filesystem_scanned_object.hpp"
#include "fs_scan_models/host_info.hpp"
#include "types.hpp"

namespace json_read {

namespace {
namespace cm = fs_scan_models::crypto_metadata;
namespace hi = fs_scan_models::host_info;
namespace so = fs_scan_models::filesystem_scanned_object;
// Each line pairs the name used on the command line with a pointer to `read_as` for that type, so
// adding a line also compiles the three read routes for it. `types()` copies its own 17 entries
// first, which puts SymmetricKeyMetadata at position 17, PublicKeyMetadata at 18 and so on;
// inserting or reordering lines would shift those positions. A name should not repeat one from the
// other tables, since `find_type` returns the first match and the later entry could not be reached
// by name. The unnamed namespace lets the other tables in `json_read` also be called `table`.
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
    type<cm::Pkcs7Metadata>("Pkcs7Metadata"),
    type<cm::Pkcs7DataMetadata>("Pkcs7DataMetadata"),
    type<cm::Pkcs7SignedDataMetadata>("Pkcs7SignedDataMetadata"),
    type<cm::Pkcs7EnvelopedDataMetadata>("Pkcs7EnvelopedDataMetadata"),
    type<cm::Pkcs7SignedAndEnvelopedDataMetadata>("Pkcs7SignedAndEnvelopedDataMetadata"),
    type<cm::Pkcs7DigestedDataMetadata>("Pkcs7DigestedDataMetadata"),
    type<cm::Pkcs7EncryptedDataMetadata>("Pkcs7EncryptedDataMetadata"),
    type<cm::Pkcs7DataWithAttributesMetadata>("Pkcs7DataWithAttributesMetadata"),
    type<cm::Pkcs7EncryptedPrivateKeyInfoMetadata>("Pkcs7EncryptedPrivateKeyInfoMetadata"),
    type<cm::Pkcs7SignerInfoMetadata>("Pkcs7SignerInfoMetadata"),
    type<cm::Pkcs7SignerIdentifieroMetadata>("Pkcs7SignerIdentifieroMetadata"),
    type<cm::Pkcs7Attribute>("Pkcs7Attribute"),
    type<cm::Pkcs12Metadata>("Pkcs12Metadata"),
    type<cm::Pkcs12MacMetadata>("Pkcs12MacMetadata"),
    type<cm::PgpMetadata>("PgpMetadata"),
    type<cm::PgpMessageMetadata>("PgpMessageMetadata"),
    type<cm::PgpPrivateKeyMetadata>("PgpPrivateKeyMetadata"),
    type<cm::PgpPublicKeyMetadata>("PgpPublicKeyMetadata"),
    type<cm::PgpSignatureMetadata>("PgpSignatureMetadata"),
    type<cm::JwtMetadata>("JwtMetadata"),
    type<cm::JwtHeader>("JwtHeader"),
    type<cm::JwsHeaderMetadata>("JwsHeaderMetadata"),
    type<cm::JweHeaderMetadata>("JweHeaderMetadata"),
    type<cm::CryptographicMetadata>("CryptographicMetadata"),
    type<hi::HostInfo>("HostInfo"),
    type<so::FileInfo>("FileInfo"),
    type<so::Permissions>("Permissions"),
    type<so::OwnerAndFlags>("OwnerAndFlags"),
    type<so::PermissionFlag>("PermissionFlag"),
    type<so::FilesystemScannedObject>("FilesystemScannedObject"),
    type<so::NetworkLogScannedObject>("NetworkLogScannedObject"),
    type<so::OnPremAgentScannedObject>("OnPremAgentScannedObject"),
};
}  // namespace

// The table is private to this translation unit, and this function is how `types()` gets at it.
// The span takes its length from the array, so a new entry needs no count changed anywhere. It
// refers to the array without copying it, which is sound because the array lives as long as the
// program. The entries are built from constant expressions, so the table is ready even if this is
// called while other static objects are being initialised. `types()` copies the entries into its
// own list, in this order, on its first call.
std::span<const TypeEntry> found_object_types() { return table; }

}  // namespace json_read
