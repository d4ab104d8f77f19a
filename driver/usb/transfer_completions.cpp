// What a completed video read does: count errors, hand its good bytes to frame assembly in the
// order they came, and go out again at once. USB completion context, any processor: the routines
// touch only their own transfer, the counters and frame assembly, and allocate nothing.
#include "driver/usb/event_thread.h"
#include "driver/usb/transfers.h"

namespace {

using Limits = VideoTransferLimits;

bool Failed(PIRP irp, PURB urb) { return !NT_SUCCESS(irp->IoStatus.Status) || USBD_ERROR(urb->UrbHeader.Status); }

// A failed completion. True while the run of failures is still tolerated and the read goes on.
// Beyond that the read is dropped; from the sixth failure in a row on (over both reads) the run
// starts over and the bytes held back are forgotten, as the stream is about to be cut: the read that
// ends last asks the event thread for the recovery (EndVideoRead).
bool CountFailure(UsbCamera* camera, bool isochronous) {
  const LONG run = InterlockedIncrement(&camera->errorRun);
  if (run <= Limits::kToleratedErrors) return true;
  if (isochronous) InterlockedIncrement(&camera->isoErrorBursts);
  if (run >= Limits::kRecoveryErrors && ReadLongAcquire(&camera->runState) == RunStreaming) {
    WriteLongRelease(&camera->errorRun, 0);
    camera->frameAssembly.carryLength = 0;
  }
  return false;
}

// Gives back a video read's own count (GiveBackVideoRead).
VOID EndVideoRead(UsbCamera* camera, TransferContext* transfer) {
  if (!transfer->videoRead) return;
  GiveBackVideoRead(camera);
}

// A successful completion ends the run of failures, except that once the isochronous reads have
// had an error burst, only a recovery or a new stream forgets their failures: so that a pipe
// failing now and then still reaches the recovery that moves it to bulk reads.
VOID CountSuccess(UsbCamera* camera, bool isochronous) {
  if (!isochronous || ReadLongAcquire(&camera->isoErrorBursts) == 0) WriteLongRelease(&camera->errorRun, 0);
}

// Packets of a completed isochronous read that carry video: received without error, not empty,
// in packet order. Descriptors that point outside the read's buffer are ignored.
VOID AssemblePackets(UsbCamera* camera, TransferContext* transfer) {
  const struct _URB_ISOCH_TRANSFER& iso = transfer->urb->UrbIsochronousTransfer;
  ULONG packets = iso.NumberOfPackets;
  const ULONG recorded = (transfer->urbSize - Limits::kIsoBlockBase) / Limits::kIsoPacketRecord;
  if (packets > recorded) packets = recorded;
  if (packets > Limits::kMaxIsoPackets) packets = Limits::kMaxIsoPackets;
  const USBD_ISO_PACKET_DESCRIPTOR* packet = iso.IsoPacket;  // NumberOfPackets records
  for (ULONG i = 0; i < packets; ++i) {
    const ULONG offset = packet[i].Offset;
    const ULONG length = packet[i].Length;
    if (length == 0 || USBD_ERROR(packet[i].Status)) continue;
    if (offset > transfer->bufferSize || length > transfer->bufferSize - offset) continue;
    AssembleVideoData(&camera->frameAssembly, transfer->buffer + offset, length);
  }
}

VOID AssembleBulkRead(UsbCamera* camera, TransferContext* transfer) {
  const struct _URB_BULK_OR_INTERRUPT_TRANSFER& bulk = transfer->urb->UrbBulkOrInterruptTransfer;
  if (USBD_ERROR(bulk.Hdr.Status)) return;
  ULONG length = bulk.TransferBufferLength;
  if (length > Limits::kBulkReadSize) length = Limits::kBulkReadSize;  // never more than was asked for
  if (length > transfer->bufferSize) length = transfer->bufferSize;
  if (length != 0) AssembleVideoData(&camera->frameAssembly, transfer->buffer, length);
}

// Both completions: after processing, the read goes out again (keeping its count) or gives its count
// back. Resubmitting before the count is given back keeps `inFlight` from touching a value that a
// drain could take for "all reads have ended". A resubmission the stack refuses has already
// completed and given its own count back.
NTSTATUS CompleteVideoRead(PIRP irp, TransferContext* transfer, bool isochronous) {
  UsbCamera* camera = transfer->camera;
  InterlockedIncrement(&camera->videoCompletions);
  // Stopping or stopped: the read only ends.
  if (ReadLongAcquire(&camera->runState) == RunStreaming) {
    bool goOn = true;
    if (Failed(irp, transfer->urb))
      goOn = CountFailure(camera, isochronous);
    else
      CountSuccess(camera, isochronous);
    if (goOn) {
      if (isochronous)
        AssemblePackets(camera, transfer);
      else
        AssembleBulkRead(camera, transfer);
      // A refused resubmission gives back nothing of this read's count: either it never reached the
      // stack or its own completion has already run.
      SubmitVideoRead(camera, transfer, isochronous);
    }
  }
  EndVideoRead(camera, transfer);
  InterlockedDecrement(&camera->inFlight);
  // The packet stays with the camera for the next read.
  return STATUS_MORE_PROCESSING_REQUIRED;
}

}  // namespace

// When it was the last count and the stream runs, nothing would ever bring video back (a drop after
// five failures while the other read had already gone, a resubmission refused before it reached the
// stack, both reads lost while a start or a recovery sent them out): the event thread is asked to
// recover. Reads go out again only from a start or a recovery, so the count reaches 0 once per loss
// and the request is made once.
VOID GiveBackVideoRead(UsbCamera* camera) {
  if (InterlockedDecrement(&camera->videoReadsOut) == 0 && ReadRunState(camera) == RunStreaming) {
    InterlockedExchange(&camera->recoveryGeneration, ReadLongAcquire(&camera->streamGeneration));
    PostEvent(camera, EventTransferError);
  }
}

NTSTATUS SubmitVideoRead(UsbCamera* camera, TransferContext* transfer, bool isochronous) {
  USBD_PIPE_INFORMATION pipe;
  // Read afresh each time: the alternate setting decides the packet size.
  NTSTATUS status = camera->GetPipeInfo(0, isochronous ? VideoIsoPipe : VideoBulkPipe, &pipe);
  if (!NT_SUCCESS(status)) return status;
  if (isochronous)
    return SubmitIsoTransfer(camera, transfer, &pipe, true, transfer->buffer, IsoTransferCompletion, transfer);
  return SubmitBulkTransfer(camera, transfer, &pipe, true, transfer->buffer, Limits::kBulkReadSize,
                            BulkTransferCompletion, transfer);
}

NTSTATUS IsoTransferCompletion(PDEVICE_OBJECT, PIRP irp, PVOID context) {
  return CompleteVideoRead(irp, static_cast<TransferContext*>(context), true);
}

NTSTATUS BulkTransferCompletion(PDEVICE_OBJECT, PIRP irp, PVOID context) {
  return CompleteVideoRead(irp, static_cast<TransferContext*>(context), false);
}
