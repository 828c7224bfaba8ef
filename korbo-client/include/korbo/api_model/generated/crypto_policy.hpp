/*
 * Describes the policy as a tree of optional members, from CryptographicPolicy through the
 * per-algorithm option records down to RSA padding and its hash. Absence is information at every
 * level: an unset member, an empty list and an empty record are three different things, and the
 * json_meta descriptions keep them apart by marking the policy's fields skip_if_none(). Records
 * with equal shape share a base and a description template. The two functions near the end turn a
 * whole policy into text and back through those descriptions, and the closing list registers the
 * types with KORBO_READ_ONCE.
 */
#pragma once
// The cryptographic policy the key-management service attaches to accounts
// and groups, with its option policies and RSA rules. Written compactly:
// absent members are left out, never written as null.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/json/json.hpp"
#include "korbo/api_model/generated/fpe.hpp"
#include "korbo/api_model/generated/vocabulary.hpp"
#include "korbo/api_model/read_once.hpp"
#include "model_types/public_/cryptographic_policy.hpp"

namespace korbo::api_model::generated {

// The option policies without members and the legacy-key names are the platform's.
using model_types::public_::Bip32OptionsPolicy;
using model_types::public_::BlsOptionsPolicy;
using model_types::public_::CertificateOptionsPolicy;
using model_types::public_::DsaOptionsPolicy;
using model_types::public_::EcKcdsaOptionsPolicy;
using model_types::public_::KcdsaOptionsPolicy;
using model_types::public_::LegacyKeyPolicy;
using model_types::public_::LmsOptionsPolicy;
using model_types::public_::MlDsaOptionsPolicy;
using model_types::public_::MlKemOptionsPolicy;
using model_types::public_::OpaqueOptionsPolicy;
using model_types::public_::SecretOptionsPolicy;
using model_types::public_::Slip10OptionsPolicy;
using model_types::public_::XmssOptionsPolicy;
// Paddings without members: empty records in both models.
using model_types::public_::EncPkcs1V15;
using model_types::public_::RawDecrypt;
using model_types::public_::SigPkcs1V15;

// ---- RSA

struct Mgf1 {
    // Unset leaves the hash open, and the record is then written as {}.
    std::optional<DigestAlgorithm> hash;
    friend bool operator==(const Mgf1&, const Mgf1&) = default;
};
// One alternative today, yet kept as a union because the JSON names the function as a key around
// its settings.
struct MgfPolicy : std::variant<Mgf1> {
    using variant::variant;
};
// Same shape as Pss but a type of its own, so an encryption padding cannot be put where a
// signature padding is expected.
struct Oaep {
    std::optional<MgfPolicy> mgf;
    friend bool operator==(const Oaep&, const Oaep&) = default;
};
struct Pss {
    std::optional<MgfPolicy> mgf;
    friend bool operator==(const Pss&, const Pss&) = default;
};
// The alternatives stand in the same order here as in the json_meta description; keep the two
// lists in step when adding one.
struct RsaEncryptionPaddingPolicy : std::variant<Oaep, EncPkcs1V15, RawDecrypt> {
    using variant::variant;
};
// Its PKCS1_V15 alternative is a different type from the encryption one, although both have the
// same name in JSON.
struct RsaSignaturePaddingPolicy : std::variant<Pss, SigPkcs1V15> {
    using variant::variant;
};
struct RsaEncryptionPolicy {
    // An entry may exist without naming a padding. A list holding one such entry is written as
    // [{}], which is not the same as an empty list or an absent one.
    std::optional<RsaEncryptionPaddingPolicy> padding;
    friend bool operator==(const RsaEncryptionPolicy&, const RsaEncryptionPolicy&) = default;
};
struct RsaSignaturePolicy {
    std::optional<RsaSignaturePaddingPolicy> padding;
    friend bool operator==(const RsaSignaturePolicy&, const RsaSignaturePolicy&) = default;
};
// No default lists here: an absent list stays absent.
struct RsaOptionsPolicy {
    std::optional<std::vector<RsaEncryptionPolicy>> encryption_policy;
    std::optional<std::vector<RsaSignaturePolicy>> signature_policy;
    // A policy that sets this alone to 2048 is written as {"minimum_key_length":2048}, with no
    // trace of the two lists.
    std::optional<std::uint32_t> minimum_key_length;
    friend bool operator==(const RsaOptionsPolicy&, const RsaOptionsPolicy&) = default;
};

constexpr auto json_meta(common::json::Tag<Mgf1>) {
    using namespace common::json;
    return record<Mgf1>("Mgf1", field("hash", &Mgf1::hash).skip_if_none());
}
constexpr auto json_meta(common::json::Tag<MgfPolicy>) {
    using namespace common::json;
    // The alternative's name becomes the key around its members: an Mgf1 without a hash is written
    // as {"mgf1":{}}.
    return external_union<MgfPolicy>("MgfPolicy", struct_variant<Mgf1>("mgf1", "Mgf1"));
}
constexpr auto json_meta(common::json::Tag<Oaep>) {
    using namespace common::json;
    return record<Oaep>("Oaep", field("mgf", &Oaep::mgf).skip_if_none());
}
constexpr auto json_meta(common::json::Tag<Pss>) {
    using namespace common::json;
    return record<Pss>("Pss", field("mgf", &Pss::mgf).skip_if_none());
}
constexpr auto json_meta(common::json::Tag<RsaEncryptionPaddingPolicy>) {
    using namespace common::json;
    // The first string of each pair is the name in the JSON text and the second is the record's
    // name. They differ in case and underscores, so they cannot be exchanged.
    return external_union<RsaEncryptionPaddingPolicy>("RsaEncryptionPaddingPolicy", struct_variant<Oaep>("OAEP", "Oaep"),
                                                      struct_variant<EncPkcs1V15>("PKCS1_V15", "Pkcs1V15"),
                                                      struct_variant<RawDecrypt>("RAW_DECRYPT", "RawDecrypt"));
}
constexpr auto json_meta(common::json::Tag<RsaSignaturePaddingPolicy>) {
    using namespace common::json;
    // PKCS1_V15 may appear in both padding unions without ambiguity, because the member that holds
    // the union settles which one is read.
    return external_union<RsaSignaturePaddingPolicy>("RsaSignaturePaddingPolicy", struct_variant<Pss>("PSS", "Pss"),
                                                     struct_variant<SigPkcs1V15>("PKCS1_V15", "Pkcs1V15"));
}
constexpr auto json_meta(common::json::Tag<RsaEncryptionPolicy>) {
    using namespace common::json;
    return record<RsaEncryptionPolicy>("RsaEncryptionPolicy",
                                       field("padding", &RsaEncryptionPolicy::padding).skip_if_none());
}
constexpr auto json_meta(common::json::Tag<RsaSignaturePolicy>) {
    using namespace common::json;
    return record<RsaSignaturePolicy>("RsaSignaturePolicy",
                                      field("padding", &RsaSignaturePolicy::padding).skip_if_none());
}
constexpr auto json_meta(common::json::Tag<RsaOptionsPolicy>) {
    using namespace common::json;
    using T = RsaOptionsPolicy;
    // The nesting shows in the text: one OAEP entry with an unset mgf gives
    // {"encryption_policy":[{"padding":{"OAEP":{}}}]}.
    return record<T>("RsaOptionsPolicy", field("encryption_policy", &T::encryption_policy).skip_if_none(),
                     field("signature_policy", &T::signature_policy).skip_if_none(),
                     field("minimum_key_length", &T::minimum_key_length).skip_if_none());
}

// ---- option policies with members

struct AesOptionsPolicy {
    // An absent list and an empty one are written differently, as no member at all and as
    // "key_sizes":[]. Code that builds a policy must not use one for the other.
    std::optional<std::vector<std::uint32_t>> key_sizes;
    // Three states, as with the other optional flags: unset is left out, while an explicit false
    // is written.
    std::optional<bool> random_iv;
    std::optional<FpeOptions> fpe;
    friend bool operator==(const AesOptionsPolicy&, const AesOptionsPolicy&) = default;
};
// Holds the members shared by the two records derived from it. It has no json_meta of its own and
// does not appear in the closing list; only the derived types are read and written.
struct KeySizesPolicy {
    std::optional<std::vector<std::uint32_t>> key_sizes;
    std::optional<bool> random_iv;
    friend bool operator==(const KeySizesPolicy&, const KeySizesPolicy&) = default;
};
// Equality is inherited from the base, which holds all the data. As the members belong to the
// base, designated initializers cannot name them on the derived type; assign them after
// construction or brace the base.
struct AriaOptionsPolicy : KeySizesPolicy {};
struct Des3OptionsPolicy : KeySizesPolicy {};
// Plays the same part for DES and SEED as KeySizesPolicy does for ARIA and Des3.
struct RandomIvPolicy {
    std::optional<bool> random_iv;
    friend bool operator==(const RandomIvPolicy&, const RandomIvPolicy&) = default;
};
struct DesOptionsPolicy : RandomIvPolicy {};
struct SeedOptionsPolicy : RandomIvPolicy {};
struct HmacOptionsPolicy {
    // Unset and 0 are distinct: 0 is written as a number, unset is left out.
    std::optional<std::uint32_t> minimum_key_length;
    friend bool operator==(const HmacOptionsPolicy&, const HmacOptionsPolicy&) = default;
};
struct EcOptionsPolicy {
    std::optional<std::vector<EllipticCurve>> elliptic_curves;
    friend bool operator==(const EcOptionsPolicy&, const EcOptionsPolicy&) = default;
};

// One description for the two records of each shape, named as the record.
template <class T>
constexpr auto key_sizes_record(std::string_view name) {
    using namespace common::json;
    using S = KeySizesPolicy;
    // The template arguments of field are spelled out because &S::key_sizes is a pointer to a
    // member of the base. Deduction would give the base as the owner; naming T makes the pointer
    // convert to a member of the derived record.
    return record<T>(name, field<T, std::optional<std::vector<std::uint32_t>>>("key_sizes", &S::key_sizes).skip_if_none(),
                     field<T, std::optional<bool>>("random_iv", &S::random_iv).skip_if_none());
}
// Uses the same conversion from base member to derived record as key_sizes_record.
template <class T>
constexpr auto random_iv_record(std::string_view name) {
    using namespace common::json;
    return record<T>(name, field<T, std::optional<bool>>("random_iv", &RandomIvPolicy::random_iv).skip_if_none());
}
constexpr auto json_meta(common::json::Tag<AesOptionsPolicy>) {
    using namespace common::json;
    using T = AesOptionsPolicy;
    return record<T>("AesOptionsPolicy", field("key_sizes", &T::key_sizes).skip_if_none(),
                     field("random_iv", &T::random_iv).skip_if_none(), field("fpe", &T::fpe).skip_if_none());
}
constexpr auto json_meta(common::json::Tag<AriaOptionsPolicy>) {
    // The type and its name are passed separately and the compiler does not compare them, so a
    // copied line needs both changed.
    return key_sizes_record<AriaOptionsPolicy>("AriaOptionsPolicy");
}
constexpr auto json_meta(common::json::Tag<Des3OptionsPolicy>) {
    return key_sizes_record<Des3OptionsPolicy>("Des3OptionsPolicy");
}
constexpr auto json_meta(common::json::Tag<DesOptionsPolicy>) {
    return random_iv_record<DesOptionsPolicy>("DesOptionsPolicy");
}
constexpr auto json_meta(common::json::Tag<SeedOptionsPolicy>) {
    return random_iv_record<SeedOptionsPolicy>("SeedOptionsPolicy");
}
constexpr auto json_meta(common::json::Tag<HmacOptionsPolicy>) {
    using namespace common::json;
    return record<HmacOptionsPolicy>("HmacOptionsPolicy",
                                     field("minimum_key_length", &HmacOptionsPolicy::minimum_key_length).skip_if_none());
}
constexpr auto json_meta(common::json::Tag<EcOptionsPolicy>) {
    using namespace common::json;
    // A single member, yet still a record: the curves are written under "elliptic_curves" and not
    // as a bare list.
    return record<EcOptionsPolicy>("EcOptionsPolicy",
                                   field("elliptic_curves", &EcOptionsPolicy::elliptic_curves).skip_if_none());
}

// ---- the policy

struct CryptographicPolicy {
    // A default-constructed policy has every member unset and is written as {}. The members below
    // are listed in the same order as in json_meta.
    std::optional<AesOptionsPolicy> aes;
    std::optional<AriaOptionsPolicy> aria;
    std::optional<Des3OptionsPolicy> des3;
    std::optional<RsaOptionsPolicy> rsa;
    std::optional<HmacOptionsPolicy> hmac;
    std::optional<EcOptionsPolicy> ec;
    std::optional<LegacyKeyPolicy> legacy_policy;
    // Stands beside the per-algorithm members, not inside one of them. Unset is again different
    // from a set that holds no operations.
    std::optional<KeyOperations> key_ops;
    std::optional<DesOptionsPolicy> des;
    std::optional<SeedOptionsPolicy> seed;
    // For option policies without members, presence is the whole content: a set dsa is written as
    // "dsa":{}, an unset one not at all. Test has_value(), as there is nothing inside to look at.
    std::optional<DsaOptionsPolicy> dsa;
    std::optional<KcdsaOptionsPolicy> kcdsa;
    std::optional<EcKcdsaOptionsPolicy> eckcdsa;
    std::optional<LmsOptionsPolicy> lms;
    std::optional<XmssOptionsPolicy> xmss;
    std::optional<MlDsaOptionsPolicy> mldsa;
    std::optional<MlKemOptionsPolicy> mlkem;
    std::optional<Bip32OptionsPolicy> bip32;
    std::optional<Slip10OptionsPolicy> slip10;
    std::optional<BlsOptionsPolicy> bls;
    std::optional<OpaqueOptionsPolicy> opaque;
    std::optional<SecretOptionsPolicy> secret;
    std::optional<CertificateOptionsPolicy> certificate;
    friend bool operator==(const CryptographicPolicy&, const CryptographicPolicy&) = default;
};

constexpr auto json_meta(common::json::Tag<CryptographicPolicy>) {
    using namespace common::json;
    using T = CryptographicPolicy;
    // A member added to the struct but forgotten here would still compile. It would be left out of
    // the text while the defaulted equality went on comparing it, so a policy could differ from
    // its own copy after being written and read back.
    return record<T>(
        "CryptographicPolicy", field("aes", &T::aes).skip_if_none(), field("aria", &T::aria).skip_if_none(),
        field("des3", &T::des3).skip_if_none(), field("rsa", &T::rsa).skip_if_none(),
        field("hmac", &T::hmac).skip_if_none(), field("ec", &T::ec).skip_if_none(),
        field("legacy_policy", &T::legacy_policy).skip_if_none(), field("key_ops", &T::key_ops).skip_if_none(),
        field("des", &T::des).skip_if_none(), field("seed", &T::seed).skip_if_none(),
        field("dsa", &T::dsa).skip_if_none(), field("kcdsa", &T::kcdsa).skip_if_none(),
        field("eckcdsa", &T::eckcdsa).skip_if_none(), field("lms", &T::lms).skip_if_none(),
        field("xmss", &T::xmss).skip_if_none(), field("mldsa", &T::mldsa).skip_if_none(),
        field("mlkem", &T::mlkem).skip_if_none(), field("bip32", &T::bip32).skip_if_none(),
        field("slip10", &T::slip10).skip_if_none(), field("bls", &T::bls).skip_if_none(),
        field("opaque", &T::opaque).skip_if_none(), field("secret", &T::secret).skip_if_none(),
        field("certificate", &T::certificate).skip_if_none());
}

// Key operations added to what an object type allows.
struct KeyOpsOverride {
    // Optional in C++, so an override can exist without saying which operations it adds.
    std::optional<KeyOperations> add_key_ops;
    friend bool operator==(const KeyOpsOverride&, const KeyOpsOverride&) = default;
};
constexpr auto json_meta(common::json::Tag<KeyOpsOverride>) {
    using namespace common::json;
    // Carries no skip_if_none(), unlike the fields of the policy records above. Do not count on
    // their rule that an unset member is left out of the text.
    return record<KeyOpsOverride>("KeyOpsOverride", field("add_key_ops", &KeyOpsOverride::add_key_ops));
}

// Appends the policy as compact JSON; writing into memory cannot fail.
inline void write_cryptographic_policy(std::string& out, const CryptographicPolicy& policy) {
    // `out` is not cleared first, so a policy can be placed inside a larger text; the caller
    // supplies whatever surrounds it.
    common::json::write_value(out, policy);
}
// One JSON document holding one policy; only white space may follow it.
inline common::json::ReadResult<CryptographicPolicy> read_cryptographic_policy(std::string_view text) {
    // A failure comes back in the ReadResult, which has to be checked before the policy is taken
    // from it.
    return common::json::read_plain<CryptographicPolicy>(text);
}

}  // namespace korbo::api_model::generated

// Read through the readers compiled once in korbo_api_model
// (korbo/api_model/read_once.hpp).
#define KORBO_CRYPTO_POLICY_RECORDS(X) \
    X(Mgf1) X(MgfPolicy) X(Oaep) X(Pss) X(RsaEncryptionPaddingPolicy) X(RsaSignaturePaddingPolicy) \
    X(RsaEncryptionPolicy) X(RsaSignaturePolicy) X(RsaOptionsPolicy) X(AesOptionsPolicy) X(AriaOptionsPolicy) \
    X(Des3OptionsPolicy) X(DesOptionsPolicy) X(SeedOptionsPolicy) X(HmacOptionsPolicy) X(EcOptionsPolicy) \
    X(CryptographicPolicy) X(KeyOpsOverride)
// Expands KORBO_READ_ONCE once per listed type, after all of their json_meta overloads have been
// declared. A new record needs a struct, a json_meta and an entry in this list; the shared bases
// stay out, since they have no description of their own.
KORBO_CRYPTO_POLICY_RECORDS(KORBO_READ_ONCE)
