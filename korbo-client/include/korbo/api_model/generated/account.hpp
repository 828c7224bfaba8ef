/*
 * Models the account list as plain value structs, each record or union paired with a constexpr
 * json_meta that tells the JSON library its keys and members. A request starts as
 * GetAccountParams, is turned into query pairs by url_encode and becomes part of the operation's
 * path; the reply is read as a vector of Account. Each json_meta is found through its Tag
 * argument, so it has to stay in the namespace of its type. Types that a description does not fit
 * get a Codec at the end, where a macro list also ties the records to their shared readers.
 */
#pragma once
// Accounts of the key-management service as the account list returns them,
// with their subscription, log destinations, key-expiry alerts and purpose,
// and the account-list operation. Only read.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/json/json.hpp"
#include "common/text/uuid.hpp"
#include "common/url/url.hpp"
#include "korbo/api_model/base.hpp"
#include "korbo/api_model/generated/auth_config.hpp"
#include "korbo/api_model/generated/client_config.hpp"
#include "korbo/api_model/generated/crypto_policy.hpp"
#include "korbo/api_model/generated/key_policies.hpp"
#include "korbo/api_model/generated/quorum.hpp"
#include "korbo/api_model/generated/signing.hpp"
#include "korbo/api_model/generated/sobject_policies.hpp"
#include "korbo/api_model/generated/sobject_request.hpp"
#include "korbo/api_model/generated/tls.hpp"
#include "korbo/api_model/generated/zrb.hpp"
#include "korbo/api_model/read_once.hpp"
#include "korbo/operations/operation.hpp"
#include "model_types/json.hpp"

