// The per-camera event thread and the button read.
#include "driver/usb/event_thread.h"

#include "driver/usb/transfers.h"

namespace {

// The button reports a press as this byte on its interrupt pipe.
constexpr UCHAR kButtonPressed = 1;

// Completion context: any processor. Touches only the button transfer, the flags and the counts.
NTSTATUS ButtonCompletion(PDEVICE_OBJECT, PIRP irp, PVOID context) {
  auto* camera = static_cast<UsbCamera*>(context);
  TransferContext& transfer = camera->buttonTransfer;
  const bool succeeded = NT_SUCCESS(irp->IoStatus.Status) && USBD_SUCCESS(transfer.urb->UrbHeader.Status);
  if (succeeded && ReadLongAcquire(&camera->buttonHold) == 0 && transfer.buffer[0] == kButtonPressed) {
    transfer.buffer[0] = 0;
    if ((ReadLongAcquire(&camera->eventFlags) & EventButtonPressed) == 0) PostEvent(camera, EventButtonPressed);
    ArmButtonTransfer(camera);
  }
  // Any other outcome leaves the button disarmed until a start, a stop or a power-up arms it again.
  InterlockedDecrement(&camera->inFlight);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

}  // namespace

VOID PostEvent(UsbCamera* camera, ULONG flag) {
  InterlockedOr(&camera->eventFlags, static_cast<LONG>(flag));
  KeReleaseSemaphore(&camera->eventSemaphore, 0, 1, FALSE);
}

VOID PostFrameReady(PVOID context) { PostEvent(static_cast<UsbCamera*>(context), EventFrameReady); }

VOID RequestButtonRearm(UsbCamera* camera) {
  InterlockedOr(&camera->eventFlags, static_cast<LONG>(EventButtonRearm));
  WriteLongRelease(&camera->buttonHold, 0);
  KeReleaseSemaphore(&camera->eventSemaphore, 0, 1, FALSE);
}

NTSTATUS ArmButtonTransfer(UsbCamera* camera) {
  USBD_PIPE_INFORMATION pipe;
  NTSTATUS status = camera->GetPipeInfo(0, ButtonPipe, &pipe);
  if (!NT_SUCCESS(status)) return status;
  return SubmitBulkTransfer(camera, &camera->buttonTransfer, &pipe, true, camera->buttonTransfer.buffer, 1,
                            ButtonCompletion, camera);
}

VOID EventThread(PVOID context) {
  auto* camera = static_cast<UsbCamera*>(context);
  KeSetPriorityThread(KeGetCurrentThread(), LOW_REALTIME_PRIORITY);
  for (;;) {
    KeWaitForSingleObject(&camera->eventSemaphore, Executive, KernelMode, FALSE, nullptr);
    if (ReadLongAcquire(&camera->threadEndRequest) != 0) {
      WriteLongRelease(&camera->eventFlags, 0);
      WriteLongRelease(&camera->threadEndRequest, 0);
      break;
    }
  }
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

VOID WriteSnapshotFile(UsbCamera* camera, PVOID, const KS_VIDEOINFOHEADER*) {
  WriteLongRelease(&camera->snapshotRequested, 0);
}
