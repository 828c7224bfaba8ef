/*
 * One flat value type holds a listed object, with a Codec specialisation declared beside it.
 * Members that may be absent are optionals, the rest are plain values, and the option, policy and
 * lifecycle types come from the neighbouring headers. Parsing enters through Codec::read and
 * serialising through Codec::write; both are only declared here, so code that includes this does
 * not compile the large walker again. ListSobjectsResponse puts Sobject in as the item type of the
 * generic list answer.
 */
#pragma once
// A security object as the key-management service lists it, and the list
// operation. Only read by the agent; the writer serves tests and fakes.
//
// The 62-member walker is compiled once (sobject.cpp) for the reading routes.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/json/json.hpp"
#include "common/text/uuid.hpp"
#include "korbo/api_model/base.hpp"
#include "korbo/api_model/generated/fpe.hpp"
#include "korbo/api_model/generated/key_policies.hpp"
#include "korbo/api_model/generated/principal.hpp"
#include "korbo/api_model/generated/sobject_external.hpp"
#include "korbo/api_model/generated/sobject_lifecycle.hpp"
#include "korbo/api_model/generated/sobject_options.hpp"
#include "korbo/api_model/generated/sobject_policies.hpp"
#include "korbo/api_model/generated/vocabulary.hpp"
#include "korbo/api_model/key_mgmt.hpp"
#include "model_types/json.hpp"

namespace korbo::api_model::generated {

// Members in the byte order of their keys, group_id last: the array form's order.
struct Sobject {
    common::text::Uuid acct_id;
    std::optional<Time> activation_date;
    std::optional<AesOptions> aes;
    std::optional<bool> allow_credential_use;
    std::optional<bool> allow_sign_hash;
    std::optional<AriaOptions> aria;
    std::optional<Bip32Options> bip32;
    std::optional<BlsOptions> bls;
    std::optional<bool> compliant_with_policies;
    std::optional<Time> compromise_date;
    Time created_at;
    Principal creator;
    std::optional<CustomMetadata> custom_metadata;
    std::optional<Time> deactivation_date;
    std::optional<Time> deletion_date;
    std::optional<DesOptions> des;
    // Byte order puts a prefix first and digits before letters, hence des, des3, description.
    std::optional<Des3Options> des3;
    std::optional<std::string> description;
    std::optional<Time> destruction_date;
    std::optional<bool> deterministic_signatures;
    std::optional<DsaOptions> dsa;
    std::optional<EcKcdsaOptions> eckcdsa;
    std::optional<EffectiveKeyPolicy> effective_key_policy;
    std::optional<EllipticCurve> elliptic_curve;
    bool enabled = false;
    std::optional<SobjectExportPolicy> export_policy;
    std::optional<ExternalSobjectInfo> external;
    std::optional<FpeOptions> fpe;
    std::optional<GoogleAccessReasonPolicy> google_access_reason_policy;
    std::optional<std::vector<HistoryItem>> history;
    std::optional<KcdsaOptions> kcdsa;
    std::optional<std::string> kcv;
    std::optional<std::string> kcv_cmac;
    std::optional<KeyCreationMethod> key_creation_method;
    KeyOperations key_ops;
    std::optional<std::uint32_t> key_size;
    std::optional<common::text::Uuid> kid;
    std::optional<KeyLinks> links;
    std::optional<LmsOptions> lms;
    std::optional<MlDsaOptions> mldsa;
    std::optional<MlKemOptions> mlkem;
    std::optional<std::string> name;
    std::optional<bool> never_exportable;
    // The initialisers here and on origin, enabled and public_only keep a fresh Sobject free of
    // indeterminate values, which operator== would otherwise read. Aes says nothing about an
    // object until one has been read into it.
    ObjectType obj_type = ObjectType::Aes;
    ObjectOrigin origin = ObjectOrigin::QuintrelHsm;
    std::optional<KeyOperations> original_key_ops;
    // The underscore sorts before lower-case letters, so pub_key precedes public_only.
    std::optional<Blob> pub_key;
    bool public_only = false;
    std::optional<PublishPublicKeyConfig> publish_public_key;
    std::optional<RevocationReason> revocation_reason;
    std::optional<RotationPolicy> rotation_policy;
    std::optional<RsaOptions> rsa;
    std::optional<Time> scheduled_rotation;
    std::optional<SeedOptions> seed;
    std::optional<Slip10Options> slip10;
    std::optional<SobjectState> state;
    std::optional<Blob> transient_key;
    std::optional<Blob> value;
    std::optional<VirtualSobjectInfo> virtual_key_info;
    // None and an empty set compare as different; keep them apart when building an object by hand.
    std::optional<std::set<common::text::Uuid>> wrapping_key_group_ids;
    std::optional<XmssOptions> xmss;
    // By byte order it would stand between google_access_reason_policy and history; moving it
    // there would shift the array positions from history on.
    std::optional<common::text::Uuid> group_id;
    friend bool operator==(const Sobject&, const Sobject&) = default;
};

// One for each member from acct_id to group_id. Adding or removing a member means changing this
// number and the walker in sobject.cpp together.
inline constexpr std::size_t sobject_members = 62;

using ListSobjectsResponse = key_mgmt::ListSobjectsResponse<Sobject>;

}  // namespace korbo::api_model::generated

// Read and written through sobject.cpp: the text routes and the buffered
// route are instantiated there.
template <>
struct common::json::Codec<korbo::api_model::generated::Sobject> {
    // Only source types instantiated in sobject.cpp link: a call with another Src compiles against
    // this declaration and then fails at link time. The specialisation must also be visible before
    // code that uses Codec<Sobject>, or the primary template could be instantiated instead.
    template <class Src>
    static bool read(Src& src, korbo::api_model::generated::Sobject& out);
    static void write(std::string& out, const korbo::api_model::generated::Sobject& v);
};
