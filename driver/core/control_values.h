// The control application without the camera object: the user's controls (CameraSettings), their
// applied copies in the tuning record, and the image control engine, passed explicitly so that the
// pull and push between them can run (and be checked) on their own. UsbCamera's SyncControls and
// ApplyControls are these calls on the camera's own members.
#pragma once

#include "driver/core/camera_settings.h"
#include "driver/platform/types.h"

class ImageControl;
struct FrameDecoder;

// Hands the mirror and the (already output-adjusted) flip to the decoder; decoder_controls.h has the
// one the camera uses. Kept as a pointer so that the control values need no decoder to be built.
typedef void (*DecoderOrientation)(FrameDecoder* decoder, LONG mirror, LONG flip);

// What one pull or push works on. The engine is null before the first stream start: the values are
// then only stored and take effect at the next start.
struct ControlTargets {
  CameraSettings* settings;
  TuningRecord* tuning;
  ImageControl* engine;              // may be null
  FrameDecoder* decoder;             // may be null; the mirror and flip copies follow it
  DecoderOrientation orientDecoder;  // may be null
  volatile LONG* eventFlags;         // the camera's event flags
  LONG controlsChangedFlag;          // the bit that hands deferred picture values to the event thread
};

// Tuning words paired with a user control, one row per pair.
struct ControlTuningWord {
  static constexpr int kShellMirror = 1;
  static constexpr int kShellFlip = 2;
  static constexpr int kShellRgbOutput = 3;  // 1 while the output is 24-bit RGB (bottom-up rows)
  static constexpr int kAsicBandWidth = 0;
  static constexpr int kAsicEepromAccess = 1;  // 0: the configuration memory must be enabled around reads
  static constexpr int kAsicGamma = 8;
  static constexpr int kAsicBrightness = 9;
  static constexpr int kAsicContrast = 10;
  static constexpr int kAsicHue = 11;
  static constexpr int kAsicSaturation = 12;
  static constexpr int kAsicAutoGainR = 25;  // R, G, B while white balance is automatic
  static constexpr int kAsicSharpness = 31;
  static constexpr int kAsicMonochrome = 33;
  static constexpr int kAeAuto = 0;
  static constexpr int kAeInOutDoor = 1;
  static constexpr int kAeFlicker = 2;
  static constexpr int kAeExposure = 4;
  static constexpr int kAeLowLight = 13;
  static constexpr int kAeBackLight = 25;
  static constexpr int kAwbAuto = 0;
  static constexpr int kAwbManualGainR = 2;  // R, G, B while white balance is manual
  static constexpr int kAscAuxLine = 3;
};

// AE word 2 holds the flicker as the light's frequency: twice the mains frequency.
constexpr ULONG kFlickerWord50Hz = 100;
constexpr ULONG kFlickerWord60Hz = 120;

// "ExposureCTRL" is (EV + 6) x 10, so 0..100 spans -6..4 EV.
inline double ExposureCtrlToEv(LONG exposureCtrl) { return exposureCtrl / 10.0 - 6.0; }
inline LONG EvToExposureCtrl(double ev) { return static_cast<LONG>((ev + 6.0) * 10.0); }

// Refreshes the settings from the tuning record (and the engine's manual exposure from ExposureCTRL).
void PullControls(const ControlTargets& targets);

// Pushes the settings into the engine and the tuning record. With `deferPicture` only the mode
// switches go through now; the picture values are posted for the event thread's next frame.
void PushControls(const ControlTargets& targets, bool deferPicture);

// The decoder's flip: RGB output is stored bottom-up, so the flip is inverted for it.
inline LONG DecoderFlipFor(LONG verticalFlip, ULONG rgbOutput) {
  return rgbOutput == 1 ? (verticalFlip == 0 ? 1 : 0) : verticalFlip;
}
