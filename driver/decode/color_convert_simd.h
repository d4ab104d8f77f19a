// Vector kernels of the RGB24 conversion for 1:1 sampling.
#pragma once

#include "driver/platform/types.h"

// Converts the first pixels of a pair of rows (a multiple of 16, at most width) with SSSE3 and returns
// how many; the caller converts the rest. Same bytes as the portable loop.
LONG ConvertRowPairSsse3(const UCHAR* y0, const UCHAR* y1, const UCHAR* u, const UCHAR* v, UCHAR* line0,
                         UCHAR* line1, LONG width, bool mirror);

// The same with AVX2 for a multiple of 32 pixels. Callers check DecodeVectorLevel() first.
LONG ConvertRowPairAvx2(const UCHAR* y0, const UCHAR* y1, const UCHAR* u, const UCHAR* v, UCHAR* line0,
                        UCHAR* line1, LONG width, bool mirror);
