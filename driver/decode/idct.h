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

// A block whose only non-zero coefficient is the DC term: every sample has the same value, the one
// the full transform gives.
void FillDcLuminance(SHORT dc, SHORT quant, UCHAR* out, LONG stride);
void FillDcChrominance(SHORT dc, SHORT quant, UCHAR* out, LONG stride);

// The portable transform; the ones above may use vector instructions but give identical samples.
void InverseTransformLuminanceScalar(const SHORT* coefficients, const SHORT* quant, UCHAR* out, LONG stride);
void InverseTransformChrominanceScalar(const SHORT* coefficients, const SHORT* quant, UCHAR* out, LONG stride);

// The AVX2 transform; false (nothing written) for a block outside its exact range or a processor
// without AVX2 support in this build. Callers hold a VectorSection of level 2.
bool InverseTransformLuminanceAvx2(const SHORT* coefficients, const SHORT* quant, UCHAR* out, LONG stride);
bool InverseTransformChrominanceAvx2(const SHORT* coefficients, const SHORT* quant, UCHAR* out, LONG stride);
