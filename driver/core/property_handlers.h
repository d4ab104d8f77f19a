// GET and SET of the device properties, on the settings, the engine and the tuning record passed
// in. What needs the camera object (restarting the stream, the settings store, the decoder
// window) is returned as follow-up work for the request handler.
#pragma once

#include "driver/core/auto_control_group.h"
#include "driver/core/control_values.h"
#include "driver/platform/ks.h"
#include "driver/platform/types.h"

// Work a SET leaves to the caller, in this order.
enum PropertyFollowUp : ULONG {
  FollowNone = 0,
  FollowReloadDefaults = 1u << 0,   // re-read the sensor's DefaultSettings; on failure answer its status
  FollowSaveSettings = 1u << 1,     // save CameraSettings to "CurrentSettings"
  FollowLoadSettings = 1u << 2,     // load CameraSettings from "CurrentSettings"; on failure answer its status
  FollowRefreshWindow = 1u << 3,    // SetDecoderWindow(camera, deferred, keep sensor window)
  FollowRestart = 1u << 4,          // RestartStreaming (after a successful reload or load)
  FollowCaptureExposure = 1u << 5,  // after the restart: CaptureExposureCtrl
};

// Everything a property request works on.
struct PropertyContext {
  ControlTargets controls;
  AutoControlGroup* autoGroup;
  LONG sensorIndex;        // 4: IGT99268, whose low-light mode needs a stream restart
  LONG* videoControlMode;  // the video-control set's Mode
  bool streaming;          // the stream state is KSSTATE_RUN
  // The request's property record as the application sent it (the frame-rate list names the output
  // size it asks about there), and its size.
  const KSPROPERTY* property;
  ULONG propertySize;
  // Fills the 64-byte frame-rate list for an output width (the catalogue's FrameRateList).
  void (*frameRateList)(PVOID listContext, ULONG width, PVOID output);
  PVOID listContext;
};

// The video-control frame-rate list's size.
constexpr ULONG kFrameRateListBytes = 64;

// Answers a GET: `data` is the property data of `outputSize` bytes; `returned` receives the bytes
// written (or needed, for a size query).
NTSTATUS GetDeviceProperty(const PropertyContext& context, const GUID& set, ULONG id, PVOID data, ULONG outputSize,
                           ULONG* returned);

// Carries out a SET; `followUp` receives PropertyFollowUp bits.
NTSTATUS SetDeviceProperty(const PropertyContext& context, const GUID& set, ULONG id, PVOID data, ULONG dataSize,
                           ULONG* followUp);

// Sets that install the default video format as the format in force when none is yet.
bool SetNeedsStreamFormat(const GUID& set);

// After switching automatic exposure or the global automatic mode off: ExposureCTRL takes the
// exposure the automatic loop reached, so that manual control starts from it. Nothing without an
// engine.
void CaptureExposureCtrl(const ControlTargets& controls);
