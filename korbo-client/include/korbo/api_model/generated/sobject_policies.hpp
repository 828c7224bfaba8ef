/*
 * Models choices as structs derived from std::variant and plain settings as records, each
 * described to the JSON layer by a json_meta overload. For a tagged choice the reader looks at a
 * tag member, "$type" or "state", then fills the matching alternative; alternatives without
 * members are described by their tag alone. Alternatives are listed in the same order in the
 * variant and in its description, and the first one is what a default-constructed value holds.
 * EffectiveKeyPolicy also has a hand-written codec, which must be declared before the macro list
 * at the end uses the type.
 */
#pragma once
// Policies in force for a security object (operations, export, wrapping,
// publishing the public key), object-type filters and object counts. Only read.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "common/json/json.hpp"
#include "korbo/api_model/generated/sobject_lifecycle.hpp"
#include "korbo/api_model/generated/vocabulary.hpp"
#include "korbo/api_model/read_once.hpp"

namespace korbo::api_model::generated {

// ---- wrapping and export
struct WrappingKeysOnly {
    // The set needs an ordering on SobjectDescriptorPersisted. It holds one of several equal keys
    // and sorts them, so two values naming the same keys in a different order compare equal.
    std::set<SobjectDescriptorPersisted> keys;
    friend bool operator==(const WrappingKeysOnly&, const WrappingKeysOnly&) = default;
};
constexpr auto json_meta(common::json::Tag<WrappingKeysOnly>) {
    using namespace common::json;
    // The record is named "Only", not WrappingKeysOnly, and the same name is the second argument
    // of struct_variant below. Keep the two alike.
    return record<WrappingKeysOnly>("Only", field("keys", &WrappingKeysOnly::keys));
}
// Has no json_meta and no place in the macro list: unit<WrappingKeysAny>("Any") describes it
// fully, since there is nothing to read besides the tag.
struct WrappingKeysAny {
    friend bool operator==(const WrappingKeysAny&, const WrappingKeysAny&) = default;
};
// Deriving from std::variant makes a distinct type for which json_meta can be overloaded. A
// default-constructed value holds WrappingKeysOnly with an empty set, so it names no key at all;
// putting WrappingKeysAny first would turn the default into its opposite.
struct WrappingKeys : std::variant<WrappingKeysOnly, WrappingKeysAny> {
    using variant::variant;
};
constexpr auto json_meta(common::json::Tag<WrappingKeys>) {
    using namespace common::json;
    return internal_union<WrappingKeys>("WrappingKeys", "$type", struct_variant<WrappingKeysOnly>("Only", "Only"),
                                        unit<WrappingKeysAny>("Any"));
}

struct ExportPolicyWrapped {
    WrappingKeys by;
    friend bool operator==(const ExportPolicyWrapped&, const ExportPolicyWrapped&) = default;
};
constexpr auto json_meta(common::json::Tag<ExportPolicyWrapped>) {
    using namespace common::json;
    return record<ExportPolicyWrapped>("Wrapped", field("by", &ExportPolicyWrapped::by));
}
struct ExportPolicyUnrestricted {
    friend bool operator==(const ExportPolicyUnrestricted&, const ExportPolicyUnrestricted&) = default;
};
// The default is again the narrow one: ExportPolicy{} is Wrapped, by an Only with no keys.
// Unrestricted has to be set or read explicitly.
struct ExportPolicy : std::variant<ExportPolicyWrapped, ExportPolicyUnrestricted> {
    using variant::variant;
};
constexpr auto json_meta(common::json::Tag<ExportPolicy>) {
    using namespace common::json;
    return internal_union<ExportPolicy>("ExportPolicy", "$type",
                                        struct_variant<ExportPolicyWrapped>("Wrapped", "Wrapped"),
                                        unit<ExportPolicyUnrestricted>("Unrestricted"));
}

// A group's wrapping key: none (null) or its name.
struct WrappingKeyName : std::variant<std::monostate, std::string> {
    using variant::variant;
};
// Without a tag the JSON value itself decides: null gives std::monostate and a string gives
// std::string. An empty string is therefore a name, not the absence of one.
constexpr auto json_meta(common::json::Tag<WrappingKeyName>) {
    return common::json::untagged_union<WrappingKeyName>("WrappingKeyName");
}

// A security object's export policy: the policy's members stand beside
// allow_weakening, so there is no array form.
struct SobjectExportPolicy {
    bool allow_weakening = false;
    ExportPolicy policy;
    friend bool operator==(const SobjectExportPolicy&, const SobjectExportPolicy&) = default;
};
constexpr auto json_meta(common::json::Tag<SobjectExportPolicy>) {
    using namespace common::json;
    using T = SobjectExportPolicy;
    // Flattening puts the tag of the policy at the same level, as in
    // {"allow_weakening":false,"$type":"Unrestricted"}. A new member here must not share a name
    // with "$type" or with a member of an alternative, such as "by".
    return record<T>("SobjectExportPolicy", field("allow_weakening", &T::allow_weakening),
                     field("policy", &T::policy).flatten());
}

struct EffectiveKeyPolicy {
    EffectiveKeyOperations key_ops;
    // Three situations can be told apart: no policy reported, a wrapped export and an unrestricted
    // one. No value is not the same as Unrestricted.
    std::optional<ExportPolicy> export_policy;
    friend bool operator==(const EffectiveKeyPolicy&, const EffectiveKeyPolicy&) = default;
};
constexpr auto json_meta(common::json::Tag<EffectiveKeyPolicy>) {
    using namespace common::json;
    using T = EffectiveKeyPolicy;
    // The array form may leave the export policy off.
    return record<T>("EffectiveKeyPolicy", field("key_ops", &T::key_ops),
                     field("export_policy", &T::export_policy).defaulted());
}

}  // namespace korbo::api_model::generated

