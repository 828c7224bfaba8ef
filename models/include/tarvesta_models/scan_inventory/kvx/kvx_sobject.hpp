/*
 * Models one inventory record as nested value types and describes their JSON form. KvxSobject is
 * the root: it holds the links, rotation policy, analysis and key stores, and KvxObjectDetails
 * wraps it with a tag. Most types are written through json_meta overloads, where enumerators get
 * their names by position. Two types have their own Codec at the end instead: key operations,
 * because they are also read in two letter cases, and the copied-keys rule, because it is a kind
 * plus a list and not a variant.
 */
#pragma once
// The KVX inventory record of one security object as the platform receives
// it, and of one external key store of its group. Written only, through the
// descriptions below: every member is always written, absent values as null;
// maps are ordered by key so bodies are deterministic.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/json/json.hpp"
#include "common/text/uuid.hpp"
#include "model_types/json.hpp"
#include "model_types/time.hpp"
#include "tarvesta_models/url_value.hpp"

namespace tarvesta_models::scan_inventory::kvx {

using common::text::Uuid;
using model_types::time::Time;

// The order must match the name list in json_meta below, which is positional. This holds for the
// other enums here too: insert an enumerator and its name at the same place, or every later value
// is written under a neighbour's name.
enum class KvxSobjectState : std::uint8_t {
    PreActive, Active, Deactivated, Compromised, Destroyed, Deleted, Other, NotAvailable,
};

// Other is the catch-all for object types that the platform has no name for, and the starting
// value in KvxSobject.
enum class KvxSobjectType : std::uint8_t {
    Aes, Aria, Des, Des3, Seed, Rsa, Dsa, Ec, Kcdsa, EcKcdsa, Bip32, Bls, Opaque, Hmac, LedaBeta, Round5Beta, Secret,
    Lms, MlDsaBeta, MlKemBeta, Certificate, Pbe, Other,
};

enum class KvxSobjectEllipticCurve : std::uint8_t {
    X25519, Ed25519, Ed448, X448, SecP192K1, SecP224K1, SecP256K1, NistP192, NistP224, NistP256, NistP384, NistP521,
    Gost256A, Other,
};

enum class KvxSobjectOrigin : std::uint8_t { QuintrelHsm, Transient, External, Other };

// Three lists follow this order: key_operation_names and both halves of key_operation_either_case.
// An added operation needs an entry in each, and key_operation_count has to grow by one.
enum class KvxSobjectKeyOperations : std::uint8_t {
    Sign, Verify, Encrypt, Decrypt, WrapKey, UnwrapKey, DeriveKey, Transform, MacGenerate, MacVerify, Export,
    AppManageable, HighVolume, AgreeKey, Encapsulate, Decapsulate, Other,
};

enum class KvxZrbConfigType : std::uint8_t {
    Ncipher, Safenet, AwsCloudHsm, AwsKms, Quintrel, QuintrelFipsCluster, AzureKeyVault, GcpKeyRing, Other,
};

// Text forms.
std::string_view to_string(KvxSobjectState v);
// Each overload is chosen by the enum's type, so a call needs the typed value and not its number.
std::string_view to_string(KvxSobjectType v);
std::string_view to_string(KvxSobjectEllipticCurve v);
std::string_view to_string(KvxZrbConfigType v);

// One external key store of the object's group; no setting but its URL,
// and that without user-info.
struct KvxZrbConfig {
    // Absent for kinds of store that have no URL, such as GcpKeyRing.
    std::optional<common::url::PublicUrl> url;
    KvxZrbConfigType zrb_type = KvxZrbConfigType::Other;
    friend bool operator==(const KvxZrbConfig&, const KvxZrbConfig&) = default;
};

// Links to single objects are optional ids. The two lists are optional as a whole, so an absent
// list (null) and an empty one are different statements.
struct KvxSobjectKeyLinks {
    std::optional<Uuid> replacement;
    std::optional<Uuid> replaced;
    std::optional<Uuid> copied_from;
    std::optional<std::vector<Uuid>> copied_to;
    std::optional<std::vector<Uuid>> subkeys;
    std::optional<Uuid> parent;
    std::optional<Uuid> wrapping_key;
    friend bool operator==(const KvxSobjectKeyLinks&, const KvxSobjectKeyLinks&) = default;
};

// A default value says "not compliant" without a reason; fill is_compliant whenever the record is
// present.
struct KvxCryptoPolicyCompliance {
    bool is_compliant = false;
    std::optional<std::string> violation_reason;
    friend bool operator==(const KvxCryptoPolicyCompliance&, const KvxCryptoPolicyCompliance&) = default;
};

// An absent compliance means that no verdict is given, which is not the same as is_compliant being
// false.
struct KvxSobjectAnalysis {
    std::optional<KvxCryptoPolicyCompliance> crypto_policy_compliance;
    bool is_source_key = false;
    friend bool operator==(const KvxSobjectAnalysis&, const KvxSobjectAnalysis&) = default;
};

// Days and months are separate types, so the unit travels with the number: 30 days becomes
// "$type":"interval_days" with "days":30, and cannot be mistaken for 30 months.
struct IntervalDays {
    std::uint32_t days = 0;
    friend bool operator==(const IntervalDays&, const IntervalDays&) = default;
};
struct IntervalMonths {
    std::uint32_t months = 0;
    friend bool operator==(const IntervalMonths&, const IntervalMonths&) = default;
};
// Stands for an interval that is neither in days nor in months; no number is kept, only the tag
// "other".
struct OtherInterval {
    friend bool operator==(const OtherInterval&, const OtherInterval&) = default;
};

// Tagged by "$type": "interval_days", "interval_months" or "other".
struct KvxSobjectRotationInterval : std::variant<IntervalDays, IntervalMonths, OtherInterval> {
    using variant::variant;
};

// Tagged by "$type": "all_external", "select" (with "sobject_ids") or
// "other"; null when absent. A kind and a list rather than an optional
// variant: g++ 12 warns falsely on copies of an optional holding a vector
// inside an optional.
struct KvxSobjectRotateCopiedKeys {
    // None is not a fourth tag but the absent state. It comes first and is the default, so an
    // untouched policy writes null for this member.
    enum class Kind : std::uint8_t { None, AllExternal, Select, Other };
    Kind kind = Kind::None;
    std::vector<Uuid> sobject_ids;  // Select only

