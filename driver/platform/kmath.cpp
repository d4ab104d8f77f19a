// The floating-point functions of kmath.h, written for kernel mode: no C run-time library, no errno,
// no state. Double precision throughout; the methods are the classic ones (Cody-Waite argument
// reduction, minimax polynomials on the reduced interval), with the coefficients of the public
// fdlibm sources.
//
// Accuracy against a correctly rounded result (checked against the C library by the tests):
//   OrbSqrt, OrbFloor, OrbFabs  exact
//   OrbExp, OrbLog              below 1 ulp
//   OrbSin, OrbCos              below 1 ulp for |x| <= 2^20 * pi/2; beyond that the reduction
//                               loses about one bit per doubling (the driver's angles are small)
//   OrbPow                      whole exponents up to 64 by squaring: below 16 ulp, exact where the
//                               result is representable; others as exp(y * log x): below
//                               (2 + 2 |y ln x|) ulp, the rounding of log x scaled by y
// Special values follow the C library: NaN in, NaN out; log of 0 is -inf, of a negative NaN; exp
// overflows to inf and underflows to 0.
#include "driver/platform/kmath.h"

#include <stdint.h>

namespace {

inline uint64_t Bits(double x) {
  uint64_t b;
  __builtin_memcpy(&b, &x, sizeof b);
  return b;
}

inline double FromBits(uint64_t b) {
  double x;
  __builtin_memcpy(&x, &b, sizeof x);
  return x;
}

const double kInfinity = __builtin_inf();
const double kNaN = __builtin_nan("");

// 2^k for k in -1022..1023.
inline double PowerOfTwo(int k) { return FromBits(static_cast<uint64_t>(k + 1023) << 52); }

// Rounds to the nearest integer (ties away from zero); |x| < 2^31.
inline int RoundToInt(double x) { return static_cast<int>(x < 0 ? x - 0.5 : x + 0.5); }

// ---------------------------------------------------------------- sin and cos
// sin(x + y) on |x + y| <= pi/4, y the tail of the reduced argument.
double KernelSin(double x, double y) {
  const double S1 = -1.66666666666666324348e-01, S2 = 8.33333333332248946124e-03,
               S3 = -1.98412698298579493134e-04, S4 = 2.75573137070700676789e-06,
               S5 = -2.50507602534068634195e-08, S6 = 1.58969099521155010221e-10;
  const double z = x * x;
  const double v = z * x;
  const double r = S2 + z * (S3 + z * (S4 + z * (S5 + z * S6)));
  return x - ((z * (0.5 * y - v * r) - y) - v * S1);
}

// cos(x + y) on |x + y| <= pi/4.
double KernelCos(double x, double y) {
  const double C1 = 4.16666666666666019037e-02, C2 = -1.38888888888741095749e-03,
               C3 = 2.48015872894767294178e-05, C4 = -2.75573143513906633035e-07,
               C5 = 2.08757232129817482790e-09, C6 = -1.13596475577881948265e-11;
  const double z = x * x;
  const double r = z * (C1 + z * (C2 + z * (C3 + z * (C4 + z * (C5 + z * C6)))));
  const double hz = 0.5 * z;
  const double w = 1.0 - hz;
  return w + (((1.0 - w) - hz) + (z * r - x * y));
}

// x = n * pi/2 + (y0 + y1), |y0 + y1| <= pi/4; returns n. pi/2 in three 33-bit parts and tails, so
// that n * part is exact for n < 2^20 and the result is good to about 118 bits there.
int ReduceQuarterTurns(double x, double* y0, double* y1) {
  const double invpio2 = 6.36619772367581382433e-01;
  const double pio2_1 = 1.57079632673412561417e+00, pio2_1t = 6.07710050650619224932e-11, pio2_2 = 6.07710050630396597660e-11,
               pio2_2t = 2.02226624879595063154e-21, pio2_3 = 2.02226624871116645580e-21,
               pio2_3t = 8.47842766036889956997e-32;
  const double ax = x < 0 ? -x : x;
  if (ax <= 7.85398163397448278999e-01) {  // pi/4
    *y0 = x;
    *y1 = 0.0;
    return 0;
  }
  double fn;
  int n;
  if (ax < 2147483647.0 * 1.5707963267948966) {
    n = RoundToInt(x * invpio2);
    fn = static_cast<double>(n);
  } else {
    // Far beyond the driver's angles: reduce by the quotient modulo 4, without the precision.
    fn = x * invpio2;
    fn = fn < 0 ? -OrbFloor(-fn + 0.5) : OrbFloor(fn + 0.5);
    n = static_cast<int>(fn - 4.0 * OrbFloor(fn * 0.25));
  }
  // First round: pi/2 to 86 bits. Where the result lost many leading bits to cancellation (x near
  // a multiple of pi/2), further rounds take the next parts off exactly, each carrying the previous
  // subtraction's rounding error.
  const auto exponent = [](double v) { return static_cast<int>((Bits(v) >> 52) & 0x7FF); };
  double r = x - fn * pio2_1;
  double w = fn * pio2_1t;
  *y0 = r - w;
  if (exponent(x) - exponent(*y0) > 16) {
    double t = r;
    w = fn * pio2_2;
    r = t - w;
    w = fn * pio2_2t - ((t - r) - w);
    *y0 = r - w;
    if (exponent(x) - exponent(*y0) > 49) {
      t = r;
      w = fn * pio2_3;
      r = t - w;
      w = fn * pio2_3t - ((t - r) - w);
      *y0 = r - w;
    }
  }
  *y1 = (r - *y0) - w;
  return n;
}

// ---------------------------------------------------------------- log
// log(x) as k * ln2 + log(1 + f), 1 + f in [sqrt(2)/2, sqrt(2)).
const double kLn2Hi = 6.93147180369123816490e-01, kLn2Lo = 1.90821492927058770002e-10;

}  // namespace

