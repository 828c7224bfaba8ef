/*
 * Defines the enumerations and the rotation union that the SQL Server and Oracle key records
 * share, and turns enumerators into text. A json_meta overload lists an enumeration's names in
 * declaration order, and as_str uses the enumerator's number as an index into that list.
 * Declaration and name list therefore have to change together, at the same position. The key
 * namespace brings in as_str with a using-declaration, so an unqualified call finds it by
 * argument-dependent lookup for the enumerations there too.
 */
#pragma once
// The key vocabulary of the on-premises database scanners. Each enumeration's
// texts live once, in its description: the text operation and the JSON writer
// both read them there.

#include <cstddef>
#include <string_view>
#include <type_traits>
#include <variant>

#include "common/json/json.hpp"
#include "model_types/json.hpp"
#include "model_types/time.hpp"

namespace tarvesta_models::scan_inventory::onprem {

// Lives in onprem itself and not in onprem::key, so the key records name it without the key::
// prefix. No enumerator has an explicit value: the numbers run from 0 for hsm to 6 for other
// without gaps, as the lookup in as_str needs.
enum class OnPremKeySource { hsm, quintrel, oracle_key_vault, azure_kv, file_system_key_store, native, other };

constexpr auto json_meta(common::json::Tag<OnPremKeySource>) {
    return common::json::enumeration<OnPremKeySource>("OnPremKeySource", "hsm", "quintrel", "oracle_key_vault",
                                                      "azure_kv", "file_system_key_store", "native", "other");
}

// The text of a value of an enumeration described by its names.
template <class E>
    requires std::is_enum_v<E> && common::json::Described<E>
constexpr std::string_view as_str(E value) {
    // For example, OnPremKeySource::azure_kv casts to 3 and names[3] is "azure_kv". The number is
    // used as it is, so value has to be a declared enumerator; a caller that makes one from an
    // integer must check the range first.
    return common::json::meta_of<E>.names[static_cast<std::size_t>(value)];
}

}  // namespace tarvesta_models::scan_inventory::onprem