    // The factories keep the list empty for every kind but Select. That matters for equality,
    // which compares the list whatever the kind is: stray ids would make two AllExternal values
    // unequal.
    static KvxSobjectRotateCopiedKeys all_external() { return {Kind::AllExternal, {}}; }
    // Takes the ids by value and moves them in, so a caller that is done with its list can pass it
    // with std::move and avoid a copy. An empty list is still Select, not None.
    static KvxSobjectRotateCopiedKeys select(std::vector<Uuid> ids) { return {Kind::Select, std::move(ids)}; }
    friend bool operator==(const KvxSobjectRotateCopiedKeys&, const KvxSobjectRotateCopiedKeys&) = default;
};

struct KvxSobjectRotationPolicy {
    // Leave it disengaged when there is no interval. A default-constructed interval holds the
    // first alternative, IntervalDays with 0 days, and would be written as such.
    std::optional<KvxSobjectRotationInterval> interval;
    std::optional<Time> effective_at;
    bool deactivate_rotated_key = false;
    KvxSobjectRotateCopiedKeys rotate_copied_keys;
    friend bool operator==(const KvxSobjectRotationPolicy&, const KvxSobjectRotationPolicy&) = default;
};

// The enum members start at their "nothing known" values, NotAvailable or Other, so a field the
// source does not supply is still written with a valid name. Equality covers every member,
// including the analysis and key stores, so two records of the same object differ once either of
// those changes.
struct KvxSobject {
    Uuid sobject_id;
    std::string name;
    std::optional<std::string> description;
    KvxSobjectState state = KvxSobjectState::NotAvailable;
    std::optional<Time> activation_date;
    // The one date that is not optional: it is always written as a time, so whoever builds the
    // record has to set it.
    Time creation_date;
    std::optional<Time> deactivation_date;
    std::optional<Time> deletion_date;
    std::optional<Time> destruction_date;
    std::optional<Time> compromise_date;
    // Absent and empty maps are kept apart, as with the lists of key links.
    std::optional<std::map<std::string, std::string>> custom_metadata;
    KvxSobjectType object_type = KvxSobjectType::Other;
    KvxSobjectOrigin origin = KvxSobjectOrigin::Other;
    std::optional<std::string> kcv;
    std::optional<KvxSobjectRotationPolicy> rotation_policy;
    bool is_enabled = false;
    std::optional<KvxSobjectEllipticCurve> elliptic_curve;
    // Absent when the object has no size to report; zero would claim a size.
    std::optional<std::uint32_t> key_size;
    std::optional<KvxSobjectKeyLinks> key_links;
    std::vector<KvxSobjectKeyOperations> key_operations;
    Uuid kvx_group_id;
    // The conversion from a listed object leaves the group's name and zrb_configs empty; the scan
    // fills them after looking up the group by kvx_group_id. Until then an empty list does not
    // mean that the group has no key stores.
    std::string kvx_group_name;
    std::vector<KvxZrbConfig> zrb_configs;
    KvxSobjectAnalysis analysis;
    friend bool operator==(const KvxSobject&, const KvxSobject&) = default;
};

// Tagged by "$type" with its one kind "kvx_sobject".
struct KvxObjectDetails : std::variant<KvxSobject> {
    using variant::variant;
};

// The Oracle TDE master-key id named by an object's name: after the prefix
// "ORACLE.TDE.HSM.MK", the text after the last dot of the first
// space-separated token. Nothing for other names.
std::optional<std::string> extract_oracle_tde_mk_id(std::string_view name);

// Reads a JSON list of key operations in upper or lower case (as the API
// writes them); an empty list when the text does not read.
std::vector<KvxSobjectKeyOperations> read_key_operations(std::string_view json);

// ---- descriptions

constexpr auto json_meta(common::json::Tag<KvxSobjectState>) {
    return common::json::enumeration<KvxSobjectState>("KvxSobjectState", "pre_active", "active", "deactivated",
                                                      "compromised", "destroyed", "deleted", "other", "not_available");
}

// By position, counted from 0: EcKcdsa is enumerator 9 and takes the tenth text, "ec_kcdsa".
constexpr auto json_meta(common::json::Tag<KvxSobjectType>) {
    return common::json::enumeration<KvxSobjectType>(
        "KvxSobjectType", "aes", "aria", "des", "des3", "seed", "rsa", "dsa", "ec", "kcdsa", "ec_kcdsa", "bip32", "bls",
        "opaque", "hmac", "leda_beta", "round5_beta", "secret", "lms", "ml_dsa_beta", "ml_kem_beta", "certificate",
        "pbe", "other");
}

// SecP256K1 is enumerator 6 and takes the seventh text. The names are not derived from the
// enumerators: the curves have no underscore in their text form.
constexpr auto json_meta(common::json::Tag<KvxSobjectEllipticCurve>) {
    return common::json::enumeration<KvxSobjectEllipticCurve>(
        "KvxSobjectEllipticCurve", "x25519", "ed25519", "ed448", "x448", "secp192k1", "secp224k1", "secp256k1",
        "nistp192", "nistp224", "nistp256", "nistp384", "nistp521", "gost256a", "other");
}

constexpr auto json_meta(common::json::Tag<KvxSobjectOrigin>) {
    return common::json::enumeration<KvxSobjectOrigin>("KvxSobjectOrigin", "quintrel_hsm", "transient", "external",
                                                       "other");
}

// A named constant rather than a json_meta overload, because the Codec below does the work and
// indexes this table itself. These names run words together, "wrapkey" and not "wrap_key", unlike
// the other enums here.
inline constexpr auto key_operation_names = common::json::enumeration<KvxSobjectKeyOperations>(
    "KvxSobjectKeyOperations", "sign", "verify", "encrypt", "decrypt", "wrapkey", "unwrapkey", "derivekey",
    "transform", "macgenerate", "macverify", "export", "appmanageable", "highvolume", "agreekey", "encapsulate",
    "decapsulate", "other");

namespace detail {
// Must equal the number of enumerators in KvxSobjectKeyOperations, since it is the distance
// between a lower-case name and its upper-case twin in the table below. A wrong count would turn
// upper-case names into other operations without an error.
inline constexpr std::size_t key_operation_count = 17;
// The lower-case names, then the upper-case ones.
inline constexpr auto key_operation_either_case = common::json::enumeration<std::uint8_t>(
    "KvxSobjectKeyOperations", "sign", "verify", "encrypt", "decrypt", "wrapkey", "unwrapkey", "derivekey",
    "transform", "macgenerate", "macverify", "export", "appmanageable", "highvolume", "agreekey", "encapsulate",
    "decapsulate", "other", "SIGN", "VERIFY", "ENCRYPT", "DECRYPT", "WRAPKEY", "UNWRAPKEY", "DERIVEKEY", "TRANSFORM",
    "MACGENERATE", "MACVERIFY", "EXPORT", "APPMANAGEABLE", "HIGHVOLUME", "AGREEKEY", "ENCAPSULATE", "DECAPSULATE",
    "OTHER");
}  // namespace detail

// Nine names for nine enumerators, with "other" last, as in the enum.
constexpr auto json_meta(common::json::Tag<KvxZrbConfigType>) {
    return common::json::enumeration<KvxZrbConfigType>("KvxZrbConfigType", "ncipher", "safenet", "aws_cloud_hsm",
                                                       "aws_kms", "quintrel", "quintrel_fips_cluster",
                                                       "azure_key_vault", "gcp_key_ring", "other");
}

constexpr auto json_meta(common::json::Tag<KvxZrbConfig>) {
    using namespace common::json;
    return record<KvxZrbConfig>("KvxZrbConfig", field("url", &KvxZrbConfig::url),
                                field("zrb_type", &KvxZrbConfig::zrb_type));
}

// Links that are not set still appear, as null, so the reader finds the same seven keys for each
// object that has links.
constexpr auto json_meta(common::json::Tag<KvxSobjectKeyLinks>) {
    using namespace common::json;
    using L = KvxSobjectKeyLinks;
    return record<L>("KvxSobjectKeyLinks", field("replacement", &L::replacement), field("replaced", &L::replaced),
                     field("copied_from", &L::copied_from), field("copied_to", &L::copied_to),
                     field("subkeys", &L::subkeys), field("parent", &L::parent),
                     field("wrapping_key", &L::wrapping_key));
}

constexpr auto json_meta(common::json::Tag<KvxCryptoPolicyCompliance>) {
    using namespace common::json;
    using C = KvxCryptoPolicyCompliance;
    return record<C>("KvxCryptoPolicyCompliance", field("is_compliant", &C::is_compliant),
                     field("violation_reason", &C::violation_reason));
}

constexpr auto json_meta(common::json::Tag<KvxSobjectAnalysis>) {
    using namespace common::json;
    using A = KvxSobjectAnalysis;
    return record<A>("KvxSobjectAnalysis", field("crypto_policy_compliance", &A::crypto_policy_compliance),
                     field("is_source_key", &A::is_source_key));
}

constexpr auto json_meta(common::json::Tag<IntervalDays>) {
    using namespace common::json;
    return record<IntervalDays>("IntervalDays", field("days", &IntervalDays::days));
}
constexpr auto json_meta(common::json::Tag<IntervalMonths>) {
    using namespace common::json;
    return record<IntervalMonths>("IntervalMonths", field("months", &IntervalMonths::months));
}
// The alternatives stand in the order of the variant's type list. OtherInterval is a unit because
// it has no members to write beside its tag.
constexpr auto json_meta(common::json::Tag<KvxSobjectRotationInterval>) {
    using namespace common::json;
    return internal_union<KvxSobjectRotationInterval>(
        "KvxSobjectRotationInterval", "$type", struct_variant<IntervalDays>("interval_days", "IntervalDays"),
        struct_variant<IntervalMonths>("interval_months", "IntervalMonths"), unit<OtherInterval>("other"));
}

// rotate_copied_keys goes through its own Codec below, which also turns the kind None into null;
// the other members use the general rules.
constexpr auto json_meta(common::json::Tag<KvxSobjectRotationPolicy>) {
    using namespace common::json;
    using P = KvxSobjectRotationPolicy;
    return record<P>("KvxSobjectRotationPolicy", field("interval", &P::interval),
                     field("effective_at", &P::effective_at),
                     field("deactivate_rotated_key", &P::deactivate_rotated_key),
                     field("rotate_copied_keys", &P::rotate_copied_keys));
}

// Lists all members of the struct in its order. A member added to KvxSobject but not here compiles
// and never reaches the platform.
constexpr auto json_meta(common::json::Tag<KvxSobject>) {
    using namespace common::json;
    using S = KvxSobject;
    return record<S>("KvxSobject", field("sobject_id", &S::sobject_id), field("name", &S::name),
                     field("description", &S::description), field("state", &S::state),
                     field("activation_date", &S::activation_date), field("creation_date", &S::creation_date),
                     field("deactivation_date", &S::deactivation_date), field("deletion_date", &S::deletion_date),
                     field("destruction_date", &S::destruction_date), field("compromise_date", &S::compromise_date),
                     field("custom_metadata", &S::custom_metadata), field("object_type", &S::object_type),
                     field("origin", &S::origin), field("kcv", &S::kcv),
                     field("rotation_policy", &S::rotation_policy), field("is_enabled", &S::is_enabled),
                     field("elliptic_curve", &S::elliptic_curve), field("key_size", &S::key_size),
                     field("key_links", &S::key_links), field("key_operations", &S::key_operations),
                     field("kvx_group_id", &S::kvx_group_id), field("kvx_group_name", &S::kvx_group_name),
                     field("zrb_configs", &S::zrb_configs), field("analysis", &S::analysis));
}

// The single alternative exists for the tag: the record's own members are written in one object
// with "$type":"kvx_sobject".
constexpr auto json_meta(common::json::Tag<KvxObjectDetails>) {
    using namespace common::json;
    return internal_union<KvxObjectDetails>("KvxObjectDetails", "$type",
                                            struct_variant<KvxSobject>("kvx_sobject", "KvxSobject"));
}

}  // namespace tarvesta_models::scan_inventory::kvx

