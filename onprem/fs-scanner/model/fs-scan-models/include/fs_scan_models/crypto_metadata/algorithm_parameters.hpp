#pragma once
// The small enumerations that qualify an algorithm. Each has exactly one
// name per value, matched case-sensitively.

#include <cstdint>

#include "common/json/describe.hpp"

namespace fs_scan_models::crypto_metadata {

enum class AesMode : std::uint8_t { Gcm, Cbc, Ctr, Ccm };
enum class MlDsaParameter : std::uint8_t { MlDsa44, MlDsa65, MlDsa87 };
enum class SlhDsaHash : std::uint8_t { Sha2, Shake };

constexpr auto json_meta(common::json::Tag<AesMode>) {
    return common::json::enumeration<AesMode>("AesMode", "Gcm", "Cbc", "Ctr", "Ccm");
}
constexpr auto json_meta(common::json::Tag<MlDsaParameter>) {
    return common::json::enumeration<MlDsaParameter>("MlDsaParameter", "ml_dsa44", "ml_dsa65", "ml_dsa87");
}
constexpr auto json_meta(common::json::Tag<SlhDsaHash>) {
    return common::json::enumeration<SlhDsaHash>("SlhDsaHash", "sha2", "shake");
}

}  // namespace fs_scan_models::crypto_metadata
