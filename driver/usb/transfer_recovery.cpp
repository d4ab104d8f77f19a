// The recovery of the video reads after repeated errors, run by the event thread.
#include "driver/usb/transfers.h"

namespace {

using Limits = VideoTransferLimits;

// True while the stream that asked for the recovery still runs. The run state is read first: a start
// raises the generation before it sets the state, so a recovery that sees a later stream running
// sees its generation too. A recovery asked for just before a stop can otherwise still be pausing
// when the next start has submitted its own reads, which it would submit a second time.
bool StreamAskedForRecovery(UsbCamera* camera, LONG generation) {
  if (ReadRunState(camera) != RunStreaming) return false;
  return ReadLongAcquire(&camera->streamGeneration) == generation;
}

// Waits until no video read is out. False when the stream stopped meanwhile: then nothing may be
// restarted. A recovery is asked for when the last video read has ended, so reads still out belong
// to a restart that raced with a new loss: they are cut rather than waited for, as a healthy read
// would never end by itself. Event thread: the worker's request is never looked at from here, as
// the worker may complete it (and the class free it) at any moment; a stop that the worker runs
// ends the wait through the run state.
bool DrainVideoReads(UsbCamera* camera, LONG generation) {
  bool aborted = false;
  for (;;) {
    if (!StreamAskedForRecovery(camera, generation)) return false;
    if (ReadLongAcquire(&camera->videoReadsOut) == 0) return true;
    if (!aborted) {
      camera->AbortPipe(0, VideoPipeOf(camera));
      aborted = true;
    }
    SleepMilliseconds(Limits::kDrainPollMs);
  }
}

// The pause before the next recovery: none until a few recoveries in a row brought no frame, then
// growing. Also keeps the count of those recoveries, from the frames assembly has completed.
ULONG NextRecoveryPauseMs(UsbCamera* camera) {
  const LONG completed = ReadLongAcquire(&camera->frameAssembly.counters.framesCompleted);
  if (completed != camera->recoveryFrameMark) {
    camera->recoveryFrameMark = completed;
    camera->fruitlessRecoveries = 0;
  }
  const LONG fruitless = camera->fruitlessRecoveries;
  if (fruitless < Limits::kFruitlessBeforePause) return 0;
  ULONG pause = Limits::kFirstPauseMs;
  for (LONG i = Limits::kFruitlessBeforePause; i < fruitless && pause < Limits::kLongestPauseMs; ++i) pause *= 2;
  return pause < Limits::kLongestPauseMs ? pause : Limits::kLongestPauseMs;
}

// An alternate setting without isochronous bandwidth has a packet size of 0 on the isochronous
// pipe: reading from it is impossible, so the stream goes on with bulk reads.
bool IsoPipeHasBandwidth(UsbCamera* camera) {
  USBD_PIPE_INFORMATION pipe;
  return NT_SUCCESS(camera->GetPipeInfo(0, VideoIsoPipe, &pipe)) && pipe.MaximumPacketSize != 0;
}

}  // namespace

bool PauseBeforeRecovery(UsbCamera* camera) {
  const ULONG pauseMs = NextRecoveryPauseMs(camera);
  ++camera->fruitlessRecoveries;  // until a frame proves otherwise
  if (pauseMs != 0) {
    // A wait on the stops' event rather than a sleep: a stop or a pause ends it at once.
    LARGE_INTEGER timeout;
    timeout.QuadPart = -static_cast<LONGLONG>(pauseMs) * 10'000;
    KeWaitForSingleObject(&camera->recoveryWake, Executive, KernelMode, FALSE, &timeout);
  }
  return ReadRunState(camera) == RunStreaming;
}

VOID RecoverTransfers(UsbCamera* camera) {
  if (!DrainVideoReads(camera, ReadLongAcquire(&camera->recoveryGeneration))) return;
  ResetFrameAssembly(&camera->frameAssembly);
  // The alternate setting stays as it is; only the pipe the reads go to changes.
  if (ReadLongAcquire(&camera->isoErrorBursts) >= Limits::kBurstsBeforeBulk) {
    WriteLongRelease(&camera->isoErrorBursts, 0);
    WriteLongRelease(&camera->isoMode, 0);
  } else if (ReadLongAcquire(&camera->isoMode) == 1 && !IsoPipeHasBandwidth(camera)) {
    WriteLongRelease(&camera->isoMode, 0);
  }
  if (!NT_SUCCESS(StartVideoTransfers(camera))) WriteLongRelease(&camera->runState, RunIdle);
}