// Written in lower case; read in exactly upper or lower case, as a string or
// as an object holding the name with null.
template <>
struct common::json::Codec<tarvesta_models::scan_inventory::kvx::KvxSobjectKeyOperations> {
    // Reads against the doubled table with a plain number as the target, then folds the number
    // back to an operation. Mixed case such as "WrapKey" is in neither half and does not read.
    template <class Src>
    static bool read(Src& src, tarvesta_models::scan_inventory::kvx::KvxSobjectKeyOperations& out) {
        namespace k = tarvesta_models::scan_inventory::kvx;
        // A byte is enough: the doubled table has 34 names, so the largest index is 33.
        std::uint8_t either = 0;
        // Returns before out is assigned, so a failed read leaves the caller's value as it was.
        if (!common::json::detail::read_enum(src, either, k::detail::key_operation_either_case)) return false;
        // "wrapkey" has index 4 and "WRAPKEY" 17 + 4 = 21; both give 4 modulo 17, which is
        // WrapKey. The cast relies on the lower-case half being in enum order.
        out = static_cast<k::KvxSobjectKeyOperations>(either % k::detail::key_operation_count);
        return true;
    }
    // The operation's number is the index into the names, so v has to be one of the declared
    // enumerators. Output is lower case even for an operation that was read in upper case.
    static void write(std::string& out, const tarvesta_models::scan_inventory::kvx::KvxSobjectKeyOperations& v) {
        common::json::write_string(
            out, tarvesta_models::scan_inventory::kvx::key_operation_names.names[static_cast<std::size_t>(v)]);
    }
};