namespace korbo::api_model::generated {

// ---- subscriptions

namespace subscription_features {

// The position of an enumerator is both its bit number and the place of its name in the list
// below, so a new feature goes at the same place in both. Inserting one in the middle changes the
// meaning of the bits after it.
enum class Feature { Tokenization, Zrb, AwsByok, AzureByok, GcpByok, GcpEkmControlPlane, OciByok };
constexpr auto json_meta(common::json::Tag<Feature>) {
    // Names are matched to enumerators by position: the third name, AWSBYOK, belongs to AwsByok.
    return common::json::enumeration<Feature>("SubscriptionFeatures", "TOKENIZATION", "ZRB", "AWSBYOK", "AZUREBYOK",
                                              "GCPBYOK", "GCPEKMCONTROLPLANE", "OCIBYOK");
}

// Bit i is feature i.
struct SubscriptionFeatures {
    // Zero is the empty set, which an optional holder can tell apart from no set at all.
    std::uint64_t bits = 0;
    // The one is widened to 64 bits before the shift, so the mask has the full width of the set
    // and positions up to 63 are possible. OciByok is at position 6 and gives 64.
    static constexpr SubscriptionFeatures of(Feature f) { return {std::uint64_t{1} << static_cast<unsigned>(f)}; }
    // Keeps the one bit asked for: a set of Tokenization and AwsByok is 1 + 4 = 5, and 5 & 4 is
    // not zero, while 5 & 2 shows that Zrb is missing.
    constexpr bool contains(Feature f) const { return (bits & of(f).bits) != 0; }
    // Gives the union of two sets, so naming a feature twice changes nothing.
    friend constexpr SubscriptionFeatures operator|(SubscriptionFeatures a, SubscriptionFeatures b) {
        return {a.bits | b.bits};
    }
    friend bool operator==(const SubscriptionFeatures&, const SubscriptionFeatures&) = default;
};

// Handed to the flag reader as its description of what was expected.
inline constexpr std::string_view expecting = "SubscriptionFeatures";

}  // namespace subscription_features

using subscription_features::SubscriptionFeatures;

struct SubscriptionTrial {
    // Empty when the reply gives no end of the trial, which differs from a Time of zero seconds.
    std::optional<Time> expires_at;
    friend bool operator==(const SubscriptionTrial&, const SubscriptionTrial&) = default;
};
// Holds no data: the type itself is the information, as one alternative of SubscriptionType. Any
// two values are equal.
struct SubscriptionStandard {
    friend bool operator==(const SubscriptionStandard&, const SubscriptionStandard&) = default;
};
struct SubscriptionEnterprise {
    friend bool operator==(const SubscriptionEnterprise&, const SubscriptionEnterprise&) = default;
};
// The members are optional so that a limit left out stays distinct from a limit of 0. Code that
// applies a limit has to test for a value first.
struct CustomSubscriptionType {
    std::optional<std::uint32_t> max_plugin;
    std::optional<std::uint32_t> max_app;
    std::optional<std::uint32_t> max_hsmg;
    std::optional<std::uint64_t> max_operation;
    std::optional<std::uint64_t> max_tokenization_operation;
    std::optional<bool> count_transient_ops;
    std::optional<std::string> package_name;
    // No value means that the reply did not say; a value with no bits set means an explicit empty
    // set.
    std::optional<SubscriptionFeatures> features;
    std::optional<std::map<std::string, std::string>> add_ons;
    std::optional<std::uint32_t> soft_ops_per_second_limit;
    friend bool operator==(const CustomSubscriptionType&, const CustomSubscriptionType&) = default;
};
// Its limits are a subset of those of the custom type, but it is a type of its own, since the
// variant tells the kinds apart by type.
struct FreemiumSubscriptionType {
    std::optional<std::uint32_t> max_app;
    std::optional<std::uint32_t> max_hsmg;
    std::optional<std::uint64_t> max_operation;
    std::optional<std::uint64_t> max_tokenization_operation;
    std::optional<std::uint32_t> max_plugin;
    friend bool operator==(const FreemiumSubscriptionType&, const FreemiumSubscriptionType&) = default;
};
struct OnPremSubscriptionType {
    std::optional<bool> count_transient_ops;
    friend bool operator==(const OnPremSubscriptionType&, const OnPremSubscriptionType&) = default;
};
// Keeps two sets of limits: those of the reseller's own account and, under the tenant names, those
// for its tenants. The same split holds for features and tenant_features, so take care which one a
// check uses.
struct ResellerSubscriptionType {
    std::optional<std::uint32_t> max_plugin;
    std::optional<std::uint64_t> max_operation;
    std::optional<std::uint32_t> max_tenant;
    std::optional<std::uint32_t> max_tenant_plugin;
    std::optional<std::uint64_t> max_tenant_operation;
    std::optional<std::string> package_name;
    std::optional<SubscriptionFeatures> features;
    std::optional<std::map<std::string, std::string>> add_ons;
    std::optional<SubscriptionFeatures> tenant_features;
    friend bool operator==(const ResellerSubscriptionType&, const ResellerSubscriptionType&) = default;
};

constexpr auto json_meta(common::json::Tag<SubscriptionTrial>) {
    using namespace common::json;
    // The pair of key and member pointer is what links the text to the struct. A member added to
    // the struct needs a field here too; the comparison would otherwise see a member that the JSON
    // form does not carry.
    return record<SubscriptionTrial>("Trial", field("expires_at", &SubscriptionTrial::expires_at));
}
constexpr auto json_meta(common::json::Tag<SubscriptionStandard>) {
    // A record without fields still stands for an object, not for a null or a bare name.
    return common::json::record<SubscriptionStandard>("Standard");
}
constexpr auto json_meta(common::json::Tag<SubscriptionEnterprise>) {
    return common::json::record<SubscriptionEnterprise>("Enterprise");
}
constexpr auto json_meta(common::json::Tag<CustomSubscriptionType>) {
    using namespace common::json;
    using T = CustomSubscriptionType;
    // The keys repeat the member names exactly. They are the service's spelling, so renaming a
    // member must leave its string as it is.
    return record<T>("CustomSubscriptionType", field("max_plugin", &T::max_plugin), field("max_app", &T::max_app),
                     field("max_hsmg", &T::max_hsmg), field("max_operation", &T::max_operation),
                     field("max_tokenization_operation", &T::max_tokenization_operation),
                     field("count_transient_ops", &T::count_transient_ops), field("package_name", &T::package_name),
                     field("features", &T::features), field("add_ons", &T::add_ons),
                     field("soft_ops_per_second_limit", &T::soft_ops_per_second_limit));
}
constexpr auto json_meta(common::json::Tag<FreemiumSubscriptionType>) {
    using namespace common::json;
    using T = FreemiumSubscriptionType;
    return record<T>("FreemiumSubscriptionType", field("max_app", &T::max_app), field("max_hsmg", &T::max_hsmg),
                     field("max_operation", &T::max_operation),
                     field("max_tokenization_operation", &T::max_tokenization_operation),
                     field("max_plugin", &T::max_plugin));
}
constexpr auto json_meta(common::json::Tag<OnPremSubscriptionType>) {
    using namespace common::json;
    // The only field in this header marked defaulted(); the other optional members are described
    // without it, so keep the mark when copying or changing this record.
    return record<OnPremSubscriptionType>(
        "OnPremSubscriptionType", field("count_transient_ops", &OnPremSubscriptionType::count_transient_ops).defaulted());
}
constexpr auto json_meta(common::json::Tag<ResellerSubscriptionType>) {
    using namespace common::json;
    using T = ResellerSubscriptionType;
    return record<T>("ResellerSubscriptionType", field("max_plugin", &T::max_plugin),
                     field("max_operation", &T::max_operation), field("max_tenant", &T::max_tenant),
                     field("max_tenant_plugin", &T::max_tenant_plugin),
                     field("max_tenant_operation", &T::max_tenant_operation), field("package_name", &T::package_name),
                     field("features", &T::features), field("add_ons", &T::add_ons),
                     field("tenant_features", &T::tenant_features));
}

// A struct derived from the variant, and not an alias, gives the union a name of its own on which
// json_meta can be overloaded. The inherited constructors let an alternative convert to it
// directly. A default-made value holds the first alternative, a trial without an end, so the order
// of the alternatives matters.
struct SubscriptionType : std::variant<SubscriptionTrial, SubscriptionStandard, SubscriptionEnterprise,
                                       CustomSubscriptionType, FreemiumSubscriptionType, OnPremSubscriptionType,
                                       ResellerSubscriptionType> {
    using variant::variant;
};
constexpr auto json_meta(common::json::Tag<SubscriptionType>) {
    using namespace common::json;
    // The kind is the key around the content, as in {"freemium": {"max_app": 5}}. The entries
    // follow the order of the variant's alternatives. In struct_variant the first string is that
    // key and the second the record's name.
    return external_union<SubscriptionType>(
        "SubscriptionType", struct_variant<SubscriptionTrial>("trial", "Trial"),
        struct_variant<SubscriptionStandard>("standard", "Standard"),
        struct_variant<SubscriptionEnterprise>("enterprise", "Enterprise"), newtype<CustomSubscriptionType>("custom"),
        newtype<FreemiumSubscriptionType>("freemium"), newtype<OnPremSubscriptionType>("on_prem"),
        newtype<ResellerSubscriptionType>("reseller"));
}

// Any object, whatever its members; nothing is kept of it.
struct SubscriptionExperimentalFeatures {
    // Since no content is kept, objects with different members compare equal. Only the optional
    // around this type records whether there was one.
    friend bool operator==(const SubscriptionExperimentalFeatures&, const SubscriptionExperimentalFeatures&) = default;
};
constexpr auto json_meta(common::json::Tag<SubscriptionExperimentalFeatures>) {
    return common::json::record<SubscriptionExperimentalFeatures>("SubscriptionExperimentalFeatures");
}

// Does not say by itself whether a subscription was read: a default-made one already holds a
// trial.
struct Subscription {
    std::optional<std::string> memo;
    std::optional<SubscriptionExperimentalFeatures> experimental_features;
    SubscriptionType subscription_type;  // the first kind key among the other members
    friend bool operator==(const Subscription&, const Subscription&) = default;
};
constexpr auto json_meta(common::json::Tag<Subscription>) {
    using namespace common::json;
    using T = Subscription;
    // flatten() places the kind key next to memo and not under "subscription_type", as in {"memo":
    // "x", "on_prem": {}}.
    return record<T>("Subscription", field("memo", &T::memo),
                     field("experimental_features", &T::experimental_features),
                     field("subscription_type", &T::subscription_type).flatten());
}

// Carries a complete subscription and not a difference, so applying it means replacing the old
// value.
struct SubscriptionChangeRequest {
    Subscription subscription;
    std::optional<std::string> contact;
    std::optional<std::string> comment;
    friend bool operator==(const SubscriptionChangeRequest&, const SubscriptionChangeRequest&) = default;
};
constexpr auto json_meta(common::json::Tag<SubscriptionChangeRequest>) {
    using namespace common::json;
    using T = SubscriptionChangeRequest;
    // Here the subscription is not flattened: its memo and its kind key stand one level down,
    // under "subscription".
    return record<T>("SubscriptionChangeRequest", field("subscription", &T::subscription),
                     field("contact", &T::contact), field("comment", &T::comment));
}

// ---- log destinations

enum class SyslogFacility { User, Local0, Local1, Local2, Local3, Local4, Local5, Local6, Local7 };
constexpr auto json_meta(common::json::Tag<SyslogFacility>) {
    // Position decides again, so the names have to keep the order of the enumerators. They are
    // capitalized, unlike the lower-case kind keys of the unions.
    return common::json::enumeration<SyslogFacility>("SyslogFacility", "User", "Local0", "Local1", "Local2", "Local3",
                                                     "Local4", "Local5", "Local6", "Local7");
}

struct SplunkLoggingConfig {
    bool enabled = false;
    std::string host;
    // Sixteen bits cover exactly the range of port numbers, 0 to 65535.
    std::uint16_t port = 0;
    std::string index;
    std::optional<std::string> token;  // a credential
    TlsConfig tls;
    // Three states: true, false, and not stated. Read it with a chosen fallback and not as a plain
    // bool.
    std::optional<bool> use_fqdn_hostname;
    friend bool operator==(const SplunkLoggingConfig&, const SplunkLoggingConfig&) = default;
};
struct StackdriverLoggingConfig {
    bool enabled = false;
    std::string log_id;
    GoogleServiceAccountKey service_account_key;
    friend bool operator==(const StackdriverLoggingConfig&, const StackdriverLoggingConfig&) = default;
};
struct SyslogLoggingConfig {
    bool enabled = false;
    std::string host;
    std::uint16_t port = 0;
    TlsConfig tls;
    SyslogFacility facility = SyslogFacility::User;
    std::optional<bool> use_fqdn_hostname;
    friend bool operator==(const SyslogLoggingConfig&, const SyslogLoggingConfig&) = default;
};
// The destination is identified by a workspace id, so there is no host, port or TLS part as in the
// Splunk and syslog forms.
struct AzureLogAnalyticsLoggingConfig {
    bool enabled = false;
    common::text::Uuid workspace_id;
    // As a Blob it is accepted as Base64 text or as an array of byte values, and it is written
    // back as Base64 text.
    std::optional<Blob> shared_key;  // a credential
    friend bool operator==(const AzureLogAnalyticsLoggingConfig&, const AzureLogAnalyticsLoggingConfig&) = default;
};

constexpr auto json_meta(common::json::Tag<SplunkLoggingConfig>) {
    using namespace common::json;
    using T = SplunkLoggingConfig;
    // secret() on the token keeps its content out of the messages of failed reads. A new
    // credential member needs the same mark.
    return record<T>("SplunkLoggingConfig", field("enabled", &T::enabled), field("host", &T::host),
                     field("port", &T::port), field("index", &T::index), field("token", &T::token).secret(),
                     field("tls", &T::tls), field("use_fqdn_hostname", &T::use_fqdn_hostname));
}
constexpr auto json_meta(common::json::Tag<StackdriverLoggingConfig>) {
    using namespace common::json;
    using T = StackdriverLoggingConfig;
    return record<T>("StackdriverLoggingConfig", field("enabled", &T::enabled), field("log_id", &T::log_id),
                     field("service_account_key", &T::service_account_key));
}
constexpr auto json_meta(common::json::Tag<SyslogLoggingConfig>) {
    using namespace common::json;
    using T = SyslogLoggingConfig;
    return record<T>("SyslogLoggingConfig", field("enabled", &T::enabled), field("host", &T::host),
                     field("port", &T::port), field("tls", &T::tls), field("facility", &T::facility),
                     field("use_fqdn_hostname", &T::use_fqdn_hostname));
}
constexpr auto json_meta(common::json::Tag<AzureLogAnalyticsLoggingConfig>) {
    using namespace common::json;
    using T = AzureLogAnalyticsLoggingConfig;
    // The codec of Blob hides its content by itself; the mark states the same for the member, so
    // the protection does not rest on the member's type alone.
    return record<T>("AzureLogAnalyticsLoggingConfig", field("enabled", &T::enabled),
                     field("workspace_id", &T::workspace_id), field("shared_key", &T::shared_key).secret());
}

// Exactly one destination per value. Default-made, it is a disabled Splunk configuration with an
// empty host, so a default does not mean that no destination exists.
struct LoggingConfig : std::variant<SplunkLoggingConfig, StackdriverLoggingConfig, SyslogLoggingConfig,
                                    AzureLogAnalyticsLoggingConfig> {
    using variant::variant;
};
constexpr auto json_meta(common::json::Tag<LoggingConfig>) {
    using namespace common::json;
    // A syslog destination reads {"syslog": {"enabled": true, ...}}. The settings are a level
    // below the kind key, so the "enabled" of one kind cannot be confused with that of another.
    return external_union<LoggingConfig>("LoggingConfig", newtype<SplunkLoggingConfig>("splunk"),
                                         newtype<StackdriverLoggingConfig>("stackdriver"),
                                         newtype<SyslogLoggingConfig>("syslog"),
                                         newtype<AzureLogAnalyticsLoggingConfig>("azure_log_analytics"));
}

// ---- key-expiry alerts and notification

struct DaysAhead {
    // Unsigned, so a trigger cannot point past the expiry by a negative count.
    std::uint16_t days = 0;
    friend bool operator==(const DaysAhead&, const DaysAhead&) = default;
};
constexpr auto json_meta(common::json::Tag<DaysAhead>) {
    using namespace common::json;
    return record<DaysAhead>("DaysAhead", field("days", &DaysAhead::days));
}
// A union with a single alternative keeps the "$type" member part of the format and leaves room
// for further triggers without changing the type of the map that holds them.
struct KeyExpiryAlertTrigger : std::variant<DaysAhead> {
    using variant::variant;
};
constexpr auto json_meta(common::json::Tag<KeyExpiryAlertTrigger>) {
    using namespace common::json;
    // Here the kind stands inside the object beside the content: {"$type": "DaysAhead", "days":
    // 30}. This differs from the unions above, where it is the key around it.
    return internal_union<KeyExpiryAlertTrigger>("KeyExpiryAlertTrigger", "$type", newtype<DaysAhead>("DaysAhead"));
}

struct KeyExpiryAlertSiemToolConfig {
    std::optional<std::uint16_t> max_key_info_per_alert;
    // Uses the same union as the account's own log destinations, so a kind added to LoggingConfig
    // is accepted here as well.
    LoggingConfig config;
    friend bool operator==(const KeyExpiryAlertSiemToolConfig&, const KeyExpiryAlertSiemToolConfig&) = default;
};
constexpr auto json_meta(common::json::Tag<KeyExpiryAlertSiemToolConfig>) {
    using namespace common::json;
    using T = KeyExpiryAlertSiemToolConfig;
    return record<T>("KeyExpiryAlertSiemToolConfig", field("max_key_info_per_alert", &T::max_key_info_per_alert),
                     field("config", &T::config));
}

// Both maps are keyed by id and iterate in id order, not in the order of the reply. They are not
// optional: no triggers is an empty map.
struct KeyExpiryAlertConfig {
    std::map<common::text::Uuid, KeyExpiryAlertTrigger> triggers;
    std::map<common::text::Uuid, KeyExpiryAlertSiemToolConfig> siem_tool_configs;
    friend bool operator==(const KeyExpiryAlertConfig&, const KeyExpiryAlertConfig&) = default;
};
constexpr auto json_meta(common::json::Tag<KeyExpiryAlertConfig>) {
    using namespace common::json;
    using T = KeyExpiryAlertConfig;
    return record<T>("KeyExpiryAlertConfig", field("triggers", &T::triggers),
                     field("siem_tool_configs", &T::siem_tool_configs));
}

// "None" is a preference like the others, not the absence of one.
enum class NotificationPref { None, Email, Phone, Both };
constexpr auto json_meta(common::json::Tag<NotificationPref>) {
    // The text "None" gives an optional that has a value, so has_value() does not tell whether
    // notifications are wanted.
    return common::json::enumeration<NotificationPref>("NotificationPref", "None", "Email", "Phone", "Both");
}

// ---- purpose and replication

// An absolute URL, kept parsed.
struct AbsoluteUrl {
    // Test it before use: a default-made AbsoluteUrl has no URL, and its codec then writes an
    // empty string.
    std::optional<common::url::Url> url;  // set once read
    friend bool operator==(const AbsoluteUrl&, const AbsoluteUrl&) = default;
};

struct AutoScanSettings {
    // Eight bits limit the interval to 255 hours, a little over ten days.
    std::uint8_t scan_interval_hours = 0;
    friend bool operator==(const AutoScanSettings&, const AutoScanSettings&) = default;
};
constexpr auto json_meta(common::json::Tag<AutoScanSettings>) {
    using namespace common::json;
    return record<AutoScanSettings>("AutoScanSettings",
                                    field("scan_interval_hours", &AutoScanSettings::scan_interval_hours));
}

struct AccountReplicationConnection {
    // Read through the URL codec below, so text that does not parse as a URL makes the read of the
    // whole connection fail.
    AbsoluteUrl url;
    std::optional<std::string> active_replication_credential;
    friend bool operator==(const AccountReplicationConnection&, const AccountReplicationConnection&) = default;
};
constexpr auto json_meta(common::json::Tag<AccountReplicationConnection>) {
    using namespace common::json;
    using T = AccountReplicationConnection;
    return record<T>("AccountReplicationConnection", field("url", &T::url),
                     field("active_replication_credential", &T::active_replication_credential));
}
// A record with one member, kept because the reply nests the interval: {"auto_scan":
// {"scan_interval_hours": 24}}.
struct AccountReplicationScanSettings {
    AutoScanSettings auto_scan;
    friend bool operator==(const AccountReplicationScanSettings&, const AccountReplicationScanSettings&) = default;
};
constexpr auto json_meta(common::json::Tag<AccountReplicationScanSettings>) {
    using namespace common::json;
    return record<AccountReplicationScanSettings>("AccountReplicationScanSettings",
                                                  field("auto_scan", &AccountReplicationScanSettings::auto_scan));
}
// Neither part is optional in the type, so code that holds a configuration can use both without a
// test.
struct AccountReplicationConfiguration {
    AccountReplicationConnection connection_settings;
    AccountReplicationScanSettings scan_settings;
    friend bool operator==(const AccountReplicationConfiguration&, const AccountReplicationConfiguration&) = default;
};
constexpr auto json_meta(common::json::Tag<AccountReplicationConfiguration>) {
    using namespace common::json;
    using T = AccountReplicationConfiguration;
    return record<T>("AccountReplicationConfiguration", field("connection_settings", &T::connection_settings),
                     field("scan_settings", &T::scan_settings));
}

// Shared by the two purpose unions. It has no json_meta, because both list it with unit(), which
// needs only the kind's name.
struct AccountPurposeStandard {
    friend bool operator==(const AccountPurposeStandard&, const AccountPurposeStandard&) = default;
};
// Default-made, it is the standard purpose. Use std::get_if to reach the replication settings,
// since they exist only in the other alternative.
struct AccountPurpose : std::variant<AccountPurposeStandard, AccountReplicationConfiguration> {
    using variant::variant;
};
constexpr auto json_meta(common::json::Tag<AccountPurpose>) {
    using namespace common::json;
    // The replication settings stand beside the tag: {"$type": "AccountReplication",
    // "connection_settings": {...}, "scan_settings": {...}}. A standard account has the tag alone.
    return internal_union<AccountPurpose>("AccountPurpose", "$type", unit<AccountPurposeStandard>("Standard"),
                                          newtype<AccountReplicationConfiguration>("AccountReplication"));
}

// The replication kind without its settings. It is a separate type, so the compiler rejects code
// that looks for connection settings in a purpose type.
struct AccountReplicationPurpose {
    friend bool operator==(const AccountReplicationPurpose&, const AccountReplicationPurpose&) = default;
};
constexpr auto json_meta(common::json::Tag<AccountReplicationPurpose>) {
    return common::json::record<AccountReplicationPurpose>("AccountReplication");
}
struct AccountPurposeType : std::variant<AccountPurposeStandard, AccountReplicationPurpose> {
    using variant::variant;
};
constexpr auto json_meta(common::json::Tag<AccountPurposeType>) {
    using namespace common::json;
    // The tag values equal those of AccountPurpose, so the same "$type" text selects a kind in
    // both unions; just the content beside it differs.
    return internal_union<AccountPurposeType>(
        "AccountPurposeType", "$type", unit<AccountPurposeStandard>("Standard"),
        struct_variant<AccountReplicationPurpose>("AccountReplication", "AccountReplication"));
}

// ---- the account

struct Account {
    common::text::Uuid acct_id;
    std::optional<AccountApprovalPolicy> approval_policy;
    std::optional<AuthConfig> auth_config;
    std::optional<ClientConfigurations> client_configurations;
    std::optional<std::string> country;
    std::optional<Time> created_at;
    std::optional<CryptographicPolicy> cryptographic_policy;
    // As a Blob the logo is treated like key material when a read fails: the message does not
    // quote it, although a logo is no secret.
    std::optional<Blob> custom_logo;
    // A plain map and not the CustomMetadata type, so it has no url_encode of its own.
    std::optional<std::map<std::string, std::string>> custom_metadata;
    std::optional<std::map<std::string, CustomAttributeSearchMetadata>> custom_metadata_attributes;
    std::optional<std::string> description;
    std::optional<Time> disabled_at;
    // Starts as false, so an account that was never filled in does not pass for an enabled one.
    bool enabled = false;
    std::optional<Time> initial_purchase_at;
    std::optional<KeyExpiryAlertConfig> key_expiry_alert_config;
    std::optional<KeyHistoryPolicy> key_history_policy;
    std::optional<KeyMetadataPolicy> key_metadata_policy;
    std::optional<bool> log_bad_requests;
    std::optional<std::uint64_t> log_retention_days;
    // Not optional, unlike the other maps of this struct: an account without destinations has an
    // empty map.
    std::map<common::text::Uuid, LoggingConfig> logging_configs;
    bool mark_key_disable_when_deactivated = false;
    std::optional<std::uint32_t> max_app;
    std::optional<std::uint32_t> max_group;
    std::optional<std::uint64_t> max_operation;
    std::optional<std::uint32_t> max_plugin;
    std::optional<std::uint32_t> max_sobj;
    std::optional<std::uint32_t> max_user;
    std::string name;
    std::optional<NotificationPref> notification_pref;
    std::optional<std::string> organization;
    // Holds the kind alone, while purpose below also holds the replication settings. They are
    // different types and cannot be compared with each other directly.
    AccountPurposeType original_purpose;
    std::optional<common::text::Uuid> parent_acct_id;
    std::optional<SubscriptionChangeRequest> pending_subscription_change_request;
    std::optional<std::string> phone;
    std::optional<PluginCodeSigningPolicy> plugin_code_signing_policy;
    std::optional<bool> plugin_enabled;
    AccountPurpose purpose;
    Subscription subscription;
    std::optional<ObjectCounts> totals;
    std::optional<Time> trial_expires_at;
    std::optional<WorkspaceCseConfig> workspace_cse_config;
    ApprovalRequestSettings approval_request_settings;  // its members stand in the account's object
    // Compares member by member, totals included, so two reads of one account can differ just
    // because its counts have changed. Each member type needs its own equality for this to
    // compile.
    friend bool operator==(const Account&, const Account&) = default;
};
// ---- the account list

struct AccountSort {
    // The direction is the only choice; the sort key is always the account id.
    SortOrder order = SortOrder::Ascending;
    void url_encode(operations::ParamMap& params) const;
    friend bool operator==(const AccountSort&, const AccountSort&) = default;
};

// Unset members leave their key out of the query. The sort is not optional, so even default
// parameters produce one pair.
struct GetAccountParams {
    std::optional<bool> with_totals;
    // An account id, the same value by which the list is sorted, so it marks a place in that
    // order. Keep the sort unchanged between requests that build on each other.
    std::optional<common::text::Uuid> previous_id;
    std::optional<std::uint64_t> limit;
    AccountSort sort;
    void url_encode(operations::ParamMap& params) const;
    friend bool operator==(const GetAccountParams&, const GetAccountParams&) = default;
};

}  // namespace korbo::api_model::generated

