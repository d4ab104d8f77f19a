/*
 * Books each coded frame in the size ring, waits out a pending bank switch, then judges skipped
 * and delivered frames on separate paths. Both share the pressure counter, which trades sensor
 * speed against quality once the coarsest step is not enough. The new step is only returned;
 * loading its tables is left to the caller.
 */
#include "driver/imaging/rate_control.h"

#include "driver/imaging/imaging_math.h"

using namespace imaging;

LONG RateControlStep(RateControl* rc, QuantBanks* banks, FrameParameters* fp, const FrameStatus& status,
                     ULONG frameBytes) {
  const ULONG* v = status.values;
  if (v[FrameStatus::rawFrame] != 0) return kNoQualityStep;

  const bool skipped = v[FrameStatus::skipFrame] != 0;
  const ULONG budget = fp->frameBudget > 0 ? (ULONG)fp->frameBudget : 0;
  if (rc->ringReset) {
    for (ULONG i = 0; i < kFrameSizeRing; ++i) rc->frameSizes[i] = budget;
    // The sum starts at 20 full budgets, above the 85 % threshold, so a refilled ring does not
    // count as spare.
    rc->ringSum = kFrameSizeRing * budget;
    rc->ringIndex = 0;
    rc->ringReset = false;
  } else if (!skipped) {
    // Unsigned arithmetic: the sum stays exact modulo 2^32 while entries come and go.
    rc->ringSum += frameBytes - rc->frameSizes[rc->ringIndex];
    rc->frameSizes[rc->ringIndex] = frameBytes;
    rc->ringIndex = (rc->ringIndex + 1) % kFrameSizeRing;
  }

  // After a bank switch, frame sizes only count once the bridge codes with the new tables.
  if (!banks->tablesInEffect) {
    // The matching frame itself still returns no step; judging resumes with the next one.
    if (v[FrameStatus::quantSelect] == banks->currentBank) banks->tablesInEffect = true;
    return kNoQualityStep;
  }

  const ULONG raise = v[kStatusQualityRaise];
  LONG b = banks->bankLevel[banks->currentBank & 1];
  if (skipped) {
    rc->pressure = MaxLong(rc->pressure, 0);
    if (b >= kLastQualityStep) {
      rc->pressure += 1;
      // From pressure 0, the sixth skipped frame at the coarsest step asks for the slow-down.
      if (rc->pressure > kPressureHighest) {
        if (fp->slowDownSteps >= kSlowDownLimit) {
          rc->pressure = kPressureHighest;
        } else {
          fp->slowDownSteps += kSlowDownGrowth;
          fp->recomputeRequest = true;
          rc->pressure = 0;
        }
      }
      rc->stableCount = 0;
      return kNoQualityStep;
    }
    b += (LONG)(raise & 7);
  } else {
    if (raise == 0) rc->pressure -= 1;
    rc->pressure = MaxLong(rc->pressure, kPressureLowest);
    if (fp->slowDownSteps > 0) {
      // While the sensor is slowed the quality step is held. From 0, twenty delivered frames
      // without raise bits give back one slow-down step.
      if (rc->pressure == kPressureLowest) {
        rc->pressure = 0;
        fp->slowDownSteps -= 1;
        fp->recomputeRequest = true;
      }
      return kNoQualityStep;
    }
    if (raise != 0) {
      if ((LONGLONG)frameBytes < (LONGLONG)fp->minFrameSize) {
        rc->stableCount = 0;
        return kNoQualityStep;
      }
      b += 1;
    } else if ((double)budget * kFrameSizeRing * kSpareShare > (double)rc->ringSum && b > 0) {
      // With a budget of 1000 bytes the ring sum must be below 17000 to get here.
      rc->stableCount += 1;
      if (rc->stableCount < kStableFrames) return kNoQualityStep;
      b -= 1;
    } else if (frameBytes <= budget) {
      return kNoQualityStep;
    } else {
      b += 1;
    }
  }
  rc->stableCount = 0;
  return ClampLong(b, 0, kLastQualityStep);
}
