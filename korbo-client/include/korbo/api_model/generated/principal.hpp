/*
 * Models who performed an action as a variant of six forms, three of which carry only a UUID.
 * Those three are built through the named functions, and form() tells which alternative is held.
 * The JSON description names the UUID forms by index and the others by type.
 */
#pragma once
// Actors of the key-management service: the creator of a security object or a
// group. Only read.

#include <cstddef>
#include <set>
#include <variant>

#include "common/json/json.hpp"
#include "common/text/uuid.hpp"
#include "korbo/api_model/read_once.hpp"
#include "model_types/json.hpp"

namespace korbo::api_model::generated {

enum class OauthScope { App, OpenId, Email, Profile };
// Names are matched to enumerators by position, so both lists must change together.
constexpr auto json_meta(common::json::Tag<OauthScope>) {
    return common::json::enumeration<OauthScope>("OauthScope", "app", "openid", "email", "profile");
}

struct UserViaApp {
    common::text::Uuid user_id;
    std::set<OauthScope> scopes;
    friend bool operator==(const UserViaApp&, const UserViaApp&) = default;
};
constexpr auto json_meta(common::json::Tag<UserViaApp>) {
    using namespace common::json;
    return record<UserViaApp>("UserViaApp", field("user_id", &UserViaApp::user_id),
                              field("scopes", &UserViaApp::scopes));
}

// An empty type of its own lets the variant select this form by type, as also for the unregistered
// user.
struct PrincipalSystem {
    friend bool operator==(const PrincipalSystem&, const PrincipalSystem&) = default;
};
struct PrincipalUnregisteredUser {
    friend bool operator==(const PrincipalUnregisteredUser&, const PrincipalUnregisteredUser&) = default;
};

// App, user and plugin each hold a UUID: they are told apart by position.
struct Principal : std::variant<common::text::Uuid, common::text::Uuid, common::text::Uuid, UserViaApp,
                                PrincipalSystem, PrincipalUnregisteredUser> {
    using variant::variant;
    // Each value is the index of its alternative above; reordering one list without the other
    // would mislabel principals.
    enum Form : std::size_t { App, User, Plugin, ViaApp, System, UnregisteredUser };
    // The index is needed because a bare UUID fits three alternatives. Comparison includes the
    // index, so app(id) and user(id) with the same id are unequal.
    static Principal app(const common::text::Uuid& id) { return Principal(std::in_place_index<App>, id); }
    static Principal user(const common::text::Uuid& id) { return Principal(std::in_place_index<User>, id); }
    static Principal plugin(const common::text::Uuid& id) { return Principal(std::in_place_index<Plugin>, id); }
    // Valid as a plain cast because the enumerators follow the variant's order.
    Form form() const { return static_cast<Form>(index()); }
};
constexpr auto json_meta(common::json::Tag<Principal>) {
    using namespace common::json;
    using common::text::Uuid;
    // The numbers 0 to 2 must agree with App, User and Plugin in Form.
    return external_union<Principal>("Principal", newtype_at<0, Uuid>("app"), newtype_at<1, Uuid>("user"),
                                     newtype_at<2, Uuid>("plugin"), struct_variant<UserViaApp>("userviaapp", "UserViaApp"),
                                     unit<PrincipalSystem>("system"),
                                     unit<PrincipalUnregisteredUser>("unregistereduser"));
}

}  // namespace korbo::api_model::generated

// Read through the readers compiled once in korbo_api_model
// (korbo/api_model/read_once.hpp).
#define KORBO_PRINCIPAL_RECORDS(X) \
    X(UserViaApp) X(Principal)
// The two empty forms are not listed, as they are described only inside the union of Principal.
KORBO_PRINCIPAL_RECORDS(KORBO_READ_ONCE)
