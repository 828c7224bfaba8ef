// The string scan shared by the reader and the writer.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace common::json::detail {

// The first byte from q on that a string scan stops at: '"', '\\' and the
// controls below 0x20; with StopAtNonAscii also every byte from 0x80 (the
// reader checks those as UTF-8, the writer copies them). Sixteen bytes at a
// time where SSE2 is there, then eight; the first flagged byte of a block is
// exact.
template <bool StopAtNonAscii>
[[gnu::always_inline]] inline const char* scan_string_run(const char* q, const char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i slash = _mm_set1_epi8('\\');
  while (end - q >= 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    __m128i control;
    if constexpr (StopAtNonAscii) {
      // Signed: below 0x20 takes every byte from 0x80 as well.
      control = _mm_cmplt_epi8(x, _mm_set1_epi8(0x20));
    } else {
      control = _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(0x1F)), x);
    }
    const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, slash)), control);
    const int mask = _mm_movemask_epi8(hit);
    if (mask != 0) return q + __builtin_ctz(static_cast<unsigned>(mask));
    q += 16;
  }
#endif
  constexpr std::uint64_t ones = 0x0101010101010101ULL;
  constexpr std::uint64_t highs = 0x8080808080808080ULL;
  while (end - q >= 8) {
    std::uint64_t x;
    std::memcpy(&x, q, 8);
    const std::uint64_t quote_bits = x ^ (ones * '"');
    const std::uint64_t slash_bits = x ^ (ones * '\\');
    const std::uint64_t control = StopAtNonAscii ? ((x - ones * 0x20) | x) : ((x - ones * 0x20) & ~x);
    const std::uint64_t flags =
        (((quote_bits - ones) & ~quote_bits) | ((slash_bits - ones) & ~slash_bits) | control) & highs;
    if (flags) return q + (__builtin_ctzll(flags) >> 3);
    q += 8;
  }
  for (; q != end; ++q) {
    const auto c = static_cast<unsigned char>(*q);
    if (c == '"' || c == '\\' || c < 0x20 || (StopAtNonAscii && c >= 0x80)) return q;
  }
  return q;
}

}  // namespace common::json::detail
