// The per-camera USB object: configuration and pipes, the synchronous request path, the bridge
// register primitive and bridge identification, plus the members that the transfers, frame
// assembly, the event thread, streaming and the settings store keep per camera.
//
// Members are grouped by the job that owns them; each group names the files that work on it.
#pragma once

#include "driver/bridge/register_channel.h"
#include "driver/core/auto_control_group.h"
#include "driver/core/camera_settings.h"
#include "driver/core/stream_catalogue.h"
#include "driver/platform/kernel.h"
#include "driver/platform/registry.h"
#include "driver/platform/usb.h"
#include "driver/usb/frame_assembly.h"

struct DeviceExtension;
struct FrameStatus;
class ImageControl;
struct FrameDecoder;

// Pipes of interface 0, addressed by their index in the interface information (the same three in
// every alternate setting), never by endpoint address.
enum PipeIndex : ULONG {
  VideoIsoPipe = 0,   // isochronous video, with an alternate setting above 0
  VideoBulkPipe = 1,  // bulk video, when no isochronous bandwidth could be had
  ButtonPipe = 2,     // interrupt: one status byte for the snapshot button
};

// Bridge variant codes from IdentifyBridge (see bridge_identification.cpp for what decides them).
enum BridgeVariant : LONG {
  BridgeQx20pDefault = 0,
  BridgeQx25Default = 1,
  BridgeQx20p = 2,
  BridgeQx25 = 3,
  BridgeQx40 = 4,
  BridgeQx30 = 5,
};

// USB constants of the camera.
struct UsbCameraLimits {
  static constexpr LONGLONG kRequestTimeout = 2 * 10'000'000LL;  // synchronous request, 100-ns units
  static constexpr ULONG kInitialConfigBuffer = 256;             // first configuration-descriptor read
  static constexpr ULONG kConfigTransferSize = 4096;             // per pipe, at configuration
  static constexpr ULONG kAlternateTransferSize = 0x6000;        // per pipe, at alternate-setting selection
  static constexpr LONGLONG kSensorBusPause = 10'000;            // after any access to register 0x08
  static constexpr ULONG kHardwareIdBuffer = 512;
  static constexpr ULONG kDriverKeyNameBuffer = 256;
  static constexpr ULONG kVendorRequestBlock = sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST);  // 136
};

// The driver waits by polling with short sleeps.
inline VOID SleepMilliseconds(ULONG milliseconds) {
  LARGE_INTEGER interval;
  interval.QuadPart = -static_cast<LONGLONG>(milliseconds) * 10'000;
  KeDelayExecutionThread(KernelMode, FALSE, &interval);
}

// One interface of the selected configuration.
struct InterfaceEntry {
  PUSB_INTERFACE_DESCRIPTOR descriptor;     // points into UsbCamera::configDescriptor
  PUSBD_INTERFACE_INFORMATION information;  // owned copy as the USB stack returned it
};

// One reusable transfer: its packet, request block and data buffer live from device start to
// release, so nothing is allocated while streaming.
struct TransferContext {
  PIRP irp;
  PURB urb;
  ULONG urbSize;
  class UsbCamera* camera;
  PUCHAR buffer;
  ULONG bufferSize;
  // A video read: while the USB stack holds it, it also counts in UsbCamera::videoReadsOut (the
  // button read does not).
  bool videoRead;
};

// Sizes of the transfers' request blocks and buffers.
struct TransferSizes {
  static constexpr ULONG kIsoUrb = 440;  // 152 + 12 x 24 packets
  static constexpr ULONG kIsoBuffer = 24640;
  static constexpr ULONG kBulkUrb = 128;
  static constexpr ULONG kBulkBuffer = 1056;
  static constexpr ULONG kButtonUrb = 128;
  static constexpr ULONG kButtonBuffer = 8;
};

// Bits of UsbCamera::eventFlags, served by the event thread in this order: FrameReady, ButtonRearm,
// TransferError, (ControlsChanged inside the frame step), ButtonPressed.
enum EventFlag : ULONG {
  EventFrameReady = 1u << 0,
  EventButtonPressed = 1u << 1,
  EventButtonRearm = 1u << 2,
  EventTransferError = 1u << 3,
  EventControlsChanged = 1u << 4,
};

