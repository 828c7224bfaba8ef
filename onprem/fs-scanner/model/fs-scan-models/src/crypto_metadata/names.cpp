/*
 * Keeps the text names of curves, algorithms and their parameters in constant tables indexed by
 * enumerator value. Looking up one name is an array access without a range check, so the argument
 * must be a declared enumerator. The span functions expose whole tables in that same order, and
 * the returned views point at static data that lives as long as the program.
 */
#include <array>

#include "fs_scan_models/crypto_metadata/algorithm_parameters.hpp"
#include "fs_scan_models/crypto_metadata/cryptographic_algorithm.hpp"
#include "fs_scan_models/crypto_metadata/curve.hpp"

namespace fs_scan_models::crypto_metadata {

namespace {

// Both callback slots get the same macro, so `other` keeps its place among the named curves.
constexpr std::array<std::string_view, Curve::kCount> kCurveNames = {
#define FS_SCAN_MODELS_CURVE_NAME(id, name) name,
    FS_SCAN_MODELS_CURVES(FS_SCAN_MODELS_CURVE_NAME)
#undef FS_SCAN_MODELS_CURVE_NAME
};

constexpr std::array<std::string_view, 4> kAesModeNames = {"Gcm", "Cbc", "Ctr", "Ccm"};
constexpr std::array<std::string_view, 3> kMlDsaNames = {"ml_dsa44", "ml_dsa65", "ml_dsa87"};
constexpr std::array<std::string_view, 2> kSlhDsaHashNames = {"sha2", "shake"};

// The order must follow `AlgorithmKind`: the assertion below compares counts, so a swapped pair
// would still compile and give wrong names.
constexpr std::array<std::string_view, 29> kAlgorithmNames = {
    "hidden", "argon2d", "argon2i", "argon2id", "aes", "ecdsa", "ec", "ecdh", "ecmqv", "ed25519",
    "ed_dsa", "hmac_sha", "sike", "rsa", "sha", "sha3", "dsa", "des", "triple_des", "rc2",
    "shake", "mgf1", "cha_cha20_poly1305", "ml_dsa", "slh_dsa", "hash_slh_dsa", "composite_ml_dsa", "other",
    "unknown",
};

static_assert(std::variant_size_v<algorithm::Value> == kAlgorithmNames.size());
// Stops the build if an edit to the curve list moves `Other` off its fixed index.
static_assert(static_cast<std::size_t>(Curve::Kind::Other) == 11);
// The last enumerator must be the last table index, or kinds and names would differ in number.
static_assert(static_cast<std::size_t>(Curve::Kind::SECP192K1) + 1 == Curve::kCount);

}  // namespace

std::string_view Curve::kind_name(Kind kind) { return kCurveNames[static_cast<std::size_t>(kind)]; }
std::span<const std::string_view> Curve::names() { return kCurveNames; }

std::string_view name_of(AesMode v) { return kAesModeNames[static_cast<std::size_t>(v)]; }
std::string_view name_of(MlDsaParameter v) { return kMlDsaNames[static_cast<std::size_t>(v)]; }
std::string_view name_of(SlhDsaHash v) { return kSlhDsaHashNames[static_cast<std::size_t>(v)]; }
std::span<const std::string_view> aes_mode_names() { return kAesModeNames; }
std::span<const std::string_view> ml_dsa_parameter_names() { return kMlDsaNames; }
std::span<const std::string_view> slh_dsa_hash_names() { return kSlhDsaHashNames; }

std::string_view CryptographicAlgorithm::kind_name(AlgorithmKind kind) {
    return kAlgorithmNames[static_cast<std::size_t>(kind)];
}
std::span<const std::string_view> CryptographicAlgorithm::names() { return kAlgorithmNames; }

}  // namespace fs_scan_models::crypto_metadata
