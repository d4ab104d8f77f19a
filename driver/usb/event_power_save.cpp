// Power-saving mode 2: while the camera is idle and powered, the event thread's wait times out every
// "PSMode2Interval1" milliseconds and register 0xF1 is pulsed low for "PSMode2Interval2" milliseconds.
#include "driver/core/device_extension.h"
#include "driver/usb/event_steps.h"

namespace {

VOID WritePowerIndicator(UsbCamera* camera, UCHAR value) {
  // A failed pulse changes nothing the camera needs; the next time-out tries again.
  camera->VendorRequest(URB_FUNCTION_VENDOR_INTERFACE, false, EventThreadRegisters::kRequestWrite,
                        EventThreadRegisters::kPowerIndicator, 0, &value, 1);
}

}  // namespace

bool PulsesWanted(const UsbCamera* camera) {
  const DeviceExtension* extension = camera->deviceExtension;
  return extension != nullptr &&
         ReadULongAcquire(&extension->powerSavingMode) == EventThreadTiming::kPowerSavingPulses;
}

ULONG IdleTimeoutMs(const UsbCamera* camera) {
  const DeviceExtension* extension = camera->deviceExtension;
  if (extension == nullptr) return EventThreadTiming::kDefaultIdleTimeoutMs;
  const ULONG interval = ReadULongAcquire(&extension->psMode2Interval1);
  // A time-out of 0 would turn the wait into a busy loop of pulses.
  return interval != 0 ? interval : EventThreadTiming::kDefaultIdleTimeoutMs;
}

ULONG PulseLengthMs(const UsbCamera* camera) {
  const DeviceExtension* extension = camera->deviceExtension;
  return extension != nullptr ? ReadULongAcquire(&extension->psMode2Interval2)
                              : EventThreadTiming::kDefaultPulseLengthMs;
}

VOID PulsePowerSave(UsbCamera* camera) {
  if (!PulsesWanted(camera) || ReadLongAcquire(&camera->powerSaveHold) >= 1 || !CameraPowered(camera) ||
      ReadLongAcquire(&camera->runState) != 0)
    return;
  WritePowerIndicator(camera, EventThreadRegisters::kPowerIndicatorLow);
  SleepMilliseconds(PulseLengthMs(camera));
  WritePowerIndicator(camera, EventThreadRegisters::kPowerIndicatorHigh);
}
