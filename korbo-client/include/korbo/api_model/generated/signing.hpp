/*
 * Plain value types say where verification keys come from and which issuers and audiences go with
 * them. SigningKeys is the centre: it holds either the key bytes or a URL to fetch them from, and
 * the JWT, plug-in and workspace records embed it. A constexpr json_meta overload per type, found
 * by argument-dependent lookup through Tag<T>, pairs JSON keys with members. The macro list at the
 * end hands the types to KORBO_READ_ONCE, so it has to follow the complete descriptions.
 */
#pragma once
// Keys that verify signatures made elsewhere (signed JWTs, plug-in code,
// workspace client-side encryption), and the WebAuthn extension inputs of a
// two-factor challenge. Only read.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>

#include "common/json/json.hpp"
#include "korbo/api_model/base.hpp"
#include "korbo/api_model/read_once.hpp"

namespace korbo::api_model::generated {

struct StoredSigningKeys {
    // Key bytes by name; never quoted in an error.
    std::map<std::string, Blob> keys;
    friend bool operator==(const StoredSigningKeys&, const StoredSigningKeys&) = default;
};
struct FetchedSigningKeys {
    std::string url;
    std::uint64_t cache_duration = 0;
    friend bool operator==(const FetchedSigningKeys&, const FetchedSigningKeys&) = default;
};
// A default-constructed value holds the first alternative, StoredSigningKeys with an empty map, so
// a record nobody filled in has no keys rather than an empty URL. Reordering the alternatives
// would change that default.
struct SigningKeys : std::variant<StoredSigningKeys, FetchedSigningKeys> {
    using variant::variant;
};

constexpr auto json_meta(common::json::Tag<StoredSigningKeys>) {
    using namespace common::json;
    return record<StoredSigningKeys>("Stored", field("keys", &StoredSigningKeys::keys));
}
constexpr auto json_meta(common::json::Tag<FetchedSigningKeys>) {
    using namespace common::json;
    using T = FetchedSigningKeys;
    return record<T>("Fetched", field("url", &T::url), field("cache_duration", &T::cache_duration));
}
constexpr auto json_meta(common::json::Tag<SigningKeys>) {
    using namespace common::json;
    // The value of "kind" picks the alternative, whose members stand beside it:
    // {"kind":"fetched","url":U,"cache_duration":60} gives a FetchedSigningKeys with
    // cache_duration 60.
    return internal_union<SigningKeys>("SigningKeys", "kind", struct_variant<StoredSigningKeys>("stored", "Stored"),
                                       struct_variant<FetchedSigningKeys>("fetched", "Fetched"));
}

struct AuthConfigSignedJwt {
    // A set keeps an issuer once and in sorted order, so comparing two configurations ignores the
    // order of the JSON list.
    std::set<std::string> valid_issuers;
    SigningKeys signing_keys;
    friend bool operator==(const AuthConfigSignedJwt&, const AuthConfigSignedJwt&) = default;
};
constexpr auto json_meta(common::json::Tag<AuthConfigSignedJwt>) {
    using namespace common::json;
    using T = AuthConfigSignedJwt;
    return record<T>("AuthConfigSignedJwt", field("valid_issuers", &T::valid_issuers),
                     field("signing_keys", &T::signing_keys));
}

struct PluginCodeSigningPolicy {
    SigningKeys signing_keys;
    friend bool operator==(const PluginCodeSigningPolicy&, const PluginCodeSigningPolicy&) = default;
};
constexpr auto json_meta(common::json::Tag<PluginCodeSigningPolicy>) {
    using namespace common::json;
    return record<PluginCodeSigningPolicy>("PluginCodeSigningPolicy",
                                           field("signing_keys", &PluginCodeSigningPolicy::signing_keys));
}

struct WorkspaceCseIdentityProvider {
    std::string name;
    SigningKeys signing_keys;
    std::set<std::string> valid_issuers;
    std::set<std::string> valid_audiences;
    friend bool operator==(const WorkspaceCseIdentityProvider&, const WorkspaceCseIdentityProvider&) = default;
};
constexpr auto json_meta(common::json::Tag<WorkspaceCseIdentityProvider>) {
    using namespace common::json;
    using T = WorkspaceCseIdentityProvider;
    return record<T>("WorkspaceCseIdentityProvider", field("name", &T::name), field("signing_keys", &T::signing_keys),
                     field("valid_issuers", &T::valid_issuers), field("valid_audiences", &T::valid_audiences));
}

struct AuthenticationExtensionsClientInputs {
    std::optional<std::string> appid_exclude;
    std::optional<std::string> appid;
    // None, false and true are three different values to operator==, so an input that was not sent
    // stays distinct from one sent as false.
    std::optional<bool> example_extension_bool;
    friend bool operator==(const AuthenticationExtensionsClientInputs&,
                           const AuthenticationExtensionsClientInputs&) = default;
};
// Two JSON keys are not spelled like their members, appidExclude and example.extension.bool, so a
// search for the member name will not find them.
constexpr auto json_meta(common::json::Tag<AuthenticationExtensionsClientInputs>) {
    using namespace common::json;
    using T = AuthenticationExtensionsClientInputs;
    // Trailing elements of the array form may be left off.
    return record<T>("AuthenticationExtensionsClientInputs", field("appidExclude", &T::appid_exclude).defaulted(),
                     field("appid", &T::appid).defaulted(),
                     field("example.extension.bool", &T::example_extension_bool).defaulted());
}

}  // namespace korbo::api_model::generated

// Read through the readers compiled once in korbo_api_model
// (korbo/api_model/read_once.hpp).
#define KORBO_SIGNING_RECORDS(X) \
    X(StoredSigningKeys) X(FetchedSigningKeys) X(SigningKeys) X(AuthConfigSignedJwt) X(PluginCodeSigningPolicy) \
    X(WorkspaceCseIdentityProvider) X(AuthenticationExtensionsClientInputs)
// The list uses unqualified names but expands at global scope, so it can name only types of the
// namespace that KORBO_READ_ONCE supplies.
KORBO_SIGNING_RECORDS(KORBO_READ_ONCE)
