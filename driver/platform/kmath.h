// The floating-point functions the exposure arithmetic needs: the driver's own kernel-safe code
// (driver/platform/kmath.cpp, used by every build), as the kernel offers no C math library.
#pragma once

extern "C" double OrbSin(double x);
extern "C" double OrbCos(double x);
extern "C" double OrbLog(double x);
extern "C" double OrbExp(double x);
extern "C" double OrbPow(double x, double y);
extern "C" double OrbSqrt(double x);
extern "C" double OrbFloor(double x);
extern "C" double OrbFabs(double x);
