// The driver's own math functions against the C library, to the bounds kmath.cpp states.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <limits>
#include <random>

#include "driver/platform/kmath.h"

namespace {

// Distance in units in the last place between two finite doubles of the same sign (or zeros).
double UlpDistance(double a, double b) {
  // Equality comes first because equal infinities would otherwise subtract to NaN. It also makes
  // 0.0 and -0.0 equal, so a caller that cares about the sign of zero must check it separately.
  if (a == b) return 0.0;
  // An infinite distance exceeds every bound. A NaN distance would slip through the search for the
  // worst case, since d > worst is false for NaN.
  if (std::isnan(a) || std::isnan(b)) return std::numeric_limits<double>::infinity();
  // The unit is the gap from b to the next double above it. For b = 1.0 that is 2^-52, so a = 1 +
  // 2^-51 is 2 units away.
  const double spacing = std::fabs(std::nextafter(b, std::numeric_limits<double>::infinity()) - b);
  return std::fabs(a - b) / spacing;
}

struct Function {
  const char* name;
  double (*ours)(double);
  double (*library)(double);
  double low, high;  // sampled range
  bool logarithmic;  // sample the magnitude on a log scale (low, high > 0)
  double maxUlp;     // the bound kmath.cpp states (the C library itself is within 1 ulp, so 1 is allowed
                     // on top of our own error)
};

// Plain functions of one double, so the table can store their addresses without choosing among the
// overloads of std::sin and the rest.
double LibSin(double x) { return std::sin(x); }
double LibCos(double x) { return std::cos(x); }
double LibExp(double x) { return std::exp(x); }
double LibLog(double x) { return std::log(x); }
double LibSqrt(double x) { return std::sqrt(x); }
double LibFloor(double x) { return std::floor(x); }
double LibFabs(double x) { return std::fabs(x); }

// A bound of 0.0 demands the library's exact result, as for sqrt, floor and fabs. The exp range
// stops just short of overflow at the top and reaches the smallest subnormal results at the
// bottom; the subnormal log row stays below the smallest normal double, about 2.2e-308.
const Function kFunctions[] = {
    {"sin near zero", OrbSin, LibSin, -4.0, 4.0, false, 1.0},
    {"sin driver angles", OrbSin, LibSin, -400.0, 400.0, false, 1.0},
    {"sin large", OrbSin, LibSin, -1.6e6, 1.6e6, false, 1.0},
    {"cos near zero", OrbCos, LibCos, -4.0, 4.0, false, 1.0},
    {"cos driver angles", OrbCos, LibCos, -400.0, 400.0, false, 1.0},
    {"cos large", OrbCos, LibCos, -1.6e6, 1.6e6, false, 1.0},
    {"exp", OrbExp, LibExp, -745.0, 709.7, false, 1.0},
    {"exp small", OrbExp, LibExp, -1.0, 1.0, false, 1.0},
    {"log", OrbLog, LibLog, 1e-300, 1e300, true, 1.0},
    {"log near one", OrbLog, LibLog, 0.5, 2.0, false, 1.0},
    {"log subnormal", OrbLog, LibLog, 4.9e-324, 2.2e-308, true, 1.0},
    {"sqrt", OrbSqrt, LibSqrt, 1e-300, 1e300, true, 0.0},
    {"floor", OrbFloor, LibFloor, -1e17, 1e17, false, 0.0},
    {"floor small", OrbFloor, LibFloor, -10.0, 10.0, false, 0.0},
    {"fabs", OrbFabs, LibFabs, -1e10, 1e10, false, 0.0},
};

TEST(KernelMath, WithinTheStatedBoundOfTheCLibrary) {
  for (const Function& f : kFunctions) {
    // The fixed seed is restarted for each row, so a failure repeats exactly and does not depend
    // on the rows before it.
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    double worst = 0.0, worstAt = 0.0;
    for (int i = 0; i < 200000; ++i) {
      const double u = uniform(rng);
      // On the log scale u = 0.5 between 1e-300 and 1e300 gives x near 1, whereas linear sampling
      // would put nearly all arguments close to the upper end. On the linear scale u = 0.25
      // between -4 and 4 gives -2.
      const double x = f.logarithmic ? std::exp(std::log(f.low) + u * (std::log(f.high) - std::log(f.low)))
                                     : f.low + u * (f.high - f.low);
      const double d = UlpDistance(f.ours(x), f.library(x));
      // Keeping only the worst argument gives one message per row instead of up to 200000.
      if (d > worst) worst = d, worstAt = x;
    }
    EXPECT_LE(worst, f.maxUlp) << f.name << " at " << worstAt;
  }
}

// Arguments next to multiples of pi/2, where the reduction cancels most leading bits.
TEST(KernelMath, SineAndCosineNearMultiplesOfHalfPi) {
  // The step of 7 is odd, so n passes through all four quadrants. For each n the inner loop tries
  // the double computed for n * pi/2 and the next three above it.
  for (int n = -20000; n <= 20000; n += 7)
    for (double x = n * 1.5707963267948966, k = 0; k < 4; ++k, x = std::nextafter(x, 1e300)) {
      // For even n the sine is close to zero and for odd n the cosine is. The distance is relative
      // to the result, so even a tiny absolute error in the reduced argument shows up as many ulp.
      EXPECT_LE(UlpDistance(OrbSin(x), std::sin(x)), 1.0) << x;
      EXPECT_LE(UlpDistance(OrbCos(x), std::cos(x)), 1.0) << x;
    }
}

// pow: whole exponents by squaring within 16 ulp, others as exp(y log x) within (2 + 2 |y ln x|) ulp.
TEST(KernelMath, PowerWithinItsBound) {
  // Bases are positive, so a fractional exponent always has a real result.
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> base(1e-3, 1e3), exponent(-30.0, 30.0);
  double worstWhole = 0.0;
  for (int i = 0; i < 100000; ++i) {
    const double x = base(rng);
    const bool whole = i % 4 == 0;
    const double y = whole ? std::round(exponent(rng)) : exponent(rng);
    const double expected = std::pow(x, y);
    // Bases from 1e-3 to 1e3 with exponents up to 30 in magnitude keep results between about 1e-90
    // and 1e90, so this skip only matters if the ranges are widened.
    if (!std::isfinite(expected) || expected == 0.0) continue;
    const double d = UlpDistance(OrbPow(x, y), expected);
    if (whole) worstWhole = std::max(worstWhole, d);
    // An absolute error in y ln x becomes a relative error of the result, so the bound grows with
    // it. For x = 1000 and y = 10.5, y ln x is about 72.5 and the bound about 147 ulp.
    EXPECT_LE(d, whole ? 16.0 : 2.0 + 2.0 * std::fabs(y * std::log(x))) << x << " ^ " << y;
  }
  EXPECT_LE(worstWhole, 16.0);
}

TEST(KernelMath, SpecialValuesFollowTheCLibrary) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    double ours, library;
  } cases[] = {
      {"sin 0", OrbSin(0.0), std::sin(0.0)},       {"sin -0", OrbSin(-0.0), std::sin(-0.0)},
      {"sin inf", OrbSin(inf), std::sin(inf)},     {"sin nan", OrbSin(nan), std::sin(nan)},
      {"cos inf", OrbCos(-inf), std::cos(-inf)},   {"cos 0", OrbCos(0.0), std::cos(0.0)},
      {"exp 0", OrbExp(0.0), std::exp(0.0)},       {"exp 710", OrbExp(710.0), std::exp(710.0)},
      {"exp -746", OrbExp(-746.0), std::exp(-746.0)}, {"exp inf", OrbExp(inf), std::exp(inf)},
      {"exp -inf", OrbExp(-inf), std::exp(-inf)},  {"exp nan", OrbExp(nan), std::exp(nan)},
      {"exp -740", OrbExp(-740.0), std::exp(-740.0)}, {"log 0", OrbLog(0.0), std::log(0.0)},
      {"log -1", OrbLog(-1.0), std::log(-1.0)},    {"log 1", OrbLog(1.0), std::log(1.0)},
      {"log inf", OrbLog(inf), std::log(inf)},     {"log nan", OrbLog(nan), std::log(nan)},
      {"sqrt -1", OrbSqrt(-1.0), std::sqrt(-1.0)}, {"sqrt inf", OrbSqrt(inf), std::sqrt(inf)},
      {"sqrt -0", OrbSqrt(-0.0), std::sqrt(-0.0)}, {"floor -0.5", OrbFloor(-0.5), std::floor(-0.5)},
      {"floor -0", OrbFloor(-0.0), std::floor(-0.0)}, {"floor inf", OrbFloor(-inf), std::floor(-inf)},
      {"floor 2^53+2", OrbFloor(9007199254740994.0), 9007199254740994.0},
      {"fabs -0", OrbFabs(-0.0), std::fabs(-0.0)}, {"pow 0^-1", OrbPow(0.0, -1.0), std::pow(0.0, -1.0)},
      {"pow -2^3", OrbPow(-2.0, 3.0), std::pow(-2.0, 3.0)}, {"pow -2^2", OrbPow(-2.0, 2.0), std::pow(-2.0, 2.0)},
      {"pow -2^0.5", OrbPow(-2.0, 0.5), std::pow(-2.0, 0.5)}, {"pow nan^0", OrbPow(nan, 0.0), std::pow(nan, 0.0)},
      {"pow 1^nan", OrbPow(1.0, nan), std::pow(1.0, nan)}, {"pow 2^0.5", OrbPow(2.0, 0.5), std::pow(2.0, 0.5)},
  };
  for (const Case& c : cases) {
    // NaN compares unequal to everything, itself included, so it needs its own check; its sign and
    // payload are not compared.
    if (std::isnan(c.library)) {
      EXPECT_TRUE(std::isnan(c.ours)) << c.name;
    } else {
      EXPECT_LE(UlpDistance(c.ours, c.library), 1.0) << c.name << ": " << c.ours << " vs " << c.library;
      // UlpDistance cannot tell -0.0 from 0.0, so rows such as "sin -0" and "floor -0.5" depend on
      // this line for the sign.
      EXPECT_EQ(std::signbit(c.ours), std::signbit(c.library)) << c.name;
    }
  }
}

}  // namespace
