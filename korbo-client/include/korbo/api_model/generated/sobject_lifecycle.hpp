/*
 * Several small unions and records make up an object's life story, with HistoryItemState as a past
 * snapshot that gathers state, revocation and rotation policy. Variants carry the choices, and
 * where two alternatives share a type they are told apart by index, not by type. RotationPolicy
 * alone has a hand-written Codec: it reads through its json_meta description and writes member by
 * member. The namespace is closed for that specialisation and reopened after it, so the Codec is
 * declared before the types that contain a policy.
 */
#pragma once
// The life of a security object and its neighbours: state, revocation,
// history, rotation, how its key came to be, where it comes from and the
// objects linked to it. Only read.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/json/json.hpp"
#include "common/text/uuid.hpp"
#include "korbo/api_model/base.hpp"
#include "korbo/api_model/generated/vocabulary.hpp"
#include "korbo/api_model/read_once.hpp"
#include "model_types/json.hpp"

namespace korbo::api_model::generated {

// One security object, by key identifier or by name; compared as a whole.
struct SobjectDescriptorPersisted : std::variant<common::text::Uuid, std::string> {
    using variant::variant;
    // The values are the variant's indices, Kid for the UUID and Name for the string, so they
    // serve for index() and std::get. Keep them in step with the order of the alternatives.
    enum Form : std::size_t { Kid, Name };
    using Base = std::variant<common::text::Uuid, std::string>;
    // The casts select std::variant's own comparison; comparing a and b directly would call this
    // operator again without end.
    friend bool operator==(const SobjectDescriptorPersisted& a, const SobjectDescriptorPersisted& b) {
        return static_cast<const Base&>(a) == static_cast<const Base&>(b);
    }
    // Orders by alternative first and by value second, so any kid sorts before any name, and two
    // names compare as strings. This gives the strict order that a std::set or std::map key needs.
    friend bool operator<(const SobjectDescriptorPersisted& a, const SobjectDescriptorPersisted& b) {
        return static_cast<const Base&>(a) < static_cast<const Base&>(b);
    }
};
constexpr auto json_meta(common::json::Tag<SobjectDescriptorPersisted>) {
    using namespace common::json;
    // The single key names the form: {"name":"k1"} yields index Name with "k1", and "kid" expects
    // a UUID.
    return external_union<SobjectDescriptorPersisted>("SobjectDescriptorPersisted",
                                                      newtype<common::text::Uuid>("kid"),
                                                      newtype<std::string>("name"));
}

// ---- rotation
// The interval stands among the policy's own members as "interval_days" or
// "interval_months".
struct RotationInterval : std::variant<std::uint32_t, std::uint32_t> {
    using variant::variant;
    enum Unit : std::size_t { Days, Months };
    // Sets the alternative by index, as the type cannot choose it: of(Months, 3) holds 3 at index
    // 1. No range is checked, so a count of 0 is kept as it is.
    static RotationInterval of(Unit unit, std::uint32_t count) {
        // Starts as Days with 0, the variant's default, until one of the branches below replaces
        // it.
        RotationInterval r;
        if (unit == Days) {
            r.emplace<Days>(count);
        } else {
            r.emplace<Months>(count);
        }
        return r;
    }
};
constexpr auto json_meta(common::json::Tag<RotationInterval>) {
    using namespace common::json;
    // The index in newtype_at does the work that the type does in other unions: "interval_days"
    // fills alternative 0 and "interval_months" alternative 1. Swapping the numbers would turn
    // days into months.
    return external_union<RotationInterval>("RotationInterval", newtype_at<0, std::uint32_t>("interval_days"),
                                            newtype_at<1, std::uint32_t>("interval_months"));
}

struct RotateCopiedKeysAllExternal {
    friend bool operator==(const RotateCopiedKeysAllExternal&, const RotateCopiedKeysAllExternal&) = default;
};
// A default-constructed value means all_external, not an empty selection. Code that wants no
// copies named has to set an empty vector or leave the surrounding optional empty.
struct RotateCopiedKeys : std::variant<RotateCopiedKeysAllExternal, std::vector<common::text::Uuid>> {
    using variant::variant;
};
constexpr auto json_meta(common::json::Tag<RotateCopiedKeys>) {
    using namespace common::json;
    return external_union<RotateCopiedKeys>("RotateCopiedKeys", unit<RotateCopiedKeysAllExternal>("all_external"),
                                            newtype<std::vector<common::text::Uuid>>("select"));
}

// The three leading optionals are ordinary members with keys of their own; only interval is
// flattened, and it is also the only one that write leaves out when it is none.
struct RotationPolicy {
    std::optional<Time> effective_at;
    std::optional<bool> deactivate_rotated_key;
    std::optional<RotateCopiedKeys> rotate_copied_keys;
    // A malformed interval is none, never an error.
    std::optional<RotationInterval> interval;
    friend bool operator==(const RotationPolicy&, const RotationPolicy&) = default;
};
constexpr auto json_meta(common::json::Tag<RotationPolicy>) {
    using namespace common::json;
    using T = RotationPolicy;
    // Because of flatten, no "interval" key exists: {"interval_days":30} among the other members
    // sets interval to Days 30.
    return record<T>("RotationPolicy", field("effective_at", &T::effective_at),
                     field("deactivate_rotated_key", &T::deactivate_rotated_key),
                     field("rotate_copied_keys", &T::rotate_copied_keys), field("interval", &T::interval).flatten());
}

}  // namespace korbo::api_model::generated

