/*
 * Gives each enum, record and union of the policy vocabulary a C++ type and, beside it, a
 * `json_meta` overload that tells the JSON layer its wire names. The overloads are selected by the
 * `Tag` argument, so every type with its own wire form has to be a distinct C++ type. The policies
 * nest: a key policy holds an optional padding, OAEP and PSS paddings hold an optional mask
 * generation, and that holds an optional digest. Key operations stand apart: they are a bit set,
 * so a `Codec` specialization at the end reads and writes them instead of a `json_meta`.
 */
#pragma once
// Closed vocabularies of the platform's cryptographic-policy record: RSA
// padding policies, mask generation, digests, curves, key operations, `All`.

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "common/json/json.hpp"

namespace model_types::public_ {

enum class DigestAlgorithm {
    Blake2b256, Blake2b384, Blake2b512, Blake2s256, Ripemd160, Ssl3, Sha1, Sha224, Sha256, Sha384, Sha512,
    Streebog256, Streebog512, Sha3_224, Sha3_256, Sha3_384, Sha3_512,
};

// Names are passed without their enumerators, so the order of each list has to match the enum: the
// ninth entry, "SHA256", stands for `Sha256`. Adding a digest means inserting it at the same
// position in the enum and in both lists.
constexpr auto json_meta(common::json::Tag<DigestAlgorithm>) {
    // Read without regard to ASCII case; an unknown name lists the mixed-case names.
    return common::json::enumeration<DigestAlgorithm>(
               "DigestAlgorithm", "BLAKE2B256", "BLAKE2B384", "BLAKE2B512", "BLAKE2S256", "RIPEMD160", "SSL3", "SHA1",
               "SHA224", "SHA256", "SHA384", "SHA512", "STREEBOG256", "STREEBOG512", "SHA3_224", "SHA3_256",
               "SHA3_384", "SHA3_512")
        .ascii_case_insensitive({"Blake2b256", "Blake2b384", "Blake2b512", "Blake2s256", "Ripemd160", "Ssl3", "Sha1",
                                 "Sha224", "Sha256", "Sha384", "Sha512", "Streebog256", "Streebog512", "Sha3_224",
                                 "Sha3_256", "Sha3_384", "Sha3_512"});
}

enum class EllipticCurve {
    X25519, Ed25519, Ed448, X448, SecP192K1, SecP224K1, SecP256K1, NistP192, NistP224, NistP256, NistP384, NistP521,
    Gost256A,
};

// Unlike the digests, the curves don't request case-insensitive reading, so the mixed-case
// spelling here matters.
constexpr auto json_meta(common::json::Tag<EllipticCurve>) {
    return common::json::enumeration<EllipticCurve>("EllipticCurve", "X25519", "Ed25519", "Ed448", "X448", "SecP192K1",
                                                    "SecP224K1", "SecP256K1", "NistP192", "NistP224", "NistP256",
                                                    "NistP384", "NistP521", "Gost256A");
}

// Key-operation names; the position is the bit in KeyOperations.
enum class Names {
    // Order is significant: moving an entry changes the meaning of stored bits as well as its wire
    // name. The sixteen entries run from bit 0 (`Sign`) to bit 15 (`Decapsulate`) and fill `bits`
    // completely, so another one needs a wider field.
    Sign, Verify, Encrypt, Decrypt, WrapKey, UnwrapKey, DeriveKey, Transform, MacGenerate, MacVerify, Export,
    AppManageable, HighVolume, AgreeKey, Encapsulate, Decapsulate,
};

constexpr auto json_meta(common::json::Tag<Names>) {
    return common::json::enumeration<Names>("Names", "SIGN", "VERIFY", "ENCRYPT", "DECRYPT", "WRAPKEY", "UNWRAPKEY",
                                            "DERIVEKEY", "TRANSFORM", "MACGENERATE", "MACVERIFY", "EXPORT",
                                            "APPMANAGEABLE", "HIGHVOLUME", "AGREEKEY", "ENCAPSULATE", "DECAPSULATE")
        .ascii_case_insensitive();
}

// A set of `Names`, empty by default. Being a mask, it keeps neither order nor repeats, and two
// sets are equal when they hold the same operations.
struct KeyOperations {
    std::uint16_t bits = 0;
    // With `bits` = 5 (binary 101), `Sign` (1 << 0) and `Encrypt` (1 << 2) are contained, while
    // `Verify` (1 << 1) is not.
    bool contains(Names n) const { return bits & (1u << static_cast<unsigned>(n)); }
    friend bool operator==(const KeyOperations&, const KeyOperations&) = default;
};

inline constexpr std::string_view key_operations_expecting = "KeyOperations";

// The one-value token of the FPE unions.
enum class All { All };
constexpr auto json_meta(common::json::Tag<All>) { return common::json::enumeration<All>("All", "all"); }

struct Mgf1 {
    // Empty means no digest was named. A plain enum couldn't express that, as its zero value is
    // `Blake2b256`.
    std::optional<DigestAlgorithm> hash;
    friend bool operator==(const Mgf1&, const Mgf1&) = default;
};
constexpr auto json_meta(common::json::Tag<Mgf1>) {
    using namespace common::json;
    return record<Mgf1>("Mgf1", field("hash", &Mgf1::hash));
}

// Derived from the variant rather than aliased to it, so that `Tag<MgfPolicy>` is a type of its
// own and argument-dependent lookup finds the overload in this namespace. The inherited
// constructors let an `Mgf1` convert directly.
struct MgfPolicy : std::variant<Mgf1> {
    using std::variant<Mgf1>::variant;
};
constexpr auto json_meta(common::json::Tag<MgfPolicy>) {
    using namespace common::json;
    return external_union<MgfPolicy>("MgfPolicy", struct_variant<Mgf1>("mgf1", "Mgf1"));
}

struct Oaep {
    // Three states stay distinct in comparisons: no mask generation, an `Mgf1` without a digest,
    // and an `Mgf1` with one.
    std::optional<MgfPolicy> mgf;
    friend bool operator==(const Oaep&, const Oaep&) = default;
};
// Has no parameters, so any two values are equal; the information lies in which alternative the
// padding variant holds. The signature counterpart is a separate type, although both use the same
// JSON names.
struct EncPkcs1V15 {
    friend bool operator==(const EncPkcs1V15&, const EncPkcs1V15&) = default;
};
struct RawDecrypt {
    friend bool operator==(const RawDecrypt&, const RawDecrypt&) = default;
};
struct Pss {
    std::optional<MgfPolicy> mgf;
    friend bool operator==(const Pss&, const Pss&) = default;
};
struct SigPkcs1V15 {
    friend bool operator==(const SigPkcs1V15&, const SigPkcs1V15&) = default;
};
constexpr auto json_meta(common::json::Tag<Oaep>) {
    using namespace common::json;
    return record<Oaep>("Oaep", field("mgf", &Oaep::mgf));
}
constexpr auto json_meta(common::json::Tag<Pss>) {
    using namespace common::json;
    return record<Pss>("Pss", field("mgf", &Pss::mgf));
}
constexpr auto json_meta(common::json::Tag<EncPkcs1V15>) { return common::json::record<EncPkcs1V15>("Pkcs1V15"); }
constexpr auto json_meta(common::json::Tag<SigPkcs1V15>) { return common::json::record<SigPkcs1V15>("Pkcs1V15"); }
constexpr auto json_meta(common::json::Tag<RawDecrypt>) { return common::json::record<RawDecrypt>("RawDecrypt"); }

// Only the object form names a padding: a bare name is a unit variant where a
// struct variant is expected.
struct RsaEncryptionPaddingPolicy : std::variant<Oaep, EncPkcs1V15, RawDecrypt> {
    using std::variant<Oaep, EncPkcs1V15, RawDecrypt>::variant;
};
constexpr auto json_meta(common::json::Tag<RsaEncryptionPaddingPolicy>) {
    using namespace common::json;
    // The first string is the key on the wire, the second the name of the record behind it. A new
    // alternative needs an entry here as well as in the variant's type list.
    return external_union<RsaEncryptionPaddingPolicy>("RsaEncryptionPaddingPolicy", struct_variant<Oaep>("OAEP", "Oaep"),
                                                      struct_variant<EncPkcs1V15>("PKCS1_V15", "Pkcs1V15"),
                                                      struct_variant<RawDecrypt>("RAW_DECRYPT", "RawDecrypt"));
}

struct RsaSignaturePaddingPolicy : std::variant<Pss, SigPkcs1V15> {
    using std::variant<Pss, SigPkcs1V15>::variant;
};
constexpr auto json_meta(common::json::Tag<RsaSignaturePaddingPolicy>) {
    using namespace common::json;
    return external_union<RsaSignaturePaddingPolicy>("RsaSignaturePaddingPolicy", struct_variant<Pss>("PSS", "Pss"),
                                                     struct_variant<SigPkcs1V15>("PKCS1_V15", "Pkcs1V15"));
}

struct RsaEncryptionPolicy {
    // An empty padding differs from a default-constructed padding policy, which holds the first
    // alternative, an `Oaep` without `mgf`.
    std::optional<RsaEncryptionPaddingPolicy> padding;
    friend bool operator==(const RsaEncryptionPolicy&, const RsaEncryptionPolicy&) = default;
};
struct RsaSignaturePolicy {
    std::optional<RsaSignaturePaddingPolicy> padding;
    friend bool operator==(const RsaSignaturePolicy&, const RsaSignaturePolicy&) = default;
};
constexpr auto json_meta(common::json::Tag<RsaEncryptionPolicy>) {
    using namespace common::json;
    // A fully populated value nests as {"padding": {"OAEP": {"mgf": {"mgf1": {"hash":
    // "SHA256"}}}}}.
    return record<RsaEncryptionPolicy>("RsaEncryptionPolicy", field("padding", &RsaEncryptionPolicy::padding));
}
constexpr auto json_meta(common::json::Tag<RsaSignaturePolicy>) {
    using namespace common::json;
    return record<RsaSignaturePolicy>("RsaSignaturePolicy", field("padding", &RsaSignaturePolicy::padding));
}

// One OAEP policy without MGF.
std::vector<RsaEncryptionPolicy> default_rsa_encryption_policy();
// One policy without padding.
std::vector<RsaSignaturePolicy> default_rsa_signature_policy();

}  // namespace model_types::public_

// Has to be declared before anything uses the codec for `KeyOperations`, since a specialization
// may not follow an implicit instantiation.
template <>
struct common::json::Codec<model_types::public_::KeyOperations> {
    template <class Src>
    static bool read(Src& src, model_types::public_::KeyOperations& out) {
        // Fills the mask in place through `out.bits` and passes on the reader's result, so callers
        // have to check it before using `out`.
        return common::json::read_flag_names<model_types::public_::Names>(src, out.bits,
                                                                          model_types::public_::key_operations_expecting);
    }
    static void write(std::string& out, const model_types::public_::KeyOperations& v) {
        common::json::write_flag_names<model_types::public_::Names>(out, v.bits);
    }
};
