// Device property requests of the standard and private sets, on the camera: the camera-free GET and
// SET of property_handlers.h run on the camera's settings, tuning record and engine, and the work
// they leave behind (settings store, decoder window, stream restart) is carried out here.
#include "driver/core/property_sets.h"

#include "driver/core/control_application.h"
#include "driver/core/decoder_controls.h"
#include "driver/core/property_handlers.h"
#include "driver/core/request_handlers.h"
#include "driver/core/request_queue.h"
#include "driver/core/settings_store.h"
#include "driver/core/stream_catalogue.h"
#include "driver/core/stream_request_access.h"
#include "driver/usb/engine_lock.h"
#include "driver/usb/stream_control.h"
#include "driver/usb/usb_camera.h"

namespace {

// RestartStreaming polls the in-flight count every 5 ms; a device that never gives its transfers
// back must not hold the worker forever (10 s).
constexpr ULONG kDrainPollMilliseconds = 5;
constexpr ULONG kDrainPollLimit = 2000;
// The button transfer stays out while the stream restarts; only the video reads must be back.
constexpr LONG kTransfersLeftOut = 1;

struct FrameRateSource {
  const CameraAdapter* adapter;
  const UsbCamera* camera;
};

void AnswerFrameRateList(PVOID listContext, ULONG width, PVOID output) {
  const auto* source = static_cast<const FrameRateSource*>(listContext);
  FrameRateList(source->adapter, width, source->camera, output);
}

PropertyContext ContextOf(CameraAdapter* adapter, UsbCamera* camera, FrameRateSource* source,
                          const STREAM_PROPERTY_DESCRIPTOR* descriptor) {
  PropertyContext context{};
  context.property = descriptor->Property;
  context.propertySize = descriptor->PropertyInputSize;
  context.controls = ControlsOf(camera);
  context.autoGroup = &camera->autoGroup;
  context.sensorIndex = camera->sensorIndex;
  context.videoControlMode = &adapter->videoControlMode;
  context.streaming = ReadStreamState(adapter) == KSSTATE_RUN;
  context.frameRateList = AnswerFrameRateList;
  context.listContext = source;
  return context;
}

// A picture value set with deferPicture waits in CameraSettings for the event thread's next frame,
// which compares it with its applied copy in the tuning record. Without a running stream no frame
// comes, and a pull from the tuning record (a private get, a save) would put the old applied copy
// back over the user's value: while not running, the values go into the tuning record at once,
// which is where the next stream start takes them from anyway. While running they are left to the
// event thread, which would otherwise find nothing to apply.
VOID SettleStoppedControls(CameraAdapter* adapter, UsbCamera* camera) {
  if (ReadStreamState(adapter) == KSSTATE_RUN) return;
  if ((ReadLongAcquire(&camera->eventFlags) & EventControlsChanged) == 0) return;
  ApplyControls(camera, false);
}

// Re-reads the sensor's defaults key (its tuning values and, through LoadDefaults, the defaults).
NTSTATUS ReloadDefaults(DeviceExtension* extension, UsbCamera* camera) {
  WCHAR path[kSensorKeyPathChars];
  const NTSTATUS status = BuildSensorKeyPath(camera->sensorIndex, path, kSensorKeyPathChars);
  if (!NT_SUCCESS(status)) return status;
  return ReadTuning(extension, path);
}

// Carries out what a SET left behind, in the order the bits are listed. Everything but the restart
// changes the engine, so it holds the engine lock; the restart waits for the event thread, whose
// frame step may itself be waiting for that lock.
NTSTATUS RunFollowUp(CameraAdapter* adapter, DeviceExtension* extension, UsbCamera* camera, ULONG followUp) {
  {
    EngineLock lock(camera);
    if (followUp & FollowReloadDefaults) {
      const NTSTATUS status = ReloadDefaults(extension, camera);
      if (!NT_SUCCESS(status)) return status;
    }
    // Saving answers success whatever the registry says: the settings stay in force either way.
    if (followUp & FollowSaveSettings) SaveCurrentSettings(camera, false);
    if (followUp & FollowLoadSettings) {
      const NTSTATUS status = LoadCurrentSettings(camera, false);
      if (!NT_SUCCESS(status)) return status;
    }
    if (followUp & FollowRefreshWindow) SetDecoderWindow(camera, 1, true);
  }
  if (followUp & FollowRestart) RestartStreaming(adapter);
  // After the restart the engine exists, and its exposure is where manual control starts from.
  if (followUp & FollowCaptureExposure) {
    EngineLock lock(camera);
    CaptureExposureCtrl(ControlsOf(camera));
  }
  return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS HandleGetDeviceProperty(CameraAdapter* adapter) {
  PHW_STREAM_REQUEST_BLOCK srb = adapter->currentRequest;
  if (srb == nullptr) return STATUS_UNSUCCESSFUL;
  UsbCamera* camera = CameraOf(srb);
  const PSTREAM_PROPERTY_DESCRIPTOR descriptor = srb->CommandData.PropertyInfo;
  if (camera == nullptr || descriptor == nullptr || descriptor->Property == nullptr)
    return CompleteDeviceRequest(adapter, STATUS_UNSUCCESSFUL);

  FrameRateSource source{adapter, camera};
  ULONG returned = 0;
  NTSTATUS status;
  {
    // A get pulls values the event thread writes (the exposure reached, the gains).
    EngineLock lock(camera);
    SettleStoppedControls(adapter, camera);
    status = GetDeviceProperty(ContextOf(adapter, camera, &source, descriptor), descriptor->Property->Set, descriptor->Property->Id,
                               descriptor->PropertyInfo, descriptor->PropertyOutputSize, &returned);
  }
  srb->ActualBytesTransferred = returned;
  return CompleteDeviceRequest(adapter, status);
}

NTSTATUS HandleSetDeviceProperty(CameraAdapter* adapter) {
  PHW_STREAM_REQUEST_BLOCK srb = adapter->currentRequest;
  if (srb == nullptr) return STATUS_UNSUCCESSFUL;
  DeviceExtension* extension = ExtensionOf(srb);
  UsbCamera* camera = CameraOf(srb);
  const PSTREAM_PROPERTY_DESCRIPTOR descriptor = srb->CommandData.PropertyInfo;
  if (camera == nullptr || descriptor == nullptr || descriptor->Property == nullptr)
    return CompleteDeviceRequest(adapter, STATUS_UNSUCCESSFUL);

  const GUID& set = descriptor->Property->Set;
  // The picture controls may restart the stream, which needs a format even before the first open.
  if (SetNeedsStreamFormat(set)) InstallDefaultFormat(adapter);

  FrameRateSource source{adapter, camera};
  ULONG followUp = FollowNone;
  NTSTATUS status;
  {
    EngineLock lock(camera);
    status = SetDeviceProperty(ContextOf(adapter, camera, &source, descriptor), set, descriptor->Property->Id,
                               descriptor->PropertyInfo, descriptor->PropertyOutputSize, &followUp);
    SettleStoppedControls(adapter, camera);
  }
  if (NT_SUCCESS(status)) status = RunFollowUp(adapter, extension, camera, followUp);
  return CompleteDeviceRequest(adapter, status);
}

NTSTATUS RestartStreaming(CameraAdapter* adapter) {
  // Runs inside a request handler on the worker: the camera is the current request's.
  UsbCamera* camera = CameraOf(adapter->currentRequest);
  PKS_VIDEOINFOHEADER format = adapter->streamFormat[0];
  if (camera == nullptr || format == nullptr) return STATUS_UNSUCCESSFUL;

  // The idle power-saving pulses must leave the bridge alone between the stop and the start.
  InterlockedIncrement(&camera->powerSaveHold);
  WriteStreamState(adapter, KSSTATE_STOP);
  StopStreaming(camera, false);
  for (ULONG poll = 0; ReadLongAcquire(&camera->inFlight) > kTransfersLeftOut && poll < kDrainPollLimit; ++poll)
    SleepMilliseconds(kDrainPollMilliseconds);
  StartStreaming(camera, format);
  adapter->firstFrameTime = 0;
  WriteStreamState(adapter, KSSTATE_RUN);
  InterlockedDecrement(&camera->powerSaveHold);
  return STATUS_SUCCESS;
}
