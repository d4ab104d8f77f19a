// The control application on the camera object: the camera-free pull, push, window and stream-start
// steps (control_values.h, decoder_controls.h) run on the camera's own settings, tuning record,
// engine, decoder and event flags.
#include "driver/core/control_application.h"

#include "driver/core/decoder_controls.h"
#include "driver/core/device_extension.h"
#include "driver/core/settings_store.h"
#include "driver/usb/usb_camera.h"

namespace {

// Frame times the stream start settles on when a format's own is unusable (100-ns units).
constexpr LONGLONG kDefaultFrameTime = 333'333;  // 30 frames per second, the catalogue's default
constexpr LONGLONG kLongestFrameTime = 10'000'000;  // 1 frame per second: a whole rate below that truncates to 0

// `frameRate` receives the settled rate; the caller publishes it to the event thread.
StreamStartTargets StartTargetsOf(UsbCamera* camera, LONG* frameRate) {
  StreamStartTargets targets{};
  targets.controls = ControlsOf(camera);
  targets.bridgeVariant = camera->bridgeVariant;
  targets.dumpEeprom = camera->deviceExtension != nullptr ? camera->deviceExtension->dumpEeprom : 0;
  targets.productKeyPath = kProductKeyPath;
  targets.sizeIndex = &camera->sizeIndex;
  targets.outputWidth = &camera->outputWidth;
  targets.outputHeight = &camera->outputHeight;
  targets.currentFrameRate = frameRate;
  return targets;
}

// The format comes from an application. A frame time of 0 or less would be divided by, and one
// longer than a second would truncate to a rate of 0 that the sensors divide by: both are replaced
// by the nearest time the camera can run at, so the format in force says what the camera does.
LONGLONG UsableFrameTime(LONGLONG frameTime) {
  if (frameTime <= 0) return kDefaultFrameTime;
  if (frameTime > kLongestFrameTime) return kLongestFrameTime;
  return frameTime;
}

}  // namespace

ControlTargets ControlsOf(UsbCamera* camera) {
  ControlTargets targets{};
  targets.settings = &camera->settings;
  targets.tuning = &camera->tuning;
  targets.engine = camera->imageControl;
  targets.decoder = camera->decoder;
  targets.orientDecoder = OrientDecoder;
  targets.eventFlags = &camera->eventFlags;
  targets.controlsChangedFlag = EventControlsChanged;
  return targets;
}

VOID SyncControls(UsbCamera* camera) { PullControls(ControlsOf(camera)); }

VOID ApplyControls(UsbCamera* camera, bool deferPicture) { PushControls(ControlsOf(camera), deferPicture); }

NTSTATUS ApplyAllSettings(UsbCamera* camera, PKS_VIDEOINFOHEADER format, bool engineCreated) {
  if (camera == nullptr || format == nullptr) return STATUS_UNSUCCESSFUL;
  LONG frameRate = ReadLongAcquire(&camera->currentFrameRate);
  LONGLONG frameTime = UsableFrameTime(format->AvgTimePerFrame);
  const NTSTATUS status =
      ApplyAllSettingsTo(StartTargetsOf(camera, &frameRate), format->bmiHeader.biWidth, format->bmiHeader.biHeight,
                         format->bmiHeader.biBitCount, &frameTime, engineCreated);
  if (!NT_SUCCESS(status)) return status;
  format->AvgTimePerFrame = frameTime;
  // Read by the event thread and the read handling while the stream runs.
  WriteLongRelease(&camera->currentFrameRate, frameRate);
  return status;
}

VOID SetDecoderWindow(UsbCamera* camera, LONG deferred, bool keepSensorWindow) {
  LONG frameRate = ReadLongAcquire(&camera->currentFrameRate);
  SetDecoderWindowFor(StartTargetsOf(camera, &frameRate), deferred, keepSensorWindow);
}
