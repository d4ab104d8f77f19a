// The steps of the camera's event thread, one file each: the frame step with the control step inside
// it (event_frame_step.cpp, control_step.cpp), the button read, its re-arm and its register poll
// (event_button.cpp), the idle power-saving pulses (event_power_save.cpp) and the snapshot state
// machine (snapshot_state.cpp). All of them run on the event thread, except where a comment says
// otherwise.
#pragma once

#include "driver/usb/usb_camera.h"

// Bridge registers the event thread reads and writes, with the vendor requests that reach them.
struct EventThreadRegisters {
  static constexpr UCHAR kRequestRead = 0x00;
  static constexpr UCHAR kRequestWrite = 0x08;
  static constexpr USHORT kControl = 0x01;         // bit 4 follows the snapshot button while streaming
  static constexpr UCHAR kButtonLevel = 0x10;      //   the button bit of register 0x01
  static constexpr USHORT kPowerIndicator = 0xF1;  // pulsed 0, then 1, while idle in power-saving mode 2
  static constexpr UCHAR kPowerIndicatorLow = 0x00;
  static constexpr UCHAR kPowerIndicatorHigh = 0x01;
};

// Times and limits of the event thread.
struct EventThreadTiming {
  static constexpr ULONG kPowerSavingPulses = 2;        // "PowerSavingMode" value that asks for the pulses
  static constexpr ULONG kDefaultIdleTimeoutMs = 300;   // "PSMode2Interval1" without a device extension
  static constexpr ULONG kDefaultPulseLengthMs = 10;    // "PSMode2Interval2" without a device extension
  static constexpr ULONG kRearmDelayMs = 5;             // before the button read is submitted again
  static constexpr ULONG kMeasuredFrameMinimum = 112;   // frames shorter than both headers carry no statistics
  static constexpr ULONG kSkippedFramesAfterStop = 2;   // frame events after a stop that are not processed
};

// Which step a wake-up serves, from the pending event bits: FrameReady, then ButtonRearm, then
// TransferError; the snapshot machine only when none of those nor ControlsChanged is pending
// (ControlsChanged waits for the next frame). None: nothing but the button poll.
enum class EventStep { Frame, Rearm, Recover, Snapshot, None };
EventStep ChooseEventStep(LONG flags);

// What the thread keeps between wake-ups.
struct EventThreadState {
  UCHAR lastButtonLevel;  // bit 4 of register 0x01 at the previous poll
  LONG snapshotAttempts;  // polls spent in "SnapShotState" 1 or 5
};

// True when the device is in D0.
bool CameraPowered(const UsbCamera* camera);

// The idle time-out of the thread's wait and the length of one power-saving pulse, in milliseconds.
ULONG IdleTimeoutMs(const UsbCamera* camera);
ULONG PulseLengthMs(const UsbCamera* camera);
// True when the device extension asks for the idle pulses (power-saving mode 2).
bool PulsesWanted(const UsbCamera* camera);

// Clears event bits; eventFlags changes only atomically, since completions set bits concurrently.
inline VOID ClearEvent(UsbCamera* camera, ULONG flag) {
  InterlockedAnd(&camera->eventFlags, static_cast<LONG>(~flag));
}
inline bool EventPending(const UsbCamera* camera, ULONG flag) {
  return (static_cast<ULONG>(ReadLongAcquire(&camera->eventFlags)) & flag) != 0;
}

VOID RunFrameStep(UsbCamera* camera);
// Applies the picture controls that differ from their applied copies; inside the frame step, with
// the image control engine present.
VOID RunControlStep(UsbCamera* camera);
VOID RunRearmStep(UsbCamera* camera);
VOID RunRecoverStep(UsbCamera* camera);
VOID PollButton(UsbCamera* camera, EventThreadState* state);
// On a wait time-out: one pulse of register 0xF1 when the camera is idle, powered and not held.
VOID PulsePowerSave(UsbCamera* camera);
VOID RunSnapshotMachine(UsbCamera* camera, EventThreadState* state);
