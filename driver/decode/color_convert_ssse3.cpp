/*
 * Turns 16 pixels of two rows per step into B G R bytes, using 16-bit arithmetic. The chroma terms
 * of 8 Cb, Cr pairs are computed once and shared by both rows. Each row then adds its luminance,
 * clamps, reverses when mirrored and interleaves the channels.
 */
#include "driver/decode/color_convert_simd.h"
#include "driver/decode/cpu_features.h"

#if ORB_DECODE_X86
#include <immintrin.h>

#define ORB_SSSE3 __attribute__((target("ssse3")))

namespace {

using color_simd::kBlue;
using color_simd::kGreen;
using color_simd::kRed;

constexpr color_simd::InterleaveMasks<16> kMasks = color_simd::BuildMasks<16>();

ORB_SSSE3 inline __m128i Mask(int k, int c) { return _mm_load_si128(reinterpret_cast<const __m128i*>(kMasks.m[k][c])); }

// lo holds pairs 0-3 and hi pairs 4-7, so the pack keeps their order. The shift rounds down: for
// blue, Cb 228 gives 100 * 907 >> 9 = 177, Cb 28 gives -178.
ORB_SSSE3 inline __m128i Offsets(__m128i lo, __m128i hi, int32_t pair) {
  const __m128i m = _mm_set1_epi32(pair);
  return _mm_packs_epi32(_mm_srai_epi32(_mm_madd_epi16(lo, m), 9), _mm_srai_epi32(_mm_madd_epi16(hi, m), 9));
}

// Doubling each term puts it on two neighbouring pixels; the unsigned pack clamps, so 200 + 177
// becomes 255.
ORB_SSSE3 inline __m128i Channel(__m128i yLo, __m128i yHi, __m128i offset) {
  return _mm_packus_epi16(_mm_add_epi16(yLo, _mm_unpacklo_epi16(offset, offset)),
                          _mm_add_epi16(yHi, _mm_unpackhi_epi16(offset, offset)));
}

ORB_SSSE3 inline void StorePixels(__m128i b, __m128i g, __m128i r, UCHAR* out) {
  for (int k = 0; k < 3; ++k) {
    // A mask byte of 0x80 yields zero, so OR merges the channels: byte 0 of chunk 1 is n = 16,
    // green of pixel 5.
    const __m128i chunk = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(b, Mask(k, 0)), _mm_shuffle_epi8(g, Mask(k, 1))),
                                       _mm_shuffle_epi8(r, Mask(k, 2)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * k), chunk);
  }
}

ORB_SSSE3 inline void ConvertRow(const UCHAR* ySource, __m128i b, __m128i g, __m128i r, UCHAR* out, bool mirror) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ySource));
  const __m128i yLo = _mm_unpacklo_epi8(y, zero), yHi = _mm_unpackhi_epi8(y, zero);
  __m128i bb = Channel(yLo, yHi, b), gg = Channel(yLo, yHi, g), rr = Channel(yLo, yHi, r);
  // Chroma is already applied, so reversing the finished channels keeps each pixel with its term.
  if (mirror) {
    const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    bb = _mm_shuffle_epi8(bb, reverse);
    gg = _mm_shuffle_epi8(gg, reverse);
    rr = _mm_shuffle_epi8(rr, reverse);
  }
  StorePixels(bb, gg, rr, out);
}

}  // namespace

ORB_SSSE3 LONG ConvertRowPairSsse3(const UCHAR* y0, const UCHAR* y1, const UCHAR* u, const UCHAR* v, UCHAR* line0,
                                   UCHAR* line1, LONG width, bool mirror) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i bias = _mm_set1_epi16(128);
  LONG x = 0;
  for (; x + 16 <= width; x += 16) {
    const __m128i cb = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(u + x / 2)), zero), bias);
    const __m128i cr = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + x / 2)), zero), bias);
    const __m128i lo = _mm_unpacklo_epi16(cb, cr), hi = _mm_unpackhi_epi16(cb, cr);
    const __m128i b = Offsets(lo, hi, kBlue), g = Offsets(lo, hi, kGreen), r = Offsets(lo, hi, kRed);
    // Mirrored steps fill the line from its right end: at width 40 they start at output pixels 24
    // and 8, leaving 0-7 to the caller.
    const SIZE_T at = static_cast<SIZE_T>(mirror ? width - x - 16 : x) * 3;
    ConvertRow(y0 + x, b, g, r, line0 + at, mirror);
    ConvertRow(y1 + x, b, g, r, line1 + at, mirror);
  }
  return x;
}

#else

// Returning 0 leaves the whole row pair to the caller.
LONG ConvertRowPairSsse3(const UCHAR*, const UCHAR*, const UCHAR*, const UCHAR*, UCHAR*, UCHAR*, LONG, bool) {
  return 0;
}

#endif
