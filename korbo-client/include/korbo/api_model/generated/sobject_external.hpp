/*
 * An ExternalSobjectInfo ties a security object to its external copy: an identifier, the group it
 * belongs to and, optionally, what the store reports about the key. The identifier has no tag, so
 * its form is found by trying the alternatives in turn, while the store details and the rotation
 * status are chosen by a "type" member. Small records are described first and the unions built
 * from them afterwards, and the macro list at the end passes records and unions to KORBO_READ_ONCE
 * once they are complete.
 */
#pragma once
// References of a security object to its copy in an external key store, and
// the key-store enumerations groups use. Only read.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/json/json.hpp"
#include "common/text/uuid.hpp"
#include "korbo/api_model/base.hpp"
#include "korbo/api_model/read_once.hpp"
#include "model_types/json.hpp"

namespace korbo::api_model::generated {

// How security objects map to keys of an AWS key store.
enum class AwsKmsKeyMaterialMapping { AwsKeyContainerMapsToSobject, AwsKeyMaterialMapsToSobject };
constexpr auto json_meta(common::json::Tag<AwsKmsKeyMaterialMapping>) {
    // Names pair with enumerators by position: the first string stands for
    // AwsKeyContainerMapsToSobject, the second for AwsKeyMaterialMapsToSobject. An enumerator
    // inserted or moved without its string would silently change what the later names mean.
    return common::json::enumeration<AwsKmsKeyMaterialMapping>(
        "AwsKmsKeyMaterialMapping", "aws_key_container_maps_to_sobject", "aws_key_material_maps_to_sobject");
}

// ---- the key's identifier in the store: forms tried in order, objects only
struct ExternalKeyIdPkcs11 {
    Blob id;
    Blob label;
    friend bool operator==(const ExternalKeyIdPkcs11&, const ExternalKeyIdPkcs11&) = default;
};
constexpr auto json_meta(common::json::Tag<ExternalKeyIdPkcs11>) {
    using namespace common::json;
    using T = ExternalKeyIdPkcs11;
    // Needs both id and label, which is what tells this form from the Quintrel one, where id alone
    // is enough. Both members are marked secret, unlike those of the other forms.
    return record<T>("ExternalKeyId", field("id", &T::id).secret(), field("label", &T::label).secret())
        .objects_only("Pkcs11");
}

struct ExternalKeyIdQuintrel {
    common::text::Uuid id;
    friend bool operator==(const ExternalKeyIdQuintrel&, const ExternalKeyIdQuintrel&) = default;
};
constexpr auto json_meta(common::json::Tag<ExternalKeyIdQuintrel>) {
    using namespace common::json;
    return record<ExternalKeyIdQuintrel>("ExternalKeyId", field("id", &ExternalKeyIdQuintrel::id))
        .objects_only("Quintrel");
}

struct AwsKeyMaterialId {
    std::string key_material_id;
    std::uint64_t key_material_index = 0;
    friend bool operator==(const AwsKeyMaterialId&, const AwsKeyMaterialId&) = default;
};
constexpr auto json_meta(common::json::Tag<AwsKeyMaterialId>) {
    using namespace common::json;
    using T = AwsKeyMaterialId;
    return record<T>("AwsKeyMaterialId", field("key_material_id", &T::key_material_id),
                     field("key_material_index", &T::key_material_index));
}

struct ExternalKeyIdAwsKms {
    std::string key_arn;
    std::string key_id;
    // Malformed key material is none, never an error.
    std::optional<AwsKeyMaterialId> key_material;
    friend bool operator==(const ExternalKeyIdAwsKms&, const ExternalKeyIdAwsKms&) = default;
};
constexpr auto json_meta(common::json::Tag<ExternalKeyIdAwsKms>) {
    using namespace common::json;
    using T = ExternalKeyIdAwsKms;
    // Flattened, so key_material_id and key_material_index are looked for beside key_arn and
    // key_id, not inside a "key_material" object. With key_material_id present but
    // key_material_index missing, key_material stays none and the ARN and key id are still read.
    return record<T>("ExternalKeyIdAwsKms", field("key_arn", &T::key_arn), field("key_id", &T::key_id),
                     field("key_material", &T::key_material).flatten());
}

struct ExternalKeyIdAzureKeyVault {
    // The type of version is what separates this form from the GcpKeyRing one, since both use the
    // keys version and label: a UUID here, a 32-bit number there.
    common::text::Uuid version;
    std::string label;
    friend bool operator==(const ExternalKeyIdAzureKeyVault&, const ExternalKeyIdAzureKeyVault&) = default;
};
constexpr auto json_meta(common::json::Tag<ExternalKeyIdAzureKeyVault>) {
    using namespace common::json;
    using T = ExternalKeyIdAzureKeyVault;
    return record<T>("ExternalKeyId", field("version", &T::version), field("label", &T::label))
        .objects_only("AzureKeyVault");
}

struct ExternalKeyIdGcpKeyRing {
    std::uint32_t version = 0;
    std::string label;
    friend bool operator==(const ExternalKeyIdGcpKeyRing&, const ExternalKeyIdGcpKeyRing&) = default;
};
constexpr auto json_meta(common::json::Tag<ExternalKeyIdGcpKeyRing>) {
    using namespace common::json;
    using T = ExternalKeyIdGcpKeyRing;
    return record<T>("ExternalKeyId", field("version", &T::version), field("label", &T::label))
        .objects_only("GcpKeyRing");
}

struct ExternalKeyIdOciVault {
    std::string oci_key_id;
    std::string oci_key_version;
    friend bool operator==(const ExternalKeyIdOciVault&, const ExternalKeyIdOciVault&) = default;
};
constexpr auto json_meta(common::json::Tag<ExternalKeyIdOciVault>) {
    using namespace common::json;
    using T = ExternalKeyIdOciVault;
    return record<T>("ExternalKeyId", field("oci_key_id", &T::oci_key_id),
                     field("oci_key_version", &T::oci_key_version))
        .objects_only("OciVault");
}

// Takes any object: the last form tried.
struct ExternalKeyIdWrapped {
    // Nothing of the object read is kept, so two values of this form compare equal whatever JSON
    // they came from.
    friend bool operator==(const ExternalKeyIdWrapped&, const ExternalKeyIdWrapped&) = default;
};
constexpr auto json_meta(common::json::Tag<ExternalKeyIdWrapped>) {
    // With no fields there is nothing that could be missing, so any object fits. Placed earlier in
    // the union, this form would hide the ones after it.
    return common::json::record<ExternalKeyIdWrapped>("ExternalKeyId").objects_only("Wrapped");
}

// The order of the alternatives is the order of trying, so it is part of the format.
// {"version":3,"label":"k"} fails the first three for want of id or key_arn, fails AzureKeyVault
// because 3 is not a UUID, and becomes GcpKeyRing. Pkcs11 has to precede Quintrel, which could
// otherwise take an object with id and label and lose the label. A default-constructed value is
// Pkcs11 with empty id and label.
struct ExternalKeyId : std::variant<ExternalKeyIdPkcs11, ExternalKeyIdQuintrel, ExternalKeyIdAwsKms,
                                    ExternalKeyIdAzureKeyVault, ExternalKeyIdGcpKeyRing, ExternalKeyIdOciVault,
                                    ExternalKeyIdWrapped> {
    using variant::variant;
};
constexpr auto json_meta(common::json::Tag<ExternalKeyId>) {
    // The forms are not listed here: they are taken from the variant's own alternatives, so a new
    // form is added there, before ExternalKeyIdWrapped.
    return common::json::untagged_union<ExternalKeyId>("ExternalKeyId");
}

// ---- what the store keeps about the key
enum class AwsMultiRegionKeyType { Primary, Replica };
constexpr auto json_meta(common::json::Tag<AwsMultiRegionKeyType>) {
    // The service writes these in capitals, unlike the names of AwsKeyOrigin, which match their
    // enumerators.
    return common::json::enumeration<AwsMultiRegionKeyType>("AwsMultiRegionKeyType", "PRIMARY", "REPLICA");
}

enum class AwsKeyOrigin { AwsKms, External, AwsCloudHsm, ExternalKeyStore };
constexpr auto json_meta(common::json::Tag<AwsKeyOrigin>) {
    return common::json::enumeration<AwsKeyOrigin>("AwsKeyOrigin", "AwsKms", "External", "AwsCloudHsm",
                                                   "ExternalKeyStore");
}

struct AwsMultiRegionInfo {
    AwsMultiRegionKeyType multi_region_key_type = AwsMultiRegionKeyType::Primary;
    std::optional<std::string> primary_key_arn;
    // None means no list was given, which operator== keeps distinct from an empty list.
    std::optional<std::vector<std::string>> replica_key_arns;
    friend bool operator==(const AwsMultiRegionInfo&, const AwsMultiRegionInfo&) = default;
};
constexpr auto json_meta(common::json::Tag<AwsMultiRegionInfo>) {
    using namespace common::json;
    using T = AwsMultiRegionInfo;
    // The key type is the one field not marked defaulted; the two ARN fields may be missing and
    // then stay none. They come last, since the array form can be cut short only at its end.
    return record<T>("AwsMultiRegionInfo", field("multi_region_key_type", &T::multi_region_key_type),
                     field("primary_key_arn", &T::primary_key_arn).defaulted(),
                     field("replica_key_arns", &T::replica_key_arns).defaulted());
}

// Has no json_meta of its own: the union below names it as a unit variant, whose tag is the whole
// content.
struct KeyRotationDisabled {
    friend bool operator==(const KeyRotationDisabled&, const KeyRotationDisabled&) = default;
};
struct KeyRotationEnabled {
    // None means rotation is on but no period was given. The 16-bit type holds at most 65535 days.
    std::optional<std::uint16_t> rotation_period_in_days;
    friend bool operator==(const KeyRotationEnabled&, const KeyRotationEnabled&) = default;
};
constexpr auto json_meta(common::json::Tag<KeyRotationEnabled>) {
    using namespace common::json;
    return record<KeyRotationEnabled>("KeyRotationEnabled",
                                      field("rotation_period_in_days", &KeyRotationEnabled::rotation_period_in_days));
}
struct AwsKeyRotationStatus : std::variant<KeyRotationDisabled, KeyRotationEnabled> {
    using variant::variant;
};
constexpr auto json_meta(common::json::Tag<AwsKeyRotationStatus>) {
    using namespace common::json;
    // {"type":"KeyRotationEnabled","rotation_period_in_days":365} gives a KeyRotationEnabled
    // holding 365; the tag "KeyRotationDisabled" needs no further member.
    return internal_union<AwsKeyRotationStatus>("AwsKeyRotationStatus", "type",
                                                unit<KeyRotationDisabled>("KeyRotationDisabled"),
                                                struct_variant<KeyRotationEnabled>("KeyRotationEnabled",
                                                                                   "KeyRotationEnabled"));
}

struct AwsKmsInfo {
    std::optional<AwsMultiRegionInfo> multi_region;
    // Three outcomes are possible: none when the store said nothing, KeyRotationDisabled, or
    // KeyRotationEnabled. Test the optional first, since a default-constructed
    // AwsKeyRotationStatus already reads as disabled.
    std::optional<AwsKeyRotationStatus> aws_key_rotation_status;
    std::optional<AwsKeyOrigin> origin;
    friend bool operator==(const AwsKmsInfo&, const AwsKmsInfo&) = default;
};
constexpr auto json_meta(common::json::Tag<AwsKmsInfo>) {
    using namespace common::json;
    using T = AwsKmsInfo;
    // multi_region is optional in value but, unlike the two fields after it, not marked defaulted.
    // Keep the defaulted ones at the end.
    return record<T>("AwsKmsInfo", field("multi_region", &T::multi_region),
                     field("aws_key_rotation_status", &T::aws_key_rotation_status).defaulted(),
                     field("origin", &T::origin).defaulted());
}

struct OciVaultInfo {
    std::string protection_mode;
    std::optional<Time> deletion_date;
    std::string display_name;
    friend bool operator==(const OciVaultInfo&, const OciVaultInfo&) = default;
};
constexpr auto json_meta(common::json::Tag<OciVaultInfo>) {
    using namespace common::json;
    using T = OciVaultInfo;
    // The optional deletion date sits between two strings, so in the array form it still takes up
    // the second position.
    return record<T>("OciVaultInfo", field("protection_mode", &T::protection_mode),
                     field("deletion_date", &T::deletion_date), field("display_name", &T::display_name));
}

struct ExternalKmsInfo : std::variant<AwsKmsInfo, OciVaultInfo> {
    using variant::variant;
};
constexpr auto json_meta(common::json::Tag<ExternalKmsInfo>) {
    using namespace common::json;
    // The tags are "AWS" and "Oci", with different capitals, and neither is the name of its type.
    // The members of the chosen record stand beside "type".
    return internal_union<ExternalKmsInfo>("ExternalKmsInfo", "type", newtype<AwsKmsInfo>("AWS"),
                                           newtype<OciVaultInfo>("Oci"));
}

struct ExternalSobjectInfo {
    ExternalKeyId id;
    common::text::Uuid hsm_group_id;
    // Stays none when the key is absent, so an object may carry an external identifier without any
    // details from the store.
    std::optional<ExternalKmsInfo> external_kms_info;
    friend bool operator==(const ExternalSobjectInfo&, const ExternalSobjectInfo&) = default;
};
constexpr auto json_meta(common::json::Tag<ExternalSobjectInfo>) {
    using namespace common::json;
    using T = ExternalSobjectInfo;
    return record<T>("ExternalSobjectInfo", field("id", &T::id), field("hsm_group_id", &T::hsm_group_id),
                     field("external_kms_info", &T::external_kms_info).defaulted());
}

}  // namespace korbo::api_model::generated

// Read through the readers compiled once in korbo_api_model
// (korbo/api_model/read_once.hpp).
#define KORBO_SOBJECT_EXTERNAL_RECORDS(X) \
    X(ExternalKeyIdPkcs11) X(ExternalKeyIdQuintrel) X(AwsKeyMaterialId) X(ExternalKeyIdAwsKms) \
    X(ExternalKeyIdAzureKeyVault) X(ExternalKeyIdGcpKeyRing) X(ExternalKeyIdOciVault) X(ExternalKeyIdWrapped) \
    X(ExternalKeyId) X(AwsMultiRegionInfo) X(KeyRotationEnabled) X(AwsKeyRotationStatus) X(AwsKmsInfo) \
    X(OciVaultInfo) X(ExternalKmsInfo) X(ExternalSobjectInfo)
// Enumerations are left out of the list, and so is KeyRotationDisabled, which is read only as part
// of its union. Expansion comes last because the macro needs the descriptions above it.
KORBO_SOBJECT_EXTERNAL_RECORDS(KORBO_READ_ONCE)
