// The five device requests that bracket a camera's life: initialize, initialization complete, power
// changes, surprise removal and uninitialize. All run on the device's worker thread.
#include "driver/core/device_lifecycle.h"

#include "driver/core/device_extension.h"
#include "driver/core/registry_command_channel.h"
#include "driver/core/request_handlers.h"
#include "driver/core/request_queue.h"
#include "driver/core/settings_store.h"
#include "driver/core/stream_catalogue.h"
#include "driver/core/wide_text.h"
#include "driver/usb/event_thread.h"
#include "driver/usb/stream_control.h"
#include "driver/usb/stream_engines.h"
#include "driver/usb/usb_camera.h"

namespace {

LifecycleCounters gCounters = {};

// Bridge variant code and the chip it is counted as.
constexpr LONG kChipOfVariant[] = {
    0,  // 0: QX20P
    1,  // 1: QX25
    0,  // 2: QX20P
    1,  // 3: QX25
    2,  // 4: QX40
    3,  // 5: QX30
};
const PCWSTR kChipNames[kBridgeChipCount] = {ORB_WIDE("QX20P"), ORB_WIDE("QX25"), ORB_WIDE("QX40"), ORB_WIDE("QX30")};

// Device extension values until the tuning values are read.
constexpr ULONG kDefaultPsMode2Interval1 = 300;
constexpr ULONG kDefaultPsMode2Interval2 = 1;

constexpr ULONG kUninitializePollMs = 5;

// Bridge registers written when the camera goes idle or changes power.
constexpr USHORT kRegisterControl = 0x01;    // capture control
constexpr USHORT kRegisterClock = 0x02;      // clock and sensor supply
constexpr USHORT kRegisterPowerSave = 0xF1;  // bridge power saving
constexpr UCHAR kControlIdle = 0x29;
constexpr UCHAR kControlIdleNoAuxLine = 0x21;
constexpr UCHAR kControlStopped = 0x0E;
constexpr UCHAR kClockQx25 = 0x75;
constexpr UCHAR kClockOther = 0x71;
constexpr UCHAR kClockQx25Reduced = 0x74;
constexpr UCHAR kClockOtherReduced = 0x70;
constexpr UCHAR kClockAwake = 0x75;
constexpr UCHAR kClockAsleep = 0x70;
// Tuning words that change the idle writes: ASC0003 turns the selector on; the selector is ASC0009
// on the QX25 and ASC0004 on the others.
constexpr int kAscAuxLine = 3;
constexpr int kAscSelectorQx25 = 9;
constexpr int kAscSelectorOther = 4;

constexpr ULONG kInstanceNameChars = 16;  // "ii0001"
constexpr ULONG kDumpFileNameDigits = 3;  // "img2-001.raw"

bool IsQx25(LONG variant) { return variant == BridgeQx25Default || variant == BridgeQx25; }

DeviceExtension* ExtensionOf(CameraAdapter* adapter) {
  return static_cast<DeviceExtension*>(adapter->currentRequest->HwDeviceExtension);
}

UsbCamera* CameraOf(DeviceExtension* extension) { return extension != nullptr ? extension->camera : nullptr; }

VOID InstanceValueName(ULONG instance, WCHAR (&name)[kInstanceNameChars]) {
  WideText(name, kInstanceNameChars).Append(ORB_WIDE("ii")).AppendDecimal(instance, 4);
}

VOID WriteChipCounters() {
  for (ULONG chip = 0; chip < kBridgeChipCount; ++chip)
    WriteDwordValue(kProductKeyPath, kChipNames[chip],
                    static_cast<ULONG>(ReadLongAcquire(&gCounters.variantCount[chip])));
}

// Lowers a counter by one but never below zero.
VOID DecrementNotBelowZero(volatile LONG* counter) {
  LONG value = ReadLongAcquire(counter);
  while (value > 0) {
    const LONG seen = InterlockedCompareExchange(counter, value - 1, value);
    if (seen == value) return;
    value = seen;
  }
  InterlockedCompareExchange(counter, 0, value);  // a negative count (never written here) goes to 0
}

// Records an initialized device in the registry (instance value, counters, "USBActive", dump name).
VOID RecordDevice(CameraAdapter* adapter, UsbCamera* camera) {
  InterlockedIncrement(&gCounters.liveInstances);
  const LONG instance = InterlockedIncrement(&gCounters.instanceCounter);
  adapter->instanceIndex = static_cast<ULONG>(instance);

  WCHAR name[kInstanceNameChars];
  InstanceValueName(static_cast<ULONG>(instance), name);
  RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, kProductKeyPath, name, REG_SZ, camera->deviceSettingsPath.Buffer,
                        camera->deviceSettingsPath.Length + sizeof(WCHAR));
  WriteDwordValue(kProductKeyPath, ORB_WIDE("InstanceIndex"), static_cast<ULONG>(instance));
  camera->instanceRecorded = true;

