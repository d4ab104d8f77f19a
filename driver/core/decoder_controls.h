// The control application's steps that reach the frame decoder: the mirror and flip, the window
// and scaling for the output size, and the whole of ApplyAllSettings at a stream start.
#pragma once

#include "driver/core/control_values.h"
#include "driver/platform/types.h"

struct FrameDecoder;

// Everything a stream start applies settings to.
struct StreamStartTargets {
  ControlTargets controls;  // controls.engine and controls.decoder must both exist for a start
  LONG bridgeVariant;
  ULONG dumpEeprom;       // "DumpEEPROM"
  PCWSTR productKeyPath;  // where "EEPROMData" goes
  LONG* sizeIndex;        // the camera's size index
  LONG* outputWidth;      // the camera's output size
  LONG* outputHeight;
  LONG* currentFrameRate;  // driver-wide, read by the event thread
};

// The decoder orientation for ControlTargets::orientDecoder.
void OrientDecoder(FrameDecoder* decoder, LONG mirror, LONG flip);

// The decoder's window and scaling for the camera's size index; `deferred` hands them over at the
// next frame. Unless `keepSensorWindow`, the sensor is set back to its full 640 x 480 window first.
void SetDecoderWindowFor(const StreamStartTargets& targets, LONG deferred, bool keepSensorWindow);

// Applies every setting at a stream start for a format of width x height at `bitCount` bits per
// pixel; `avgTimePerFrame` is the format's frame time, rewritten when a forced rate is pending.
// STATUS_UNSUCCESSFUL without engine or decoder, when the engine does not power up, or for a size
// the scaler cannot make.
NTSTATUS ApplyAllSettingsTo(const StreamStartTargets& targets, LONG width, LONG height, USHORT bitCount,
                            LONGLONG* avgTimePerFrame, bool engineCreated);
