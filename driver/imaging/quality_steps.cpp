/*
 * Fills one luminance and one chrominance table per quality step by scaling two base tables with a
 * factor that grows by a fixed ratio. Step 0 reproduces the base tables, and the caller supplies
 * both arrays with kQualitySteps rows each.
 */
#include "driver/imaging/quality_steps.h"

#include "driver/imaging/imaging_math.h"
#include "driver/platform/kmath.h"

namespace {

// The bridge's base quantization tables, in its (zig-zag) entry order, eight entries per row.
constexpr UCHAR kLuminanceBase[kQuantTableSize] = {
    3,  2,  2,  3,  2,  2,  3,  3,   //
    3,  3,  4,  3,  3,  4,  5,  8,   //
    5,  5,  4,  4,  5,  10, 7,  7,   //
    6,  8,  12, 10, 12, 12, 11, 10,  //
    11, 11, 13, 14, 18, 16, 13, 14,  //
    17, 14, 11, 11, 16, 22, 16, 17,  //
    19, 20, 21, 21, 21, 12, 15, 23,  //
    24, 22, 20, 24, 18, 20, 21, 20,  //
};

constexpr UCHAR kChrominanceBase[kQuantTableSize] = {
    3,  4,  4,  5,  4,  5,  9,  5,   //
    5,  9,  20, 13, 11, 13, 20, 20,  //
    20, 20, 20, 20, 20, 20, 20, 20,  //
    20, 20, 20, 20, 20, 20, 20, 20,  //
    20, 20, 20, 20, 20, 20, 20, 20,  //
    20, 20, 20, 20, 20, 20, 20, 20,  //
    20, 20, 20, 20, 20, 20, 20, 20,  //
    20, 20, 20, 20, 20, 20, 20, 20,  //
};

// Step ratio of the quality ladder.
constexpr double kStepRatio = 1.1;

// Adding 0.5 before the truncating cast rounds to the nearest integer, and the clamp keeps the
// entry within 1..255. Base 3 at factor 1.1 gives 3.8, stored as 3.
UCHAR ScaledEntry(UCHAR base, double factor) { return (UCHAR)imaging::Clamp(base * factor + 0.5, 1.0, 255.0); }

}  // namespace

void BuildQualitySteps(UCHAR (*luminance)[kQuantTableSize], UCHAR (*chrominance)[kQuantTableSize]) {
  const double lnRatio = OrbLog(kStepRatio);
  for (LONG step = 0; step < kQualitySteps; ++step) {
    // This is 1.1 to the power of step, about 15.9 at step 29, where base 24 would reach 381 and
    // is stored as 255.
    const double factor = OrbExp(step * lnRatio);
    for (ULONG k = 0; k < kQuantTableSize; ++k) {
      luminance[step][k] = ScaledEntry(kLuminanceBase[k], factor);
      chrominance[step][k] = ScaledEntry(kChrominanceBase[k], factor);
    }
  }
}
