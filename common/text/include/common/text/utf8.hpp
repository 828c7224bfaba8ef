#pragma once
// UTF-8 validation and lossy decoding.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace common::text {

// Error texts for text that had to be UTF-8 and was not.
inline constexpr std::string_view kInvalidUtf8String = "Invalid UTF-8 string";
inline constexpr std::string_view kStreamNotUtf8 = "stream did not contain valid UTF-8";

// Where and how a byte sequence stops being UTF-8.
struct Utf8Error {
    // Bytes before this index are valid UTF-8.
    std::size_t valid_up_to = 0;
    // Length of the invalid sequence (1 to 3 bytes, the maximal subpart of a
    // well-formed sequence); nullopt when the input ends inside a sequence
    // that could still have been completed.
    std::optional<std::uint8_t> error_len;

    // "invalid utf-8 sequence of N bytes from index I" or
    // "incomplete utf-8 byte sequence from index I".
    std::string message() const;

    friend bool operator==(const Utf8Error&, const Utf8Error&) = default;
};

// nullopt when `bytes` is valid UTF-8, otherwise the first fault.
std::optional<Utf8Error> validate_utf8(std::string_view bytes);
inline bool is_valid_utf8(std::string_view bytes) { return !validate_utf8(bytes); }

// `bytes` with every maximal invalid subpart replaced by U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

// One step of decoding at `pos`: a code point and its length, or the length
// of the invalid subpart there (code_point < 0). `pos` must be in range.
struct Utf8Step {
    std::int32_t code_point;  // -1 when invalid
    std::size_t length;       // bytes consumed, >= 1
    bool truncated;           // invalid only because the input ended
};
Utf8Step decode_utf8_step(std::string_view bytes, std::size_t pos);

// Appends the UTF-8 encoding of a Unicode scalar value.
void append_utf8(std::string& out, char32_t code_point);

}  // namespace common::text
