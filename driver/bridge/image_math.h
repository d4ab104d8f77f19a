// Arithmetic shared by the bridge's image functions.
#pragma once

#include "driver/platform/types.h"

// Truncation toward zero as the x64 conversion instruction performs it: NaN and values outside the
// 32-bit range give 0x80000000 ("integer indefinite"), never undefined behaviour. Values from an
// unchecked tuning record can reach this.
inline LONG TruncateToLong(double x) {
  if (!(x > -2147483649.0 && x < 2147483648.0)) return (LONG)INT32_MIN;
  return (LONG)x;
}

// Clamp to lo..hi; NaN gives lo.
inline double ClampDouble(double x, double lo, double hi) {
  if (!(x >= lo)) return lo;
  if (x > hi) return hi;
  return x;
}

inline bool InClosedRange(double x, double lo, double hi) { return x >= lo && x <= hi; }
inline bool InHalfOpenRange(double x, double lo, double hi) { return x >= lo && x < hi; }
