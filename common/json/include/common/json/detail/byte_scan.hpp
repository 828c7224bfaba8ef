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

// The digits at q, a word at a time; eight bytes from q must be readable.
// Returns how many there are, 8 standing for eight or more (those are read
// the long way); below 8, `value` is the number they make. Leading zeros
// are the caller's to refuse.
[[gnu::always_inline]] inline unsigned short_digits(const char* q, std::uint64_t& value) {
  std::uint64_t w;
  std::memcpy(&w, q, 8);
  // A byte's high bit is set unless it is '0'..'9'; a carry or borrow only
  // reaches bytes after the first non-digit, so the first one flagged is exact.
  const std::uint64_t other =
      ((w + 0x4646464646464646ULL) | (w - 0x3030303030303030ULL)) & 0x8080808080808080ULL;
  if (other == 0) return 8;
  const unsigned n = static_cast<unsigned>(__builtin_ctzll(other)) >> 3;
  if (n == 0) return 0;
  // The digits moved to the top of the word behind zeros, then pairs,
  // fours and eights combined.
  std::uint64_t v = (w & 0x0F0F0F0F0F0F0F0FULL) << (8 * (8 - n));
  v = (v * 2561) >> 8;
  v = ((v & 0x00FF00FF00FF00FFULL) * 6553601) >> 16;
  value = ((v & 0x0000FFFF0000FFFFULL) * 42949672960001ULL) >> 32;
  return n;
}

}  // namespace common::json::detail
