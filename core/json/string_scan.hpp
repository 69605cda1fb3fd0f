#pragma once
// Byte compares and the sixteen-byte scan of JSON string content, shared by
// the JSON reader and the readers of known shapes that work on the text inline.

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orvane::json {

// Whether the n bytes at a and b are equal, n >= 4: word compares, the last
// one overlapping, inline where a library call would cost more than the
// compare (member prefixes, tag names).
inline bool same_bytes(const char* a, const char* b, std::size_t n) {
  const auto load32 = [](const char* p) {
    std::uint32_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
  };
  const auto load64 = [](const char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
  };
  if (n < 8) return load32(a) == load32(b) && load32(a + n - 4) == load32(b + n - 4);
  for (std::size_t i = 0; i + 8 < n; i += 8) {
    if (load64(a + i) != load64(b + i)) return false;
  }
  return load64(a + n - 8) == load64(b + n - 8);
}

#if defined(__SSE2__)
inline constexpr bool kHasStopMask = true;

// Bit i set where byte i of the 16 at p ends plain content: the quote, the
// backslash, a control byte or any byte from 0x80.
inline unsigned stop_mask(const unsigned char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  // Flipping bit 1 takes the quote to 0x20 and keeps control bytes below
  // it, so one signed compare finds those and every byte from 0x80.
  const __m128i low = _mm_cmplt_epi8(_mm_xor_si128(v, _mm_set1_epi8(0x02)), _mm_set1_epi8(0x21));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(low, _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')))));
}
#else
inline constexpr bool kHasStopMask = false;
inline unsigned stop_mask(const unsigned char*) { return 0; }
#endif

}  // namespace orvane::json