  const LONG chip = BridgeChipOfVariant(camera->bridgeVariant);
  if (chip >= 0) {
    InterlockedIncrement(&gCounters.variantCount[chip]);
    camera->recordedVariantCounter = chip;
  }
  WriteChipCounters();

  WriteDwordValue(camera->deviceSettingsPath.Buffer, ORB_WIDE("USBActive"), 1);
  WideText dumpName(camera->rawDumpFileName, sizeof(camera->rawDumpFileName) / sizeof(WCHAR));
  dumpName.Append(ORB_WIDE("img2-"))
      .AppendDecimal(static_cast<ULONG>(instance), kDumpFileNameDigits)
      .Append(ORB_WIDE(".raw"));
  RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, camera->deviceSettingsPath.Buffer, ORB_WIDE("SnapShotFileName"), REG_SZ,
                        camera->rawDumpFileName, (dumpName.Length() + 1) * sizeof(WCHAR));
}

// Undoes what RecordDevice did for this device, and only that: a device that was never recorded
// must not delete another device's "InstanceIndex" or lower another chip's count.
VOID ForgetDevice(CameraAdapter* adapter, UsbCamera* camera) {
  if (camera == nullptr) return;
  if (camera->instanceRecorded) {
    WCHAR name[kInstanceNameChars];
    InstanceValueName(adapter->instanceIndex, name);
    RtlDeleteRegistryValue(RTL_REGISTRY_ABSOLUTE, kProductKeyPath, name);
    if (InterlockedDecrement(&gCounters.liveInstances) <= 0)
      RtlDeleteRegistryValue(RTL_REGISTRY_ABSOLUTE, kProductKeyPath, ORB_WIDE("InstanceIndex"));
    camera->instanceRecorded = false;
  }
  if (camera->recordedVariantCounter >= 0) {
    DecrementNotBelowZero(&gCounters.variantCount[camera->recordedVariantCounter]);
    camera->recordedVariantCounter = -1;
    WriteChipCounters();
  }
  if (camera->deviceSettingsPath.Length != 0)
    WriteDwordValue(camera->deviceSettingsPath.Buffer, ORB_WIDE("USBActive"), 0);
}

// Bridge register bytes of the idle state: registers 0x01 and 0x02.
VOID ComposeIdleRegisters(const UsbCamera* camera, UCHAR (&bytes)[2]) {
  const bool qx25 = IsQx25(camera->bridgeVariant);
  bytes[0] = kControlIdle;
  bytes[1] = qx25 ? kClockQx25 : kClockOther;
  if (camera->tuning.asc[kAscAuxLine] == 0) return;
  const ULONG selector = camera->tuning.asc[qx25 ? kAscSelectorQx25 : kAscSelectorOther];
  if (selector == 0)
    bytes[0] = kControlIdleNoAuxLine;
  else if (selector == 1 || selector == 2)
    bytes[1] = qx25 ? kClockQx25Reduced : kClockOtherReduced;
  else if (selector == 3)
    bytes[1] = kClockOtherReduced;
}

UCHAR PowerSaveValue(const DeviceExtension* extension) { return extension->powerSavingMode != 0 ? 1 : 0; }

