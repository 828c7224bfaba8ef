#pragma once
// The algorithm of a cryptographic object with the parameters that qualify it.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "common/json/describe.hpp"

#include "fs_scan_models/crypto_metadata/algorithm_parameters.hpp"
#include "fs_scan_models/crypto_metadata/curve.hpp"

namespace fs_scan_models::crypto_metadata {

// Declaration order: the variant index and the order of names in errors.
enum class AlgorithmKind : std::uint8_t {
    Hidden, Argon2d, Argon2i, Argon2id, Aes, Ecdsa, Ec, Ecdh, Ecmqv, Ed25519,
    EdDsa, HmacSha, Sike, Rsa, Sha, Sha3, Dsa, Des, TripleDes, Rc2,
    Shake, Mgf1, ChaCha20Poly1305, MlDsa, SlhDsa, HashSlhDsa, CompositeMlDsa, Other, Unknown,
};

namespace algorithm {

template <AlgorithmKind K>
struct Unit {
    static constexpr AlgorithmKind kind = K;
    friend bool operator==(const Unit&, const Unit&) = default;
};

template <AlgorithmKind K>
struct Sized {
    static constexpr AlgorithmKind kind = K;
    std::uint32_t size = 0;
    friend bool operator==(const Sized&, const Sized&) = default;
};

template <AlgorithmKind K>
struct SizedCurve {
    static constexpr AlgorithmKind kind = K;
    std::uint32_t size = 0;
    std::optional<Curve> curve;
    friend bool operator==(const SizedCurve&, const SizedCurve&) = default;
};

template <AlgorithmKind K>
struct SizedHash {
    static constexpr AlgorithmKind kind = K;
    std::uint32_t size = 0;
    SlhDsaHash hash = SlhDsaHash::Sha2;
    friend bool operator==(const SizedHash&, const SizedHash&) = default;
};

struct Aes {
    static constexpr AlgorithmKind kind = AlgorithmKind::Aes;
    std::uint32_t size = 0;
    std::optional<AesMode> mode;
    friend bool operator==(const Aes&, const Aes&) = default;
};

struct MlDsa {
    static constexpr AlgorithmKind kind = AlgorithmKind::MlDsa;
    std::uint32_t size = 0;
    MlDsaParameter parameter = MlDsaParameter::MlDsa44;
    friend bool operator==(const MlDsa&, const MlDsa&) = default;
};

struct CompositeMlDsa {
    static constexpr AlgorithmKind kind = AlgorithmKind::CompositeMlDsa;
    std::uint32_t size = 0;
    MlDsaParameter parameter = MlDsaParameter::MlDsa44;
    std::optional<Curve> curve;
    std::optional<std::uint32_t> rsa_size;
    friend bool operator==(const CompositeMlDsa&, const CompositeMlDsa&) = default;
};

struct Other {
    static constexpr AlgorithmKind kind = AlgorithmKind::Other;
    std::uint32_t size = 0;
    std::string name;
    std::optional<Curve> curve;
    friend bool operator==(const Other&, const Other&) = default;
};

using Hidden = Unit<AlgorithmKind::Hidden>;
using Argon2d = Unit<AlgorithmKind::Argon2d>;
using Argon2i = Unit<AlgorithmKind::Argon2i>;
using Argon2id = Unit<AlgorithmKind::Argon2id>;
using Ecdsa = SizedCurve<AlgorithmKind::Ecdsa>;
using Ec = SizedCurve<AlgorithmKind::Ec>;
using Ecdh = SizedCurve<AlgorithmKind::Ecdh>;
using Ecmqv = SizedCurve<AlgorithmKind::Ecmqv>;
using Ed25519 = Sized<AlgorithmKind::Ed25519>;
using EdDsa = SizedCurve<AlgorithmKind::EdDsa>;
using HmacSha = Sized<AlgorithmKind::HmacSha>;
using Sike = SizedCurve<AlgorithmKind::Sike>;
using Rsa = Sized<AlgorithmKind::Rsa>;
using Sha = Sized<AlgorithmKind::Sha>;
using Sha3 = Sized<AlgorithmKind::Sha3>;
using Dsa = Sized<AlgorithmKind::Dsa>;
using Des = Sized<AlgorithmKind::Des>;
using TripleDes = Sized<AlgorithmKind::TripleDes>;
using Rc2 = Sized<AlgorithmKind::Rc2>;
using Shake = Sized<AlgorithmKind::Shake>;
using Mgf1 = Unit<AlgorithmKind::Mgf1>;
using ChaCha20Poly1305 = Unit<AlgorithmKind::ChaCha20Poly1305>;
using SlhDsa = SizedHash<AlgorithmKind::SlhDsa>;
using HashSlhDsa = SizedHash<AlgorithmKind::HashSlhDsa>;
using Unknown = Unit<AlgorithmKind::Unknown>;

// Alternatives in AlgorithmKind order, so index() == kind.
using Value = std::variant<Hidden, Argon2d, Argon2i, Argon2id, Aes, Ecdsa, Ec, Ecdh, Ecmqv, Ed25519, EdDsa, HmacSha,
                           Sike, Rsa, Sha, Sha3, Dsa, Des, TripleDes, Rc2, Shake, Mgf1, ChaCha20Poly1305, MlDsa,
                           SlhDsa, HashSlhDsa, CompositeMlDsa, Other, Unknown>;

// Member tables of the variants with members, in declaration order (the
// order they are written in and the order of the array form).
template <AlgorithmKind K>
constexpr auto json_meta(common::json::Tag<Sized<K>>) {
    using namespace common::json;
    return record<Sized<K>>("", field("size", &Sized<K>::size));
}
template <AlgorithmKind K>
constexpr auto json_meta(common::json::Tag<SizedCurve<K>>) {
    using namespace common::json;
    return record<SizedCurve<K>>("", field("size", &SizedCurve<K>::size), field("curve", &SizedCurve<K>::curve));
}
template <AlgorithmKind K>
constexpr auto json_meta(common::json::Tag<SizedHash<K>>) {
    using namespace common::json;
    return record<SizedHash<K>>("", field("size", &SizedHash<K>::size), field("hash", &SizedHash<K>::hash));
}
constexpr auto json_meta(common::json::Tag<Aes>) {
    using namespace common::json;
    return record<Aes>("Aes", field("size", &Aes::size), field("mode", &Aes::mode));
}
constexpr auto json_meta(common::json::Tag<MlDsa>) {
    using namespace common::json;
    return record<MlDsa>("MlDsa", field("size", &MlDsa::size), field("parameter", &MlDsa::parameter));
}
constexpr auto json_meta(common::json::Tag<CompositeMlDsa>) {
    using namespace common::json;
    return record<CompositeMlDsa>("CompositeMlDsa", field("size", &CompositeMlDsa::size),
                                  field("parameter", &CompositeMlDsa::parameter),
                                  field("curve", &CompositeMlDsa::curve),
                                  field("rsa_size", &CompositeMlDsa::rsa_size));
}
constexpr auto json_meta(common::json::Tag<Other>) {
    using namespace common::json;
    return record<Other>("Other", field("size", &Other::size), field("name", &Other::name),
                         field("curve", &Other::curve));
}

// The alternatives stand in AlgorithmKind order.
static_assert([]<std::size_t... I>(std::index_sequence<I...>) {
    return ((std::variant_alternative_t<I, Value>::kind == static_cast<AlgorithmKind>(I)) && ...);
}(std::make_index_sequence<std::variant_size_v<Value>>()));

}  // namespace algorithm

// One of 29 variants; the alternative's index is its AlgorithmKind.
class CryptographicAlgorithm : public algorithm::Value {
public:
    using variant::variant;
    CryptographicAlgorithm() : variant(algorithm::Unknown{}) {}

