// The snapshot state machine: the button's exchange with applications through the registry value
// "SnapShotState" under the device's Settings key. The driver moves the value to 1 (pressed while
// idle: start streaming), 2 (streaming: a press asks for a snapshot) and 3 (a snapshot file was
// written); the application answers by writing 2, 0 or 5 (wait for streaming).
#include "driver/core/settings_store.h"
#include "driver/usb/event_steps.h"

namespace {

enum SnapShotState : LONG {
  kSnapshotIdle = 0,
  kSnapshotPressedIdle = 1,
  kSnapshotArmed = 2,
  kSnapshotWritten = 3,
  kSnapshotAwaitStream = 5,
};

// Polls of the registry before a pending state falls back to idle: 10 s in state 1, 20 s in state 5.
constexpr LONG kSnapshotPollLimit = 200;
constexpr ULONG kPressedIdlePollMs = 50;
constexpr ULONG kWrittenPollMs = 50;
constexpr ULONG kAwaitStreamPollMs = 100;

bool Streaming(const UsbCamera* camera) { return ReadLongAcquire(&camera->runState) == 3; }

VOID Store(UsbCamera* camera, LONG state) {
  WriteLongRelease(&camera->snapshotState, state);
  WriteSnapShotState(camera);  // a failed write changes nothing the thread relies on
}

// Arms the machine when the stream runs; with `takePress`, a press waiting from before is dropped
// first. A stop may run at the same moment: counted in inFlight like a frame step, with the stream
// checked after the count, the stop either is seen here or waits in its drain for the arming's
// write and resets the state after it.
bool ArmIfStreaming(UsbCamera* camera, bool takePress) {
  InterlockedIncrement(&camera->inFlight);
  const bool streaming = Streaming(camera);
  if (streaming) {
    if (takePress) ClearEvent(camera, EventButtonPressed);
    Store(camera, kSnapshotArmed);
  }
  InterlockedDecrement(&camera->inFlight);
  return streaming;
}

// A missing or mistyped value leaves snapshotState as it was.
VOID Reread(UsbCamera* camera) { ReadSnapShotState(camera); }

// Runs the machine again at the next wake-up.
VOID Repeat(UsbCamera* camera) { KeReleaseSemaphore(&camera->eventSemaphore, 0, 1, FALSE); }

bool TakeButtonPress(UsbCamera* camera) {
  if (!EventPending(camera, EventButtonPressed)) return false;
  ClearEvent(camera, EventButtonPressed);
  return true;
}

VOID PressedWhileIdle(UsbCamera* camera, EventThreadState* state) {
  Reread(camera);
  if (ArmIfStreaming(camera, true)) {
    state->snapshotAttempts = 0;
  } else if (state->snapshotAttempts < kSnapshotPollLimit) {
    ++state->snapshotAttempts;
    SleepMilliseconds(kPressedIdlePollMs);
    if (ReadLongAcquire(&camera->snapshotState) != kSnapshotPressedIdle) state->snapshotAttempts = 0;
    Repeat(camera);
  } else {
    state->snapshotAttempts = 0;
    Store(camera, kSnapshotIdle);
  }
}

VOID AwaitingStream(UsbCamera* camera, EventThreadState* state) {
  if (ArmIfStreaming(camera, true)) {
    state->snapshotAttempts = 0;
  } else if (state->snapshotAttempts < kSnapshotPollLimit) {
    ++state->snapshotAttempts;
    SleepMilliseconds(kAwaitStreamPollMs);
    Reread(camera);
    Repeat(camera);
  } else {
    state->snapshotAttempts = 0;
    Store(camera, kSnapshotIdle);
  }
}

}  // namespace

VOID RunSnapshotMachine(UsbCamera* camera, EventThreadState* state) {
  if (ReadLongAcquire(&camera->snapshotState) == kSnapshotIdle) ArmIfStreaming(camera, false);
  switch (ReadLongAcquire(&camera->snapshotState)) {
    case kSnapshotIdle:
      if (TakeButtonPress(camera)) {
        Store(camera, kSnapshotPressedIdle);
        Repeat(camera);
      }
      break;
    case kSnapshotPressedIdle: PressedWhileIdle(camera, state); break;
    case kSnapshotArmed:
      // The read path writes the next delivered image and reports back through snapshotWritten.
      if (TakeButtonPress(camera)) {
        WriteLongRelease(&camera->snapshotRequested, 1);
      } else if (ReadLongAcquire(&camera->snapshotWritten) != 0) {
        WriteLongRelease(&camera->snapshotWritten, 0);
        Store(camera, kSnapshotWritten);
        Repeat(camera);
      }
      break;
    case kSnapshotWritten:
      Reread(camera);
      SleepMilliseconds(kWrittenPollMs);
      Repeat(camera);
      break;
    case kSnapshotAwaitStream: AwaitingStream(camera, state); break;
    default: break;  // values of other programs' making are left alone
  }
}
