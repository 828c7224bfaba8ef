/*
 * Plain data types for WebAuthn registration and sign-in options and for second-factor challenges,
 * each paired with a constexpr json_meta overload that gives the JSON framework its wire names.
 * Small enums and descriptors feed the two option records; Fido2MfaChallengeResponse joins those
 * into one choice, and MfaChallengeResponse sets that choice beside the U2F form. The overloads
 * share a namespace with their types, so argument-dependent lookup through Tag<T> can find them.
 * The closing macro call stands outside the namespace and declares the listed readers as compiled
 * elsewhere.
 */
#pragma once
// The WebAuthn options and the multi-factor challenges of the session
// answer. Only read.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/json/json.hpp"
#include "korbo/api_model/base.hpp"
#include "korbo/api_model/fido.hpp"
#include "korbo/api_model/generated/signing.hpp"
#include "korbo/api_model/read_once.hpp"

namespace korbo::api_model::generated {

enum class PublicKeyCredentialType { PublicKey };
constexpr auto json_meta(common::json::Tag<PublicKeyCredentialType>) {
    return common::json::enumeration<PublicKeyCredentialType>("PublicKeyCredentialType", "public-key");
}

enum class AuthenticatorAttachment { Platform, CrossPlatform };
constexpr auto json_meta(common::json::Tag<AuthenticatorAttachment>) {
    // Names pair with enumerators by position, here and in the other enums: Platform with
    // "platform", CrossPlatform with "cross-platform". Moving one without the other would give a
    // value the wrong text.
    return common::json::enumeration<AuthenticatorAttachment>("AuthenticatorAttachment", "platform", "cross-platform");
}

enum class AuthenticatorTransportInner { Usb, Nfc, Ble, Internal };
constexpr auto json_meta(common::json::Tag<AuthenticatorTransportInner>) {
    return common::json::enumeration<AuthenticatorTransportInner>("AuthenticatorTransportInner", "usb", "nfc", "ble",
                                                                  "internal");
}

enum class ResidentKeyRequirement { Discouraged, Preferred, Required };
constexpr auto json_meta(common::json::Tag<ResidentKeyRequirement>) {
    return common::json::enumeration<ResidentKeyRequirement>("ResidentKeyRequirement", "discouraged", "preferred",
                                                             "required");
}

// The enumerators run from strictest to loosest, the reverse of ResidentKeyRequirement: Required
// is 0 here and 2 there. Never carry a numeric value from one enum to the other.
enum class UserVerificationRequirement { Required, Preferred, Discouraged };
constexpr auto json_meta(common::json::Tag<UserVerificationRequirement>) {
    return common::json::enumeration<UserVerificationRequirement>("UserVerificationRequirement", "required",
                                                                  "preferred", "discouraged");
}

enum class AttestationConveyancePreference { None, Indirect, Direct, Enterprise };
constexpr auto json_meta(common::json::Tag<AttestationConveyancePreference>) {
    return common::json::enumeration<AttestationConveyancePreference>("AttestationConveyancePreference", "none",
                                                                      "indirect", "direct", "enterprise");
}

// A known transport, or any other text as it stands.
struct AuthenticatorTransport : std::variant<AuthenticatorTransportInner, std::string> {
    using variant::variant;
};
// Any text fits a string, so the enum has to win where it can: "usb" becomes Usb, while "hybrid",
// which has no enumerator, is kept as a string. Code looking for a transport must test which
// alternative is held. A string "usb" put in by hand does not equal Usb, since variants with
// different indexes compare unequal.
constexpr auto json_meta(common::json::Tag<AuthenticatorTransport>) {
    return common::json::untagged_union<AuthenticatorTransport>("AuthenticatorTransport");
}

struct PublicKeyCredentialDescriptor {
    PublicKeyCredentialType type = PublicKeyCredentialType::PublicKey;
    Base64 id;
    // Unset and an empty list are different states and compare unequal.
    std::optional<std::vector<AuthenticatorTransport>> transports;
    friend bool operator==(const PublicKeyCredentialDescriptor&, const PublicKeyCredentialDescriptor&) = default;
};
constexpr auto json_meta(common::json::Tag<PublicKeyCredentialDescriptor>) {
    using namespace common::json;
    using T = PublicKeyCredentialDescriptor;
    return record<T>("PublicKeyCredentialDescriptor", field("type", &T::type), field("id", &T::id),
                     field("transports", &T::transports).defaulted());
}

struct PublicKeyCredentialParameters {
    PublicKeyCredentialType type = PublicKeyCredentialType::PublicKey;
    // Es256 is the value of a default-built object. The alg field is not marked defaulted(), so
    // the array form has to supply it.
    fido::COSEAlgorithmIdentifier alg = fido::COSEAlgorithmIdentifier::Es256;
    friend bool operator==(const PublicKeyCredentialParameters&, const PublicKeyCredentialParameters&) = default;
};
constexpr auto json_meta(common::json::Tag<PublicKeyCredentialParameters>) {
    using namespace common::json;
    using T = PublicKeyCredentialParameters;
    return record<T>("PublicKeyCredentialParameters", field("type", &T::type), field("alg", &T::alg));
}

struct AuthenticatorSelectionCriteria {
    std::optional<AuthenticatorAttachment> authenticator_attachment;
    std::optional<ResidentKeyRequirement> resident_key;
    // Three states: unset, false and true. An optional that holds false still converts to true in
    // a condition, so read the value and not just its presence.
    std::optional<bool> require_resident_key;
    std::optional<UserVerificationRequirement> user_verification;
    friend bool operator==(const AuthenticatorSelectionCriteria&, const AuthenticatorSelectionCriteria&) = default;
};
constexpr auto json_meta(common::json::Tag<AuthenticatorSelectionCriteria>) {
    using namespace common::json;
    using T = AuthenticatorSelectionCriteria;
    return record<T>("AuthenticatorSelectionCriteria",
                     field("authenticatorAttachment", &T::authenticator_attachment).defaulted(),
                     field("residentKey", &T::resident_key).defaulted(),
                     field("requireResidentKey", &T::require_resident_key).defaulted(),
                     field("userVerification", &T::user_verification).defaulted());
}

struct PublicKeyCredentialRpEntity {
    std::optional<std::string> id;
    friend bool operator==(const PublicKeyCredentialRpEntity&, const PublicKeyCredentialRpEntity&) = default;
};
constexpr auto json_meta(common::json::Tag<PublicKeyCredentialRpEntity>) {
    using namespace common::json;
    // The id is optional in its type but, unlike the selection criteria above, not marked
    // defaulted(), so its place in the array form cannot be dropped.
    return record<PublicKeyCredentialRpEntity>("PublicKeyCredentialRpEntity",
                                               field("id", &PublicKeyCredentialRpEntity::id));
}
struct PublicKeyCredentialUserEntity {
    Base64 id;
    std::string display_name;
    friend bool operator==(const PublicKeyCredentialUserEntity&, const PublicKeyCredentialUserEntity&) = default;
};
constexpr auto json_meta(common::json::Tag<PublicKeyCredentialUserEntity>) {
    using namespace common::json;
    using T = PublicKeyCredentialUserEntity;
    return record<T>("PublicKeyCredentialUserEntity", field("id", &T::id), field("displayName", &T::display_name));
}

struct PublicKeyCredentialCreationOptions {
    fido::PublicKeyCredentialEntity<PublicKeyCredentialRpEntity> rp;
    fido::PublicKeyCredentialEntity<PublicKeyCredentialUserEntity> user;
    Base64 challenge;
    // WebAuthn ranks these from most to least preferred, so their order has to be kept when they
    // are passed on.
    std::vector<PublicKeyCredentialParameters> pub_key_cred_params;
    // WebAuthn counts this in milliseconds: 60000 is one minute. Unset is distinct from 0.
    std::optional<std::uint64_t> timeout;
    // A plain vector, unlike allow_credentials in the request options: nothing to exclude is an
    // empty list, with no separate unset state.
    std::vector<PublicKeyCredentialDescriptor> exclude_credentials;
    std::optional<AuthenticatorSelectionCriteria> authenticator_selection;
    AttestationConveyancePreference attestation = AttestationConveyancePreference::None;
    std::optional<AuthenticationExtensionsClientInputs> extensions;
    friend bool operator==(const PublicKeyCredentialCreationOptions&,
                           const PublicKeyCredentialCreationOptions&) = default;
};
constexpr auto json_meta(common::json::Tag<PublicKeyCredentialCreationOptions>) {
    using namespace common::json;
    using T = PublicKeyCredentialCreationOptions;
    // Field order is part of the format, because the array form goes by position. Of the three
    // fields marked defaulted(), only extensions comes last and can simply be left off the end;
    // timeout is fifth, ahead of excludeCredentials, which is needed.
    return record<T>("PublicKeyCredentialCreationOptions", field("rp", &T::rp), field("user", &T::user),
                     field("challenge", &T::challenge), field("pubKeyCredParams", &T::pub_key_cred_params),
                     field("timeout", &T::timeout).defaulted(),
                     field("excludeCredentials", &T::exclude_credentials),
                     field("authenticatorSelection", &T::authenticator_selection).defaulted(),
                     field("attestation", &T::attestation), field("extensions", &T::extensions).defaulted());
}

struct PublicKeyCredentialRequestOptions {
    Base64 challenge;
    std::optional<std::uint64_t> timeout;
    std::optional<std::string> rp_id;
    std::optional<std::vector<PublicKeyCredentialDescriptor>> allow_credentials;
    std::optional<UserVerificationRequirement> user_verification;
    std::optional<AuthenticationExtensionsClientInputs> extensions;
    friend bool operator==(const PublicKeyCredentialRequestOptions&,
                           const PublicKeyCredentialRequestOptions&) = default;
};
constexpr auto json_meta(common::json::Tag<PublicKeyCredentialRequestOptions>) {
    using namespace common::json;
    using T = PublicKeyCredentialRequestOptions;
    // Only the challenge is not marked defaulted(), so an array of one element is enough. One of
    // three elements gives challenge, timeout and rpId and leaves the other three unset.
    return record<T>("PublicKeyCredentialRequestOptions", field("challenge", &T::challenge),
                     field("timeout", &T::timeout).defaulted(), field("rpId", &T::rp_id).defaulted(),
                     field("allowCredentials", &T::allow_credentials).defaulted(),
                     field("userVerification", &T::user_verification).defaulted(),
                     field("extensions", &T::extensions).defaulted());
}

// ---- multi-factor challenges

struct U2fRegisteredKey {
    // Held as text, where the WebAuthn ids above use the Base64 type, so the two cannot be
    // compared directly.
    std::string key_handle;
    std::string version;
    friend bool operator==(const U2fRegisteredKey&, const U2fRegisteredKey&) = default;
};
constexpr auto json_meta(common::json::Tag<U2fRegisteredKey>) {
    using namespace common::json;
    return record<U2fRegisteredKey>("U2fRegisteredKey", field("keyHandle", &U2fRegisteredKey::key_handle),
                                    field("version", &U2fRegisteredKey::version));
}

struct U2fMfaChallengeResponse {
    std::string u2f_challenge;
    std::vector<U2fRegisteredKey> u2f_keys;
    friend bool operator==(const U2fMfaChallengeResponse&, const U2fMfaChallengeResponse&) = default;
};
constexpr auto json_meta(common::json::Tag<U2fMfaChallengeResponse>) {
    using namespace common::json;
    // These two wire names are in snake case, while keyHandle inside each key is in camel case.
    // They are the service's spelling and must not be made uniform.
    return record<U2fMfaChallengeResponse>("U2fMfaChallengeResponse",
                                           field("u2f_challenge", &U2fMfaChallengeResponse::u2f_challenge),
                                           field("u2f_keys", &U2fMfaChallengeResponse::u2f_keys));
}

// A default-built value holds the creation options, the first alternative, so holding them is no
// proof that anything was read.
struct Fido2MfaChallengeResponse
    : std::variant<PublicKeyCredentialCreationOptions, PublicKeyCredentialRequestOptions> {
    using variant::variant;
};
constexpr auto json_meta(common::json::Tag<Fido2MfaChallengeResponse>) {
    // No tag names the form, so the members have to tell the two apart. Both have a challenge, the
    // sole field the request options insist on, while creation options also need rp, user and
    // others. Keep the stricter creation form first.
    return common::json::untagged_union<Fido2MfaChallengeResponse>("Fido2MfaChallengeResponse");
}

// The choice is nested, so reaching FIDO2 options takes two steps: request options are alternative
// 1 of Fido2MfaChallengeResponse, which is itself alternative 1 here.
struct MfaChallengeResponse : std::variant<U2fMfaChallengeResponse, Fido2MfaChallengeResponse> {
    using variant::variant;
};
constexpr auto json_meta(common::json::Tag<MfaChallengeResponse>) {
    return common::json::untagged_union<MfaChallengeResponse>("MfaChallengeResponse");
}

}  // namespace korbo::api_model::generated

// Read through the readers compiled once in korbo_api_model
// (korbo/api_model/read_once.hpp).
#define KORBO_WEBAUTHN_RECORDS(X) \
    X(AuthenticatorTransport) X(PublicKeyCredentialDescriptor) X(PublicKeyCredentialParameters) \
    X(AuthenticatorSelectionCriteria) X(PublicKeyCredentialRpEntity) X(PublicKeyCredentialUserEntity) \
    X(PublicKeyCredentialCreationOptions) X(PublicKeyCredentialRequestOptions) X(U2fRegisteredKey) \
    X(U2fMfaChallengeResponse) X(Fido2MfaChallengeResponse) X(MfaChallengeResponse)
// Expands to four extern template declarations for each of the twelve records, 48 in all: text and
// buffered sources, each in two modes. A listed record therefore links only if the generated
// translation units define its readers. The macro spells out the generated namespace itself, so
// the list takes bare names.
KORBO_WEBAUTHN_RECORDS(KORBO_READ_ONCE)
