// ExposureState: the sensor-independent half of the automatic exposure. The brightness meter turns
// the bridge's nine area luminance sums into a mean brightness every frame; once per exposure
// cycle the exposure step turns that brightness into a new exposure product (exposure time x gain,
// in seconds), respecting the mains-flicker period when flicker lock is on. The sensor's exposure
// routine (exposure_routine.h) then splits the product into clock, exposure count and gain.
//
// Runs on the event thread inside ImageControl::ProcessFrame; the setters run on the request
// worker and only store values (no lock: the design keeps the two apart in time).
#pragma once

#include "driver/platform/types.h"
#include "driver/usb/frame_status.h"

// Words of the AE tuning record ("AE0000".."AE0030").
constexpr ULONG kAeWordCount = 31;

// The brightness the bridge measures is on the 0..255 scale.
constexpr double kBrightnessFullScale = 255.0;

// Flicker frequency used when none is set (AE word 2 is never read from the installation, so a
// fresh install starts with 0): the light of 50 Hz mains.
constexpr LONG kDefaultFlickerHz = 100;

struct ExposureState {
  const FrameStatus* status;       // the record filled for ImageControl each frame
  UCHAR autoExposure;              // w0 != 0
  UCHAR flickerLock;               // w1 != 0: exposure times are whole multiples of the flicker period
  LONG flickerHz;                  // w2: 100 (50 Hz mains) or 120 (60 Hz mains); never 0
  LONG minPeriods;                 // w3: fewest flicker periods an exposure may last
  double target;                   // w4/10000: brightness target, normal metering
  double targetAlt;                // w30/10000: brightness target, alternate metering
  double upperTol, lowerTol;       // w5, w6 /10000: tolerance factors around the target
  double stepMax, stepMin;         // w18, w19 /10000: limits of one step's correction factor
  double speedInit;                // w7/10000: convergence speed at the start of an adjustment
  double speedUp;                  // w8/10000: speed multiplier while far from the target
  double speedDecay;               // w9/10000: speed multiplier while near the target
  double speed;                    // current convergence speed
  double minProduct;               // 10000/w10: smallest exposure product
  double maxProduct;               // 10000/w11: largest exposure product (normal limits)
  UCHAR quantize;                  // w12 != 0: keep the gain when the period count changes (normal limits)
  UCHAR altLimits;                 // w13 != 0: use maxProductAlt and quantizeAlt
  double maxProductAlt;            // 10000/w14
  UCHAR quantizeAlt;               // w15 != 0
  UCHAR unusedFlag;                // w16 != 0; read by nothing
  LONG darkFrameLimit;             // w17: consecutive dark cycles that start an adjustment
  LONG brightCountLimit;           // w20: bright-count level that starts an adjustment
  double weights[4];               // w21..w24 /10000: metering weights c, b, a, d (normal metering)
  UCHAR altMetering;               // w25 != 0: use weightsAlt and targetAlt
  double weightsAlt[4];            // w26..w29 /10000
  double manualValue;              // manual exposure value v: product = 2^v / flickerHz
  LONG pixelCount;                 // output pixels per frame (ImageControl::SetFormat)
  double meanBrightness;           // brightness of the last metered frame
  double blended;                  // brightness the step aimed at
  double quantTime, quantProduct;  // exposure time and product after flicker quantization
  double newProduct;               // exposure product to apply
  double logExposure;              // log2(flickerHz x quantProduct)
  UCHAR apply;                     // newProduct must be applied
  UCHAR adjusting;                 // an adjustment is running
  LONG brightCount;                // rises by 2 per bright cycle
  LONG darkCount;                  // consecutive dark cycles
  UCHAR changed;                   // a setting changed: the next step adjusts at once
  UCHAR previousAuto;              // autoExposure at the previous step
  UCHAR manualPending;             // a manual value arrived while autoExposure was off

  // Everything 0 (flicker frequency 100 Hz) and the status record stored.
  void Initialize(const FrameStatus* frameStatus);

  // Copies the 31 AE words; null is ignored. A 0 in a divisor word (w10, w11, w14) keeps the
  // previous limit, and a flicker frequency of 0 counts as 100 Hz.
  void Load(const ULONG* words);

  void SetAutoExposure(bool on);
  void SetAltLimits(bool on);
  void SetFlickerLock(bool on);
  void SetFlickerFrequency(LONG hz);
  void SetAltMetering(bool on);
  void SetTarget(double x);
  void SetManualExposure(double v);

  // At stream configuration: forces an adjustment at the first cycle.
  void Reset();
};

// Mean brightness of the frame from the bridge's area sums. Without a pixel count (no format set)
// the previous brightness stays and the result is false.
bool Meter(ExposureState* state);

// The exposure step of one cycle, from the sensor's current exposure time t (seconds) and exposure
// product p (time x gain).
void ExposureStep(ExposureState* state, double exposureTime, double exposureProduct);
