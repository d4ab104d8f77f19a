// The per-camera event thread: its loop, its start, and the posting of events to it.
#include "driver/usb/event_thread.h"

#include "driver/usb/event_steps.h"
#include "driver/usb/transfers.h"

EventStep ChooseEventStep(LONG flags) {
  const ULONG pending = static_cast<ULONG>(flags);
  if (pending & EventFrameReady) return EventStep::Frame;
  if (pending & EventButtonRearm) return EventStep::Rearm;
  if (pending & EventTransferError) return EventStep::Recover;
  if (pending & EventControlsChanged) return EventStep::None;
  return EventStep::Snapshot;
}

VOID PostEvent(UsbCamera* camera, ULONG flag) {
  InterlockedOr(&camera->eventFlags, static_cast<LONG>(flag));
  KeReleaseSemaphore(&camera->eventSemaphore, 0, 1, FALSE);
}

// Frame assembly's frame-ready routine: completion context, any processor.
VOID PostFrameReady(PVOID context) { PostEvent(static_cast<UsbCamera*>(context), EventFrameReady); }

VOID RunRecoverStep(UsbCamera* camera) {
  // Cleared before the recovery: errors reported while it runs ask for another one.
  ClearEvent(camera, EventTransferError);
  // The pause holds no count: a stop must not wait for it.
  if (!PauseBeforeRecovery(camera)) return;
  // Counted in inFlight so that stop and release wait for the recovery to finish. A stop that set
  // runState before this count was taken is seen by the recovery's own check of runState.
  InterlockedIncrement(&camera->inFlight);
  RecoverTransfers(camera);
  InterlockedDecrement(&camera->inFlight);
}

namespace {

constexpr ULONG kDrainPollMs = 5;

// The thread ends only at device release, after the transfers have drained. A re-arm step that ran
// after that drain (power came back just before the device went) has put the button read out again;
// it must be back before release frees its packet.
VOID TakeBackButtonRead(UsbCamera* camera) {
  if (ReadLongAcquire(&camera->buttonArmed) == 0) return;
  camera->AbortPipe(0, ButtonPipe);
  while (ReadLongAcquire(&camera->inFlight) > 0) SleepMilliseconds(kDrainPollMs);
}

}  // namespace

VOID EventThread(PVOID context) {
  auto* camera = static_cast<UsbCamera*>(context);
  KeSetPriorityThread(KeGetCurrentThread(), LOW_REALTIME_PRIORITY);
  EventThreadState state{};
  LARGE_INTEGER idleTimeout;
  idleTimeout.QuadPart = -static_cast<LONGLONG>(IdleTimeoutMs(camera)) * 10'000;
  for (;;) {
    const NTSTATUS waited = KeWaitForSingleObject(&camera->eventSemaphore, Executive, KernelMode, FALSE,
                                                  PulsesWanted(camera) ? &idleTimeout : nullptr);
    if (ReadLongAcquire(&camera->threadEndRequest) != 0) {
      InterlockedAnd(&camera->eventFlags, 0);
      TakeBackButtonRead(camera);
      WriteLongRelease(&camera->threadEndRequest, 0);
      break;
    }
    if (waited == STATUS_TIMEOUT) {
      PulsePowerSave(camera);
      continue;
    }
    switch (ChooseEventStep(ReadLongAcquire(&camera->eventFlags))) {
      case EventStep::Frame: RunFrameStep(camera); break;
      case EventStep::Rearm: RunRearmStep(camera); break;
      case EventStep::Recover: RunRecoverStep(camera); break;
      case EventStep::Snapshot: RunSnapshotMachine(camera, &state); break;
      case EventStep::None: break;
    }
    PollButton(camera, &state);
  }
  // Nothing of the camera may be touched after this: release frees it once it reads 0.
  WriteLongRelease(&camera->threadRunning, 0);
  PsTerminateSystemThread(STATUS_SUCCESS);
}

NTSTATUS StartEventThread(UsbCamera* camera) {
  // Marked running before it exists, so that a release right after the start waits for it.
  WriteLongRelease(&camera->threadRunning, 1);
  HANDLE thread = nullptr;
  const NTSTATUS status =
      PsCreateSystemThread(&thread, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, EventThread, camera);
  if (!NT_SUCCESS(status)) {
    WriteLongRelease(&camera->threadRunning, 0);
    return status;
  }
  ZwClose(thread);
  return status;
}
