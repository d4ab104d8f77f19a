// FrameParameters: the per-frame record of the image control engine. The event thread copies it
// whole into each processed frame slot after ImageControl::ProcessFrame; the read path takes the
// hold flag and the quantization-table pointers from that copy. The byte layout is part of the
// slot copy and is checked below.
#pragma once

#include <stddef.h>

#include "driver/platform/types.h"

struct FrameParameters {
  double frameRateNow;         // Sensor::GetFrameRate() after the last exposure split
  LONG unitsPerPeriod;         // exposure units per flicker period at the last split (1 without flicker lock)
  double currentGain;          // sensor gain before the last change; re-applied by ConfigureStream
  double lastGain;             // gain computed by the last exposure split
  ULONG currentExposure;       // sensor exposure before the last change; re-applied by ConfigureStream
  LONG lastExposureCount;      // exposure count written by the last split
  LONG lastFrameLength;        // the sensor's frameLength at the last split
  double expectedBrightness;   // brightness predicted for the new exposure
  UCHAR hold;                  // the read path must not convert the previous picture into the read buffer
  ULONG reserved;              // 0
  double appliedGains[3];      // colour gains R, G, B as the sensor achieved them
  const UCHAR* const* tables;  // the engine's quantization-table pointers (bank 0/1 luminance, then chrominance)
  LONG frameBudget;            // bytes one frame may take at the current rate
  LONG minFrameSize;           // smallest frame size at which the quality may still be coarsened
  LONG slowDownSteps;          // clock slow-down steps requested by the rate control, 0..9
  UCHAR recomputeRequest;      // the rate control asks for a new exposure split now
};

static_assert(sizeof(void*) == 8, "the frame slot layout is the x64 one");
ORB_ASSERT_SIZE(FrameParameters, 112);
static_assert(offsetof(FrameParameters, frameRateNow) == 0);
static_assert(offsetof(FrameParameters, unitsPerPeriod) == 8);
static_assert(offsetof(FrameParameters, currentGain) == 16);
static_assert(offsetof(FrameParameters, lastGain) == 24);
static_assert(offsetof(FrameParameters, currentExposure) == 32);
static_assert(offsetof(FrameParameters, lastExposureCount) == 36);
static_assert(offsetof(FrameParameters, lastFrameLength) == 40);
static_assert(offsetof(FrameParameters, expectedBrightness) == 48);
static_assert(offsetof(FrameParameters, hold) == 56);
static_assert(offsetof(FrameParameters, reserved) == 60);
static_assert(offsetof(FrameParameters, appliedGains) == 64);
static_assert(offsetof(FrameParameters, tables) == 88);
static_assert(offsetof(FrameParameters, frameBudget) == 96);
static_assert(offsetof(FrameParameters, minFrameSize) == 100);
static_assert(offsetof(FrameParameters, slowDownSteps) == 104);
static_assert(offsetof(FrameParameters, recomputeRequest) == 108);
