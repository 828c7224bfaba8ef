#pragma once
// The small enumerations that qualify an algorithm.

#include <cstdint>
#include <span>
#include <string_view>

namespace fs_scan_models::crypto_metadata {

enum class AesMode : std::uint8_t { Gcm, Cbc, Ctr, Ccm };
enum class MlDsaParameter : std::uint8_t { MlDsa44, MlDsa65, MlDsa87 };
enum class SlhDsaHash : std::uint8_t { Sha2, Shake };

// JSON names ("Gcm", "ml_dsa44", "sha2", ...).
std::string_view name_of(AesMode v);
std::string_view name_of(MlDsaParameter v);
std::string_view name_of(SlhDsaHash v);

// All names of each type in declaration order.
std::span<const std::string_view> aes_mode_names();
std::span<const std::string_view> ml_dsa_parameter_names();
std::span<const std::string_view> slh_dsa_hash_names();

}  // namespace fs_scan_models::crypto_metadata
