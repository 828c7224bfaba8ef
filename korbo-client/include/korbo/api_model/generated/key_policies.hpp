/*
 * Describes policies in layers, each built from the one before. TimeSpan feeds RestrictedDuration,
 * which limits the duration constraints; together with the string constraints these make up a
 * MetadataPolicyItem, and KeyMetadataPolicy holds one such item as base and further ones by object
 * type. The key history and access-reason policies are small records that stand alone. The types
 * only carry the policy; nothing here applies it to a key.
 */
#pragma once
// Key metadata, key history and access-reason policies of accounts, groups
// and security objects. Only read: nothing in the agent writes them.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>

#include "common/json/json.hpp"
#include "korbo/api_model/generated/vocabulary.hpp"
#include "korbo/api_model/read_once.hpp"
#include "model_types/public_/cryptographic_policy.hpp"

namespace korbo::api_model::generated {

using model_types::public_::LegacyKeyPolicy;

// A length of time that keeps its unit: seconds, minutes, hours or days.
struct TimeSpan : std::variant<std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t> {
    using variant::variant;
    // The values double as variant indexes, in emplace here and in newtype_at below, so the order
    // must match in all three places.
    enum Unit : std::size_t { Seconds, Minutes, Hours, Days };
    // Sets the count under the given unit. The alternatives share one type, so a bare number
    // cannot select one, and emplace needs its index at compile time, hence the switch. For
    // example, of(Hours, 3) holds 3 at index 2, written under "hours".
    static TimeSpan of(Unit unit, std::uint32_t count) {
        // Starts as 0 seconds, the first alternative, and stays so if unit is none of the four
        // enumerators.
        TimeSpan t;
        switch (unit) {
            case Seconds: t.emplace<Seconds>(count); break;
            case Minutes: t.emplace<Minutes>(count); break;
            case Hours: t.emplace<Hours>(count); break;
            case Days: t.emplace<Days>(count); break;
        }
        return t;
    }
};
constexpr auto json_meta(common::json::Tag<TimeSpan>) {
    using namespace common::json;
    // The index ties each JSON name to its alternative. Swapping two of them would still compile,
    // but would change the unit of the values read.
    return external_union<TimeSpan>("TimeSpan", newtype_at<0, std::uint32_t>("seconds"),
                                    newtype_at<1, std::uint32_t>("minutes"), newtype_at<2, std::uint32_t>("hours"),
                                    newtype_at<3, std::uint32_t>("days"));
}

// The three spans may use different units, and nothing converts between them. The comparison
// operators of std::variant look at the index first: 60 seconds is unequal to 1 minute, and 100
// hours orders below 1 day. Convert to a common unit before testing a value against these limits.
struct RestrictedDuration {
    std::optional<TimeSpan> min;
    std::optional<TimeSpan> max;
    // The trailing underscore avoids the C++ keyword; the JSON name is "default".
    std::optional<TimeSpan> default_;
    friend bool operator==(const RestrictedDuration&, const RestrictedDuration&) = default;
};
constexpr auto json_meta(common::json::Tag<RestrictedDuration>) {
    using namespace common::json;
    using T = RestrictedDuration;
    return record<T>("RestrictedDuration", field("min", &T::min), field("max", &T::max),
                     field("default", &T::default_));
}

// Carries no data; its presence in a constraint is the whole statement. Both the string and the
// duration constraint use it.
struct MetadataForbidden {
    friend bool operator==(const MetadataForbidden&, const MetadataForbidden&) = default;
};
constexpr auto json_meta(common::json::Tag<MetadataForbidden>) {
    return common::json::record<MetadataForbidden>("Forbidden");
}

struct MetadataStringRequired {
    std::optional<bool> non_empty_after_trim;
    // An absent set and an empty set are different values here. Being a std::set, it keeps no
    // duplicates and no original order.
    std::optional<std::set<std::string>> allowed_values;
    friend bool operator==(const MetadataStringRequired&, const MetadataStringRequired&) = default;
};
constexpr auto json_meta(common::json::Tag<MetadataStringRequired>) {
    using namespace common::json;
    using T = MetadataStringRequired;
    return record<T>("Required", field("non_empty_after_trim", &T::non_empty_after_trim),
                     field("allowed_values", &T::allowed_values));
}
// Forbidden comes first, so a default-constructed constraint forbids. Code that builds one must
// set the required form explicitly.
struct MetadataStringConstraint : std::variant<MetadataForbidden, MetadataStringRequired> {
    using variant::variant;
};
constexpr auto json_meta(common::json::Tag<MetadataStringConstraint>) {
    using namespace common::json;
    // The alternative is named by the key around its content, "forbidden" or "required", so the
    // content needs no member to tell the two apart.
    return external_union<MetadataStringConstraint>(
        "MetadataStringConstraint", struct_variant<MetadataForbidden>("forbidden", "Forbidden"),
        struct_variant<MetadataStringRequired>("required", "Required"));
}

// Limits the value by a range of durations, where the string form lists the permitted values.
struct MetadataDurationRequired {
    std::optional<RestrictedDuration> allowed_values;
    friend bool operator==(const MetadataDurationRequired&, const MetadataDurationRequired&) = default;
};
constexpr auto json_meta(common::json::Tag<MetadataDurationRequired>) {
    using namespace common::json;
    // The array form may be empty.
    return record<MetadataDurationRequired>("Required",
                                            field("allowed_values", &MetadataDurationRequired::allowed_values).defaulted());
}
// As with the string constraint, the default-constructed value is the forbidden form.
struct MetadataDurationConstraint : std::variant<MetadataForbidden, MetadataDurationRequired> {
    using variant::variant;
};
constexpr auto json_meta(common::json::Tag<MetadataDurationConstraint>) {
    using namespace common::json;
    return external_union<MetadataDurationConstraint>(
        "MetadataDurationConstraint", struct_variant<MetadataForbidden>("forbidden", "Forbidden"),
        struct_variant<MetadataDurationRequired>("required", "Required"));
}

// A missing entry, whether an absent key in custom_metadata or an unset optional, states no
// constraint. That differs from an entry that holds MetadataForbidden.
struct MetadataPolicyItem {
    std::map<std::string, MetadataStringConstraint> custom_metadata;
    std::optional<MetadataStringConstraint> description;
    std::optional<MetadataDurationConstraint> deactivation_date;
    std::optional<MetadataDurationConstraint> activation_date;
    friend bool operator==(const MetadataPolicyItem&, const MetadataPolicyItem&) = default;
};
constexpr auto json_meta(common::json::Tag<MetadataPolicyItem>) {
    using namespace common::json;
    using T = MetadataPolicyItem;
    return record<T>("MetadataPolicyItem", field("custom_metadata", &T::custom_metadata),
                     field("description", &T::description), field("deactivation_date", &T::deactivation_date),
                     field("activation_date", &T::activation_date));
}

// Keeps the base item and the items by object type side by side without merging them. A type
// without an entry in for_obj_type is distinct from a type whose entry is an empty item.
struct KeyMetadataPolicy {
    MetadataPolicyItem base;
    std::map<ObjectType, MetadataPolicyItem> for_obj_type;
    LegacyKeyPolicy legacy_objects = LegacyKeyPolicy::Allowed;
    friend bool operator==(const KeyMetadataPolicy&, const KeyMetadataPolicy&) = default;
};
constexpr auto json_meta(common::json::Tag<KeyMetadataPolicy>) {
    using namespace common::json;
    using T = KeyMetadataPolicy;
    return record<T>("KeyMetadataPolicy", field("base", &T::base), field("for_obj_type", &T::for_obj_type),
                     field("legacy_objects", &T::legacy_objects));
}

struct KeyHistoryPolicy {
    std::uint64_t undo_time_window = 0;
    friend bool operator==(const KeyHistoryPolicy&, const KeyHistoryPolicy&) = default;
};
constexpr auto json_meta(common::json::Tag<KeyHistoryPolicy>) {
    using namespace common::json;
    return record<KeyHistoryPolicy>("KeyHistoryPolicy", field("undo_time_window", &KeyHistoryPolicy::undo_time_window));
}

// A default-constructed policy lists no reason and has allow_missing_reason false, so the empty
// value is the strictest one.
struct GoogleAccessReasonPolicy {
    std::set<GoogleAccessReason> allow;
    bool allow_missing_reason = false;
    friend bool operator==(const GoogleAccessReasonPolicy&, const GoogleAccessReasonPolicy&) = default;
};
constexpr auto json_meta(common::json::Tag<GoogleAccessReasonPolicy>) {
    using namespace common::json;
    using T = GoogleAccessReasonPolicy;
    return record<T>("GoogleAccessReasonPolicy", field("allow", &T::allow),
                     field("allow_missing_reason", &T::allow_missing_reason));
}

}  // namespace korbo::api_model::generated

// Read through the readers compiled once in korbo_api_model
// (korbo/api_model/read_once.hpp).
#define KORBO_KEY_POLICIES_RECORDS(X) \
    X(TimeSpan) X(RestrictedDuration) X(MetadataForbidden) X(MetadataStringRequired) X(MetadataStringConstraint) \
    X(MetadataDurationRequired) X(MetadataDurationConstraint) X(MetadataPolicyItem) X(KeyMetadataPolicy) \
    X(KeyHistoryPolicy) X(GoogleAccessReasonPolicy)
// Covers the records and unions described above. The enumerations they use, such as
// LegacyKeyPolicy, are not listed.
KORBO_KEY_POLICIES_RECORDS(KORBO_READ_ONCE)