extern "C" double OrbFabs(double x) { return FromBits(Bits(x) & ~(1ull << 63)); }

extern "C" double OrbFloor(double x) {
  // From 2^52 on every double is an integer (and NaN and the infinities stay as they are).
  if (!(OrbFabs(x) < 4503599627370496.0)) return x;
  const double t = static_cast<double>(static_cast<int64_t>(x));
  const double f = t > x ? t - 1.0 : t;
  return f == 0.0 && (Bits(x) >> 63) ? -0.0 : f;
}

extern "C" double OrbSqrt(double x) {
#if defined(__x86_64__)
  double r;
  __asm__("sqrtsd %1, %0" : "=x"(r) : "x"(x));
  return r;
#else
  return __builtin_sqrt(x);
#endif
}

extern "C" double OrbSin(double x) {
  if (x != x || OrbFabs(x) == kInfinity) return kNaN;
  if (OrbFabs(x) < 7.450580596923828e-09) return x;  // 2^-27: x - x^3/6 rounds to x
  double y0, y1;
  const int n = ReduceQuarterTurns(x, &y0, &y1);
  switch (n & 3) {
    case 0: return KernelSin(y0, y1);
    case 1: return KernelCos(y0, y1);
    case 2: return -KernelSin(y0, y1);
    default: return -KernelCos(y0, y1);
  }
}

extern "C" double OrbCos(double x) {
  if (x != x || OrbFabs(x) == kInfinity) return kNaN;
  double y0, y1;
  const int n = ReduceQuarterTurns(x, &y0, &y1);
  switch (n & 3) {
    case 0: return KernelCos(y0, y1);
    case 1: return -KernelSin(y0, y1);
    case 2: return -KernelCos(y0, y1);
    default: return KernelSin(y0, y1);
  }
}

