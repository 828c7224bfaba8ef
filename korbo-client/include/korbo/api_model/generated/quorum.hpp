/*
 * Describes who must approve an operation and how clients wait for that approval. QuorumPolicy and
 * Quorum refer to each other and so form a tree, which the group and account policies embed
 * together with flags for what they protect. Protected group permissions are kept as a bit set in
 * memory but read and written by name through a Codec of their own. The remaining records hold
 * settings for approval requests and for waiting. No type here evaluates an approval.
 */
#pragma once
// Approval policies of groups and accounts, their quorum trees, and the
// clients' wait settings for quorum approval. Only read.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "common/json/box.hpp"
#include "common/json/json.hpp"
#include "common/text/uuid.hpp"
#include "korbo/api_model/read_once.hpp"
#include "model_types/json.hpp"

namespace korbo::api_model::generated {

namespace quorum_group_permissions {

// Bit i is permission i.
enum class Permission {
    // The position of an enumerator fixes its bit: GetSobjects is bit 0, MoveSobjects bit 7 and
    // UpdateKeyOps bit 13. Inserting one in the middle shifts the later bits, so stored bit values
    // would change meaning.
    GetSobjects, RotateSobjects, RevokeSobjects, RevertSobjects, DeleteKeyMaterial, DeleteSobjects, DestroySobjects,
    MoveSobjects, CreateSobjects, UpdateSobjectsProfile, UpdateSobjectsEnabledState, UpdateSobjectPolicies,
    ActivateSobjects, UpdateKeyOps,
};
// Lists the names in the order of the enumerators. An entry added to one list must be added at the
// same place in the other, or names and bits drift apart.
constexpr auto json_meta(common::json::Tag<Permission>) {
    return common::json::enumeration<Permission>(
        "QuorumGroupPermissions", "GET_SOBJECTS", "ROTATE_SOBJECTS", "REVOKE_SOBJECTS", "REVERT_SOBJECTS",
        "DELETE_KEY_MATERIAL", "DELETE_SOBJECTS", "DESTROY_SOBJECTS", "MOVE_SOBJECTS", "CREATE_SOBJECTS",
        "UPDATE_SOBJECTS_PROFILE", "UPDATE_SOBJECTS_ENABLED_STATE", "UPDATE_SOBJECT_POLICIES", "ACTIVATE_SOBJECTS",
        "UPDATE_KEY_OPS");
}

// A set of permissions in one integer. The default value is the empty set.
struct QuorumGroupPermissions {
    std::uint64_t bits = 0;
    // Shifts a 64-bit one, so the result has the full width of bits. For example, of(MoveSobjects)
    // gives 1 << 7, which is 128.
    static constexpr QuorumGroupPermissions of(Permission p) { return {std::uint64_t{1} << static_cast<unsigned>(p)}; }
    // Tests one bit: with bits 5, GetSobjects (1) and RevokeSobjects (4) are contained, while
    // RotateSobjects (2) is not.
    constexpr bool contains(Permission p) const { return (bits & of(p).bits) != 0; }
    // Forms the union, so adding a permission that is already present changes nothing.
    friend constexpr QuorumGroupPermissions operator|(QuorumGroupPermissions a, QuorumGroupPermissions b) {
        return {a.bits | b.bits};
    }
    friend bool operator==(const QuorumGroupPermissions&, const QuorumGroupPermissions&) = default;
};

inline constexpr std::string_view expecting = "QuorumGroupPermissions";

}  // namespace quorum_group_permissions

using quorum_group_permissions::QuorumGroupPermissions;

// Declared ahead to break the cycle: a policy node may hold a quorum, and a quorum holds policy
// nodes.
struct Quorum;

// One node of an approval tree; any combination of members, none included.
struct QuorumPolicy {
    // The box allows Quorum to be incomplete here and keeps the node from containing itself. An
    // unset optional ends this branch of the tree.
    std::optional<common::json::Box<Quorum>> quorum;
    std::optional<common::text::Uuid> user;
    std::optional<common::text::Uuid> app;
    friend bool operator==(const QuorumPolicy&, const QuorumPolicy&) = default;
};

struct ApprovalAuthConfig {
    std::optional<bool> require_password;
    std::optional<bool> require_2fa;
    friend bool operator==(const ApprovalAuthConfig&, const ApprovalAuthConfig&) = default;
};

// An inner node of the tree. The count n is stored as given and is not derived from the number of
// members, so the two must be read together.
struct Quorum {
    std::uint64_t n = 0;
    std::vector<QuorumPolicy> members;
    ApprovalAuthConfig auth;  // its members stand in the quorum's object
    friend bool operator==(const Quorum&, const Quorum&) = default;
};

constexpr auto json_meta(common::json::Tag<QuorumPolicy>) {
    using namespace common::json;
    using T = QuorumPolicy;
    // All three carry defaulted(), in keeping with a node that may have none of them.
    return record<T>("QuorumPolicy", field("quorum", &T::quorum).defaulted(), field("user", &T::user).defaulted(),
                     field("app", &T::app).defaulted());
}
constexpr auto json_meta(common::json::Tag<ApprovalAuthConfig>) {
    using namespace common::json;
    using T = ApprovalAuthConfig;
    return record<T>("ApprovalAuthConfig", field("require_password", &T::require_password),
                     field("require_2fa", &T::require_2fa));
}
constexpr auto json_meta(common::json::Tag<Quorum>) {
    using namespace common::json;
    // Flattening puts the auth members beside n and members, as in {"n": 2, "members": [...],
    // "require_2fa": true}; no "auth" key appears.
    return record<Quorum>("Quorum", field("n", &Quorum::n), field("members", &Quorum::members),
                          field("auth", &Quorum::auth).flatten());
}

struct GroupApprovalPolicy {
    QuorumPolicy policy;  // its members stand in the policy's object
    std::optional<bool> protect_manage_operations;
    // An unset value and an empty set are distinct: the first says nothing about permissions, the
    // second names none.
    std::optional<QuorumGroupPermissions> protect_permissions;
    std::optional<bool> protect_crypto_operations;
    friend bool operator==(const GroupApprovalPolicy&, const GroupApprovalPolicy&) = default;
};
constexpr auto json_meta(common::json::Tag<GroupApprovalPolicy>) {
    using namespace common::json;
    using T = GroupApprovalPolicy;
    // The tree's own keys stand next to the flags, as in {"user": ...,
    // "protect_crypto_operations": true}. A new member here must therefore not reuse the names
    // quorum, user or app.
    return record<T>("GroupApprovalPolicy", field("policy", &T::policy).flatten(),
                     field("protect_manage_operations", &T::protect_manage_operations),
                     field("protect_permissions", &T::protect_permissions),
                     field("protect_crypto_operations", &T::protect_crypto_operations));
}

// Uses the same tree as the group policy, but nested under its own key: {"policy": {"user": ...},
// "manage_groups": true}. The two forms are not interchangeable in JSON.
struct AccountApprovalPolicy {
    QuorumPolicy policy;
    std::optional<bool> manage_groups;
    std::optional<bool> protect_authentication_methods;
    std::optional<bool> protect_cryptographic_policy;
    std::optional<bool> protect_logging_config;
    std::optional<bool> protect_custom_role_updates;
    friend bool operator==(const AccountApprovalPolicy&, const AccountApprovalPolicy&) = default;
};
constexpr auto json_meta(common::json::Tag<AccountApprovalPolicy>) {
    using namespace common::json;
    using T = AccountApprovalPolicy;
    return record<T>("AccountApprovalPolicy", field("policy", &T::policy), field("manage_groups", &T::manage_groups),
                     field("protect_authentication_methods", &T::protect_authentication_methods),
                     field("protect_cryptographic_policy", &T::protect_cryptographic_policy),
                     field("protect_logging_config", &T::protect_logging_config),
                     field("protect_custom_role_updates", &T::protect_custom_role_updates));
}

// Read only as members of the account's own object.
struct ApprovalRequestSettings {
    // Unset is distinct from 0, so code that needs a number must decide what absence means.
    std::optional<std::uint64_t> approval_request_expiry;
    std::optional<bool> retain_expired_requests;
    std::optional<bool> log_expired_pending_requests;
    std::optional<bool> check_access_for_sensitive_operation_results;
    friend bool operator==(const ApprovalRequestSettings&, const ApprovalRequestSettings&) = default;
};
constexpr auto json_meta(common::json::Tag<ApprovalRequestSettings>) {
    using namespace common::json;
    using T = ApprovalRequestSettings;
    return record<T>("ApprovalRequestSettings", field("approval_request_expiry", &T::approval_request_expiry),
                     field("retain_expired_requests", &T::retain_expired_requests),
                     field("log_expired_pending_requests", &T::log_expired_pending_requests),
                     field("check_access_for_sensitive_operation_results",
                           &T::check_access_for_sensitive_operation_results));
}

// The two times are optional independently of enabled, so waiting can be switched on with neither
// of them given.
struct ApprovalWaitConfig {
    bool enabled = false;
    std::optional<std::uint64_t> poll_interval_secs;
    std::optional<std::uint64_t> max_wait_for_secs;
    friend bool operator==(const ApprovalWaitConfig&, const ApprovalWaitConfig&) = default;
};
constexpr auto json_meta(common::json::Tag<ApprovalWaitConfig>) {
    using namespace common::json;
    using T = ApprovalWaitConfig;
    return record<T>("ApprovalWaitConfig", field("enabled", &T::enabled),
                     field("poll_interval_secs", &T::poll_interval_secs),
                     field("max_wait_for_secs", &T::max_wait_for_secs));
}

struct QuorumApprovalConfig {
    // An unset value differs from a present config whose enabled is false, although neither
    // switches waiting on.
    std::optional<ApprovalWaitConfig> wait_for_quorum_approval;
    friend bool operator==(const QuorumApprovalConfig&, const QuorumApprovalConfig&) = default;
};
constexpr auto json_meta(common::json::Tag<QuorumApprovalConfig>) {
    using namespace common::json;
    return record<QuorumApprovalConfig>(
        "QuorumApprovalConfig",
        field("wait_for_quorum_approval", &QuorumApprovalConfig::wait_for_quorum_approval).defaulted());
}

}  // namespace korbo::api_model::generated