// The camera's register primitive as the bridge layer sees it. The camera itself has no virtual
// functions, so that code built with run-time type information may use it freely.
class CameraRegisterChannel final : public RegisterChannel {
 public:
  explicit CameraRegisterChannel(class UsbCamera* camera) : camera_(camera) {}
  bool AccessRegister(ULONG operation, ULONG lengthPlusOne, USHORT registerAddress, PUCHAR buffer);

 private:
  class UsbCamera* camera_;
};

class UsbCamera {
 public:
  UsbCamera();
  ~UsbCamera();
  UsbCamera(const UsbCamera&) = delete;
  UsbCamera& operator=(const UsbCamera&) = delete;

  // ------------------------------------------------------------ device access (usb_camera.cpp,
  // usb_descriptors.cpp, usb_requests.cpp, bridge_identification.cpp)
  NTSTATUS StartDevice(DeviceExtension* extension, PDEVICE_OBJECT lower, PDEVICE_OBJECT physical);
  NTSTATUS ReadDescriptors();
  NTSTATUS SelectConfiguration();
  ULONG CountAlternateSettings(ULONG interfaceNumber);
  NTSTATUS SelectAlternateSetting(ULONG alternateSetting, ULONG interfaceIndex);
  NTSTATUS GetPipeInfo(ULONG interfaceIndex, ULONG pipeIndex, PUSBD_PIPE_INFORMATION info);
  NTSTATUS ResetPipe(ULONG interfaceIndex, ULONG pipeIndex) { return PipeRequest(interfaceIndex, pipeIndex, false); }
  NTSTATUS AbortPipe(ULONG interfaceIndex, ULONG pipeIndex) { return PipeRequest(interfaceIndex, pipeIndex, true); }
  NTSTATUS SubmitUrbSync(PURB urb);
  NTSTATUS VendorRequest(USHORT function, bool directionIn, UCHAR request, USHORT value, USHORT index, PVOID buffer,
                         ULONG length);
  bool AccessRegister(ULONG operation, ULONG lengthPlusOne, USHORT registerAddress, PUCHAR buffer);
  NTSTATUS IdentifyBridge(PDEVICE_OBJECT physical);
  NTSTATUS GetDeviceDescriptor(PUSB_DEVICE_DESCRIPTOR out);
  void FreeConfiguration();
  // Frees the frame buffers, the transfers, the streaming buffers and the configuration; safe to
  // call more than once. No transfer may be in flight and the event thread must have ended.
  void ReleaseDeviceResources();

  // Writes one byte to a bridge register; the lifecycle's idle and power writes use it.
  bool WriteRegister(USHORT registerAddress, UCHAR value);

  // True when the request the worker is serving has been cancelled (the cancel latch is set and the
  // request's status says so); the latch is then cleared. Camera waits give up on it. Worker only:
  // it reads the worker's current request, which no other thread may touch.
  bool TakeWorkerCancel();

  PDEVICE_OBJECT lowerDevice{};
  USB_DEVICE_DESCRIPTOR deviceDescriptor{};
  PUSB_CONFIGURATION_DESCRIPTOR configDescriptor{};  // all wTotalLength bytes of configuration 0
  ULONG configLength{};                              // bytes held by configDescriptor
  LONG configIndex{};
  LONG interfaceCount{};
  USBD_CONFIGURATION_HANDLE configHandle{};
  InterfaceEntry* interfaces{};  // interfaceCount entries
  LONG isoMode{};                // 1: video on VideoIsoPipe, 0: on VideoBulkPipe
  LONG bridgeVariant{};          // BridgeVariant
  LONG sensorIndex{};            // 0..6, set by FindSensor
  DeviceExtension* deviceExtension{};
  CameraRegisterChannel registerChannel{this};  // what BridgeIo sends its register traffic through

