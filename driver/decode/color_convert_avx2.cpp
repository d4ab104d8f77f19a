// The RGB24 conversion with AVX2, 32 pixels of two rows per step, giving the bytes of the portable
// loop. Each 128-bit lane holds 16 consecutive pixels.
//
// A sample is Y plus a chroma term of at most 227 either way, clamped to 0..255. Split into its
// positive part P and its negative part N (one of them 0, both below 256), that is
// (Y +sat P) -sat N on unsigned bytes: two byte operations per 32 samples, where widening to 16
// bits and packing back cost five, and P and N are made once per chroma row for both output rows.
//
// The interleave to B G R bytes takes one byte shuffle per channel: in the 48 bytes of 16 pixels,
// byte j of 16-byte chunk k belongs to channel (k + j) % 3, so for a given channel and position j
// exactly one chunk takes a byte from it, and one shuffle can bring every pixel a channel gives
// to its position. Two blends per chunk then pick each byte's channel.
#include "driver/decode/color_convert_simd.h"
#include "driver/decode/cpu_features.h"

#if ORB_DECODE_X86
#include <immintrin.h>

#define ORB_AVX2 __attribute__((target("avx2")))

namespace {

using color_simd::kBlue;
using color_simd::kGreen;
using color_simd::kRed;

struct alignas(32) SpreadMasks {
  UCHAR shuffle[3][32];  // per channel: byte j takes pixel (16 k + j) / 3 of the chunk k that needs it
  UCHAR second[3][32];   // per chunk: high bit where the byte is the second channel (G)
  UCHAR third[3][32];    // per chunk: high bit where the byte is the third channel (R)
};

constexpr SpreadMasks BuildSpreadMasks() {
  SpreadMasks m{};
  for (int j = 0; j < 32; ++j) {
    const int p = j & 15;
    for (int c = 0; c < 3; ++c) {
      const int k = ((c - p) % 3 + 3) % 3;
      m.shuffle[c][j] = static_cast<UCHAR>((16 * k + p) / 3);
    }
    for (int k = 0; k < 3; ++k) {
      const int c = (k + p) % 3;
      m.second[k][j] = c == 1 ? 0x80 : 0;
      m.third[k][j] = c == 2 ? 0x80 : 0;
    }
  }
  return m;
}

constexpr SpreadMasks kSpread = BuildSpreadMasks();

ORB_AVX2 inline __m256i Load(const UCHAR* p) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(p)); }

// Chroma terms of 16 chroma pairs as 16-bit values: lane 0 holds pairs 0-7, lane 1 pairs 8-15.
ORB_AVX2 inline __m256i Offsets(__m256i lo, __m256i hi, int32_t pair) {
  const __m256i m = _mm256_set1_epi32(pair);
  return _mm256_packs_epi32(_mm256_srai_epi32(_mm256_madd_epi16(lo, m), 9),
                            _mm256_srai_epi32(_mm256_madd_epi16(hi, m), 9));
}

// A channel's terms as saturated byte parts for 32 pixels, each chroma term on its two pixels.
struct Term {
  __m256i positive, negative;
};

ORB_AVX2 inline Term Parts(__m256i offset) {
  // Lane n: bytes 0-7 the positive parts of its 8 pairs, bytes 8-15 the negative parts.
  const __m256i both = _mm256_packus_epi16(offset, _mm256_sub_epi16(_mm256_setzero_si256(), offset));
  return {_mm256_unpacklo_epi8(both, both), _mm256_unpackhi_epi8(both, both)};
}

ORB_AVX2 inline __m256i Apply(__m256i y, const Term& t) {
  return _mm256_subs_epu8(_mm256_adds_epu8(y, t.positive), t.negative);
}

ORB_AVX2 inline __m256i Chunk(const __m256i* spread, int k) {
  const __m256i bg = _mm256_blendv_epi8(spread[0], spread[1], Load(kSpread.second[k]));
  return _mm256_blendv_epi8(bg, spread[2], Load(kSpread.third[k]));
}

ORB_AVX2 inline void StorePixels(__m256i b, __m256i g, __m256i r, UCHAR* out) {
  const __m256i spread[3] = {_mm256_shuffle_epi8(b, Load(kSpread.shuffle[0])),
                             _mm256_shuffle_epi8(g, Load(kSpread.shuffle[1])),
                             _mm256_shuffle_epi8(r, Load(kSpread.shuffle[2]))};
  const __m256i chunk0 = Chunk(spread, 0), chunk1 = Chunk(spread, 1), chunk2 = Chunk(spread, 2);
  // Lane 0 of the chunks is bytes 0-47 of the output, lane 1 bytes 48-95.
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute2x128_si256(chunk0, chunk1, 0x20));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), _mm256_permute2x128_si256(chunk2, chunk0, 0x30));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 64), _mm256_permute2x128_si256(chunk1, chunk2, 0x31));
}

ORB_AVX2 inline void ConvertRow(const UCHAR* ySource, const Term& b, const Term& g, const Term& r, UCHAR* out,
                                bool mirror) {
  __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ySource));
  if (mirror) {
    // Reverse each lane, then swap the lanes.
    const __m256i reverse = _mm256_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6,
                                            7, 8, 9, 10, 11, 12, 13, 14, 15);
    y = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(y, reverse), 0x4E);
  }
  StorePixels(Apply(y, b), Apply(y, g), Apply(y, r), out);
}

}  // namespace

ORB_AVX2 LONG ConvertRowPairAvx2(const UCHAR* y0, const UCHAR* y1, const UCHAR* u, const UCHAR* v, UCHAR* line0,
                                 UCHAR* line1, LONG width, bool mirror) {
  const __m256i bias = _mm256_set1_epi16(128);
  // Mirrored, output pixel j of a step is source pixel 31 - j: the chroma pairs are reversed with
  // the luminance.
  const __m128i reversePairs = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  LONG x = 0;
  for (; x + 32 <= width; x += 32) {
    __m128i uPairs = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + x / 2));
    __m128i vPairs = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + x / 2));
    if (mirror) {
      uPairs = _mm_shuffle_epi8(uPairs, reversePairs);
      vPairs = _mm_shuffle_epi8(vPairs, reversePairs);
    }
    const __m256i cb = _mm256_sub_epi16(_mm256_cvtepu8_epi16(uPairs), bias);
    const __m256i cr = _mm256_sub_epi16(_mm256_cvtepu8_epi16(vPairs), bias);
    const __m256i lo = _mm256_unpacklo_epi16(cb, cr), hi = _mm256_unpackhi_epi16(cb, cr);
    const Term b = Parts(Offsets(lo, hi, kBlue)), g = Parts(Offsets(lo, hi, kGreen)), r = Parts(Offsets(lo, hi, kRed));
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
