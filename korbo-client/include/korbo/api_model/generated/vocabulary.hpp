/*
 * Pairs each enumeration with its message names purely by position, and builds two bit sets on top
 * of the operation enumerations. An operation's place in its enum fixes both its name and its bit,
 * so inserting one in the middle shifts all that follow; append instead, in the enum and in the
 * name list together. The codecs at the end translate between lists of names and the bits, and the
 * records of other headers use these types as members.
 */
#pragma once
// Enumerations and key-operation flag sets of the key-management API model.
// Names are matched exactly (case included), unlike the platform's readers.

#include <cstdint>
#include <string_view>

#include "common/json/json.hpp"
#include "model_types/public_/vocabularies.hpp"

namespace korbo::api_model::generated {

// The platform's curve names are the API's.
using model_types::public_::EllipticCurve;

// The numeric values are only positions in the name list. Ec is 7 and so pairs with the eighth
// name, "EC"; a name left out there would shift every later type to the wrong text.
enum class ObjectType {
    Aes, Aria, Des, Des3, Seed, Rsa, Dsa, Ec, Kcdsa, EcKcdsa, Bip32, Slip10, Bls, Opaque, Hmac, LedaBeta, Round5Beta,
    Secret, Lms, Xmss, MlDsa, MlDsaBeta, MlKem, MlKemBeta, Certificate, Pbe,
};
constexpr auto json_meta(common::json::Tag<ObjectType>) {
    return common::json::enumeration<ObjectType>(
        "ObjectType", "AES", "ARIA", "DES", "DES3", "SEED", "RSA", "DSA", "EC", "KCDSA", "ECKCDSA", "BIP32", "SLIP10",
        "BLS", "OPAQUE", "HMAC", "LEDABETA", "ROUND5BETA", "SECRET", "LMS", "XMSS", "MLDSA", "MLDSABETA", "MLKEM",
        "MLKEMBETA", "CERTIFICATE", "PBE");
}

enum class DigestAlgorithm {
    Blake2b256, Blake2b384, Blake2b512, Blake2s256, Ripemd160, Ssl3, Sha1, Sha224, Sha256, Sha384, Sha512,
    Streebog256, Streebog512, Sha3_224, Sha3_256, Sha3_384, Sha3_512,
};
// Only the SHA-3 names contain an underscore: Sha3_256 is "SHA3_256" but Sha256 is "SHA256". As
// the match is exact, neither spelling stands in for the other.
constexpr auto json_meta(common::json::Tag<DigestAlgorithm>) {
    return common::json::enumeration<DigestAlgorithm>(
        "DigestAlgorithm", "BLAKE2B256", "BLAKE2B384", "BLAKE2B512", "BLAKE2S256", "RIPEMD160", "SSL3", "SHA1",
        "SHA224", "SHA256", "SHA384", "SHA512", "STREEBOG256", "STREEBOG512", "SHA3_224", "SHA3_256", "SHA3_384",
        "SHA3_512");
}

// Cbc and CbcNoPad are separate modes with separate names, so a check for CBC in general has to
// test both.
enum class CipherMode { Ecb, Cbc, CbcNoPad, Cfb, Ofb, Ctr, Gcm, Ccm, Kw, Kwp, Ff1 };
constexpr auto json_meta(common::json::Tag<CipherMode>) {
    return common::json::enumeration<CipherMode>("CipherMode", "ECB", "CBC", "CBCNOPAD", "CFB", "OFB", "CTR", "GCM",
                                                 "CCM", "KW", "KWP", "FF1");
}

enum class MlDsaParamSet { MlDsa44, MlDsa65, MlDsa87 };
constexpr auto json_meta(common::json::Tag<MlDsaParamSet>) {
    // These names are in mixed case, unlike the upper-case object types: "MlDsa44" matches and
    // "MLDSA44" does not.
    return common::json::enumeration<MlDsaParamSet>("MlDsaParamSet", "MlDsa44", "MlDsa65", "MlDsa87");
}

enum class MlKemParamSet { MlKem512, MlKem768, MlKem1024 };
constexpr auto json_meta(common::json::Tag<MlKemParamSet>) {
    return common::json::enumeration<MlKemParamSet>("MlKemParamSet", "MlKem512", "MlKem768", "MlKem1024");
}

enum class BlsVariant { SmallSignatures, SmallPublicKeys };
constexpr auto json_meta(common::json::Tag<BlsVariant>) {
    return common::json::enumeration<BlsVariant>("BlsVariant", "small_signatures", "small_public_keys");
}

enum class Bip32Network { Mainnet, Testnet };
constexpr auto json_meta(common::json::Tag<Bip32Network>) {
    return common::json::enumeration<Bip32Network>("Bip32Network", "mainnet", "testnet");
}

// ReasonUnspecified comes first, so it is the value a zero-initialised reason takes.
enum class GoogleAccessReason {
    ReasonUnspecified, CustomerInitiatedSupport, GoogleInitiatedService, ThirdPartyDataRequest, GoogleInitiatedReview,
    CustomerInitiatedAccess, GoogleInitiatedSystemOperation, ReasonNotExpected, ModifiedCustomerInitiatedAccess,
    ModifiedGoogleInitiatedSystemOperation, GoogleResponseToProductionAlert, CustomerAuthorizedWorkflowServicing,
};
constexpr auto json_meta(common::json::Tag<GoogleAccessReason>) {
    return common::json::enumeration<GoogleAccessReason>(
        "GoogleAccessReason", "REASON_UNSPECIFIED", "CUSTOMER_INITIATED_SUPPORT", "GOOGLE_INITIATED_SERVICE",
        "THIRD_PARTY_DATA_REQUEST", "GOOGLE_INITIATED_REVIEW", "CUSTOMER_INITIATED_ACCESS",
        "GOOGLE_INITIATED_SYSTEM_OPERATION", "REASON_NOT_EXPECTED", "MODIFIED_CUSTOMER_INITIATED_ACCESS",
        "MODIFIED_GOOGLE_INITIATED_SYSTEM_OPERATION", "GOOGLE_RESPONSE_TO_PRODUCTION_ALERT",
        "CUSTOMER_AUTHORIZED_WORKFLOW_SERVICING");
}

namespace key_operations {

// Bit i is operation i of Operation.
enum class Operation {
    Sign, Verify, Encrypt, Decrypt, WrapKey, UnwrapKey, DeriveKey, Transform, MacGenerate, MacVerify, Export,
    AppManageable, HighVolume, AgreeKey, Encapsulate, Decapsulate,
};
constexpr auto json_meta(common::json::Tag<Operation>) {
    // Messages call the type "KeyOperations", although the enum is Operation; the effective
    // variant below has its own name, which keeps the two apart in messages.
    return common::json::enumeration<Operation>("KeyOperations", "SIGN", "VERIFY", "ENCRYPT", "DECRYPT", "WRAPKEY",
                                                "UNWRAPKEY", "DERIVEKEY", "TRANSFORM", "MACGENERATE", "MACVERIFY",
                                                "EXPORT", "APPMANAGEABLE", "HIGHVOLUME", "AGREEKEY", "ENCAPSULATE",
                                                "DECAPSULATE");
}

struct KeyOperations {
    std::uint64_t bits = 0;
    // The one is widened to 64 bits before the shift, so that bit positions from 31 upwards would
    // also work. Encrypt has value 2 and gives 1 << 2 = 4. A position of 64 or more would be
    // undefined, which caps the enum at 64 operations.
    static constexpr KeyOperations of(Operation op) { return {std::uint64_t{1} << static_cast<unsigned>(op)}; }
    // With bits 5 (Sign and Encrypt), contains(Encrypt) computes 5 & 4 = 4 and is true, while
    // contains(Verify) computes 5 & 2 = 0 and is false.
    constexpr bool contains(Operation op) const { return (bits & of(op).bits) != 0; }
    constexpr bool empty() const { return bits == 0; }
    friend constexpr KeyOperations operator|(KeyOperations a, KeyOperations b) { return {a.bits | b.bits}; }
    // Intersection. To ask whether all of several operations are held, compare the result with the
    // wanted set; a result that is merely not empty shows that at least one is held.
    friend constexpr KeyOperations operator&(KeyOperations a, KeyOperations b) { return {a.bits & b.bits}; }
    friend bool operator==(const KeyOperations&, const KeyOperations&) = default;
};

inline constexpr std::string_view expecting = "KeyOperations";

}  // namespace key_operations

namespace effective_key_operations {

// The key operations and MASKDECRYPT, as the service reports those in force.
enum class Operation {
    // The first sixteen must stay in the order of key_operations::Operation, so that equal bits
    // mean equal operations in both sets. MaskDecrypt follows at 16, which is bit value 65536.
    Sign, Verify, Encrypt, Decrypt, WrapKey, UnwrapKey, DeriveKey, Transform, MacGenerate, MacVerify, Export,
    AppManageable, HighVolume, AgreeKey, Encapsulate, Decapsulate, MaskDecrypt,
};
constexpr auto json_meta(common::json::Tag<Operation>) {
    return common::json::enumeration<Operation>("EffectiveKeyOperations", "SIGN", "VERIFY", "ENCRYPT", "DECRYPT",
                                                "WRAPKEY", "UNWRAPKEY", "DERIVEKEY", "TRANSFORM", "MACGENERATE",
                                                "MACVERIFY", "EXPORT", "APPMANAGEABLE", "HIGHVOLUME", "AGREEKEY",
                                                "ENCAPSULATE", "DECAPSULATE", "MASKDECRYPT");
}

// A type apart from KeyOperations with no conversion between them, so granted and effective
// operations cannot be mixed by accident. Comparing them means going through bits, where
// MaskDecrypt has no counterpart on the other side.
struct EffectiveKeyOperations {
    std::uint64_t bits = 0;
    static constexpr EffectiveKeyOperations of(Operation op) {
        return {std::uint64_t{1} << static_cast<unsigned>(op)};
    }
    constexpr bool contains(Operation op) const { return (bits & of(op).bits) != 0; }
    constexpr bool empty() const { return bits == 0; }
    friend constexpr EffectiveKeyOperations operator|(EffectiveKeyOperations a, EffectiveKeyOperations b) {
        return {a.bits | b.bits};
    }
    friend constexpr EffectiveKeyOperations operator&(EffectiveKeyOperations a, EffectiveKeyOperations b) {
        return {a.bits & b.bits};
    }
    friend bool operator==(const EffectiveKeyOperations&, const EffectiveKeyOperations&) = default;
};

// Handed to read_flag_names by the codec below as the name of the type expected.
inline constexpr std::string_view expecting = "EffectiveKeyOperations";

}  // namespace effective_key_operations

using effective_key_operations::EffectiveKeyOperations;
using key_operations::KeyOperations;

}  // namespace korbo::api_model::generated

