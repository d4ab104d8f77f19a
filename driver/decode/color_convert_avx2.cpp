// The RGB24 conversion with AVX2, 32 pixels of two rows per step: the arithmetic of the SSSE3 kernel
// (and so of the portable loop) on twice the lanes. Each 128-bit lane holds 16 consecutive pixels, so
// the byte shuffles that interleave B, G and R work lane by lane as in the SSSE3 kernel, and three
// lane permutes put the six 16-byte chunks in order.
#include "driver/decode/color_convert_simd.h"
#include "driver/decode/cpu_features.h"

#if ORB_DECODE_X86
#include <immintrin.h>

#define ORB_AVX2 __attribute__((target("avx2")))

namespace {

using color_simd::kBlue;
using color_simd::kGreen;
using color_simd::kRed;

constexpr color_simd::InterleaveMasks<32> kMasks = color_simd::BuildMasks<32>();

ORB_AVX2 inline __m256i Mask(int k, int c) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(kMasks.m[k][c]));
}

// Chroma terms of 16 chroma pairs: lane 0 holds pairs 0-7, lane 1 pairs 8-15.
ORB_AVX2 inline __m256i Offsets(__m256i lo, __m256i hi, int32_t pair) {
  const __m256i m = _mm256_set1_epi32(pair);
  return _mm256_packs_epi32(_mm256_srai_epi32(_mm256_madd_epi16(lo, m), 9),
                            _mm256_srai_epi32(_mm256_madd_epi16(hi, m), 9));
}

// yLo holds pixels 0-7 | 16-23, yHi 8-15 | 24-31; the offsets' low halves serve pixel pairs 0-3 |
// 8-11 of the chroma, their high halves 4-7 | 12-15. The result is pixels 0-15 | 16-31.
ORB_AVX2 inline __m256i Channel(__m256i yLo, __m256i yHi, __m256i offset) {
  return _mm256_packus_epi16(_mm256_add_epi16(yLo, _mm256_unpacklo_epi16(offset, offset)),
                             _mm256_add_epi16(yHi, _mm256_unpackhi_epi16(offset, offset)));
}

ORB_AVX2 inline void StorePixels(__m256i b, __m256i g, __m256i r, UCHAR* out) {
  __m256i chunk[3];
  for (int k = 0; k < 3; ++k)
    chunk[k] = _mm256_or_si256(
        _mm256_or_si256(_mm256_shuffle_epi8(b, Mask(k, 0)), _mm256_shuffle_epi8(g, Mask(k, 1))),
        _mm256_shuffle_epi8(r, Mask(k, 2)));
  // Lane 0 of the chunks is bytes 0-47 of the output, lane 1 bytes 48-95.
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute2x128_si256(chunk[0], chunk[1], 0x20));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), _mm256_permute2x128_si256(chunk[2], chunk[0], 0x30));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 64), _mm256_permute2x128_si256(chunk[1], chunk[2], 0x31));
}

ORB_AVX2 inline void ConvertRow(const UCHAR* ySource, __m256i b, __m256i g, __m256i r, UCHAR* out, bool mirror) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ySource));
  const __m256i yLo = _mm256_unpacklo_epi8(y, zero), yHi = _mm256_unpackhi_epi8(y, zero);
  __m256i bb = Channel(yLo, yHi, b), gg = Channel(yLo, yHi, g), rr = Channel(yLo, yHi, r);
  if (mirror) {
    // Reverse each lane, then swap the lanes.
    const __m256i reverse = _mm256_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5,
                                            6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    bb = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(bb, reverse), 0x4E);
    gg = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(gg, reverse), 0x4E);
    rr = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(rr, reverse), 0x4E);
  }
  StorePixels(bb, gg, rr, out);
}

}  // namespace

ORB_AVX2 LONG ConvertRowPairAvx2(const UCHAR* y0, const UCHAR* y1, const UCHAR* u, const UCHAR* v, UCHAR* line0,
                                 UCHAR* line1, LONG width, bool mirror) {
  const __m256i bias = _mm256_set1_epi16(128);
  LONG x = 0;
  for (; x + 32 <= width; x += 32) {
    const __m256i cb = _mm256_sub_epi16(
        _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(u + x / 2))), bias);
    const __m256i cr = _mm256_sub_epi16(
        _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v + x / 2))), bias);
    const __m256i lo = _mm256_unpacklo_epi16(cb, cr), hi = _mm256_unpackhi_epi16(cb, cr);
    const __m256i b = Offsets(lo, hi, kBlue), g = Offsets(lo, hi, kGreen), r = Offsets(lo, hi, kRed);
    const SIZE_T at = static_cast<SIZE_T>(mirror ? width - x - 32 : x) * 3;
    ConvertRow(y0 + x, b, g, r, line0 + at, mirror);
    ConvertRow(y1 + x, b, g, r, line1 + at, mirror);
  }
  return x;
}

#else

LONG ConvertRowPairAvx2(const UCHAR*, const UCHAR*, const UCHAR*, const UCHAR*, UCHAR*, UCHAR*, LONG, bool) {
  return 0;
}

#endif