namespace korbo::operations {

// GET "/sys/v1/accounts?" and the query; the reply is a JSON array of accounts.
struct OperationListAccounts {
    static constexpr std::string_view method = "GET";
    using PathParams = NoParams;
    using QueryParams = api_model::generated::GetAccountParams;
    using Body = NoBody;
    using Output = std::vector<api_model::generated::Account>;
    // The question mark belongs to the fixed text, so it is there without a query too. The pairs
    // come from an unordered map, so their order in the path is not fixed and nothing should
    // compare whole paths.
    static std::string path(const PathParams&, const std::optional<QueryParams>& query) {
        return "/sys/v1/accounts?" + encode(query);
    }
    // No value means a request without a body, which is not the same as an empty string as body.
    static std::optional<std::string> to_body(const Body&) { return std::nullopt; }
};

}  // namespace korbo::operations

// Defined outside the class but in a header, so inline is needed: without it each source file that
// includes the header would define the function again.
inline void korbo::api_model::generated::AccountSort::url_encode(operations::ParamMap& params) const {
    // Assigns over an existing "sort_by", so the last caller wins. Any order other than Ascending
    // is sent as descending.
    params.insert_or_assign("sort_by", order == SortOrder::Ascending ? "acct_id:asc" : "acct_id:desc");
}