// Stands at global scope because a specialisation of a common::json template cannot be declared
// inside the korbo namespace. It makes the set travel as operation names, not as the number in
// bits.
template <>
struct common::json::Codec<korbo::api_model::generated::key_operations::KeyOperations> {
    template <class Src>
    static bool read(Src& src, korbo::api_model::generated::key_operations::KeyOperations& out) {
        namespace k = korbo::api_model::generated::key_operations;
        // Fills out.bits in place and passes the reader's result on. A caller should use the set
        // only when this returns true.
        return common::json::read_flag_names<k::Operation>(src, out.bits, k::expecting);
    }
    static void write(std::string& out, const korbo::api_model::generated::key_operations::KeyOperations& v) {
        common::json::write_flag_names<korbo::api_model::generated::key_operations::Operation>(out, v.bits);
    }
};

// Only read: nothing writes the operations in force.
template <>
struct common::json::Codec<korbo::api_model::generated::effective_key_operations::EffectiveKeyOperations> {
    template <class Src>
    static bool read(Src& src, korbo::api_model::generated::effective_key_operations::EffectiveKeyOperations& out) {
        namespace k = korbo::api_model::generated::effective_key_operations;
        // The alias k names the effective namespace here, so MASKDECRYPT is among the names looked
        // up; with the plain operations it would have no enumerator.
        return common::json::read_flag_names<k::Operation>(src, out.bits, k::expecting);
    }
};
