// The recovery of the video reads after repeated errors, run by the event thread.
#include "driver/usb/transfers.h"

namespace {

using Limits = VideoTransferLimits;

// Waits until only the event thread's own count and the button read are left. False when the
// stream stopped meanwhile or the worker's request was cancelled: then nothing may be restarted.
bool DrainVideoReads(UsbCamera* camera) {
  for (;;) {
    if (ReadLongAcquire(&camera->runState) != RunStreaming || camera->TakeWorkerCancel()) return false;
    if (ReadLongAcquire(&camera->inFlight) <= Limits::kOwnCounts) return true;
    SleepMilliseconds(Limits::kDrainPollMs);
  }
}

// An alternate setting without isochronous bandwidth has a packet size of 0 on the isochronous
// pipe: reading from it is impossible, so the stream goes on with bulk reads.
bool IsoPipeHasBandwidth(UsbCamera* camera) {
  USBD_PIPE_INFORMATION pipe;
  return NT_SUCCESS(camera->GetPipeInfo(0, VideoIsoPipe, &pipe)) && pipe.MaximumPacketSize != 0;
}

}  // namespace

VOID RecoverTransfers(UsbCamera* camera) {
  if (!DrainVideoReads(camera)) return;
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
