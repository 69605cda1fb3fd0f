#pragma once
// Sixteen-byte scan of JSON string content, shared by the JSON reader and
// the readers of known shapes that find string ends inline.

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orvane::json {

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