// Read by its description; written by hand, since the interval's one member
// stands among the policy's own.
template <>
struct common::json::Codec<korbo::api_model::generated::RotationPolicy> {
    // Uses the field list in json_meta, so a field added there is read without a change here. The
    // writer does not use that list and must be extended by hand.
    template <class Src>
    static bool read(Src& src, korbo::api_model::generated::RotationPolicy& out) {
        using T = korbo::api_model::generated::RotationPolicy;
        return detail::read_record(src, out, meta_of<T>, detail::record_texts<T>(), false);
    }
    // Appends to out without clearing it, so a caller can build a larger document around the
    // policy.
    static void write(std::string& out, const korbo::api_model::generated::RotationPolicy& v) {
        using korbo::api_model::generated::RotationInterval;
        // The opening brace belongs to the first key and the comma to each later one, so leaving
        // out the interval never leaves a stray comma.
        out += R"({"effective_at":)";
        write_value(out, v.effective_at);
        out += R"(,"deactivate_rotated_key":)";
        write_value(out, v.deactivate_rotated_key);
        out += R"(,"rotate_copied_keys":)";
        write_value(out, v.rotate_copied_keys);
        // None writes no key at all, neither days nor months.
        if (v.interval) {
            // The index decides both the key and the std::get below; if the two disagreed,
            // std::get would throw. Months with 6 ends the object with ,"interval_months":6.
            const bool days = v.interval->index() == RotationInterval::Days;
            out += days ? R"(,"interval_days":)" : R"(,"interval_months":)";
            write_integer(out, days ? std::get<RotationInterval::Days>(*v.interval)
                                    : std::get<RotationInterval::Months>(*v.interval));
        }
        out.push_back('}');
    }
};

