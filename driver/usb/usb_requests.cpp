// Single USB requests sent synchronously to the device below: the submission with its time-out, the
// vendor control request, the bridge register primitive and the pipe reset and abort.
#include "driver/usb/usb_camera.h"

namespace {

// The bridge's vendor requests on interface 0.
constexpr UCHAR kRequestWriteRegister = 0x08;
constexpr UCHAR kRequestReadRegister = 0x00;
// The sensor bus sits behind register 0x08: the bridge needs a moment after each access to it
// before the next transaction may start.
constexpr USHORT kSensorBusRegister = 0x08;

// Runs in the USB stack's completion context for every outcome. Keeping the packet (by returning
// STATUS_MORE_PROCESSING_REQUIRED) means the waiting thread decides when it is freed, so a late
// completion can never race a cancel of a packet that is already gone.
NTSTATUS SyncRequestDone(PDEVICE_OBJECT, PIRP, PVOID context) {
  KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

}  // namespace

NTSTATUS UsbCamera::SubmitUrbSync(PURB urb) {
  if (lowerDevice == nullptr || urb == nullptr) return STATUS_INVALID_PARAMETER;
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  IO_STATUS_BLOCK ioStatus{};
  PIRP irp = IoBuildDeviceIoControlRequest(IOCTL_INTERNAL_USB_SUBMIT_URB, lowerDevice, nullptr, 0, nullptr, 0, TRUE,
                                           nullptr, &ioStatus);
  if (irp == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  IoGetNextIrpStackLocation(irp)->Parameters.Others.Argument1 = urb;
  IoSetCompletionRoutine(irp, SyncRequestDone, &done, TRUE, TRUE, TRUE);

  bool timedOut = false;
  if (IofCallDriver(lowerDevice, irp) == STATUS_PENDING) {
    LARGE_INTEGER timeout;
    timeout.QuadPart = -UsbCameraLimits::kRequestTimeout;
    if (KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, &timeout) == STATUS_TIMEOUT) {
      // The request block and the status block live on for as long as the USB stack holds the
      // packet: cancel it and wait, however long the stack takes, until it hands it back.
      timedOut = true;
      IoCancelIrp(irp);
    }
  }
  // A packet that did not pend has already come back; either way the event is (or will be) set.
  KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
  const NTSTATUS status = irp->IoStatus.Status;
  // Let the I/O manager finish the packet it built: copy the status out and free it.
  IofCompleteRequest(irp, IO_NO_INCREMENT);
  return timedOut ? STATUS_IO_TIMEOUT : status;
}

NTSTATUS UsbCamera::VendorRequest(USHORT function, bool directionIn, UCHAR request, USHORT value, USHORT index,
                                  PVOID buffer, ULONG length) {
  // The request block lives on the stack: SubmitUrbSync returns only once the USB stack has handed
  // the request back, and register traffic runs on every frame, where nothing may be allocated.
  URB block{};
  PURB urb = &block;
  UsbBuildVendorRequest(urb, function, static_cast<USHORT>(UsbCameraLimits::kVendorRequestBlock),
                        directionIn ? USBD_TRANSFER_DIRECTION_IN : USBD_TRANSFER_DIRECTION_OUT, 0, request, value,
                        index, buffer, nullptr, length, nullptr);
  return SubmitUrbSync(urb);
}

bool UsbCamera::AccessRegister(ULONG operation, ULONG lengthPlusOne, USHORT registerAddress, PUCHAR buffer) {
  const bool write = (operation & 1) != 0;
  const ULONG length = lengthPlusOne > 0 ? lengthPlusOne - 1 : 0;
  const NTSTATUS status =
      VendorRequest(URB_FUNCTION_VENDOR_INTERFACE, !write, write ? kRequestWriteRegister : kRequestReadRegister,
                    registerAddress, 0, buffer, length);
  if (registerAddress == kSensorBusRegister) {
    LARGE_INTEGER pause;
    pause.QuadPart = -UsbCameraLimits::kSensorBusPause;
    KeDelayExecutionThread(KernelMode, FALSE, &pause);
  }
  return NT_SUCCESS(status);
}

bool CameraRegisterChannel::AccessRegister(ULONG operation, ULONG lengthPlusOne, USHORT registerAddress,
                                           PUCHAR buffer) {
  return camera_->AccessRegister(operation, lengthPlusOne, registerAddress, buffer);
}

bool UsbCamera::WriteRegister(USHORT registerAddress, UCHAR value) {
  UCHAR byte = value;
  return AccessRegister(1, 2, registerAddress, &byte);
}

NTSTATUS UsbCamera::PipeRequest(ULONG interfaceIndex, ULONG pipeIndex, bool abort) {
  USBD_PIPE_INFORMATION pipe;
  NTSTATUS status = GetPipeInfo(interfaceIndex, pipeIndex, &pipe);
  if (!NT_SUCCESS(status)) return status;
  struct _URB_PIPE_REQUEST request {};
  request.Hdr.Length = sizeof(request);
  request.Hdr.Function = abort ? URB_FUNCTION_ABORT_PIPE : URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL;
  request.PipeHandle = pipe.PipeHandle;
  return SubmitUrbSync(reinterpret_cast<PURB>(&request));
}
