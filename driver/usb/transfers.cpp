// Transfer records and the submission of bulk and interrupt reads.
#include "driver/usb/transfers.h"

namespace {

NTSTATUS AllocateTransfer(UsbCamera* camera, TransferContext* transfer, ULONG urbSize, ULONG bufferSize) {
  transfer->camera = camera;
  // One stack location more than the device below needs: the camera's own.
  transfer->irp = IoAllocateIrp(static_cast<CCHAR>(camera->lowerDevice->StackSize + 1), FALSE);
  transfer->urb = static_cast<PURB>(ExAllocatePoolWithTag(NonPagedPool, urbSize, ORB_POOL_TAG));
  transfer->buffer = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, bufferSize, ORB_POOL_TAG));
  if (transfer->urb != nullptr) {
    transfer->urbSize = urbSize;
    __builtin_memset(transfer->urb, 0, urbSize);
  }
  if (transfer->buffer != nullptr) {
    transfer->bufferSize = bufferSize;
    __builtin_memset(transfer->buffer, 0, bufferSize);
  }
  return transfer->irp != nullptr && transfer->urb != nullptr && transfer->buffer != nullptr
             ? STATUS_SUCCESS
             : STATUS_INSUFFICIENT_RESOURCES;
}

VOID FreeTransfer(TransferContext* transfer) {
  if (transfer->irp != nullptr) IoFreeIrp(transfer->irp);
  if (transfer->urb != nullptr) ExFreePool(transfer->urb);
  if (transfer->buffer != nullptr) ExFreePool(transfer->buffer);
  *transfer = TransferContext{};
}

}  // namespace

NTSTATUS AllocateTransfers(UsbCamera* camera) {
  if (camera->lowerDevice == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  NTSTATUS status = STATUS_SUCCESS;
  for (TransferContext& transfer : camera->isoTransfers)
    if (!NT_SUCCESS(AllocateTransfer(camera, &transfer, TransferSizes::kIsoUrb, TransferSizes::kIsoBuffer)))
      status = STATUS_INSUFFICIENT_RESOURCES;
  for (TransferContext& transfer : camera->bulkTransfers)
    if (!NT_SUCCESS(AllocateTransfer(camera, &transfer, TransferSizes::kBulkUrb, TransferSizes::kBulkBuffer)))
      status = STATUS_INSUFFICIENT_RESOURCES;
  if (!NT_SUCCESS(
          AllocateTransfer(camera, &camera->buttonTransfer, TransferSizes::kButtonUrb, TransferSizes::kButtonBuffer)))
    status = STATUS_INSUFFICIENT_RESOURCES;
  return status;
}

VOID FreeTransfers(UsbCamera* camera) {
  for (TransferContext& transfer : camera->isoTransfers) FreeTransfer(&transfer);
  for (TransferContext& transfer : camera->bulkTransfers) FreeTransfer(&transfer);
  FreeTransfer(&camera->buttonTransfer);
}

NTSTATUS SubmitBulkTransfer(UsbCamera* camera, TransferContext* transfer, const USBD_PIPE_INFORMATION* pipe,
                            bool directionIn, PVOID buffer, ULONG length, PIO_COMPLETION_ROUTINE completion,
                            PVOID context) {
  if (camera == nullptr || transfer == nullptr || transfer->irp == nullptr || transfer->urb == nullptr ||
      pipe == nullptr || completion == nullptr || context == nullptr || buffer == nullptr)
    return STATUS_INVALID_PARAMETER;
  constexpr ULONG kBlockSize = sizeof(struct _URB_BULK_OR_INTERRUPT_TRANSFER);
  if (transfer->urbSize < kBlockSize) return STATUS_INVALID_PARAMETER;

  PURB urb = transfer->urb;
  __builtin_memset(urb, 0, kBlockSize);
  UsbBuildInterruptOrBulkTransferRequest(
      urb, static_cast<USHORT>(kBlockSize), pipe->PipeHandle, buffer, nullptr, length,
      directionIn ? (USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK) : USBD_SHORT_TRANSFER_OK, nullptr);

  PIRP irp = transfer->irp;
  IoReuseIrp(irp, STATUS_SUCCESS);
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
  next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
  next->Parameters.Others.Argument1 = urb;
  IoSetCompletionRoutine(irp, completion, context, TRUE, TRUE, TRUE);
  // Counted before the stack sees it: a completion that runs before IofCallDriver returns gives the
  // count back, never more than was taken.
  InterlockedIncrement(&camera->inFlight);
  return IofCallDriver(camera->lowerDevice, irp);
}

NTSTATUS SubmitIsoTransfer(UsbCamera*, TransferContext*, const USBD_PIPE_INFORMATION*, bool, PVOID,
                           PIO_COMPLETION_ROUTINE, PVOID) {
  return STATUS_NOT_IMPLEMENTED;
}
NTSTATUS StartVideoTransfers(UsbCamera*) { return STATUS_NOT_IMPLEMENTED; }
VOID RecoverTransfers(UsbCamera*) {}
NTSTATUS PauseStreaming(UsbCamera* camera) {
  WriteLongRelease(&camera->runState, 2);
  return STATUS_SUCCESS;
}