namespace korbo::api_model::generated {

// ---- state, revocation, history
enum class SobjectState { PreActive, Active, Deactivated, Compromised, Destroyed, Deleted };
constexpr auto json_meta(common::json::Tag<SobjectState>) {
    // Paired by position with the enumerators above, so a new state must be added at the same
    // place in both lists.
    return common::json::enumeration<SobjectState>("SobjectState", "PreActive", "Active", "Deactivated",
                                                   "Compromised", "Destroyed", "Deleted");
}

enum class RevocationReasonCode {
    Unspecified, KeyCompromise, CaCompromise, AffiliationChanged, Superseded, CessationOfOperation,
    PrivilegeWithdrawn,
};
constexpr auto json_meta(common::json::Tag<RevocationReasonCode>) {
    // The third name is "CACompromise", with two capitals, while its enumerator is CaCompromise;
    // the others match.
    return common::json::enumeration<RevocationReasonCode>(
        "RevocationReasonCode", "Unspecified", "KeyCompromise", "CACompromise", "AffiliationChanged", "Superseded",
        "CessationOfOperation", "PrivilegeWithdrawn");
}

struct RevocationReason {
    RevocationReasonCode code = RevocationReasonCode::Unspecified;
    std::optional<std::string> message;
    // The misspelling is shared with the JSON key; correcting the key would stop the date from
    // being found.
    std::optional<Time> compromise_occurance_date;
    friend bool operator==(const RevocationReason&, const RevocationReason&) = default;
};
constexpr auto json_meta(common::json::Tag<RevocationReason>) {
    using namespace common::json;
    using T = RevocationReason;
    // The service's key is spelled so.
    return record<T>("RevocationReason", field("code", &T::code), field("message", &T::message),
                     field("compromise_occurance_date", &T::compromise_occurance_date));
}

// Holds the changeable part of an object at one time. Several members share name and type with
// those of Sobject, but here state is a plain value, whereas Sobject has it as an optional.
struct HistoryItemState {
    std::optional<Time> activation_date;
    std::optional<std::uint64_t> activation_undo_window;
    std::optional<RevocationReason> revocation_reason;
    std::optional<Time> compromise_date;
    std::optional<Time> deactivation_date;
    std::optional<std::uint64_t> deactivation_undo_window;
    std::optional<Time> destruction_date;
    std::optional<Time> deletion_date;
    SobjectState state = SobjectState::PreActive;
    KeyOperations key_ops;
    bool public_only = false;
    // Separate from public_only: the two flags are read independently, and nothing here ties one
    // to the other.
    bool has_key = false;
    std::optional<RotationPolicy> rotation_policy;
    std::optional<common::text::Uuid> group_id;
    friend bool operator==(const HistoryItemState&, const HistoryItemState&) = default;
};
constexpr auto json_meta(common::json::Tag<HistoryItemState>) {
    using namespace common::json;
    using T = HistoryItemState;
    // Fields follow the order of declaration, which fixes their positions in the array form. None
    // is marked defaulted, although most are optional.
    return record<T>("HistoryItemState", field("activation_date", &T::activation_date),
                     field("activation_undo_window", &T::activation_undo_window),
                     field("revocation_reason", &T::revocation_reason),
                     field("compromise_date", &T::compromise_date),
                     field("deactivation_date", &T::deactivation_date),
                     field("deactivation_undo_window", &T::deactivation_undo_window),
                     field("destruction_date", &T::destruction_date), field("deletion_date", &T::deletion_date),
                     field("state", &T::state), field("key_ops", &T::key_ops), field("public_only", &T::public_only),
                     field("has_key", &T::has_key), field("rotation_policy", &T::rotation_policy),
                     field("group_id", &T::group_id));
}

struct HistoryItem {
    common::text::Uuid id;
    HistoryItemState state;
    Time created_at;
    Time expiry;
    friend bool operator==(const HistoryItem&, const HistoryItem&) = default;
};
constexpr auto json_meta(common::json::Tag<HistoryItem>) {
    using namespace common::json;
    using T = HistoryItem;
    // state is not flattened, so the snapshot's members lie in an object of their own under
    // "state", and its key_ops or group_id cannot clash with keys of the item.
    return record<T>("HistoryItem", field("id", &T::id), field("state", &T::state),
                     field("created_at", &T::created_at), field("expiry", &T::expiry));
}

// ---- creation and origin
enum class CreationMethod { Generate, Agree, Transform, Derive, Unwrap, Import, Encapsulate, Decapsulate };
// Tagged by "method", no variant has data: held as one value.
struct KeyCreationMethod : std::variant<CreationMethod> {
    using variant::variant;
    // With only one alternative, index 0 is the one a value holds, so this needs no check. A
    // default-constructed value reports Generate.
    CreationMethod method() const { return std::get<0>(*this); }
};
constexpr auto json_meta(common::json::Tag<KeyCreationMethod>) {
    using namespace common::json;
    using M = CreationMethod;
    // Each tag names its enumerator outright, so unlike the enumerations here the order does not
    // matter: {"method":"Derive"} makes method() return Derive.
    return internal_union<KeyCreationMethod>(
        "KeyCreationMethod", "method", unit_value("Generate", M::Generate), unit_value("Agree", M::Agree),
        unit_value("Transform", M::Transform), unit_value("Derive", M::Derive), unit_value("Unwrap", M::Unwrap),
        unit_value("Import", M::Import), unit_value("Encapsulate", M::Encapsulate),
        unit_value("Decapsulate", M::Decapsulate));
}

enum class ObjectOrigin { QuintrelHsm, Transient, External };
constexpr auto json_meta(common::json::Tag<ObjectOrigin>) {
    // The first name ends in "HSM" where the enumerator has Hsm; the string is what must match the
    // JSON.
    return common::json::enumeration<ObjectOrigin>("ObjectOrigin", "QuintrelHSM", "Transient", "External");
}

// ---- links to other objects (camelCase keys; the array form may end anywhere)
struct KeyLinks {
    std::optional<common::text::Uuid> replacement;
    std::optional<common::text::Uuid> replaced;
    std::optional<common::text::Uuid> copied_from;
    // None means no copies were mentioned, an empty vector that an empty list was sent; operator==
    // tells them apart.
    std::optional<std::vector<common::text::Uuid>> copied_to;
    std::optional<std::vector<common::text::Uuid>> subkeys;
    std::optional<common::text::Uuid> parent;
    std::optional<common::text::Uuid> wrapping_key;
    friend bool operator==(const KeyLinks&, const KeyLinks&) = default;
};
constexpr auto json_meta(common::json::Tag<KeyLinks>) {
    using namespace common::json;
    using T = KeyLinks;
    // With the seven fields all defaulted, {} reads as a KeyLinks without links. An array of two
    // elements fills replacement and replaced and leaves the rest none, so new links belong at the
    // end.
    return record<T>("KeyLinks", field("replacement", &T::replacement).defaulted(),
                     field("replaced", &T::replaced).defaulted(), field("copiedFrom", &T::copied_from).defaulted(),
                     field("copiedTo", &T::copied_to).defaulted(), field("subkeys", &T::subkeys).defaulted(),
                     field("parent", &T::parent).defaulted(), field("wrappingKey", &T::wrapping_key).defaulted());
}

}  // namespace korbo::api_model::generated

// Read through the readers compiled once in korbo_api_model
// (korbo/api_model/read_once.hpp).
#define KORBO_SOBJECT_LIFECYCLE_RECORDS(X) \
    X(SobjectDescriptorPersisted) X(RotationInterval) X(RotateCopiedKeys) X(RotationPolicy) X(RevocationReason) \
    X(HistoryItemState) X(HistoryItem) X(KeyCreationMethod) X(KeyLinks)
// Stands after the Codec for RotationPolicy, which must be declared before anything instantiates a
// reader for that type. The plain enumerations are not in the list.
KORBO_SOBJECT_LIFECYCLE_RECORDS(KORBO_READ_ONCE)