// Needed because the type is an integer in memory but a set of names in JSON. It must stand before
// the record list below, since GroupApprovalPolicy holds such a set and a specialisation has to be
// declared before its first use.
template <>
struct common::json::Codec<korbo::api_model::generated::QuorumGroupPermissions> {
    template <class Src>
    static bool read(Src& src, korbo::api_model::generated::QuorumGroupPermissions& out) {
        namespace q = korbo::api_model::generated::quorum_group_permissions;
        // Reads straight into out.bits and passes on the result, so a caller should not use the
        // set after false.
        return common::json::read_flag_names<q::Permission>(src, out.bits, q::expecting);
    }
    static void write(std::string& out, const korbo::api_model::generated::QuorumGroupPermissions& v) {
        common::json::write_flag_names<korbo::api_model::generated::quorum_group_permissions::Permission>(out,
                                                                                                        v.bits);
    }
};

// Read through the readers compiled once in korbo_api_model
// (korbo/api_model/read_once.hpp).
#define KORBO_QUORUM_RECORDS(X) \
    X(QuorumPolicy) X(ApprovalAuthConfig) X(Quorum) X(GroupApprovalPolicy) X(AccountApprovalPolicy) \
    X(ApprovalRequestSettings) X(ApprovalWaitConfig) X(QuorumApprovalConfig)
// QuorumGroupPermissions is left out of the list because it has the Codec above instead of a
// record description.
KORBO_QUORUM_RECORDS(KORBO_READ_ONCE)