  // ------------------------------------------------------------ transfers (transfers.cpp)
  TransferContext isoTransfers[2]{};
  TransferContext bulkTransfers[2]{};
  TransferContext buttonTransfer{};
  volatile LONG inFlight{};  // transfers owned by the USB stack, plus the event thread's own count
  // Changed from the completions of both video transfers (any processor) and read by the event
  // thread: atomic operations only.
  volatile LONG errorRun{};        // failed video completions in a row
  volatile LONG isoErrorBursts{};  // isochronous failures that left errorRun above the tolerated four
  volatile LONG runState{};        // RunState (transfers.h): 0 idle, 2 stopping, 3 streaming
  // Video reads the USB stack holds (a part of inFlight). When the last one ends while the stream
  // runs, nothing would ever bring video back but a recovery: the completion asks for one.
  volatile LONG videoReadsOut{};
  // Counts the stream starts; a recovery asked for under one start must not act on the next, whose
  // own start submits the same reads. recoveryGeneration is the start under which the last recovery
  // was asked for.
  volatile LONG streamGeneration{};
  volatile LONG recoveryGeneration{};
  // Video completions of any result, counted by the completions; the read path's watch on reads
  // that never end compares it with the count it saw last (worker only) and the time of that count.
  volatile LONG videoCompletions{};
  LONG watchedCompletions{};
  ULONGLONG watchedSince{};
  // Set by the stops, so that a recovery pausing between fruitless attempts gives up at once.
  KEVENT recoveryWake{};
  // The event thread's record of its recoveries: frames completed when the last one ended, and how
  // many in a row brought no frame since.
  LONG recoveryFrameMark{};
  LONG fruitlessRecoveries{};

  // ------------------------------------------------------------ frame assembly (frame_assembly.cpp)
  FrameAssembler frameAssembly{};

  // ------------------------------------------------------------ event thread and button (event_thread.cpp)
  KSEMAPHORE eventSemaphore{};
  volatile LONG eventFlags{};  // EventFlag bits
  volatile LONG threadEndRequest{};
  volatile LONG threadRunning{};  // set while the event thread lives
  volatile LONG buttonHold{};
  volatile LONG buttonArmed{};  // 1 while the button read is with the USB stack (or its completion)
  // Mirror of "SnapShotState". The event thread's snapshot machine owns it, but the stops set it
  // back to idle from the worker: accessed atomically only.
  volatile LONG snapshotState{};
  LONG snapshotQueried{};  // the registry query's target; event thread only
  volatile LONG snapshotRequested{};
  volatile LONG snapshotWritten{};
  RTL_QUERY_REGISTRY_TABLE snapshotQuery[2]{};  // "SnapShotState" into snapshotQueried, then the end entry

  // ------------------------------------------------------------ streaming (stream_control.cpp)
  FrameStatus* controlStatus{};
  FrameStatus* decodeStatus{};
  ImageControl* imageControl{};
  FrameDecoder* decoder{};
  PUCHAR intermediatePicture{};
  PUCHAR workBuffer{};
  PVOID lastOutput{};
  ULONG lastFailedCount{};
  ULONG framesSinceStop{};
  volatile LONG powerSaveHold{};  // the idle power-saving pulses leave the bridge alone while above 0
  KEVENT readWait{};
  KEVENT engineLock{};  // engine_lock.h: the event thread's frame step and the worker's property requests
  LONG sizeIndex{};          // index of the output size in the eight the scaler makes (ApplyAllSettings)
  LONG outputWidth{};        // the decoder's output size (SetDecoderWindow)
  LONG outputHeight{};
  volatile LONG currentFrameRate{};  // frames per second settled at the last start; the read path's wait
  AutoControlGroup autoGroup{};      // what "AutoCTRL" saved

  // ------------------------------------------------------------ settings store (driver/core/settings_store.cpp)
  CameraSettings settings{};
  TuningRecord tuning{};
  WCHAR deviceSettingsPathBuffer[256]{};  // 512 bytes
  UNICODE_STRING deviceSettingsPath{};    // the device's "...\Settings" key
  WCHAR rawDumpFileName[32]{};            // "img2-%03d.raw"

  // ------------------------------------------------------------ device lifecycle (driver/core/device_lifecycle.cpp)
  // What initialization recorded for this device, so that uninitialize undoes exactly that.
  bool instanceRecorded{};
  LONG recordedVariantCounter{-1};  // index into the driver-wide variant counters, -1 for none

  // ------------------------------------------------------------ format catalogue (driver/core/stream_catalogue.cpp)
  ULONG imageFormatControl{};  // the "ImageFormatControl" copy the catalogue is built from
  StreamCatalogue catalogue{};

 private:
  NTSTATUS PipeRequest(ULONG interfaceIndex, ULONG pipeIndex, bool abort);
  NTSTATUS ReadConfigDescriptor();
};
