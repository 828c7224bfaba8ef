#pragma once
// FIDO2 base types of the authentication records.

#include <cstdint>
#include <string>

#include "common/json/json.hpp"

namespace korbo::api_model::fido {

// Signature algorithms of FIDO2 credentials that the service supports.
enum class COSEAlgorithmIdentifier : std::int64_t { Es256 = -7 };

inline constexpr std::string_view cose_expecting =
    "a signing algo value from IANA COSE Algorithms registry that is supported by KVX";

// `name` and the members of the entity kind (relying party or user), in one object.
template <class Kind>
struct PublicKeyCredentialEntity {
    std::string name;
    Kind kind;
    friend bool operator==(const PublicKeyCredentialEntity&, const PublicKeyCredentialEntity&) = default;
};

template <class Kind>
constexpr auto json_meta(common::json::Tag<PublicKeyCredentialEntity<Kind>>) {
    using namespace common::json;
    using E = PublicKeyCredentialEntity<Kind>;
    return record<E>("PublicKeyCredentialEntity", field("name", &E::name), field("kind", &E::kind).flatten());
}

}  // namespace korbo::api_model::fido

template <>
struct common::json::Codec<korbo::api_model::fido::COSEAlgorithmIdentifier> {
    template <class Src>
    static bool read(Src& src, korbo::api_model::fido::COSEAlgorithmIdentifier& out) {
        std::int64_t v = 0;
        if (!src.read_int(v, "i64")) return false;
        if (v != -7) return src.fail_value(msg::invalid_value(found::integer(v), korbo::api_model::fido::cose_expecting));
        out = korbo::api_model::fido::COSEAlgorithmIdentifier::Es256;
        return true;
    }
    static void write(std::string& out, korbo::api_model::fido::COSEAlgorithmIdentifier v) {
        out += std::to_string(static_cast<std::int64_t>(v));
    }
};