// Has a write but no read, in keeping with a record that is only sent. The specialization has to
// be visible before any code makes the writer handle this type, which is why it stands in the
// header.
template <>
struct common::json::Codec<tarvesta_models::scan_inventory::kvx::KvxSobjectRotateCopiedKeys> {
    static void write(std::string& out, const tarvesta_models::scan_inventory::kvx::KvxSobjectRotateCopiedKeys& v) {
        using K = tarvesta_models::scan_inventory::kvx::KvxSobjectRotateCopiedKeys::Kind;
        // Each kind writes one complete JSON value and returns. There is no default branch, so a
        // new Kind needs a case of its own here; without one nothing would be written after the
        // member's key.
        switch (v.kind) {
            case K::None:
                // None must still write something, as the key of the member is already out.
                common::json::write_null(out);
                return;
            case K::AllExternal:
                out += R"({"$type":"all_external"})";
                return;
            case K::Select:
                // Opens the object, lets the general writer append the id list, then closes it;
                // the three appends have to stay together for the JSON to be whole. This is the
                // only case that looks at sobject_ids, so ids held under another kind are not
                // written.
                out += R"({"$type":"select","sobject_ids":)";
                common::json::write_value(out, v.sobject_ids);
                out += '}';
                return;
            case K::Other:
                out += R"({"$type":"other"})";
                return;
        }
    }
};