// Read by its description. The agent never writes it; test builders and
// fakes do, with the operations' names in bit order.
template <>
struct common::json::Codec<korbo::api_model::generated::EffectiveKeyPolicy> {
    // Having a codec of its own replaces the generic one for this type, so reading has to be
    // passed on explicitly to the description in json_meta.
    template <class Src>
    static bool read(Src& src, korbo::api_model::generated::EffectiveKeyPolicy& out) {
        using T = korbo::api_model::generated::EffectiveKeyPolicy;
        return detail::read_record(src, out, meta_of<T>, detail::record_texts<T>(), false);
    }
    // Appends to out and leaves what is already there. The operations go through write_flag_names
    // on the raw bits, because the codec of EffectiveKeyOperations offers no write. With bits 5,
    // which is 1 + 4, the names are SIGN and then ENCRYPT.
    static void write(std::string& out, const korbo::api_model::generated::EffectiveKeyPolicy& v) {
        namespace eko = korbo::api_model::generated::effective_key_operations;
        out += R"({"key_ops":)";
        write_flag_names<eko::Operation>(out, v.key_ops.bits);
        // The key is written even when export_policy has no value; write_value then decides how
        // the empty optional looks. The comma belongs to this literal, so a member added between
        // the two needs its own.
        out += R"(,"export_policy":)";
        write_value(out, v.export_policy);
        out.push_back('}');
    }
};

