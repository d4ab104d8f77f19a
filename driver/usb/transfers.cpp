// Transfer records, the submission of isochronous, bulk and interrupt reads, the start of the video
// reads and the pause.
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

// Hands a filled request block to the USB stack in the transfer's own packet.
NTSTATUS PassToStack(UsbCamera* camera, TransferContext* transfer, PIO_COMPLETION_ROUTINE completion,
                     PVOID context) {
  PIRP irp = transfer->irp;
  IoReuseIrp(irp, STATUS_SUCCESS);
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
  next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
  next->Parameters.Others.Argument1 = transfer->urb;
  IoSetCompletionRoutine(irp, completion, context, TRUE, TRUE, TRUE);
  // Counted before the stack sees it: a completion that runs before IofCallDriver returns gives the
  // count back, never more than was taken.
  InterlockedIncrement(&camera->inFlight);
  if (transfer->videoRead) InterlockedIncrement(&camera->videoReadsOut);
  return IofCallDriver(camera->lowerDevice, irp);
}

}  // namespace

NTSTATUS AllocateTransfers(UsbCamera* camera) {
  if (camera->lowerDevice == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  NTSTATUS status = STATUS_SUCCESS;
  for (TransferContext& transfer : camera->isoTransfers) {
    if (!NT_SUCCESS(AllocateTransfer(camera, &transfer, TransferSizes::kIsoUrb, TransferSizes::kIsoBuffer)))
      status = STATUS_INSUFFICIENT_RESOURCES;
    transfer.videoRead = true;
  }
  for (TransferContext& transfer : camera->bulkTransfers) {
    if (!NT_SUCCESS(AllocateTransfer(camera, &transfer, TransferSizes::kBulkUrb, TransferSizes::kBulkBuffer)))
      status = STATUS_INSUFFICIENT_RESOURCES;
    transfer.videoRead = true;
  }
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
  return PassToStack(camera, transfer, completion, context);
}

NTSTATUS SubmitIsoTransfer(UsbCamera* camera, TransferContext* transfer, const USBD_PIPE_INFORMATION* pipe,
                           bool directionIn, PVOID buffer, PIO_COMPLETION_ROUTINE completion, PVOID context) {
  using Limits = VideoTransferLimits;
  if (camera == nullptr || transfer == nullptr || transfer->irp == nullptr || transfer->urb == nullptr ||
      pipe == nullptr || completion == nullptr || context == nullptr || buffer == nullptr)
    return STATUS_INVALID_PARAMETER;
  // The packet size comes from the device's endpoint descriptor: alternate setting 0 reserves no
  // isochronous bandwidth (0 bytes), and a device may claim more per packet than a read buffer
  // holds. Neither can be read from.
  const ULONG packetSize = pipe->MaximumPacketSize;
  if (packetSize == 0) return STATUS_INVALID_PARAMETER;
  ULONG packets = pipe->MaximumTransferSize / packetSize;
  if (packets > Limits::kMaxIsoPackets) packets = Limits::kMaxIsoPackets;
  if (packets > transfer->bufferSize / packetSize) packets = transfer->bufferSize / packetSize;
  if (packets == 0) return STATUS_INVALID_PARAMETER;
  const ULONG blockSize = Limits::kIsoBlockBase + Limits::kIsoPacketRecord * packets;
  if (transfer->urbSize < blockSize) return STATUS_INVALID_PARAMETER;

  PURB urb = transfer->urb;
  __builtin_memset(urb, 0, blockSize);
  struct _URB_ISOCH_TRANSFER& iso = urb->UrbIsochronousTransfer;
  iso.Hdr.Length = static_cast<USHORT>(blockSize);
  iso.Hdr.Function = URB_FUNCTION_ISOCH_TRANSFER;
  iso.PipeHandle = pipe->PipeHandle;
  iso.TransferFlags = directionIn
                          ? (USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK | USBD_START_ISO_TRANSFER_ASAP)
                          : (USBD_SHORT_TRANSFER_OK | USBD_START_ISO_TRANSFER_ASAP);
  iso.TransferBufferLength = packets * packetSize;
  iso.TransferBuffer = buffer;
  iso.TransferBufferMDL = nullptr;
  iso.StartFrame = 0;
  iso.NumberOfPackets = packets;
  PUSBD_ISO_PACKET_DESCRIPTOR packet = iso.IsoPacket;  // `packets` records in the block
  for (ULONG i = 0; i < packets; ++i) packet[i].Offset = i * packetSize;
  return PassToStack(camera, transfer, completion, context);
}

NTSTATUS StartVideoTransfers(UsbCamera* camera) {
  const bool isochronous = ReadLongAcquire(&camera->isoMode) == 1;
  NTSTATUS status = camera->ResetPipe(0, isochronous ? VideoIsoPipe : VideoBulkPipe);
  if (!NT_SUCCESS(status)) return status;
  TransferContext* reads = isochronous ? camera->isoTransfers : camera->bulkTransfers;
  // The submission counts itself among the video reads until both are out. The first read can fail
  // and be dropped before the second goes out (a device that has gone fails reads at once); without
  // this count the reads would reach 0 in between and ask for a recovery, whose own submission would
  // hand the second read's packet to the USB stack while this one does the same.
  InterlockedIncrement(&camera->videoReadsOut);
  for (ULONG i = 0; i < 2; ++i) {
    status = SubmitVideoRead(camera, &reads[i], isochronous);
    if (!NT_SUCCESS(status)) break;
  }
  if (!NT_SUCCESS(status)) {
    // The caller ends the stream; a read that did go out ends with its next completion.
    InterlockedDecrement(&camera->videoReadsOut);
    return status;
  }
  // Both reads are with the USB stack (pending); when both have already ended, the recovery is
  // asked for now.
  GiveBackVideoRead(camera);
  return STATUS_SUCCESS;
}

VOID ResetVideoErrorCounts(UsbCamera* camera) {
  WriteLongRelease(&camera->isoErrorBursts, 0);
  WriteLongRelease(&camera->errorRun, 0);
}

NTSTATUS PauseStreaming(UsbCamera* camera) {
  InterlockedExchange(&camera->runState, RunStopping);
  KeSetEvent(&camera->recoveryWake, 0, FALSE);
  // Any video read still out would hold the pause's drain until the device answers it.
  if (ReadLongAcquire(&camera->videoReadsOut) > 0) camera->AbortPipe(0, VideoPipeOf(camera));
  return STATUS_SUCCESS;
}
