// The compression-rate control: frame by frame it keeps the bridge's quality step matched to the
// bytes one frame may take at the current USB bandwidth. A ring of the last 20 frame sizes shows
// spare budget (the step goes down, finer), a frame over budget or the bridge's own quality-raise
// bits push it up (coarser). When even the coarsest step leaves the bridge skipping frames, it asks
// the sensor's exposure routine to slow the sensor clock instead.
#pragma once

#include "driver/imaging/frame_parameters.h"
#include "driver/imaging/quality_steps.h"
#include "driver/platform/types.h"
#include "driver/usb/frame_status.h"

constexpr ULONG kFrameSizeRing = 20;
// Frames in a row with spare budget before the quality is refined by one step.
constexpr ULONG kStableFrames = 10;
// The ring sum below this share of 20 frame budgets counts as spare budget.
constexpr double kSpareShare = 0.85;
constexpr LONG kPressureLowest = -20;
constexpr LONG kPressureHighest = 5;
// Slow-down steps grow by two at a time while below the limit, so they end at 9 at most.
constexpr LONG kSlowDownGrowth = 2;
constexpr LONG kSlowDownLimit = 8;

// Status value 10: three bits the bridge raises when it wants a coarser step.
constexpr int kStatusQualityRaise = 10;

struct RateControl {
  ULONG stableCount;  // frames in a row with spare budget
  LONG pressure;      // overflow pressure, kPressureLowest..kPressureHighest
  UCHAR ringReset;    // the ring must be refilled from the frame budget
  ULONG frameSizes[kFrameSizeRing];
  ULONG ringIndex;
  ULONG ringSum;
};

// One frame of `frameBytes` bytes. Returns the quality step to set (already within 0..29), or
// kNoQualityStep when the step stays. May raise parameters->slowDownSteps and
// parameters->recomputeRequest.
LONG RateControlStep(RateControl* control, QuantBanks* banks, FrameParameters* parameters, const FrameStatus& status,
                     ULONG frameBytes);
