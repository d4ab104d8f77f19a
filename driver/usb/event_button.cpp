// The snapshot button: its one-byte interrupt read, the re-arm after a power transition, and the
// poll of bridge register 0x01 while streaming.
#include "driver/core/device_extension.h"
#include "driver/usb/event_steps.h"
#include "driver/usb/event_thread.h"
#include "driver/usb/transfers.h"

namespace {

// The button reports a press as this byte on its interrupt pipe.
constexpr UCHAR kButtonPressedByte = 1;
constexpr ULONG kButtonReadLength = 1;

NTSTATUS ButtonCompletion(PDEVICE_OBJECT, PIRP irp, PVOID context);

// Submits the button read; the caller owns buttonArmed.
NTSTATUS SubmitButtonRead(UsbCamera* camera) {
  USBD_PIPE_INFORMATION pipe;
  const NTSTATUS status = camera->GetPipeInfo(0, ButtonPipe, &pipe);
  if (!NT_SUCCESS(status)) return status;
  return SubmitBulkTransfer(camera, &camera->buttonTransfer, &pipe, true, camera->buttonTransfer.buffer,
                            kButtonReadLength, ButtonCompletion, camera);
}

// Completion context: any processor. Touches only the button transfer, the flags and the counts.
NTSTATUS ButtonCompletion(PDEVICE_OBJECT, PIRP irp, PVOID context) {
  auto* camera = static_cast<UsbCamera*>(context);
  TransferContext& transfer = camera->buttonTransfer;
  const bool succeeded = NT_SUCCESS(irp->IoStatus.Status) && USBD_SUCCESS(transfer.urb->UrbHeader.Status);
  bool rearmed = false;
  if (succeeded && ReadLongAcquire(&camera->buttonHold) == 0 && transfer.buffer[0] == kButtonPressedByte) {
    transfer.buffer[0] = 0;
    if (!EventPending(camera, EventButtonPressed)) PostEvent(camera, EventButtonPressed);
    rearmed = NT_SUCCESS(SubmitButtonRead(camera));
  }
  // Any other outcome (an error, a hold, any other byte) leaves the button disarmed until a start,
  // a stop or a power-up arms it again.
  if (!rearmed) WriteLongRelease(&camera->buttonArmed, 0);
  InterlockedDecrement(&camera->inFlight);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

}  // namespace

NTSTATUS ArmButtonTransfer(UsbCamera* camera) {
  // One request packet serves the button: a second submission while the first is still out would
  // hand the same packet to the USB stack twice. The read that is out already does the job.
  if (InterlockedCompareExchange(&camera->buttonArmed, 1, 0) != 0) return STATUS_SUCCESS;
  const NTSTATUS status = SubmitButtonRead(camera);
  if (!NT_SUCCESS(status)) WriteLongRelease(&camera->buttonArmed, 0);
  return status;
}

VOID RequestButtonRearm(UsbCamera* camera) {
  InterlockedOr(&camera->eventFlags, static_cast<LONG>(EventButtonRearm));
  WriteLongRelease(&camera->buttonHold, 0);
  KeReleaseSemaphore(&camera->eventSemaphore, 0, 1, FALSE);
}

VOID RunRearmStep(UsbCamera* camera) {
  SleepMilliseconds(EventThreadTiming::kRearmDelayMs);
  ArmButtonTransfer(camera);
  ClearEvent(camera, EventButtonRearm);
}

bool CameraPowered(const UsbCamera* camera) {
  const DeviceExtension* extension = camera->deviceExtension;
  return extension != nullptr && ReadULongAcquire(&extension->powerState) == PowerDeviceD0;
}

VOID PollButton(UsbCamera* camera, EventThreadState* state) {
  if (ReadLongAcquire(&camera->runState) != 3 || !CameraPowered(camera)) return;
  // Counted like a transfer, so that stop and release wait for the read.
  InterlockedIncrement(&camera->inFlight);
  UCHAR value = 0;
  const NTSTATUS status =
      camera->VendorRequest(URB_FUNCTION_VENDOR_INTERFACE, true, EventThreadRegisters::kRequestRead,
                            EventThreadRegisters::kControl, 0, &value, 1);
  InterlockedDecrement(&camera->inFlight);
  // A failed read leaves the level seen last in use.
  const UCHAR level = NT_SUCCESS(status) ? (value & EventThreadRegisters::kButtonLevel) : state->lastButtonLevel;
  if (level != 0 && state->lastButtonLevel == 0 && !EventPending(camera, EventButtonPressed))
    PostEvent(camera, EventButtonPressed);
  state->lastButtonLevel = level;
}
