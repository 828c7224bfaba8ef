/*
 * Ties the JSON keys of an account to the members of Account, and reads and writes accounts
 * through that one table. Because both directions use the same description, a key is spelled once
 * and cannot differ between them. The table is passed to the shared helpers, and the last line
 * creates the reader for each supported source.
 */
#include "korbo/api_model/generated/account.hpp"

#include "reading_routes.hpp"

namespace korbo::api_model::generated {

namespace {

// Each field() pairs a JSON key with a member pointer, so a new Account member is neither read nor
// written until it is listed here. The last entry is flattened: the keys of the approval request
// settings stand directly in the account's object, not in a nested one, and so must not clash with
// the keys above.
constexpr auto account_meta() {
    using namespace common::json;
    using T = Account;
    // The flattened settings leave the account with no array form.
    return record<T>(
        "Account", field("acct_id", &T::acct_id), field("approval_policy", &T::approval_policy),
        field("auth_config", &T::auth_config), field("client_configurations", &T::client_configurations),
        field("country", &T::country), field("created_at", &T::created_at),
        field("cryptographic_policy", &T::cryptographic_policy), field("custom_logo", &T::custom_logo),
        field("custom_metadata", &T::custom_metadata),
        field("custom_metadata_attributes", &T::custom_metadata_attributes), field("description", &T::description),
        field("disabled_at", &T::disabled_at), field("enabled", &T::enabled),
        field("initial_purchase_at", &T::initial_purchase_at),
        field("key_expiry_alert_config", &T::key_expiry_alert_config),
        field("key_history_policy", &T::key_history_policy), field("key_metadata_policy", &T::key_metadata_policy),
        field("log_bad_requests", &T::log_bad_requests), field("log_retention_days", &T::log_retention_days),
        field("logging_configs", &T::logging_configs),
        field("mark_key_disable_when_deactivated", &T::mark_key_disable_when_deactivated),
        field("max_app", &T::max_app), field("max_group", &T::max_group), field("max_operation", &T::max_operation),
        field("max_plugin", &T::max_plugin), field("max_sobj", &T::max_sobj), field("max_user", &T::max_user),
        field("name", &T::name), field("notification_pref", &T::notification_pref),
        field("organization", &T::organization), field("original_purpose", &T::original_purpose),
        field("parent_acct_id", &T::parent_acct_id),
        field("pending_subscription_change_request", &T::pending_subscription_change_request),
        field("phone", &T::phone), field("plugin_code_signing_policy", &T::plugin_code_signing_policy),
        field("plugin_enabled", &T::plugin_enabled), field("purpose", &T::purpose),
        field("subscription", &T::subscription), field("totals", &T::totals),
        field("trial_expires_at", &T::trial_expires_at), field("workspace_cse_config", &T::workspace_cse_config),
        field("approval_request_settings", &T::approval_request_settings).flatten());
}

// Computed at compile time, so it is ready before any code that runs during static initialisation.
constexpr auto account_description = account_meta();

}  // namespace

}  // namespace korbo::api_model::generated

// The body of this template lives in this .cpp, so other source files can link only to the
// instantiations made at the end. A new source type has to be added to the macro.
template <class Src>
bool common::json::Codec<korbo::api_model::generated::Account>::read(Src& src, korbo::api_model::generated::Account& out) {
    return korbo::api_model::detail::read_described(src, out, korbo::api_model::generated::account_description);
}

void common::json::Codec<korbo::api_model::generated::Account>::write(std::string& out,
                                                                       const korbo::api_model::generated::Account& v) {
    // Appends one whole object, braces included, and leaves what out already holds in place.
    korbo::api_model::detail::write_described(out, v, korbo::api_model::generated::account_description);
}

// Has to follow the definition of read, since explicit instantiation needs the body.
KORBO_MODEL_READING_ROUTES(korbo::api_model::generated::Account);
