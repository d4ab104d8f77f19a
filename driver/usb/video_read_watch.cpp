// The read path's watch on isochronous video reads that never end. Such reads hold the stream
// without ever failing, so neither the error counting of the completions nor the recovery sees
// them: only the time since the last completion tells.
#include "driver/usb/transfers.h"

VOID WatchVideoReads(UsbCamera* camera) {
  const LONG completions = ReadLongAcquire(&camera->videoCompletions);
  const ULONGLONG now = KeQueryInterruptTime();
  const bool watched = ReadRunState(camera) == RunStreaming && ReadLongAcquire(&camera->isoMode) == 1 &&
                       ReadLongAcquire(&camera->videoReadsOut) > 0;
  if (!watched || completions != camera->watchedCompletions || camera->watchedSince == 0 ||
      now < camera->watchedSince) {
    camera->watchedCompletions = completions;
    camera->watchedSince = now;
    return;
  }
  if (now - camera->watchedSince < VideoTransferLimits::kStuckIsoReadsTime) return;
  // Cut once per period: the aborted reads complete as failures and go out again.
  camera->watchedSince = now;
  camera->AbortPipe(0, VideoIsoPipe);
}
