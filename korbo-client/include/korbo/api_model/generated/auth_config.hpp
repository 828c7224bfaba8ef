/*
 * Pairs plain value types with constexpr json_meta overloads that describe their JSON form to
 * common::json. The overloads share a namespace with the types, so argument-dependent lookup can
 * find them through Tag<T>. Small enums and records nest upwards into AuthConfigOauth and
 * AuthConfigLdap, which AuthConfig gathers as optional members; WorkspaceCseConfig is a separate
 * root. LdapAccountRole has no json_meta: it serves as a map key and goes through the hand-written
 * Codec after the namespace, which relies on the order of the LegacyLdapAccountRole names. The
 * closing macro call passes the records and unions to KORBO_READ_ONCE.
 */
#pragma once
// An account's sign-in settings (password, SAML, OAuth, LDAP, signed JWT,
// VCD) and its workspace client-side-encryption settings. Only read.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "common/json/json.hpp"
#include "common/text/uuid.hpp"
#include "korbo/api_model/generated/signing.hpp"
#include "korbo/api_model/generated/tls.hpp"
#include "korbo/api_model/read_once.hpp"
#include "model_types/json.hpp"

namespace korbo::api_model::generated {

// ---- OAuth

enum class OauthAuthParamPrompt { Login, None, Consent, SelectAccount };
// Only position links a JSON name to its enumerator, so a new enumerator and its name must go in
// at the same place in both lists. Here index 3 pairs SelectAccount with "select_account".
constexpr auto json_meta(common::json::Tag<OauthAuthParamPrompt>) {
    return common::json::enumeration<OauthAuthParamPrompt>("OauthAuthParamPrompt", "login", "none", "consent",
                                                           "select_account");
}

enum class OauthAuthParamDisplay { Page, Popup, Touch, Wap };
constexpr auto json_meta(common::json::Tag<OauthAuthParamDisplay>) {
    return common::json::enumeration<OauthAuthParamDisplay>("OauthAuthParamDisplay", "page", "popup", "touch", "wap");
}

// Absent and empty are different states: prompt can be std::nullopt or an empty vector, and a
// max_age of 0 is a value, not a missing one. The vector keeps order, so the defaulted comparison
// treats login, consent and consent, login as unequal.
struct OauthAuthenticationParameters {
    std::optional<std::vector<OauthAuthParamPrompt>> prompt;
    std::optional<OauthAuthParamDisplay> display;
    std::optional<std::uint64_t> max_age;
    friend bool operator==(const OauthAuthenticationParameters&, const OauthAuthenticationParameters&) = default;
};
constexpr auto json_meta(common::json::Tag<OauthAuthenticationParameters>) {
    using namespace common::json;
    using T = OauthAuthenticationParameters;
    // Being std::optional in the struct and being defaulted() in the metadata are separate
    // choices: display and max_age have both, while prompt is optional without the mark. Changing
    // the C++ type does not change the metadata, so check both.
    return record<T>("OauthAuthenticationParameters", field("prompt", &T::prompt),
                     field("display", &T::display).defaulted(), field("max_age", &T::max_age).defaulted());
}

struct AuthConfigOauth {
    std::string idp_name;
    std::string idp_icon_url;
    std::string idp_authorization_endpoint;
    std::string idp_token_endpoint;
    std::optional<std::string> idp_userinfo_endpoint;
    bool idp_requires_basic_auth = false;
    TlsConfig tls;
    std::string client_id;
    std::string client_secret;  // a credential
    std::optional<OauthAuthenticationParameters> auth_params;
    friend bool operator==(const AuthConfigOauth&, const AuthConfigOauth&) = default;
};
constexpr auto json_meta(common::json::Tag<AuthConfigOauth>) {
    using namespace common::json;
    using T = AuthConfigOauth;
    // The secret() mark belongs to the field's metadata and not to its type. Once read,
    // client_secret is an ordinary std::string, so code that copies or prints the member gets no
    // protection from the mark.
    return record<T>("AuthConfigOauth", field("idp_name", &T::idp_name), field("idp_icon_url", &T::idp_icon_url),
                     field("idp_authorization_endpoint", &T::idp_authorization_endpoint),
                     field("idp_token_endpoint", &T::idp_token_endpoint),
                     field("idp_userinfo_endpoint", &T::idp_userinfo_endpoint).defaulted(),
                     field("idp_requires_basic_auth", &T::idp_requires_basic_auth), field("tls", &T::tls),
                     field("client_id", &T::client_id), field("client_secret", &T::client_secret).secret(),
                     field("auth_params", &T::auth_params));
}

// ---- LDAP roles

enum class LegacyLdapAccountRole { AdminUser, MemberUser, AuditorUser, AdminApp, CryptoApp };
// Codec<LdapAccountRole> depends on this order in both directions: from_key casts a name's index
// to the enum, and to_key indexes the names by enum value. Swapping just the first two names would
// still compile, but the key ADMIN_USER would then be read as MemberUser.
constexpr auto json_meta(common::json::Tag<LegacyLdapAccountRole>) {
    return common::json::enumeration<LegacyLdapAccountRole>("LegacyLdapAccountRole", "ADMIN_USER", "MEMBER_USER",
                                                            "AUDITOR_USER", "ADMIN_APP", "CRYPTO_APP");
}

// A legacy role name, else a role's UUID; only ever a map key.
struct LdapAccountRole : std::variant<LegacyLdapAccountRole, common::text::Uuid> {
    using variant::variant;
};

enum class UserAccountFlag { StateEnabled, PendingInvite };
constexpr auto json_meta(common::json::Tag<UserAccountFlag>) {
    return common::json::enumeration<UserAccountFlag>("UserAccountFlag", "STATEENABLED", "PENDINGINVITE");
}
enum class LegacyUserAccountRole { AccountAdministrator, AccountMember, AccountAuditor };
// These names have no separators, unlike the LDAP role names such as ADMIN_USER, so the two sets
// of spellings are not interchangeable.
constexpr auto json_meta(common::json::Tag<LegacyUserAccountRole>) {
    return common::json::enumeration<LegacyUserAccountRole>("LegacyUserAccountRole", "ACCOUNTADMINISTRATOR",
                                                            "ACCOUNTMEMBER", "ACCOUNTAUDITOR");
}
// The inherited constructors let a flag, a legacy role or a Uuid convert straight to this type.
// Ordering and equality come from std::variant, whose operators accept a derived class.
struct UserAccountFlagOrRole : std::variant<UserAccountFlag, LegacyUserAccountRole, common::text::Uuid> {
    using variant::variant;
};
constexpr auto json_meta(common::json::Tag<UserAccountFlagOrRole>) {
    // No tag says which alternative a value is, so the text itself must decide. The flag and role
    // names do not overlap, and each contains letters that are not hexadecimal digits, so none can
    // also be a UUID. A new name must keep that true.
    return common::json::untagged_union<UserAccountFlagOrRole>("UserAccountFlagOrRole");
}

struct LdapFixedRole {
    // The set drops duplicates and sorts by variant alternative first, then by value: flags, then
    // legacy roles, then UUIDs. The order of the input list is therefore not kept.
    std::set<UserAccountFlagOrRole> role;
    friend bool operator==(const LdapFixedRole&, const LdapFixedRole&) = default;
};
constexpr auto json_meta(common::json::Tag<LdapFixedRole>) {
    using namespace common::json;
    // The record is named "Fixed", not after the C++ type, and matches the name given to
    // struct_variant in the union below. Keep the two in step.
    return record<LdapFixedRole>("Fixed", field("role", &LdapFixedRole::role));
}
// With a single alternative, a default-constructed value is already an LdapFixedRole with an empty
// role set, so "no roles" is not visible as a missing value.
struct LdapUserSelfProvisioningRole : std::variant<LdapFixedRole> {
    using variant::variant;
};
constexpr auto json_meta(common::json::Tag<LdapUserSelfProvisioningRole>) {
    using namespace common::json;
    // The tag sits beside the record's own fields, as in {"$type": "Fixed", "role":
    // ["STATEENABLED", "ACCOUNTMEMBER"]}.
    return internal_union<LdapUserSelfProvisioningRole>("LdapUserSelfProvisioningRole", "$type",
                                                        struct_variant<LdapFixedRole>("Fixed", "Fixed"));
}

struct LdapUserSelfProvisioningConfig {
    LdapUserSelfProvisioningRole role_assignment;
    friend bool operator==(const LdapUserSelfProvisioningConfig&, const LdapUserSelfProvisioningConfig&) = default;
};
constexpr auto json_meta(common::json::Tag<LdapUserSelfProvisioningConfig>) {
    using namespace common::json;
    return record<LdapUserSelfProvisioningConfig>(
        "LdapUserSelfProvisioningConfig", field("role_assignment", &LdapUserSelfProvisioningConfig::role_assignment));
}

enum class LdapRoleConflictResolution { BackcompatLegacyRolesOnly, DisregardExclusiveRoles };
constexpr auto json_meta(common::json::Tag<LdapRoleConflictResolution>) {
    return common::json::enumeration<LdapRoleConflictResolution>(
        "LdapRoleConflictResolution", "backcompat_legacy_roles_only", "disregard_exclusive_roles");
}

// ---- LDAP

struct LdapServiceAccount {
    std::string dn;
    std::string password;  // a credential
    friend bool operator==(const LdapServiceAccount&, const LdapServiceAccount&) = default;
};
constexpr auto json_meta(common::json::Tag<LdapServiceAccount>) {
    using namespace common::json;
    return record<LdapServiceAccount>("LdapServiceAccount", field("dn", &LdapServiceAccount::dn),
                                      field("password", &LdapServiceAccount::password).secret());
}

struct LdapDnConstruct {
    std::map<std::string, std::string> domain_format;
    friend bool operator==(const LdapDnConstruct&, const LdapDnConstruct&) = default;
};
constexpr auto json_meta(common::json::Tag<LdapDnConstruct>) {
    using namespace common::json;
    return record<LdapDnConstruct>("Construct", field("domain_format", &LdapDnConstruct::domain_format));
}
// Holds no data; its type alone tells the variant which method was chosen. The comparison is still
// needed, because std::variant can be compared only if each alternative can, and any two values
// are equal.
struct LdapDnSearchByMail {
    friend bool operator==(const LdapDnSearchByMail&, const LdapDnSearchByMail&) = default;
};
struct LdapDnUserPrincipalName {
    friend bool operator==(const LdapDnUserPrincipalName&, const LdapDnUserPrincipalName&) = default;
};
// A default-constructed value holds the first alternative, LdapDnConstruct with an empty
// domain_format. Reordering the alternatives would change what a fresh AuthConfigLdap starts with.
struct LdapDnResolution : std::variant<LdapDnConstruct, LdapDnSearchByMail, LdapDnUserPrincipalName> {
    using variant::variant;
};
constexpr auto json_meta(common::json::Tag<LdapDnResolution>) {
    using namespace common::json;
    // The "method" value picks the alternative. "construct" brings domain_format along in the same
    // object, while "search-by-mail" and "upn" are units with no further fields, as in {"method":
    // "upn"}.
    return internal_union<LdapDnResolution>("LdapDnResolution", "method",
                                            struct_variant<LdapDnConstruct>("construct", "Construct"),
                                            unit<LdapDnSearchByMail>("search-by-mail"),
                                            unit<LdapDnUserPrincipalName>("upn"));
}

struct LdapAuthorizationConfig {
    std::uint64_t valid_for = 0;
    // Keys sort with legacy roles first, in enumerator order, then UUIDs. An absent map and an
    // empty one are different values and compare unequal.
    std::optional<std::map<LdapAccountRole, std::string>> require_role;
    std::optional<LdapUserSelfProvisioningConfig> user_self_provisioning;
    std::optional<LdapRoleConflictResolution> role_conflict_resolution;
    friend bool operator==(const LdapAuthorizationConfig&, const LdapAuthorizationConfig&) = default;
};
constexpr auto json_meta(common::json::Tag<LdapAuthorizationConfig>) {
    using namespace common::json;
    using T = LdapAuthorizationConfig;
    // Three members are optional, but only user_self_provisioning is also defaulted();
    // require_role and role_conflict_resolution are not.
    return record<T>("LdapAuthorizationConfig", field("valid_for", &T::valid_for),
                     field("require_role", &T::require_role),
                     field("user_self_provisioning", &T::user_self_provisioning).defaulted(),
                     field("role_conflict_resolution", &T::role_conflict_resolution));
}

struct AuthConfigLdap {
    std::string name;
    std::string icon_url;
    std::string ldap_url;
    LdapDnResolution dn_resolution;
    TlsConfig tls;
    std::optional<std::string> base_dn;
    std::optional<std::string> user_object_class;
    // The account is optional as a whole, so dn and password are present or absent together.
    std::optional<LdapServiceAccount> service_account;
    std::optional<LdapAuthorizationConfig> authorization;
    friend bool operator==(const AuthConfigLdap&, const AuthConfigLdap&) = default;
};
constexpr auto json_meta(common::json::Tag<AuthConfigLdap>) {
    using namespace common::json;
    using T = AuthConfigLdap;
    return record<T>("AuthConfigLdap", field("name", &T::name), field("icon_url", &T::icon_url),
                     field("ldap_url", &T::ldap_url), field("dn_resolution", &T::dn_resolution),
                     field("tls", &T::tls), field("base_dn", &T::base_dn).defaulted(),
                     field("user_object_class", &T::user_object_class).defaulted(),
                     field("service_account", &T::service_account).defaulted(),
                     field("authorization", &T::authorization).defaulted());
}

// ---- the account's sign-in settings

struct AuthConfigPassword {
    bool require_2fa = false;
    bool administrators_only = false;
    friend bool operator==(const AuthConfigPassword&, const AuthConfigPassword&) = default;
};
constexpr auto json_meta(common::json::Tag<AuthConfigPassword>) {
    using namespace common::json;
    return record<AuthConfigPassword>("AuthConfigPassword", field("require_2fa", &AuthConfigPassword::require_2fa),
                                      field("administrators_only", &AuthConfigPassword::administrators_only));
}

struct AuthConfigVcd {
    std::string idp_name;
    std::string idp_authorization_endpoint;
    std::string org;
    TlsConfig tls;
    friend bool operator==(const AuthConfigVcd&, const AuthConfigVcd&) = default;
};
constexpr auto json_meta(common::json::Tag<AuthConfigVcd>) {
    using namespace common::json;
    using T = AuthConfigVcd;
    return record<T>("AuthConfigVcd", field("idp_name", &T::idp_name),
                     field("idp_authorization_endpoint", &T::idp_authorization_endpoint), field("org", &T::org),
                     field("tls", &T::tls));
}

struct AuthConfig {
    std::optional<AuthConfigPassword> password;
    // Held as one unparsed string, unlike the other sign-in methods, which have structured types.
    std::optional<std::string> saml;
    std::optional<AuthConfigOauth> oauth;
    // The one method that can have several configurations at once, each under its own UUID. An
    // engaged but empty map is not equal to std::nullopt.
    std::optional<std::map<common::text::Uuid, AuthConfigLdap>> ldap;
    std::optional<AuthConfigSignedJwt> signed_jwt;
    std::optional<AuthConfigVcd> vcd;
    friend bool operator==(const AuthConfig&, const AuthConfig&) = default;
};
constexpr auto json_meta(common::json::Tag<AuthConfig>) {
    using namespace common::json;
    using T = AuthConfig;
    // All six members are optional and defaulted(), so an object with no sign-in method at all can
    // be represented, with each member std::nullopt.
    return record<T>("AuthConfig", field("password", &T::password).defaulted(), field("saml", &T::saml).defaulted(),
                     field("oauth", &T::oauth).defaulted(), field("ldap", &T::ldap).defaulted(),
                     field("signed_jwt", &T::signed_jwt).defaulted(), field("vcd", &T::vcd).defaulted());
}

// ---- workspace client-side encryption

enum class WorkspaceCseAuthMethod { User, App };
constexpr auto json_meta(common::json::Tag<WorkspaceCseAuthMethod>) {
    return common::json::enumeration<WorkspaceCseAuthMethod>("WorkspaceCseAuthMethod", "User", "App");
}

struct WorkspaceCseAuthorizationProvider {
    std::string name;
    std::string jwks_url;
    std::uint64_t cache_duration = 0;
    // Issuers and audiences are sets, so repeats collapse and two providers listing the same
    // entries in a different order compare equal.
    std::set<std::string> valid_issuers;
    std::set<std::string> valid_audiences;
    friend bool operator==(const WorkspaceCseAuthorizationProvider&, const WorkspaceCseAuthorizationProvider&) = default;
};
constexpr auto json_meta(common::json::Tag<WorkspaceCseAuthorizationProvider>) {
    using namespace common::json;
    using T = WorkspaceCseAuthorizationProvider;
    return record<T>("WorkspaceCseAuthorizationProvider", field("name", &T::name), field("jwks_url", &T::jwks_url),
                     field("cache_duration", &T::cache_duration), field("valid_issuers", &T::valid_issuers),
                     field("valid_audiences", &T::valid_audiences));
}

// The provider lists are vectors, so their order is kept and counts in comparisons. An empty
// auth_method is a third state, distinct from both User and App.
struct WorkspaceCseConfig {
    std::vector<WorkspaceCseIdentityProvider> identity_providers;
    std::vector<WorkspaceCseAuthorizationProvider> authorization_providers;
    std::optional<WorkspaceCseAuthMethod> auth_method;
    friend bool operator==(const WorkspaceCseConfig&, const WorkspaceCseConfig&) = default;
};
constexpr auto json_meta(common::json::Tag<WorkspaceCseConfig>) {
    using namespace common::json;
    using T = WorkspaceCseConfig;
    return record<T>("WorkspaceCseConfig", field("identity_providers", &T::identity_providers),
                     field("authorization_providers", &T::authorization_providers),
                     field("auth_method", &T::auth_method));
}

}  // namespace korbo::api_model::generated

