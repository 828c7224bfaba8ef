#pragma once
// Base64 (RFC 4648) encoding and the three decoders the system uses.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/utils/result.hpp"

namespace common::text {

enum class Base64Alphabet {
    Standard,  // 62 "+", 63 "/"
    UrlSafe,   // 62 "-", 63 "_"
};

std::string base64_encode(std::span<const std::uint8_t> bytes, Base64Alphabet alphabet = Base64Alphabet::Standard,
                          bool padding = true);
std::string base64_encode(std::string_view bytes, Base64Alphabet alphabet = Base64Alphabet::Standard,
                          bool padding = true);

// Standard alphabet only, nothing skipped. Padding may be left off but, when
// present, completes the last group; the unused low bits of the last symbol
// must be zero; a last group of one symbol is refused.
std::optional<std::vector<std::uint8_t>> base64_decode_strict(std::string_view text);

// Both alphabets, also mixed; carriage returns and line feeds are skipped
// anywhere; the first "=" ends the data and only "=", CR and LF may follow;
// unused bits are ignored; a last group of one symbol is refused.
std::optional<std::vector<std::uint8_t>> base64_decode_lenient(std::string_view text);

// Text of a setting marked " | base64": both alphabets, also mixed; space,
// tab, LF, FF and CR skipped anywhere; padding optional, but when present
// one or two "=" that make the symbol count a multiple of four, followed by
// nothing but whitespace; a last group of one symbol is refused. Unused low
// bits are ignored. Fails with kBase64SettingError.
inline constexpr std::string_view kBase64SettingError = "Unable to parse Base64 value";
common::Result<std::vector<std::uint8_t>> base64_decode_setting(std::string_view text);

}  // namespace common::text
