// Small numeric helpers of the image control engine. The exposure arithmetic works in doubles and
// writes integer counts to the chips; a conversion of an infinite, undefined or huge double to an
// integer is undefined in C++, so every such conversion goes through ToCount / ToLong.
#pragma once

#include "driver/platform/kmath.h"
#include "driver/platform/types.h"

namespace imaging {

constexpr double kLn2 = 0.69314718055994530942;

inline double Clamp(double x, double low, double high) { return x < low ? low : (x > high ? high : x); }
inline LONG ClampLong(LONG x, LONG low, LONG high) { return x < low ? low : (x > high ? high : x); }
inline double Min(double a, double b) { return a < b ? a : b; }
inline double Max(double a, double b) { return a > b ? a : b; }
inline LONG MinLong(LONG a, LONG b) { return a < b ? a : b; }
inline LONG MaxLong(LONG a, LONG b) { return a > b ? a : b; }

// True for a finite double (neither infinite nor undefined).
inline bool IsFinite(double x) { return x == x && x - x == 0.0; }

// Truncation toward zero, as a C cast would do, but bounded: an undefined value gives 0 and a
// value beyond the 32-bit range gives the nearest bound.
inline LONG ToLong(double x) {
  if (!(x == x)) return 0;
  if (x >= 2147483647.0) return 2147483647;
  if (x <= -2147483648.0) return (LONG)(-2147483647 - 1);
  return (LONG)x;
}

// A non-negative count (exposure units, lines, bytes): truncation, with 0 for anything below 0
// or undefined.
inline ULONG ToCount(double x) {
  if (!(x > 0.0)) return 0;
  if (x >= 4294967295.0) return 0xFFFFFFFFu;
  return (ULONG)x;
}

// 2^v, computed the way the exposure step states it.
inline double PowerOfTwo(double v) { return OrbExp(kLn2 * v); }

}  // namespace imaging