    AlgorithmKind kind() const { return static_cast<AlgorithmKind>(index()); }

    friend bool operator==(const CryptographicAlgorithm& a, const CryptographicAlgorithm& b) {
        return static_cast<const variant&>(a) == static_cast<const variant&>(b);
    }
};

constexpr auto json_meta(common::json::Tag<CryptographicAlgorithm>) {
    using namespace common::json;
    namespace a = algorithm;
    return external_union<CryptographicAlgorithm>(
        "CryptographicAlgorithm", unit<a::Hidden>("hidden"), unit<a::Argon2d>("argon2d"),
        unit<a::Argon2i>("argon2i"), unit<a::Argon2id>("argon2id"), struct_variant<a::Aes>("aes", "Aes"),
        struct_variant<a::Ecdsa>("ecdsa", "Ecdsa"), struct_variant<a::Ec>("ec", "Ec"),
        struct_variant<a::Ecdh>("ecdh", "Ecdh"), struct_variant<a::Ecmqv>("ecmqv", "Ecmqv"),
        struct_variant<a::Ed25519>("ed25519", "Ed25519"), struct_variant<a::EdDsa>("ed_dsa", "EdDsa"),
        struct_variant<a::HmacSha>("hmac_sha", "HmacSha"), struct_variant<a::Sike>("sike", "Sike"),
        struct_variant<a::Rsa>("rsa", "Rsa"), struct_variant<a::Sha>("sha", "Sha"),
        struct_variant<a::Sha3>("sha3", "Sha3"), struct_variant<a::Dsa>("dsa", "Dsa"),
        struct_variant<a::Des>("des", "Des"), struct_variant<a::TripleDes>("triple_des", "TripleDes"),
        struct_variant<a::Rc2>("rc2", "Rc2"), struct_variant<a::Shake>("shake", "Shake"), unit<a::Mgf1>("mgf1"),
        unit<a::ChaCha20Poly1305>("cha_cha20_poly1305"), struct_variant<a::MlDsa>("ml_dsa", "MlDsa"),
        struct_variant<a::SlhDsa>("slh_dsa", "SlhDsa"), struct_variant<a::HashSlhDsa>("hash_slh_dsa", "HashSlhDsa"),
        struct_variant<a::CompositeMlDsa>("composite_ml_dsa", "CompositeMlDsa"),
        struct_variant<a::Other>("other", "Other"), unit<a::Unknown>("unknown"));
}

}  // namespace fs_scan_models::crypto_metadata