// With a limit of 50 and nothing else set, the map gains limit=50 and sort_by=acct_id:asc.
inline void korbo::api_model::generated::GetAccountParams::url_encode(operations::ParamMap& params) const {
    // The outer test asks whether a choice was made, the inner one which: an explicit false is
    // sent as "false" and not dropped.
    if (with_totals) params.insert_or_assign("with_totals", *with_totals ? "true" : "false");
    if (previous_id) {
        // append_to adds to the end of its argument, so the string has to start out empty.
        std::string id;
        previous_id->append_to(id);
        params.insert_or_assign("previous_id", std::move(id));
    }
    if (limit) params.insert_or_assign("limit", std::to_string(*limit));
    // Runs unconditionally, and its key differs from the three above, so it replaces none of them.
    sort.url_encode(params);
}

// Specializations of a template from another namespace have to stand outside korbo, which is why
// the codecs come after its namespaces are closed.
template <>
struct common::json::Codec<korbo::api_model::generated::SubscriptionFeatures> {
    template <class Src>
    static bool read(Src& src, korbo::api_model::generated::SubscriptionFeatures& out) {
        namespace s = korbo::api_model::generated::subscription_features;
        // The JSON form is names, not the number: the reader turns them into bits using the
        // enumeration of Feature.
        return common::json::read_flag_names<s::Feature>(src, out.bits, s::expecting);
    }
    // The reverse of the reader, with the same enumeration, so that a set written here can be read
    // back as the same bits.
    static void write(std::string& out, const korbo::api_model::generated::SubscriptionFeatures& v) {
        common::json::write_flag_names<korbo::api_model::generated::subscription_features::Feature>(out, v.bits);
    }
};