NTSTATUS InitializeCamera(CameraAdapter* adapter, DeviceExtension* extension, PPORT_CONFIGURATION_INFORMATION config,
                          UsbCamera* camera) {
  const NTSTATUS started = camera->StartDevice(extension, config != nullptr ? config->PhysicalDeviceObject : nullptr,
                                               config != nullptr ? config->RealPhysicalDeviceObject : nullptr);
  if (!NT_SUCCESS(started)) return started;

  extension->apInterfaceEnable = 0;
  WriteULongRelease(&extension->powerState, PowerDeviceD0);
  extension->powerSavingMode = 0;
  extension->psMode2Interval1 = kDefaultPsMode2Interval1;
  extension->psMode2Interval2 = kDefaultPsMode2Interval2;
  extension->dumpEeprom = 0;
  config->StreamDescriptorSize = sizeof(HW_STREAM_DESCRIPTOR);

  WCHAR sensorKey[kSensorKeyPathChars];
  if (!NT_SUCCESS(BuildSensorKeyPath(camera->sensorIndex, sensorKey, kSensorKeyPathChars))) return STATUS_UNSUCCESSFUL;
  if (!NT_SUCCESS(ReadTuning(extension, sensorKey))) return STATUS_UNSUCCESSFUL;
  LoadCurrentSettings(camera, true);
  const NTSTATUS built = BuildFormatList(&camera->catalogue, camera->imageFormatControl);
  if (!NT_SUCCESS(built)) return built;
  RecordDevice(adapter, camera);
  adapter->settingsLoaded = 1;
  return STATUS_SUCCESS;
}

}  // namespace

LifecycleCounters* DriverLifecycleCounters() { return &gCounters; }

VOID ResetLifecycleCounters() {
  WriteLongRelease(&gCounters.liveInstances, 0);
  WriteLongRelease(&gCounters.instanceCounter, 0);
  for (volatile LONG& count : gCounters.variantCount) WriteLongRelease(&count, 0);
}

LONG BridgeChipOfVariant(LONG bridgeVariant) {
  if (bridgeVariant < 0 || bridgeVariant >= static_cast<LONG>(sizeof(kChipOfVariant) / sizeof(kChipOfVariant[0])))
    return -1;
  return kChipOfVariant[bridgeVariant];
}

PCWSTR BridgeChipName(LONG chip) {
  return chip >= 0 && chip < static_cast<LONG>(kBridgeChipCount) ? kChipNames[chip] : nullptr;
}

NTSTATUS HandleInitializeDevice(CameraAdapter* adapter) {
  if (adapter->currentRequest == nullptr) return STATUS_UNSUCCESSFUL;
  DeviceExtension* extension = ExtensionOf(adapter);
  if (extension == nullptr) return CompleteDeviceRequest(adapter, STATUS_UNSUCCESSFUL);
  PPORT_CONFIGURATION_INFORMATION config = adapter->currentRequest->CommandData.ConfigInfo;

  UsbCamera* camera = PoolNew<UsbCamera>();
  extension->camera = camera;
  if (camera == nullptr) return CompleteDeviceRequest(adapter, STATUS_UNSUCCESSFUL);

  NTSTATUS status = config != nullptr ? InitializeCamera(adapter, extension, config, camera) : STATUS_UNSUCCESSFUL;
  if (!NT_SUCCESS(status)) adapter->settingsLoaded = 0;
  // A failure after the camera exists leaves a device without settings (and, when the start failed,
  // without a stream), but the device itself is there: initialization succeeds on every driver
  // model this driver runs on.
  if (IoIsWdmVersionAvailable(1, 0x20) || IoIsWdmVersionAvailable(1, 0x10)) status = STATUS_SUCCESS;

  extension->commandChannel = nullptr;
  // Service mode: the sensor's defaults ask for the registry command channel.
  if (extension->apInterfaceEnable != 0) extension->commandChannel = CreateCommandChannel(extension);
  return CompleteDeviceRequest(adapter, status);
}

NTSTATUS HandleInitializationComplete(CameraAdapter* adapter) {
  if (adapter->currentRequest == nullptr) return STATUS_UNSUCCESSFUL;
  DeviceExtension* extension = ExtensionOf(adapter);
  if (extension == nullptr) return CompleteDeviceRequest(adapter, STATUS_UNSUCCESSFUL);
  UsbCamera* camera = CameraOf(extension);
  if (camera == nullptr) return CompleteDeviceRequest(adapter, STATUS_SUCCESS);

  UCHAR idle[2];
  ComposeIdleRegisters(camera, idle);
  camera->AccessRegister(1, 3, kRegisterControl, idle);
  camera->WriteRegister(kRegisterPowerSave, PowerSaveValue(extension));
  camera->WriteRegister(kRegisterControl, kControlStopped);
  const NTSTATUS status = StartEventThread(camera);
  InterlockedDecrement(&camera->powerSaveHold);
  return CompleteDeviceRequest(adapter, status);
}

