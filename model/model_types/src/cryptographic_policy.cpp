/*
 * Supplies the RSA defaults of a cryptographic policy and carries a whole policy between JSON text
 * and record through the shared codec; reading takes a plain record, while writing adds one member
 * whose name and value the caller picks.
 */
#include "model_types/public_/cryptographic_policy.hpp"

namespace model_types::public_ {

std::vector<RsaEncryptionPolicy> default_rsa_encryption_policy() {
    return {RsaEncryptionPolicy{RsaEncryptionPaddingPolicy(Oaep{})}};
}

std::vector<RsaSignaturePolicy> default_rsa_signature_policy() { return {RsaSignaturePolicy{}}; }

common::json::ReadResult<CryptographicPolicy> read_cryptographic_policy(std::string_view text) {
    return common::json::read_plain<CryptographicPolicy>(text);
}

void write_cryptographic_policy(std::string& out, const CryptographicPolicy& policy, std::string_view tag_name,
                                std::string_view tag_value) {
    common::json::write_with_tag(out, tag_name, tag_value, policy);
}

}  // namespace model_types::public_