template <>
struct common::json::Codec<korbo::api_model::generated::AbsoluteUrl> {
    static constexpr std::string_view expecting = "a string representing an URL";
    template <class Src>
    static bool read(Src& src, korbo::api_model::generated::AbsoluteUrl& out) {
        std::string_view text;
        // A value that is not a string fails here with the expected text above, before any URL
        // parsing.
        if (!src.read_string_view(text, expecting)) return false;
        auto url = common::url::Url::parse(text);
        // The quoted text loses its user-info: a peer's credentials stay out of messages.
        if (!url)
            return src.fail_value(msg::invalid_value(found::string(common::url::strip_userinfo_text(text)),
                                                     common::url::to_string(url.error())));
        // Assigned only after a successful parse, so a failed read leaves the old value of out in
        // place.
        out.url = std::move(*url);
        return true;
    }
    static void write(std::string& out, const korbo::api_model::generated::AbsoluteUrl& v) {
        // Covers the unset URL, which must not be dereferenced. The explicit empty view is there
        // to give the conditional a usable second operand.
        common::json::write_string(out, v.url ? v.url->href() : std::string_view());
    }
};

// Read and written through account.cpp, which instantiates the reading
// routes once: the walker of its 41 members (the records below them are read
// once, see read_once.hpp).
template <>
struct common::json::Codec<korbo::api_model::generated::Account> {
    // Declared without a body, so it links only for the source types that account.cpp
    // instantiates. Reading an account from a new kind of source needs an instantiation there
    // first.
    template <class Src>
    static bool read(Src& src, korbo::api_model::generated::Account& out);
    static void write(std::string& out, const korbo::api_model::generated::Account& v);
};

