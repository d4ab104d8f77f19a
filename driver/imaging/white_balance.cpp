/*
 * Turns the colour sums of the frame status into ratios, and the ratios into either new sensor
 * gains or a refined white reference. All steps share one WhiteBalanceState: measuring refreshes
 * the ratios, and the update consumes them and reports its outcome through targetsReady or
 * refUpdated. Initialize has to come before Load, because it clears the tuning values too.
 */
#include "driver/imaging/white_balance.h"

#include "driver/imaging/imaging_math.h"

using namespace imaging;

namespace {

constexpr double kUnit = 10000.0;
constexpr LONG kWindowBias = 128;  // the signed window bounds are stored + 128

// Ratio 1 and 2 steer the sensor's gains; one step may at most double or halve a channel.
constexpr double kRatioLowest = 0.5;
constexpr double kRatioHighest = 2.0;
// The first window's ratios feed the reference only; they are smoothed over frames.
constexpr double kSmoothLowest = 0.4;
constexpr double kSmoothHighest = 2.5;

// Colour-sum positions in the frame status: window 1 R, G, B, then window 2 R, G, B.
constexpr int kWindow1Red = 35, kWindow1Green = 36, kWindow1Blue = 37;
constexpr int kWindow2Red = 38, kWindow2Green = 39, kWindow2Blue = 40;

}  // namespace

void WhiteBalanceState::Initialize(const FrameStatus* frameStatus) {
  *this = WhiteBalanceState{};
  status = frameStatus;
  firstConfig = true;
}

// The caller must supply all 26 words. Fractions are stored times 10000, so 15000 loads as 1.5.
void WhiteBalanceState::Load(const ULONG* w) {
  if (w == nullptr) return;
  enabled = w[0] != 0;
  blend = w[1] / kUnit;
  for (int i = 0; i < 3; ++i) manualGains[i] = w[2 + i] / kUnit;
  upperA = w[5] / kUnit;
  lowerA = w[6] / kUnit;
  upperB = w[7] / kUnit;
  lowerB = w[8] / kUnit;
  hueAngle = w[9] / kUnit;
  for (int i = 0; i < 4; ++i) {
    hueWindow[i] = (LONG)w[10 + i];
    // The cast comes before the subtraction so that the result can be negative: word 100 gives
    // -28.
    windowA[i] = (LONG)w[14 + i] - kWindowBias;
    windowB[i] = (LONG)w[18 + i] - kWindowBias;
  }
  upper1 = w[22] / kUnit;
  lower1 = w[23] / kUnit;
  upper2 = w[24] / kUnit;
  lower2 = w[25] / kUnit;
}

void WhiteBalanceState::Reset() {
  ratio1 = ratio2 = 1.0;
  smoothedA = smoothedB = 1.0;
  // Later configurations skip this block, so the gains and reference reached so far survive a
  // stream restart.
  if (firstConfig) {
    for (int i = 0; i < 3; ++i) {
      targetGains[i] = 1.0;
      whiteRef[i] = 1.0;
    }
    firstConfig = false;
  }
}

void MeasureWhiteBalance(WhiteBalanceState* s) {
  if (s->status == nullptr) return;
  const ULONG* v = s->status->values;
  // All three sums must be non-zero, which avoids a division by zero and keeps both ratios from
  // the same frame.
  if (v[kWindow2Red] != 0 && v[kWindow2Green] != 0 && v[kWindow2Blue] != 0) {
    s->ratio1 = Clamp((double)v[kWindow2Green] / v[kWindow2Red], kRatioLowest, kRatioHighest);
    s->ratio2 = Clamp((double)v[kWindow2Green] / v[kWindow2Blue], kRatioLowest, kRatioHighest);
  }
  if (v[kWindow1Red] != 0 && v[kWindow1Green] != 0 && v[kWindow1Blue] != 0) {
    const double a = Clamp((double)v[kWindow1Green] / v[kWindow1Red], kSmoothLowest, kSmoothHighest);
    const double b = Clamp((double)v[kWindow1Green] / v[kWindow1Blue], kSmoothLowest, kSmoothHighest);
    // Each frame counts half against the history: from 1.0, two readings of 2.0 give 1.5, then
    // 1.75.
    s->smoothedA = (a + s->smoothedA) / 2.0;
    s->smoothedB = (b + s->smoothedB) / 2.0;
  }
}

void UpdateWhiteBalance(WhiteBalanceState* s, double red, double green, double blue) {
  if (!s->enabled) return;
  s->currentGains[0] = red;
  s->currentGains[1] = green;
  s->currentGains[2] = blue;
  s->targetsReady = false;
  s->refUpdated = false;
  const bool nearGrey =
      s->lower1 <= s->ratio1 && s->ratio1 <= s->upper1 && s->lower2 <= s->ratio2 && s->ratio2 <= s->upper2;
  if (nearGrey) {
    // Only red and blue are refined; the green entry keeps its value as the reference for both.
    s->whiteRef[0] = (Clamp(s->smoothedA, s->lowerA, s->upperA) + s->whiteRef[0]) / 2.0;
    s->whiteRef[2] = (Clamp(s->smoothedB, s->lowerB, s->upperB) + s->whiteRef[2]) / 2.0;
    s->refUpdated = true;
    return;
  }
  // With blend 0.5, ratio 1.5 and a red gain of 1.2 the target is 0.9 + 0.6 = 1.5.
  s->targetGains[0] = s->blend * s->ratio1 * red + (1.0 - s->blend) * red;
  s->targetGains[1] = green;
  s->targetGains[2] = s->blend * s->ratio2 * blue + (1.0 - s->blend) * blue;
  s->targetsReady = true;
}