extern "C" double OrbExp(double x) {
  const double invln2 = 1.44269504088896338700e+00;
  const double P1 = 1.66666666666666019037e-01, P2 = -2.77777777770155933842e-03,
               P3 = 6.61375632143793436117e-05, P4 = -1.65339022054652515390e-06,
               P5 = 4.13813679705723846039e-08;
  if (x != x) return x;
  if (x > 7.09782712893383973096e+02) return kInfinity;
  if (x < -7.45133219101941108420e+02) return 0.0;
  if (OrbFabs(x) < 3.725290298461914e-09) return 1.0 + x;  // 2^-28
  // x = k * ln2 + r, |r| <= ln2 / 2; ln2 in two parts so that k * kLn2Hi is exact.
  const int k = RoundToInt(x * invln2);
  const double hi = x - k * kLn2Hi;
  const double lo = k * kLn2Lo;
  const double r = hi - lo;
  const double t = r * r;
  const double c = r - t * (P1 + t * (P2 + t * (P3 + t * (P4 + t * P5))));
  const double y = 1.0 - ((lo - (r * c) / (2.0 - c)) - hi);
  // y * 2^k, in two steps where 2^k alone is out of range.
  if (k > 1023) return y * 2.0 * PowerOfTwo(k - 1);
  if (k < -1021) return y * PowerOfTwo(k + 1000) * PowerOfTwo(-1000);
  return y * PowerOfTwo(k);
}

extern "C" double OrbLog(double x) {
  const double Lg1 = 6.666666666666735130e-01, Lg2 = 3.999999999940941908e-01, Lg3 = 2.857142874366239149e-01,
               Lg4 = 2.222219843214978396e-01, Lg5 = 1.818357216161805012e-01, Lg6 = 1.531383769920937332e-01,
               Lg7 = 1.479819860511658591e-01;
  if (x != x) return x;
  if (x == 0.0) return -kInfinity;
  if (x < 0.0) return kNaN;
  if (x == kInfinity) return x;
  int k = 0;
  uint64_t bits = Bits(x);
  if ((bits >> 52) == 0) {  // subnormal: scale into the normal range first
    x *= 18014398509481984.0;  // 2^54
    k = -54;
    bits = Bits(x);
  }
  k += static_cast<int>(bits >> 52) - 1023;
  double m = FromBits((bits & 0x000FFFFFFFFFFFFFull) | (1023ull << 52));  // [1, 2)
  if (m > 1.41421356237309504880) {
    m *= 0.5;
    ++k;
  }
  const double f = m - 1.0;
  const double hfsq = 0.5 * f * f;
  const double s = f / (2.0 + f);
  const double z = s * s;
  const double w = z * z;
  const double t1 = w * (Lg2 + w * (Lg4 + w * Lg6));
  const double t2 = z * (Lg1 + w * (Lg3 + w * (Lg5 + w * Lg7)));
  const double R = t2 + t1;
  const double dk = static_cast<double>(k);
  return dk * kLn2Hi - ((hfsq - (s * (hfsq + R) + dk * kLn2Lo)) - f);
}

extern "C" double OrbPow(double x, double y) {
  if (y == 0.0 || x == 1.0) return 1.0;
  if (x != x || y != y) return kNaN;
  if (x < 0.0) {
    // Only whole exponents have a real result; odd ones keep the sign.
    if (OrbFloor(y) != y) return kNaN;
    const double magnitude = OrbPow(-x, y);
    const bool odd = OrbFabs(y) < 9007199254740992.0 && OrbFloor(y * 0.5) * 2.0 != y;
    return odd ? -magnitude : magnitude;
  }
  if (x == 0.0) return y > 0.0 ? 0.0 : kInfinity;
  if (x == kInfinity) return y > 0.0 ? kInfinity : 0.0;
  if (OrbFabs(y) <= 64.0 && OrbFloor(y) == y) {
    // Whole exponents by squaring: at most 7 squarings and 7 products, exact where the result is.
    unsigned n = static_cast<unsigned>(OrbFabs(y));
    double result = 1.0, power = x;
    for (; n != 0; n >>= 1, power *= power)
      if (n & 1) result *= power;
    if (y < 0.0) result = 1.0 / result;
    if (result != 0.0 && result != kInfinity) return result;
  }
  return OrbExp(y * OrbLog(x));
}
