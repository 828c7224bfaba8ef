/*
 * Describes the reply to a session request as one record: a token with its type and expiry, an
 * entity id, and optional second-factor data built from the WebAuthn types. TokenType lives in the
 * generated namespace and is brought into session by a using-declaration, while its json_meta
 * stays beside the enum, where argument-dependent lookup finds it.
 */
#pragma once
// The session answer of the key-management service.

#include <cstdint>
#include <optional>
#include <string>

#include "common/json/json.hpp"
#include "common/text/uuid.hpp"
#include "korbo/api_model/generated/webauthn.hpp"
#include "model_types/json.hpp"

namespace korbo::api_model::generated {

enum class TokenType { Bearer, Cookie };

constexpr auto json_meta(common::json::Tag<TokenType>) {
    return common::json::enumeration<TokenType>("TokenType", "Bearer", "Cookie");
}

}  // namespace korbo::api_model::generated

namespace korbo::api_model::session {

using generated::TokenType;

struct AuthResponse {
    TokenType token_type = TokenType::Bearer;
    std::uint32_t expires_in = 0;
    std::optional<std::string> access_token;  // a credential: never shown
    common::text::Uuid entity_id;
    // Independent of fido2_assertion_options: the type allows both, either or neither, so check
    // each one.
    std::optional<generated::MfaChallengeResponse> challenge;
    std::optional<generated::PublicKeyCredentialRequestOptions> fido2_assertion_options;
    friend bool operator==(const AuthResponse&, const AuthResponse&) = default;
};

constexpr auto json_meta(common::json::Tag<AuthResponse>) {
    using namespace common::json;
    // No field is marked defaulted(), so the array form needs all six elements, the optional ones
    // included.
    return record<AuthResponse>("AuthResponse", field("token_type", &AuthResponse::token_type),
                                field("expires_in", &AuthResponse::expires_in),
                                field("access_token", &AuthResponse::access_token).secret(),
                                field("entity_id", &AuthResponse::entity_id),
                                field("challenge", &AuthResponse::challenge),
                                field("fido2_assertion_options", &AuthResponse::fido2_assertion_options));
}

}  // namespace korbo::api_model::session