// The key text is a legacy role name, else a UUID; only the union's own text is reported.
template <>
struct common::json::Codec<korbo::api_model::generated::LdapAccountRole> {
    // Tries an exact, case-sensitive match on the legacy names, then a UUID parse. On success
    // error is left untouched; on failure out is left untouched and error is replaced.
    static bool from_key(std::string_view key, korbo::api_model::generated::LdapAccountRole& out, std::string& error) {
        using korbo::api_model::generated::LegacyLdapAccountRole;
        const auto& names = common::json::meta_of<LegacyLdapAccountRole>.names;
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (names[i] == key) {
                // The index is the enum value: "AUDITOR_USER" is found at 2, which is AuditorUser.
                // The enum converts to an LdapAccountRole through the inherited constructors and
                // is then assigned.
                out = static_cast<LegacyLdapAccountRole>(i);
                return true;
            }
        }
        if (auto uuid = common::text::Uuid::parse(key)) {
            out = *uuid;
            return true;
        }
        // Discards whatever made the UUID parse fail, so a misspelt role name and a malformed UUID
        // give the same message.
        error = common::json::msg::untagged_no_match("LdapAccountRole");
        return false;
    }
    // Reverses from_key: AuditorUser has value 2 and gives names[2], "AUDITOR_USER", which
    // from_key maps back to the same role.
    static std::string to_key(const korbo::api_model::generated::LdapAccountRole& v) {
        using korbo::api_model::generated::LegacyLdapAccountRole;
        if (const auto* legacy = std::get_if<LegacyLdapAccountRole>(&v))
            return std::string(common::json::meta_of<LegacyLdapAccountRole>.names[static_cast<std::size_t>(*legacy)]);
        std::string out;
        // With the legacy case handled above, Uuid is the only alternative left, so this std::get
        // throws only if the variant is valueless. append_to adds to its argument, hence the empty
        // string first.
        std::get<common::text::Uuid>(v).append_to(out);
        return out;
    }
};

// Read through the readers compiled once in korbo_api_model
// (korbo/api_model/read_once.hpp).
#define KORBO_AUTH_CONFIG_RECORDS(X) \
    X(OauthAuthenticationParameters) X(AuthConfigOauth) X(UserAccountFlagOrRole) X(LdapFixedRole) \
    X(LdapUserSelfProvisioningRole) X(LdapUserSelfProvisioningConfig) X(LdapServiceAccount) X(LdapDnConstruct) \
    X(LdapDnResolution) X(LdapAuthorizationConfig) X(AuthConfigLdap) X(AuthConfigPassword) X(AuthConfigVcd) \
    X(AuthConfig) X(WorkspaceCseAuthorizationProvider) X(WorkspaceCseConfig)
// The list covers the records and unions described by a json_meta here; the enums, the two unit
// structs and LdapAccountRole are not in it. A new record needs an entry too. The Codec
// specialization stands earlier because C++ requires it to be declared before any use that would
// instantiate it.
KORBO_AUTH_CONFIG_RECORDS(KORBO_READ_ONCE)