namespace korbo::api_model::generated {

// ---- publishing the public key
struct PublishPublicKeyEnabled {
    bool list_previous_version = false;
    friend bool operator==(const PublishPublicKeyEnabled&, const PublishPublicKeyEnabled&) = default;
};
constexpr auto json_meta(common::json::Tag<PublishPublicKeyEnabled>) {
    using namespace common::json;
    return record<PublishPublicKeyEnabled>(
        "Enabled", field("list_previous_version", &PublishPublicKeyEnabled::list_previous_version));
}
struct PublishPublicKeyDisabled {
    friend bool operator==(const PublishPublicKeyDisabled&, const PublishPublicKeyDisabled&) = default;
};
// Tags are lower case, but messages name the variant "Enabled".
struct PublishPublicKeyConfig : std::variant<PublishPublicKeyEnabled, PublishPublicKeyDisabled> {
    using variant::variant;
};
constexpr auto json_meta(common::json::Tag<PublishPublicKeyConfig>) {
    using namespace common::json;
    // The tag member is "state" here, not "$type". The first argument of struct_variant is the tag
    // to match, the second the name used in messages, which is why they may differ in case.
    // PublishPublicKeyConfig{} holds the enabled alternative with list_previous_version false.
    return internal_union<PublishPublicKeyConfig>("PublishPublicKeyConfig", "state",
                                                  struct_variant<PublishPublicKeyEnabled>("enabled", "Enabled"),
                                                  unit<PublishPublicKeyDisabled>("disabled"));
}

// ---- object-type filters
struct ObjectTypeFilterAll {
    friend bool operator==(const ObjectTypeFilterAll&, const ObjectTypeFilterAll&) = default;
};
struct ObjectTypeSelection {
    // An empty selection is still a selection and differs from ObjectTypeFilterAll. Being a
    // vector, it keeps duplicates and order, and both count in equality.
    std::vector<ObjectType> selection;
    friend bool operator==(const ObjectTypeSelection&, const ObjectTypeSelection&) = default;
};
constexpr auto json_meta(common::json::Tag<ObjectTypeSelection>) {
    using namespace common::json;
    return record<ObjectTypeSelection>("Selection", field("selection", &ObjectTypeSelection::selection));
}
struct ObjectTypeFilter : std::variant<ObjectTypeFilterAll, ObjectTypeSelection> {
    using variant::variant;
};
constexpr auto json_meta(common::json::Tag<ObjectTypeFilter>) {
    using namespace common::json;
    return internal_union<ObjectTypeFilter>("ObjectTypeFilter", "$type", unit<ObjectTypeFilterAll>("All"),
                                            struct_variant<ObjectTypeSelection>("Selection", "Selection"));
}

// ---- object counts of an account
struct CountExact {
    friend bool operator==(const CountExact&, const CountExact&) = default;
};
struct CountApproximate {
    friend bool operator==(const CountApproximate&, const CountApproximate&) = default;
};
// A record with no fields. struct_variant needs a record description even for an empty
// alternative, whereas CountExact is a unit and has none.
constexpr auto json_meta(common::json::Tag<CountApproximate>) {
    return common::json::record<CountApproximate>("Approximate");
}
struct CountAccuracy : std::variant<CountExact, CountApproximate> {
    using variant::variant;
};
constexpr auto json_meta(common::json::Tag<CountAccuracy>) {
    using namespace common::json;
    return internal_union<CountAccuracy>("CountAccuracy", "$type", unit<CountExact>("Exact"),
                                         struct_variant<CountApproximate>("Approximate", "Approximate"));
}

struct ObjectCounts {
    std::uint64_t groups = 0;
    std::uint64_t apps = 0;
    std::uint64_t users = 0;
    std::uint64_t plugins = 0;
    std::uint64_t sobjects = 0;
    // Qualifies sobjects alone; the other counts carry no accuracy. It starts as CountExact, the
    // first alternative, so a default-constructed ObjectCounts reads as exactly zero objects.
    CountAccuracy sobjects_accuracy;
    std::uint64_t child_accounts = 0;
    friend bool operator==(const ObjectCounts&, const ObjectCounts&) = default;
};
constexpr auto json_meta(common::json::Tag<ObjectCounts>) {
    using namespace common::json;
    using T = ObjectCounts;
    return record<T>("ObjectCounts", field("groups", &T::groups), field("apps", &T::apps), field("users", &T::users),
                     field("plugins", &T::plugins), field("sobjects", &T::sobjects),
                     field("sobjects_accuracy", &T::sobjects_accuracy), field("child_accounts", &T::child_accounts));
}

// Search settings of one custom-metadata key of an account.
struct CustomAttributeSearchMetadata {
    // Unset, false and true are three distinct states; value_or(false) would merge the first two.
    std::optional<bool> suggest;
    friend bool operator==(const CustomAttributeSearchMetadata&, const CustomAttributeSearchMetadata&) = default;
};
constexpr auto json_meta(common::json::Tag<CustomAttributeSearchMetadata>) {
    using namespace common::json;
    return record<CustomAttributeSearchMetadata>("CustomAttributeSearchMetadata",
                                                 field("suggest", &CustomAttributeSearchMetadata::suggest));
}

}  // namespace korbo::api_model::generated

// Read through the readers compiled once in korbo_api_model
// (korbo/api_model/read_once.hpp).
#define KORBO_SOBJECT_POLICIES_RECORDS(X) \
    X(WrappingKeysOnly) X(WrappingKeys) X(ExportPolicyWrapped) X(ExportPolicy) X(WrappingKeyName) \
    X(SobjectExportPolicy) X(EffectiveKeyPolicy) X(PublishPublicKeyEnabled) X(PublishPublicKeyConfig) \
    X(ObjectTypeSelection) X(ObjectTypeFilter) X(CountApproximate) X(CountAccuracy) X(ObjectCounts) \
    X(CustomAttributeSearchMetadata)
// The list leaves out the five unit alternatives, which have no json_meta of their own.
// EffectiveKeyPolicy is named here after its codec is specialised, as C++ requires a
// specialisation to be declared before its first use.
KORBO_SOBJECT_POLICIES_RECORDS(KORBO_READ_ONCE)