// Read through the readers compiled once in korbo_api_model
// (korbo/api_model/read_once.hpp).
#define KORBO_ACCOUNT_RECORDS(X) \
    X(SubscriptionTrial) X(SubscriptionStandard) X(SubscriptionEnterprise) X(CustomSubscriptionType) \
    X(FreemiumSubscriptionType) X(OnPremSubscriptionType) X(ResellerSubscriptionType) X(SubscriptionType) \
    X(SubscriptionExperimentalFeatures) X(Subscription) X(SubscriptionChangeRequest) X(SplunkLoggingConfig) \
    X(StackdriverLoggingConfig) X(SyslogLoggingConfig) X(AzureLogAnalyticsLoggingConfig) X(LoggingConfig) \
    X(DaysAhead) X(KeyExpiryAlertTrigger) X(KeyExpiryAlertSiemToolConfig) X(KeyExpiryAlertConfig) \
    X(AutoScanSettings) X(AccountReplicationConnection) X(AccountReplicationScanSettings) \
    X(AccountReplicationConfiguration) X(AccountPurpose) X(AccountReplicationPurpose) X(AccountPurposeType)
// Applies the macro to each record and union in the list. Account and the two types with a codec
// above are not in it, nor are the enumerations. A new record described in this header belongs in
// the list, or it does not share the readers compiled once.
KORBO_ACCOUNT_RECORDS(KORBO_READ_ONCE)
