/*
 * Describes a token as a header variant plus signature bytes, with a json_meta() overload beside
 * each type that maps its members to JSON names. The nesting runs from JwtMetadata through
 * JwtHeader to a header record, whose `jwk` can hold another found object, possibly a token again.
 * A Box breaks that cycle, so the forward declaration is enough to lay out these types. The macro
 * list at the end turns off implicit instantiation of their readers, so it has to follow the
 * definitions.
 */
#pragma once
// JSON Web Tokens found in files: the header (JWS or JWE, plain or
// protected) and the signature. A header's `jwk` holds a whole found object,
// so the records nest through cryptographic_metadata.hpp; include that header
// wherever these records are made, copied or destroyed.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/json/box.hpp"
#include "common/json/describe.hpp"
#include "fs_scan_models/crypto_metadata/cryptographic_metadata_fwd.hpp"
#include "fs_scan_models/crypto_metadata/detail/read_once.hpp"
#include "fs_scan_models/crypto_metadata/key_metadata.hpp"

namespace fs_scan_models::crypto_metadata {


// Every member is optional, so a header with nothing set is a valid value, and an absent entry
// stays distinct from an empty string or list.
struct JwsHeaderMetadata {
    std::optional<std::string> algorithm;
    // Boxed because CryptographicMetadata is incomplete here and itself contains this record; held
    // by value, the type would have to contain itself.
    std::optional<common::json::Box<CryptographicMetadata>> jwk;
    std::optional<std::string> content_type;
    std::optional<std::string> token_type;
    std::optional<std::string> url;
    std::optional<std::string> jwk_set_url;
    std::optional<std::string> key_id;
    std::optional<std::vector<std::string>> critical;
    std::optional<std::string> x509_url;
    std::optional<Bytes> nonce;
    // One Bytes per certificate, kept apart rather than joined, so the boundaries between them are
    // not lost.
    std::optional<std::vector<Bytes>> x509_certificate_chain;
    std::optional<Bytes> x509_certificate_sha1_thumbprint;
    std::optional<Bytes> x509_certificate_sha256_thumbprint;
};
// The Tag argument carries no data: it selects the overload and, through its template argument,
// lets an unqualified call find this function in the namespace of the record.
constexpr auto json_meta(common::json::Tag<JwsHeaderMetadata>) {
    using namespace common::json;
    using J = JwsHeaderMetadata;
    // The description knows only the members listed here, so a new member needs its field() as
    // well. The names are JSON keys, and changing one changes the format even if the member keeps
    // its name.
    return record<J>("JwsHeaderMetadata", field("algorithm", &J::algorithm), field("jwk", &J::jwk),
                     field("content_type", &J::content_type), field("token_type", &J::token_type),
                     field("url", &J::url), field("jwk_set_url", &J::jwk_set_url), field("key_id", &J::key_id),
                     field("critical", &J::critical), field("x509_url", &J::x509_url), field("nonce", &J::nonce),
                     field("x509_certificate_chain", &J::x509_certificate_chain),
                     field("x509_certificate_sha1_thumbprint", &J::x509_certificate_sha1_thumbprint),
                     field("x509_certificate_sha256_thumbprint", &J::x509_certificate_sha256_thumbprint));
}

// Has the 13 members of JwsHeaderMetadata and 7 more, such as subject, issuer and
// content_encryption. The two share no base, so a change to a common member has to be made in both
// structs and both descriptions.
struct JweHeaderMetadata {
    std::optional<std::string> algorithm;
    std::optional<common::json::Box<CryptographicMetadata>> jwk;
    std::optional<std::string> content_type;
    std::optional<std::string> subject;
    std::optional<std::string> token_type;
    std::optional<std::string> url;
    std::optional<std::string> jwk_set_url;
    std::optional<std::string> key_id;
    std::optional<std::vector<std::string>> critical;
    std::optional<Bytes> agreement_partyuinfo;
    std::optional<Bytes> agreement_partyvinfo;
    std::optional<std::string> audience;
    std::optional<std::string> compression;
    std::optional<std::string> issuer;
    std::optional<std::string> content_encryption;
    std::optional<std::string> x509_url;
    std::optional<Bytes> nonce;
    std::optional<std::vector<Bytes>> x509_certificate_chain;
    std::optional<Bytes> x509_certificate_sha1_thumbprint;
    std::optional<Bytes> x509_certificate_sha256_thumbprint;
};
constexpr auto json_meta(common::json::Tag<JweHeaderMetadata>) {
    using namespace common::json;
    using J = JweHeaderMetadata;
    // Follows the order of the struct, where the additional members stand between the common ones:
    // subject, for example, comes before token_type.
    return record<J>("JweHeaderMetadata", field("algorithm", &J::algorithm), field("jwk", &J::jwk),
                     field("content_type", &J::content_type), field("subject", &J::subject),
                     field("token_type", &J::token_type), field("url", &J::url),
                     field("jwk_set_url", &J::jwk_set_url), field("key_id", &J::key_id),
                     field("critical", &J::critical), field("agreement_partyuinfo", &J::agreement_partyuinfo),
                     field("agreement_partyvinfo", &J::agreement_partyvinfo), field("audience", &J::audience),
                     field("compression", &J::compression), field("issuer", &J::issuer),
                     field("content_encryption", &J::content_encryption), field("x509_url", &J::x509_url),
                     field("nonce", &J::nonce), field("x509_certificate_chain", &J::x509_certificate_chain),
                     field("x509_certificate_sha1_thumbprint", &J::x509_certificate_sha1_thumbprint),
                     field("x509_certificate_sha256_thumbprint", &J::x509_certificate_sha256_thumbprint));
}

// The values 0 to 3 are positions in the JwtHeader variant. The protected form directly follows
// the plain one, and both use the same record type.
enum class JwtHeaderKind : std::uint8_t { JwsHeader, ProtectedJwsHeader, JweHeader, ProtectedJweHeader };

// Two kinds share each header type: the alternative's position is the kind.
struct JwtHeader
    : std::variant<JwsHeaderMetadata, JwsHeaderMetadata, JweHeaderMetadata, JweHeaderMetadata> {
    using variant::variant;
    // Since types repeat, the index is the only thing that separates a plain header from a
    // protected one. Build a value with emplace<1>() or std::in_place_index<1>, and read it with
    // std::get<1>: selecting by JwsHeaderMetadata is ambiguous and does not compile.
    JwtHeaderKind kind() const { return static_cast<JwtHeaderKind>(index()); }
};
constexpr auto json_meta(common::json::Tag<JwtHeader>) {
    using namespace common::json;
    // The number in newtype_at ties a JSON name to a position, which the type alone could not do:
    // "protected_jws_header" belongs to alternative 1, kind ProtectedJwsHeader. The numbers, the
    // variant and JwtHeaderKind must keep one order.
    return external_union<JwtHeader>("JwtHeader", newtype_at<0, JwsHeaderMetadata>("jws_header"),
                                     newtype_at<1, JwsHeaderMetadata>("protected_jws_header"),
                                     newtype_at<2, JweHeaderMetadata>("jwe_header"),
                                     newtype_at<3, JweHeaderMetadata>("protected_jwe_header"));
}

// A default value has a JwsHeader with no entries, as the variant starts at alternative 0; the
// header kind therefore does not show whether anything was filled in.
struct JwtMetadata {
    JwtHeader header;
    Bytes signature;
};
constexpr auto json_meta(common::json::Tag<JwtMetadata>) {
    using namespace common::json;
    // Neither member is optional, unlike those of the header records.
    return record<JwtMetadata>("JwtMetadata", field("header", &JwtMetadata::header),
                               field("signature", &JwtMetadata::signature));
}

}  // namespace fs_scan_models::crypto_metadata

// Read through the readers compiled once in fs_scan_models
// (fs_scan_models/crypto_metadata/detail/read_once.hpp).
#define FS_SCAN_MODELS_JWT_METADATA_RECORDS(X) \
    X(fs_scan_models::crypto_metadata::JwsHeaderMetadata) \
    X(fs_scan_models::crypto_metadata::JweHeaderMetadata) X(fs_scan_models::crypto_metadata::JwtHeader) \
    X(fs_scan_models::crypto_metadata::JwtMetadata)
// Expands to 16 extern template declarations, four records times four value sources, so a program
// that reads these records must link their definitions. It stands outside the namespace because an
// explicit instantiation has to appear in a namespace enclosing common::json.
FS_SCAN_MODELS_JWT_METADATA_RECORDS(FS_SCAN_MODELS_READ_ONCE)
