/*
 * Maps an account's cryptographic policy between C++ structs and JSON. CryptographicPolicy holds
 * one optional record per key type, and each record type has a json_meta overload that lists its
 * JSON names beside its members; the JSON library selects the overload by the Tag's type. A new
 * member therefore needs both a declaration and an entry in the matching description, while the
 * defaulted comparisons pick it up by themselves. Absence is kept as information throughout: an
 * empty optional is not equal to a present but empty record or list.
 */
#pragma once
// The platform's record of an account's cryptographic policy: read from the
// text the key-management model writes, written after the caller's tag.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/json.hpp"
#include "model_types/public_/fpe.hpp"
#include "model_types/public_/vocabularies.hpp"

namespace model_types::public_ {

// The one key type here whose policy also carries format-preserving-encryption options.
struct AesOptionsPolicy {
    // A missing list and an empty list are two different values and compare unequal, so code that
    // copies a policy must not turn one into the other.
    std::optional<std::vector<std::uint32_t>> key_sizes;
    std::optional<bool> random_iv;
    std::optional<FpeOptions> fpe;
    friend bool operator==(const AesOptionsPolicy&, const AesOptionsPolicy&) = default;
};
// Shared base for policies made of key sizes and a random_iv setting. It has no description of its
// own; the derived types have one each.
struct KeySizesPolicy {
    std::optional<std::vector<std::uint32_t>> key_sizes;
    std::optional<bool> random_iv;
    friend bool operator==(const KeySizesPolicy&, const KeySizesPolicy&) = default;
};
// Adds no members, but being a type of its own lets it have its own json_meta and record name.
// Comparison comes from the base, so an ARIA and a DES3 policy with equal members would even
// compare equal to each other.
struct AriaOptionsPolicy : KeySizesPolicy {};
struct Des3OptionsPolicy : KeySizesPolicy {};

// Unlike the other key types, the two lists are plain vectors filled from default functions, so a
// default-constructed value already states a policy. An empty list has to be set explicitly.
struct RsaOptionsPolicy {
    std::vector<RsaEncryptionPolicy> encryption_policy = default_rsa_encryption_policy();
    std::vector<RsaSignaturePolicy> signature_policy = default_rsa_signature_policy();
    std::optional<std::uint32_t> minimum_key_length;
    friend bool operator==(const RsaOptionsPolicy&, const RsaOptionsPolicy&) = default;
};
struct HmacOptionsPolicy {
    std::optional<std::uint32_t> minimum_key_length;
    friend bool operator==(const HmacOptionsPolicy&, const HmacOptionsPolicy&) = default;
};
struct EcOptionsPolicy {
    std::optional<std::vector<EllipticCurve>> elliptic_curves;
    friend bool operator==(const EcOptionsPolicy&, const EcOptionsPolicy&) = default;
};
// Shared base for policies with this single setting, used in the same way as KeySizesPolicy.
struct RandomIvPolicy {
    std::optional<bool> random_iv;
    friend bool operator==(const RandomIvPolicy&, const RandomIvPolicy&) = default;
};
struct DesOptionsPolicy : RandomIvPolicy {};
struct SeedOptionsPolicy : RandomIvPolicy {};

// Policies without members: their presence is all they say.
#define QNL_EMPTY_POLICY(T)                                                        \
    struct T {                                                                     \
        friend bool operator==(const T&, const T&) = default;                      \
    };                                                                             \
    constexpr auto json_meta(common::json::Tag<T>) { return common::json::record<T>(#T); }
// Each use defines an empty struct and its description with no fields, the record name being the
// type's own name. Two values of such a type are equal, so comparing two optionals of it comes
// down to whether both are present or both absent.
QNL_EMPTY_POLICY(DsaOptionsPolicy)
QNL_EMPTY_POLICY(KcdsaOptionsPolicy)
QNL_EMPTY_POLICY(EcKcdsaOptionsPolicy)
QNL_EMPTY_POLICY(LmsOptionsPolicy)
QNL_EMPTY_POLICY(XmssOptionsPolicy)
QNL_EMPTY_POLICY(MlDsaOptionsPolicy)
QNL_EMPTY_POLICY(MlKemOptionsPolicy)
QNL_EMPTY_POLICY(Bip32OptionsPolicy)
QNL_EMPTY_POLICY(Slip10OptionsPolicy)
QNL_EMPTY_POLICY(BlsOptionsPolicy)
QNL_EMPTY_POLICY(OpaqueOptionsPolicy)
QNL_EMPTY_POLICY(SecretOptionsPolicy)
QNL_EMPTY_POLICY(CertificateOptionsPolicy)
#undef QNL_EMPTY_POLICY

enum class LegacyKeyPolicy { Allowed, Prohibited, UnprotectOnly };

// A default-constructed policy has no member set. That differs from one whose rsa is present with
// default lists, because that one states the lists.
struct CryptographicPolicy {
    std::optional<AesOptionsPolicy> aes;
    std::optional<AriaOptionsPolicy> aria;
    std::optional<Des3OptionsPolicy> des3;
    std::optional<RsaOptionsPolicy> rsa;
    std::optional<HmacOptionsPolicy> hmac;
    std::optional<EcOptionsPolicy> ec;
    std::optional<LegacyKeyPolicy> legacy_policy;
    std::optional<KeyOperations> key_ops;
    std::optional<DesOptionsPolicy> des;
    std::optional<SeedOptionsPolicy> seed;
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

// None of the three fields has a skip rule, so an absent one is written as null rather than left
// out.
constexpr auto json_meta(common::json::Tag<AesOptionsPolicy>) {
    using namespace common::json;
    using T = AesOptionsPolicy;
    return record<T>("AesOptionsPolicy", field("key_sizes", &T::key_sizes), field("random_iv", &T::random_iv),
                     field("fpe", &T::fpe));
}
constexpr auto json_meta(common::json::Tag<AriaOptionsPolicy>) {
    using namespace common::json;
    using T = AriaOptionsPolicy;
    // The member pointers name members inherited from KeySizesPolicy, so by the rules of the
    // language their class is that base. The explicit T in record is what ties the description to
    // AriaOptionsPolicy.
    return record<T>("AriaOptionsPolicy", field("key_sizes", &T::key_sizes), field("random_iv", &T::random_iv));
}
constexpr auto json_meta(common::json::Tag<Des3OptionsPolicy>) {
    using namespace common::json;
    using T = Des3OptionsPolicy;
    return record<T>("Des3OptionsPolicy", field("key_sizes", &T::key_sizes), field("random_iv", &T::random_iv));
}
// The same default functions serve here and in the struct, so a list missing from the JSON object
// and a default-constructed struct agree. An absent minimum_key_length is left out of the output.
constexpr auto json_meta(common::json::Tag<RsaOptionsPolicy>) {
    using namespace common::json;
    using T = RsaOptionsPolicy;
    // The default lists apply to the object form; the array form needs all three values.
    return record<T>("RsaOptionsPolicy",
                     field("encryption_policy", &T::encryption_policy).default_to(default_rsa_encryption_policy),
                     field("signature_policy", &T::signature_policy).default_to(default_rsa_signature_policy),
                     field("minimum_key_length", &T::minimum_key_length).skip_if_none())
        .every_position_in_array();
}
constexpr auto json_meta(common::json::Tag<HmacOptionsPolicy>) {
    using namespace common::json;
    // Has no skip rule, so an absent length is written as null here, while the RSA record leaves
    // the same member out.
    return record<HmacOptionsPolicy>("HmacOptionsPolicy",
                                     field("minimum_key_length", &HmacOptionsPolicy::minimum_key_length));
}
constexpr auto json_meta(common::json::Tag<EcOptionsPolicy>) {
    using namespace common::json;
    return record<EcOptionsPolicy>("EcOptionsPolicy", field("elliptic_curves", &EcOptionsPolicy::elliptic_curves));
}
constexpr auto json_meta(common::json::Tag<DesOptionsPolicy>) {
    using namespace common::json;
    return record<DesOptionsPolicy>("DesOptionsPolicy", field("random_iv", &DesOptionsPolicy::random_iv));
}
constexpr auto json_meta(common::json::Tag<SeedOptionsPolicy>) {
    using namespace common::json;
    return record<SeedOptionsPolicy>("SeedOptionsPolicy", field("random_iv", &SeedOptionsPolicy::random_iv));
}
// The texts are matched to the enumerators by position: Allowed, Prohibited, UnprotectOnly.
// Reordering one list without the other would silently change the meaning of stored policies.
constexpr auto json_meta(common::json::Tag<LegacyKeyPolicy>) {
    return common::json::enumeration<LegacyKeyPolicy>("LegacyKeyPolicy", "allowed", "prohibited", "unprotect_only");
}

constexpr auto json_meta(common::json::Tag<CryptographicPolicy>) {
    using namespace common::json;
    using T = CryptographicPolicy;
    // An alias is a second name accepted for the same member, so a document with "mldsa_beta"
    // fills mldsa. Key types without a record of interest still appear here, since the written
    // form names all members.
    return record<T>("CryptographicPolicy", field("aes", &T::aes), field("aria", &T::aria), field("des3", &T::des3),
                     field("rsa", &T::rsa), field("hmac", &T::hmac), field("ec", &T::ec),
                     field("legacy_policy", &T::legacy_policy), field("key_ops", &T::key_ops),
                     field("des", &T::des), field("seed", &T::seed), field("dsa", &T::dsa),
                     field("kcdsa", &T::kcdsa), field("eckcdsa", &T::eckcdsa), field("lms", &T::lms),
                     field("xmss", &T::xmss), field("mldsa", &T::mldsa).alias("mldsa_beta"),
                     field("mlkem", &T::mlkem).alias("mlkem_beta"), field("bip32", &T::bip32),
                     field("slip10", &T::slip10), field("bls", &T::bls), field("opaque", &T::opaque),
                     field("secret", &T::secret), field("certificate", &T::certificate));
}

// One JSON document holding one policy; only white space may follow it.
common::json::ReadResult<CryptographicPolicy> read_cryptographic_policy(std::string_view text);

// Appends one object: the caller's tag member first, then all 23 members
// (null when absent). Writing into memory cannot fail.
void write_cryptographic_policy(std::string& out, const CryptographicPolicy& policy, std::string_view tag_name,
                                std::string_view tag_value);

}  // namespace model_types::public_