namespace tarvesta_models::scan_inventory::onprem::key {

using onprem::as_str;

// valid is enumerator 0, so a value-initialised status reads as valid, the same as the explicit
// default in the key records.
enum class OnPremKeyStatus { valid, expired };

constexpr auto json_meta(common::json::Tag<OnPremKeyStatus>) {
    return common::json::enumeration<OnPremKeyStatus>("OnPremKeyStatus", "valid", "expired");
}

enum class OnPremKeyCategory { master_key, data_encryption_key, asymmetric_key };

constexpr auto json_meta(common::json::Tag<OnPremKeyCategory>) {
    return common::json::enumeration<OnPremKeyCategory>("OnPremKeyCategory", "master_key", "data_encryption_key",
                                                        "asymmetric_key");
}

// Mixes bare families such as aes, rsa and ecdh with variants that fix a size or curve, such as
// aes256 or ecdh_p256. Code that looks for a family has to match its variants as well. The 107
// enumerators run from aes at 0 to unknown at 106, so a value-initialised algorithm is aes; the
// key records set unknown explicitly to avoid that.
enum class OnPremEncryptionAlgorithm {
    aes, dsa, ecdh, ecmqv, ed_dsa, fpe, hmac_sha, rc2,
    rc4, rsa, rsa_oaep, sike, des, des3, aes128, aes192,
    aes256, cha_cha20_poly1305, x_cha_cha20_poly1305, camellia128, camellia192, camellia256, aria128, aria192,
    aria256, twofish128, twofish192, twofish256, blowfish128, blowfish256, sm4_128, des56,
    tdes2_key112, tdes3_key168, des_x, rc2_40, rc2_64, rc2_128, rc4_40, rc4_128,
    rc4_256, hmac_sha1, hmac_sha224, hmac_sha256, hmac_sha384, hmac_sha512, rsa512, rsa1024,
    rsa2048, rsa3072, rsa4096, ecdsa_p256, ecdsa_p384, ecdsa_p521, ecdsa_secp256k1, ecdsa_brainpool_p256r1,
    ecdsa_brainpool_p384r1, ecdsa_brainpool_p512r1, ecdh_p256, ecdh_p384, ecdh_p521, ecdh_secp256k1, ecdh_brainpool_p256r1, ecdh_brainpool_p384r1,
    ecdh_brainpool_p512r1, ecmqv_p256, ecmqv_p384, ecmqv_p521, ed25519, ed448, x25519, x448,
    ec_generic_p256, ec_generic_p384, ec_generic_p521, ec_generic_secp256k1, ec_generic_brainpool_p256r1, ec_generic_brainpool_p384r1, ec_generic_brainpool_p512r1, ec_generic_curve25519,
    ec_generic_curve448, dsa1024, dsa2048, dsa3072, sm2_sign, sm2_kem, aead_aes256_cbc_hmac_sha256, ml_kem512,
    ml_kem768, ml_kem1024, ml_dsa44, ml_dsa65, ml_dsa87, falcon512, falcon1024, sphincs_plus_shake128s,
    sphincs_plus_shake128f, sphincs_plus_shake192s, sphincs_plus_shake192f, sphincs_plus_shake256s, sphincs_plus_shake256f, sike_p434, sike_p503, sike_p610,
    sike_p751, hidden, unknown
};

constexpr auto json_meta(common::json::Tag<OnPremEncryptionAlgorithm>) {
    // The names follow the enumerators' order, but wrap at six a row where the enumeration wraps
    // at eight, so the rows can't be compared side by side. Enumerator 8, rc4, opens the second
    // row there and is third in the second row here. An entry inserted in just one list shifts the
    // text of the values after it.
    return common::json::enumeration<OnPremEncryptionAlgorithm>(
        "OnPremEncryptionAlgorithm",
        "aes", "dsa", "ecdh", "ecmqv", "ed_dsa", "fpe",
        "hmac_sha", "rc2", "rc4", "rsa", "rsa_oaep", "sike",
        "des", "des3", "aes128", "aes192", "aes256", "cha_cha20_poly1305",
        "x_cha_cha20_poly1305", "camellia128", "camellia192", "camellia256", "aria128", "aria192",
        "aria256", "twofish128", "twofish192", "twofish256", "blowfish128", "blowfish256",
        "sm4_128", "des56", "tdes2_key112", "tdes3_key168", "des_x", "rc2_40",
        "rc2_64", "rc2_128", "rc4_40", "rc4_128", "rc4_256", "hmac_sha1",
        "hmac_sha224", "hmac_sha256", "hmac_sha384", "hmac_sha512", "rsa512", "rsa1024",
        "rsa2048", "rsa3072", "rsa4096", "ecdsa_p256", "ecdsa_p384", "ecdsa_p521",
        "ecdsa_secp256k1", "ecdsa_brainpool_p256r1", "ecdsa_brainpool_p384r1", "ecdsa_brainpool_p512r1", "ecdh_p256", "ecdh_p384",
        "ecdh_p521", "ecdh_secp256k1", "ecdh_brainpool_p256r1", "ecdh_brainpool_p384r1", "ecdh_brainpool_p512r1", "ecmqv_p256",
        "ecmqv_p384", "ecmqv_p521", "ed25519", "ed448", "x25519", "x448",
        "ec_generic_p256", "ec_generic_p384", "ec_generic_p521", "ec_generic_secp256k1", "ec_generic_brainpool_p256r1", "ec_generic_brainpool_p384r1",
        "ec_generic_brainpool_p512r1", "ec_generic_curve25519", "ec_generic_curve448", "dsa1024", "dsa2048", "dsa3072",
        "sm2_sign", "sm2_kem", "aead_aes256_cbc_hmac_sha256", "ml_kem512", "ml_kem768", "ml_kem1024",
        "ml_dsa44", "ml_dsa65", "ml_dsa87", "falcon512", "falcon1024", "sphincs_plus_shake128s",
        "sphincs_plus_shake128f", "sphincs_plus_shake192s", "sphincs_plus_shake192f", "sphincs_plus_shake256s", "sphincs_plus_shake256f", "sike_p434",
        "sike_p503", "sike_p610", "sike_p751", "hidden", "unknown");
}

// Whether a key was rotated: a union tagged by "$type".
struct KeyRotationUnknown {
    // With no members, two of these are always equal; which alternative the variant holds is all
    // the information there is.
    friend bool operator==(const KeyRotationUnknown&, const KeyRotationUnknown&) = default;
};
struct KeyRotationRotated {
    // Exists in this alternative alone, so a rotation time can't be stored for a key whose
    // rotation is unknown or that was not rotated.
    model_types::time::Time last_rotated_at;
    friend bool operator==(const KeyRotationRotated&, const KeyRotationRotated&) = default;
};
struct KeyRotationNotRotated {
    friend bool operator==(const KeyRotationNotRotated&, const KeyRotationNotRotated&) = default;
};

// A default-constructed status holds KeyRotationUnknown because it comes first. Putting another
// alternative in front would make records that never set the status claim something about the key.
struct OnPremKeyRotationStatus : std::variant<KeyRotationUnknown, KeyRotationRotated, KeyRotationNotRotated> {
    using variant::variant;
};

constexpr auto json_meta(common::json::Tag<KeyRotationRotated>) {
    using namespace common::json;
    return record<KeyRotationRotated>("KeyRotationRotated",
                                      field("last_rotated_at", &KeyRotationRotated::last_rotated_at));
}

constexpr auto json_meta(common::json::Tag<OnPremKeyRotationStatus>) {
    using namespace common::json;
    // Only the rotated alternative has a field, so it alone has a json_meta of its own; the other
    // two are given as units with just their tag.
    return internal_union<OnPremKeyRotationStatus>("OnPremKeyRotationStatus", "$type",
                                                   unit<KeyRotationUnknown>("unknown"),
                                                   struct_variant<KeyRotationRotated>("rotated", "Rotated"),
                                                   unit<KeyRotationNotRotated>("not_rotated"));
}

}  // namespace tarvesta_models::scan_inventory::onprem::key
