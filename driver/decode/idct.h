// The scaled fast integer inverse DCT of Arai, Agui and Nakajima, with the quantisation folded into
// the prescaled tables of LoadQuantTables.
#pragma once

#include "driver/platform/types.h"

// coefficients: 64 values in natural (row-major) order; quant: the prescaled table in the same
// order (values 0..31400, from table bytes of at most 255). Luminance writes 8 x 8 samples;
// chrominance writes only rows 0, 2, 5 and 7 of the result as 4 rows (the vertical halving from
// 4:2:2 to 4:2:0). These take their own VectorSection; a loop over many blocks holds one section
// and passes its level to the ...AtLevel forms.
void InverseTransformLuminance(const SHORT* coefficients, const SHORT* quant, UCHAR* out, LONG stride);
void InverseTransformChrominance(const SHORT* coefficients, const SHORT* quant, UCHAR* out, LONG stride);
void InverseTransformLuminanceAtLevel(const SHORT* coefficients, const SHORT* quant, UCHAR* out, LONG stride,
                                      int vectorLevel);
void InverseTransformChrominanceAtLevel(const SHORT* coefficients, const SHORT* quant, UCHAR* out, LONG stride,
                                        int vectorLevel);

// The fixed-point steps the transforms share with the fills below.
namespace idct_fixed {

// Fractional bits of the dequantised input above the passes' sample x 8 scale.
constexpr int kDequantShift = 6;

// Output descaling: samples x 8 plus the level shift of 128 (x 8 = 1024) and half a step.
constexpr int32_t kRoundBias = 1028;

// A corrupt scan can carry coefficients far beyond what 8-bit samples produce; holding the
// dequantised value to 22 bits keeps every later sum well inside 32 bits and never changes a real
// picture (its values stay below 2^19).
constexpr int32_t kDequantLimit = 1 << 21;
inline int32_t Dequantise(int32_t coefficient, int32_t quant) {
  int32_t v = coefficient * quant;
  if (v < -kDequantLimit) v = -kDequantLimit;
  if (v > kDequantLimit - 1) v = kDequantLimit - 1;
  return v;
}

inline UCHAR Descale(int32_t x, int32_t bias) {
  if (x < -1024) return 0;
  if (x >= 1017) return 255;
  return static_cast<UCHAR>((x + bias) >> 3);
}

// The DC value's sample in every byte of a row, stored as one 8-byte word per row.
inline void FillRows(SHORT dc, SHORT quant, UCHAR* out, LONG stride, int rows) {
  const UCHAR v = Descale(Dequantise(dc, quant) >> kDequantShift, kRoundBias);
  const uint64_t row = 0x0101010101010101ull * v;
#pragma GCC unroll 8
  for (int y = 0; y < rows; ++y) __builtin_memcpy(out + y * stride, &row, sizeof row);
}

}  // namespace idct_fixed

// A block whose only non-zero coefficient is the DC term: every sample has the same value, the one
// the full transform gives. Inline: most blocks of a plain scene are such blocks.
inline void FillDcLuminance(SHORT dc, SHORT quant, UCHAR* out, LONG stride) {
  idct_fixed::FillRows(dc, quant, out, stride, 8);
}
inline void FillDcChrominance(SHORT dc, SHORT quant, UCHAR* out, LONG stride) {
  idct_fixed::FillRows(dc, quant, out, stride, 4);
}

// The portable transform; the ones above may use vector instructions but give identical samples.
void InverseTransformLuminanceScalar(const SHORT* coefficients, const SHORT* quant, UCHAR* out, LONG stride);
void InverseTransformChrominanceScalar(const SHORT* coefficients, const SHORT* quant, UCHAR* out, LONG stride);

// The AVX2 transform; false (nothing written) for a block outside its exact range or a processor
// without AVX2 support in this build. Callers hold a VectorSection of level 2.
bool InverseTransformLuminanceAvx2(const SHORT* coefficients, const SHORT* quant, UCHAR* out, LONG stride);
bool InverseTransformChrominanceAvx2(const SHORT* coefficients, const SHORT* quant, UCHAR* out, LONG stride);
