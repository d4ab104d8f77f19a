// Vector kernels of the RGB24 conversion for 1:1 sampling.
#pragma once

#include <stdint.h>

#include "driver/platform/types.h"

namespace color_simd {

// Coefficient pairs for (Cb - 128, Cr - 128), 9 fractional bits, packed for a 16-bit multiply-add.
constexpr int32_t Pair(int32_t cb, int32_t cr) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(cb)) |
                              (static_cast<uint32_t>(static_cast<uint16_t>(cr)) << 16));
}
constexpr int32_t kBlue = Pair(907, 0);
constexpr int32_t kGreen = Pair(-176, -365);
constexpr int32_t kRed = Pair(0, 717);

// Shuffle masks that interleave 16 B, 16 G and 16 R bytes of a 128-bit lane into 48 bytes
// B G R B G R ...: for output chunk k and channel c, byte j takes pixel (16 k + j) / 3 when
// (16 k + j) % 3 == c. A wider register repeats the mask in each lane.
template <int Bytes>
struct InterleaveMasks {
  alignas(Bytes) UCHAR m[3][3][Bytes];
};
template <int Bytes>
constexpr InterleaveMasks<Bytes> BuildMasks() {
  InterleaveMasks<Bytes> masks{};
  for (int k = 0; k < 3; ++k)
    for (int c = 0; c < 3; ++c)
      for (int j = 0; j < Bytes; ++j) {
        const int n = 16 * k + (j & 15);
        masks.m[k][c][j] = n % 3 == c ? static_cast<UCHAR>(n / 3) : 0x80;
      }
  return masks;
}

}  // namespace color_simd

// Converts the first pixels of a pair of rows (a multiple of 16, at most width) with SSSE3 and returns
// how many; the caller converts the rest. Same bytes as the portable loop.
LONG ConvertRowPairSsse3(const UCHAR* y0, const UCHAR* y1, const UCHAR* u, const UCHAR* v, UCHAR* line0,
                         UCHAR* line1, LONG width, bool mirror);

// The same with AVX2 for a multiple of 32 pixels. Callers check DecodeVectorLevel() first.
LONG ConvertRowPairAvx2(const UCHAR* y0, const UCHAR* y1, const UCHAR* u, const UCHAR* v, UCHAR* line0,
                        UCHAR* line1, LONG width, bool mirror);
