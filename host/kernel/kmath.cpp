/*
 * Forwards each routine to its C++ standard library counterpart, so special cases follow that
 * library: with IEEE doubles, OrbSqrt(-1) gives NaN and OrbLog(0) negative infinity.
 */
#include "driver/platform/kmath.h"

#include <cmath>

extern "C" double OrbSin(double x) { return std::sin(x); }
extern "C" double OrbCos(double x) { return std::cos(x); }
extern "C" double OrbLog(double x) { return std::log(x); }
extern "C" double OrbExp(double x) { return std::exp(x); }
extern "C" double OrbPow(double x, double y) { return std::pow(x, y); }
extern "C" double OrbSqrt(double x) { return std::sqrt(x); }
extern "C" double OrbFloor(double x) { return std::floor(x); }
extern "C" double OrbFabs(double x) { return std::fabs(x); }