NTSTATUS HandleChangePowerState(CameraAdapter* adapter) {
  if (adapter->currentRequest == nullptr) return STATUS_UNSUCCESSFUL;
  DeviceExtension* extension = ExtensionOf(adapter);
  if (extension == nullptr) return CompleteDeviceRequest(adapter, STATUS_UNSUCCESSFUL);
  const ULONG state = adapter->currentRequest->CommandData.DeviceState;
  if (state == extension->powerState) return CompleteDeviceRequest(adapter, STATUS_SUCCESS);
  // The event thread samples the power state on its own thread.
  WriteULongRelease(&extension->powerState, state);

  UsbCamera* camera = CameraOf(extension);
  const bool running = ReadStreamState(adapter) == KSSTATE_RUN;
  if (camera != nullptr && state == PowerDeviceD0) {
    if (!running) RequestButtonRearm(camera);
    InterlockedIncrement(&camera->powerSaveHold);
    WriteBridgeRegister(camera, kRegisterPowerSave, 0);
    WriteBridgeRegister(camera, kRegisterClock, kClockAwake);
    // A stream that was running before the sleep restarts at the next read; until then the bridge
    // stays awake.
    if (!adapter->resumeOnRead && !running) WriteBridgeRegister(camera, kRegisterPowerSave, PowerSaveValue(extension));
    InterlockedDecrement(&camera->powerSaveHold);
  } else if (camera != nullptr && state == PowerDeviceD3) {
    if (running) adapter->resumeOnRead = 1;
    InterlockedIncrement(&camera->powerSaveHold);
    StopStreaming(camera, true);
    WriteBridgeRegister(camera, kRegisterPowerSave, 0);
    WriteBridgeRegister(camera, kRegisterClock, kClockAsleep);
    WriteBridgeRegister(camera, kRegisterPowerSave, 1);
    InterlockedDecrement(&camera->powerSaveHold);
  }
  return CompleteDeviceRequest(adapter, STATUS_SUCCESS);
}

NTSTATUS HandleSurpriseRemoval(CameraAdapter* adapter) {
  if (adapter->currentRequest == nullptr) return STATUS_UNSUCCESSFUL;
  WriteStreamState(adapter, KSSTATE_STOP);
  WriteUCharRelease(&adapter->surpriseRemoved, 1);
  UsbCamera* camera = CameraOf(ExtensionOf(adapter));
  if (camera != nullptr) StopOnRemoval(camera);
  return CompleteDeviceRequest(adapter, STATUS_SUCCESS);
}

// Not completed here: ReceivePacket completes it once the worker has exited.
NTSTATUS HandleUninitializeDevice(CameraAdapter* adapter) {
  DeviceExtension* extension = adapter->currentRequest != nullptr ? ExtensionOf(adapter) : nullptr;
  // The channel points into the camera's settings path: stop it before the camera goes.
  if (extension != nullptr && extension->commandChannel != nullptr) {
    StopCommandChannel(extension->commandChannel);
    PoolDelete(extension->commandChannel);
    extension->commandChannel = nullptr;
  }
  UsbCamera* camera = CameraOf(extension);
  if (camera != nullptr) {
    // A stream can still run here (a property restarted it with no stream open): its reads would
    // keep resubmitting, so stop it before waiting for the transfers to end.
    if (ReadLongAcquire(&camera->runState) != 0) StopStreaming(camera, true);
    if (ReadLongAcquire(&camera->inFlight) > 0) {
      camera->AbortPipe(0, ButtonPipe);
      camera->SelectAlternateSetting(0, 0);
    }
    if (adapter->settingsLoaded) SaveCurrentSettings(camera, true);
    ForgetDevice(adapter, camera);
    while (ReadLongAcquire(&camera->inFlight) > 0) SleepMilliseconds(kUninitializePollMs);
    ReleaseStreaming(camera);
    PoolDelete(camera);
    extension->camera = nullptr;
  }
  WriteLongRelease(&adapter->stopWorker, 1);
  KeReleaseSemaphore(&adapter->workAvailable, 0, 1, FALSE);
  return STATUS_SUCCESS;
}
