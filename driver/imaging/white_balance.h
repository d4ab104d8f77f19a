// The automatic white balance: the bridge reports red, green and blue sums of two colour detection
// windows every frame; the measurement turns them into green/red and green/blue ratios, and once
// per exposure cycle the update either moves the sensor's colour gains toward grey (a colour cast)
// or, when the picture is already near grey, refines the white reference of the bridge's
// automatic gains.
//
// Runs on the event thread inside ImageControl::ProcessFrame; the settings are stored by the
// request worker between frames (no lock).
#pragma once

#include "driver/platform/types.h"
#include "driver/usb/frame_status.h"

// Words of the AWB tuning record ("AWB0000".."AWB0025").
constexpr ULONG kAwbWordCount = 26;

struct WhiteBalanceState {
  const FrameStatus* status;  // the record the measurement reads
  UCHAR enabled;              // w0 != 0: automatic white balance on
  double blend;               // w1/10000: weight of the measured ratio when the gains move
  double manualGains[3];      // w2..w4 /10000: R, G, B while the automatic balance is off
  double upperA, lowerA;      // w5, w6 /10000: bounds of the smoothed ratio A (G/R)
  double upperB, lowerB;      // w7, w8 /10000: bounds of the smoothed ratio B (G/B)
  double hueAngle;            // w9/10000: degrees, of the hue detection window
  LONG hueWindow[4];          // w10..w13: a, b, c, d
  LONG windowA[4];            // w14..w17 - 128
  LONG windowB[4];            // w18..w21 - 128
  double upper1, lower1;      // w22, w23 /10000: grey zone of ratio 1
  double upper2, lower2;      // w24, w25 /10000: grey zone of ratio 2

  // Working state.
  double currentGains[3];       // colour gains in effect at the last update
  double ratio1, ratio2;        // G/R and G/B of the second window, 0.5..2.0
  double smoothedA, smoothedB;  // G/R and G/B of the first window, smoothed
  double targetGains[3];        // gains the sensor should take next
  double whiteRef[3];           // white reference of the bridge's automatic gains
  UCHAR targetsReady;           // targetGains are new
  UCHAR refUpdated;             // whiteRef is new
  UCHAR firstConfig;            // true until the first stream configuration

  // Everything 0, firstConfig set, the status record stored.
  void Initialize(const FrameStatus* frameStatus);
  // Copies the 26 AWB words; null is ignored.
  void Load(const ULONG* words);
  // At stream configuration: ratios back to 1.0; targets and reference only the first time.
  void Reset();
};

// Every frame: ratios from the colour sums; zero sums leave them unchanged.
void MeasureWhiteBalance(WhiteBalanceState* state);

// Once per cycle, with the colour gains currently applied; only while the balance is enabled.
void UpdateWhiteBalance(WhiteBalanceState* state, double red, double green, double blue);
