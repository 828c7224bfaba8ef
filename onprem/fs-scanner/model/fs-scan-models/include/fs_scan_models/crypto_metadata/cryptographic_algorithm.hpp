/*
 * Models an algorithm as a variant whose alternatives are small structs, each holding just the
 * parameters its kind can have. Four templates cover the common shapes, and their AlgorithmKind
 * argument makes every instantiation a type of its own, so the variant can tell Rsa from Sha
 * though both hold one size. The enum and the variant's list have to change together, because
 * kind() is a plain cast of the index. JSON passes through the Codec at the end, which forwards to
 * non-template overloads.
 */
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
#include "fs_scan_models/crypto_metadata/detail/json_sources.hpp"

namespace fs_scan_models::crypto_metadata {

// Declaration order: the variant index and the order of names in errors.
enum class AlgorithmKind : std::uint8_t {
    Hidden, Argon2d, Argon2i, Argon2id, Aes, Ecdsa, Ec, Ecdh, Ecmqv, Ed25519,
    EdDsa, HmacSha, Sike, Rsa, Sha, Sha3, Dsa, Des, TripleDes, Rc2,
    Shake, Mgf1, ChaCha20Poly1305, MlDsa, SlhDsa, HashSlhDsa, CompositeMlDsa, Other, Unknown,
};

namespace algorithm {

// For kinds without parameters: two values of one Unit type always compare equal, so inside the
// variant the index alone decides.
template <AlgorithmKind K>
struct Unit {
    static constexpr AlgorithmKind kind = K;
    friend bool operator==(const Unit&, const Unit&) = default;
};

template <AlgorithmKind K>
struct Sized {
    // Gives generic code the kind from the type alone, without a variant at hand; it must equal
    // the alternative's position in Value.
    static constexpr AlgorithmKind kind = K;
    // Not optional, so a size that was never set cannot be told from a stored 0.
    std::uint32_t size = 0;
    friend bool operator==(const Sized&, const Sized&) = default;
};

// Neither member is derived from the other, so code that fills both keeps them consistent itself.
// An absent curve differs from a default-constructed Curve, which is P256.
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
    // There is no unset state: a default value already compares equal to one filled with size 0
    // and Sha2.
    SlhDsaHash hash = SlhDsaHash::Sha2;
    friend bool operator==(const SizedHash&, const SizedHash&) = default;
};

struct Aes {
    static constexpr AlgorithmKind kind = AlgorithmKind::Aes;
    std::uint32_t size = 0;
    // Absent when no mode is given; two values of equal size still differ if just one of them has
    // a mode.
    std::optional<AesMode> mode;
    friend bool operator==(const Aes&, const Aes&) = default;
};

struct MlDsa {
    static constexpr AlgorithmKind kind = AlgorithmKind::MlDsa;
    std::uint32_t size = 0;
    MlDsaParameter parameter = MlDsaParameter::MlDsa44;
    friend bool operator==(const MlDsa&, const MlDsa&) = default;
};

// The type allows curve, rsa_size, both or neither beside the ML-DSA parameter, so readers of a
// value have to test each optional on its own.
struct CompositeMlDsa {
    static constexpr AlgorithmKind kind = AlgorithmKind::CompositeMlDsa;
    std::uint32_t size = 0;
    MlDsaParameter parameter = MlDsaParameter::MlDsa44;
    std::optional<Curve> curve;
    std::optional<std::uint32_t> rsa_size;
    friend bool operator==(const CompositeMlDsa&, const CompositeMlDsa&) = default;
};

// Keeps an algorithm that has a name but no kind of its own, whereas Unknown carries nothing. The
// name takes part in equality, so two values of the same size with different names differ.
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

// One of 29 variants; the alternative's index is its AlgorithmKind.
class CryptographicAlgorithm : public algorithm::Value {
public:
    using variant::variant;
    // Without this constructor a default value would be the first alternative, Hidden, instead of
    // Unknown at index 28.
    CryptographicAlgorithm() : variant(algorithm::Unknown{}) {}

    // Relies on the shared order: a value holding Rsa has index 13, and Rsa is the enumerator with
    // value 13. An entry inserted in just one of the lists would shift every later kind.
    AlgorithmKind kind() const { return static_cast<AlgorithmKind>(index()); }

    // The casts select the variant's own comparison, which checks the index first and then the
    // members. Without them a == b would pick this same function and recurse without end.
    friend bool operator==(const CryptographicAlgorithm& a, const CryptographicAlgorithm& b) {
        return static_cast<const variant&>(a) == static_cast<const variant&>(b);
    }
};

namespace json_detail {
// Read and written in one translation unit (see curve.hpp).
bool read(common::json::detail::TextSource<false>& src, CryptographicAlgorithm& out);
bool read(common::json::detail::TextSource<true>& src, CryptographicAlgorithm& out);
bool read(common::json::detail::ValueSource<false>& src, CryptographicAlgorithm& out);
bool read(common::json::detail::ValueSource<true>& src, CryptographicAlgorithm& out);
void write(std::string& out, const CryptographicAlgorithm& value);
}  // namespace json_detail

}  // namespace fs_scan_models::crypto_metadata

// Must be visible before anything uses the Codec of this type, so it stands in the header that
// defines the type.
template <>
struct common::json::Codec<fs_scan_models::crypto_metadata::CryptographicAlgorithm> {
    template <class Src>
    static bool read(Src& src, fs_scan_models::crypto_metadata::CryptographicAlgorithm& out) {
        // Overload resolution on the type of src picks one of the four readers; a source that
        // matches none of them does not compile.
        return fs_scan_models::crypto_metadata::json_detail::read(src, out);
    }
    static void write(std::string& out, const fs_scan_models::crypto_metadata::CryptographicAlgorithm& value) {
        fs_scan_models::crypto_metadata::json_detail::write(out, value);
    }
};
