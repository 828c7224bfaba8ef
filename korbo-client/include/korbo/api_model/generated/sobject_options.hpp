/*
 * Describes plain value records to the JSON layer. Each struct is paired with a constexpr
 * json_meta overload that ties a message name to a member pointer, and the reader fills the struct
 * through that description. The structs hold no behaviour beyond memberwise equality and share no
 * state. A macro list at the end hands every record to KORBO_READ_ONCE, so a new record needs
 * three things kept in step: the struct, its json_meta and its entry in the list. Most members are
 * optional, which lets a caller tell a setting that was never given from one given as zero, false
 * or an empty list.
 */
#pragma once
// Key options of a security object, one record per object type, and its
// virtual-key information. Only read. Every field must have its element in
// the array form; 64-bit counts are named "usize" in messages.

#include <cstdint>
#include <optional>
#include <vector>

#include "common/json/json.hpp"
#include "korbo/api_model/generated/crypto_policy.hpp"
#include "korbo/api_model/generated/fpe.hpp"
#include "korbo/api_model/generated/vocabulary.hpp"
#include "korbo/api_model/read_once.hpp"

namespace korbo::api_model::generated {

using common::json::Usize;

// Equality compares the optionals themselves, so an absent setting differs from a given one:
// key_sizes without a value is not equal to key_sizes holding an empty list, and random_iv unset
// is not equal to random_iv false. Test has_value() before reading a member.
struct AesOptions {
    std::optional<std::vector<std::uint32_t>> key_sizes;
    std::optional<FpeOptions> fpe;
    // A signed 32-bit number here and for iv_length, while AriaOptions holds the same two settings
    // in eight unsigned bits. Code that handles both must convert with care: 300 or -1 fits this
    // member but not the one in AriaOptions.
    std::optional<std::int32_t> tag_length;
    std::optional<CipherMode> cipher_mode;
    std::optional<bool> random_iv;
    std::optional<std::int32_t> iv_length;
    friend bool operator==(const AesOptions&, const AesOptions&) = default;
};
// The Tag<AesOptions> parameter carries no data. It selects the overload and, through
// argument-dependent lookup, lets generic code in common::json find a function declared in this
// namespace. The using-directive stays inside the body so that the JSON names do not spill into
// files that include this header.
constexpr auto json_meta(common::json::Tag<AesOptions>) {
    using namespace common::json;
    using T = AesOptions;
    // The quoted names are the message's keys and need not follow a renamed member. Elements of
    // the array form carry no names, so inserting or reordering a field call changes which
    // position belongs to which member.
    return record<T>("AesOptions", field("key_sizes", &T::key_sizes), field("fpe", &T::fpe),
                     field("tag_length", &T::tag_length), field("cipher_mode", &T::cipher_mode),
                     field("random_iv", &T::random_iv), field("iv_length", &T::iv_length));
}

struct AriaOptions {
    std::optional<std::vector<std::uint32_t>> key_sizes;
    // Eight bits limit this member and iv_length to 0 through 255. Streaming a std::uint8_t prints
    // a character, so widen it first when logging: 16 would otherwise come out as a control
    // character.
    std::optional<std::uint8_t> tag_length;
    std::optional<CipherMode> cipher_mode;
    std::optional<bool> random_iv;
    std::optional<std::uint8_t> iv_length;
    friend bool operator==(const AriaOptions&, const AriaOptions&) = default;
};
constexpr auto json_meta(common::json::Tag<AriaOptions>) {
    using namespace common::json;
    using T = AriaOptions;
    return record<T>("AriaOptions", field("key_sizes", &T::key_sizes), field("tag_length", &T::tag_length),
                     field("cipher_mode", &T::cipher_mode), field("random_iv", &T::random_iv),
                     field("iv_length", &T::iv_length));
}

// Like AesOptions but without fpe and tag_length. The shared names are separate members of
// unrelated types, so a change to one record does not reach the other.
struct Des3Options {
    std::optional<std::vector<std::uint32_t>> key_sizes;
    std::optional<CipherMode> cipher_mode;
    std::optional<bool> random_iv;
    std::optional<std::int32_t> iv_length;
    friend bool operator==(const Des3Options&, const Des3Options&) = default;
};
constexpr auto json_meta(common::json::Tag<Des3Options>) {
    using namespace common::json;
    using T = Des3Options;
    return record<T>("Des3Options", field("key_sizes", &T::key_sizes), field("cipher_mode", &T::cipher_mode),
                     field("random_iv", &T::random_iv), field("iv_length", &T::iv_length));
}

// Carries neither key sizes nor an IV length, unlike Des3Options, so generic code over the cipher
// records cannot count on those members being there.
struct DesOptions {
    std::optional<CipherMode> cipher_mode;
    std::optional<bool> random_iv;
    friend bool operator==(const DesOptions&, const DesOptions&) = default;
};
constexpr auto json_meta(common::json::Tag<DesOptions>) {
    using namespace common::json;
    return record<DesOptions>("DesOptions", field("cipher_mode", &DesOptions::cipher_mode),
                              field("random_iv", &DesOptions::random_iv));
}

struct SeedOptions {
    std::optional<CipherMode> cipher_mode;
    std::optional<bool> random_iv;
    friend bool operator==(const SeedOptions&, const SeedOptions&) = default;
};
constexpr auto json_meta(common::json::Tag<SeedOptions>) {
    using namespace common::json;
    return record<SeedOptions>("SeedOptions", field("cipher_mode", &SeedOptions::cipher_mode),
                               field("random_iv", &SeedOptions::random_iv));
}

struct RsaOptions {
    std::optional<std::uint32_t> key_size;
    std::optional<std::uint32_t> public_exponent;
    // A vector keeps the order in which the policies were given, and equality respects it: the
    // same policies in another order compare unequal. The same holds for signature_policy.
    std::optional<std::vector<RsaEncryptionPolicy>> encryption_policy;
    std::optional<std::vector<RsaSignaturePolicy>> signature_policy;
    // Independent of key_size: either may be present without the other, and this record does not
    // compare the two.
    std::optional<std::uint32_t> minimum_key_length;
    friend bool operator==(const RsaOptions&, const RsaOptions&) = default;
};
constexpr auto json_meta(common::json::Tag<RsaOptions>) {
    using namespace common::json;
    using T = RsaOptions;
    return record<T>("RsaOptions", field("key_size", &T::key_size), field("public_exponent", &T::public_exponent),
                     field("encryption_policy", &T::encryption_policy),
                     field("signature_policy", &T::signature_policy),
                     field("minimum_key_length", &T::minimum_key_length));
}

struct DsaOptions {
    std::optional<std::uint32_t> subgroup_size;
    friend bool operator==(const DsaOptions&, const DsaOptions&) = default;
};
constexpr auto json_meta(common::json::Tag<DsaOptions>) {
    using namespace common::json;
    return record<DsaOptions>("DsaOptions", field("subgroup_size", &DsaOptions::subgroup_size));
}

struct KcdsaOptions {
    std::optional<std::uint32_t> subgroup_size;
    // Unset means that no digest was given. It must not be read as the first enumerator,
    // Blake2b256, which is what a value-initialised DigestAlgorithm would be.
    std::optional<DigestAlgorithm> hash_alg;
    friend bool operator==(const KcdsaOptions&, const KcdsaOptions&) = default;
};
constexpr auto json_meta(common::json::Tag<KcdsaOptions>) {
    using namespace common::json;
    return record<KcdsaOptions>("KcdsaOptions", field("subgroup_size", &KcdsaOptions::subgroup_size),
                                field("hash_alg", &KcdsaOptions::hash_alg));
}

struct EcKcdsaOptions {
    std::optional<DigestAlgorithm> hash_alg;
    friend bool operator==(const EcKcdsaOptions&, const EcKcdsaOptions&) = default;
};
constexpr auto json_meta(common::json::Tag<EcKcdsaOptions>) {
    using namespace common::json;
    return record<EcKcdsaOptions>("EcKcdsaOptions", field("hash_alg", &EcKcdsaOptions::hash_alg));
}

struct LmsOptions {
    // Tree heights can arrive in two ways, as this pair of 32-bit members or as the heights list
    // of Usize values. Nothing in the record reconciles them, so a consumer has to decide what to
    // do when both or neither are present.
    std::optional<std::uint32_t> l1_height;
    std::optional<std::uint32_t> l2_height;
    std::optional<DigestAlgorithm> digest;
    std::optional<std::vector<Usize>> heights;
    std::optional<Usize> node_size;
    std::optional<Usize> winternitz_width;
    friend bool operator==(const LmsOptions&, const LmsOptions&) = default;
};
constexpr auto json_meta(common::json::Tag<LmsOptions>) {
    using namespace common::json;
    using T = LmsOptions;
    return record<T>("LmsOptions", field("l1_height", &T::l1_height), field("l2_height", &T::l2_height),
                     field("digest", &T::digest), field("heights", &T::heights), field("node_size", &T::node_size),
                     field("winternitz_width", &T::winternitz_width));
}

struct XmssOptions {
    std::optional<Usize> height;
    std::optional<DigestAlgorithm> digest;
    std::optional<Usize> node_size;
    friend bool operator==(const XmssOptions&, const XmssOptions&) = default;
};
constexpr auto json_meta(common::json::Tag<XmssOptions>) {
    using namespace common::json;
    using T = XmssOptions;
    return record<T>("XmssOptions", field("height", &T::height), field("digest", &T::digest),
                     field("node_size", &T::node_size));
}

struct BlsOptions {
    // Not optional, so a default-constructed BlsOptions equals one read with "small_signatures".
    // Only a successful read tells that the value came from a message.
    BlsVariant variant = BlsVariant::SmallSignatures;
    friend bool operator==(const BlsOptions&, const BlsOptions&) = default;
};
constexpr auto json_meta(common::json::Tag<BlsOptions>) {
    using namespace common::json;
    return record<BlsOptions>("BlsOptions", field("variant", &BlsOptions::variant));
}

struct MlDsaOptions {
    // A plain member, whereas MlKemOptions keeps its param_set optional. MlDsaOptions{} therefore
    // equals one set to MlDsa44, but MlKemOptions{} differs from one set to MlKem512.
    MlDsaParamSet param_set = MlDsaParamSet::MlDsa44;
    friend bool operator==(const MlDsaOptions&, const MlDsaOptions&) = default;
};
constexpr auto json_meta(common::json::Tag<MlDsaOptions>) {
    using namespace common::json;
    return record<MlDsaOptions>("MlDsaOptions", field("param_set", &MlDsaOptions::param_set));
}

struct MlKemOptions {
    std::optional<MlKemParamSet> param_set;
    friend bool operator==(const MlKemOptions&, const MlKemOptions&) = default;
};
constexpr auto json_meta(common::json::Tag<MlKemOptions>) {
    using namespace common::json;
    return record<MlKemOptions>("MlKemOptions", field("param_set", &MlKemOptions::param_set));
}

struct Bip32Options {
    // Unsigned 32 bits cover the whole index range of BIP 32, where indexes from 2147483648
    // upwards are hardened: 44 hardened is 2147483648 + 44 = 2147483692, which a signed 32-bit
    // type could not hold.
    std::optional<std::vector<std::uint32_t>> derivation_path;
    std::optional<Bip32Network> network;
    friend bool operator==(const Bip32Options&, const Bip32Options&) = default;
};
constexpr auto json_meta(common::json::Tag<Bip32Options>) {
    using namespace common::json;
    return record<Bip32Options>("Bip32Options", field("derivation_path", &Bip32Options::derivation_path),
                                field("network", &Bip32Options::network));
}

struct Slip10Options {
    // Unlike the path in Bip32Options this one has no absent state; an empty vector is the only
    // form of "no steps".
    std::vector<std::uint32_t> derivation_path;
    friend bool operator==(const Slip10Options&, const Slip10Options&) = default;
};
constexpr auto json_meta(common::json::Tag<Slip10Options>) {
    using namespace common::json;
    return record<Slip10Options>("Slip10Options", field("derivation_path", &Slip10Options::derivation_path));
}

struct VirtualSobjectInfo {
    bool cached_key_material = false;
    friend bool operator==(const VirtualSobjectInfo&, const VirtualSobjectInfo&) = default;
};
constexpr auto json_meta(common::json::Tag<VirtualSobjectInfo>) {
    using namespace common::json;
    return record<VirtualSobjectInfo>("VirtualSobjectInfo",
                                      field("cached_key_material", &VirtualSobjectInfo::cached_key_material));
}

}  // namespace korbo::api_model::generated

// Read through the readers compiled once in korbo_api_model
// (korbo/api_model/read_once.hpp).
#define KORBO_SOBJECT_OPTIONS_RECORDS(X) \
    X(AesOptions) X(AriaOptions) X(Des3Options) X(DesOptions) X(SeedOptions) X(RsaOptions) X(DsaOptions) \
    X(KcdsaOptions) X(EcKcdsaOptions) X(LmsOptions) X(XmssOptions) X(BlsOptions) X(MlDsaOptions) X(MlKemOptions) \
    X(Bip32Options) X(Slip10Options) X(VirtualSobjectInfo)
// Expands to one KORBO_READ_ONCE per record, outside the namespace and with unqualified names, so
// the macro has to supply the namespace itself. It must come after the json_meta overloads, which
// describe the types it names.
KORBO_SOBJECT_OPTIONS_RECORDS(KORBO_READ_ONCE)
