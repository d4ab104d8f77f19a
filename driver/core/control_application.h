// Carrying the user's controls (CameraSettings) between the settings block, the tuning record and
// the engines.
#pragma once

#include "driver/core/control_values.h"
#include "driver/platform/ks.h"
#include "driver/platform/types.h"

class UsbCamera;

// Pulls the current values back from the tuning record (and the engine, once one exists).
VOID SyncControls(UsbCamera* camera);
// Pushes the settings into the tuning record (and the engine and decoder, once they exist). With
// `deferPicture` the picture values are left to the event thread's next frame.
VOID ApplyControls(UsbCamera* camera, bool deferPicture);

// Applies every setting to the bridge, sensor, engine and decoder at a stream start. May rewrite
// the format's AvgTimePerFrame when a forced frame rate is pending. STATUS_UNSUCCESSFUL without
// engine or decoder, when the engine does not power up, or for a size the scaler cannot make.
NTSTATUS ApplyAllSettings(UsbCamera* camera, PKS_VIDEOINFOHEADER format, bool engineCreated);
// The decoder's window and scaling for the camera's size index; `deferred` hands them over at the
// next frame; unless `keepSensorWindow` the sensor goes back to its full window first.
VOID SetDecoderWindow(UsbCamera* camera, LONG deferred, bool keepSensorWindow);

// What the camera-free pull and push work on, for this camera: its settings, tuning record, engine,
// decoder and event flags.
ControlTargets ControlsOf(UsbCamera* camera);
