#pragma once
// The algorithm of a cryptographic object with the parameters that qualify it.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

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

}  // namespace algorithm

class CryptographicAlgorithm {
public:
    CryptographicAlgorithm() : value_(algorithm::Unknown{}) {}
    template <class T>
        requires std::is_constructible_v<algorithm::Value, T&&> &&
                 (!std::is_same_v<std::decay_t<T>, CryptographicAlgorithm>)
    CryptographicAlgorithm(T&& alternative) : value_(std::forward<T>(alternative)) {}

    AlgorithmKind kind() const { return static_cast<AlgorithmKind>(value_.index()); }
    // The JSON name ("aes", "mgf1", ...).
    std::string_view name() const { return kind_name(kind()); }

    const algorithm::Value& value() const { return value_; }
    algorithm::Value& value() { return value_; }
    template <class T>
    const T* get_if() const { return std::get_if<T>(&value_); }

    static std::string_view kind_name(AlgorithmKind kind);
    // All 29 JSON names in declaration order.
    static std::span<const std::string_view> names();

    friend bool operator==(const CryptographicAlgorithm&, const CryptographicAlgorithm&) = default;

private:
    algorithm::Value value_;
};

}  // namespace fs_scan_models::crypto_metadata
