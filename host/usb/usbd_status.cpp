/*
 * Translates a transfer's outcome in two steps, first to a USB status and then to a packet status.
 * The second step is coarser: a stall becomes USBD_STATUS_STALL_PID and then plain
 * STATUS_UNSUCCESSFUL, while a silent device ends as STATUS_DEVICE_NOT_CONNECTED.
 */
#include "host/usb/usbd_status.h"

namespace host::usb {

USBD_STATUS UsbdStatusOf(TransferResult result) {
  switch (result) {
    case TransferResult::Ok:
      return USBD_STATUS_SUCCESS;
    case TransferResult::Stall:
      return USBD_STATUS_STALL_PID;
    case TransferResult::Error:
      return USBD_STATUS_CRC;
    case TransferResult::NotResponding:
      return USBD_STATUS_DEV_NOT_RESPONDING;
  }
  // Reached only by a value outside the four cases, which is reported as a failure.
  return USBD_STATUS_INTERNAL_HC_ERROR;
}

NTSTATUS NtStatusOf(USBD_STATUS status) {
  // Tested first, so the switch sees only statuses that fail USBD_SUCCESS.
  if (USBD_SUCCESS(status)) return STATUS_SUCCESS;
  switch (status) {
    case USBD_STATUS_CANCELED:
      return STATUS_CANCELLED;
    case USBD_STATUS_INVALID_PARAMETER:
    case USBD_STATUS_INVALID_PIPE_HANDLE:
    case USBD_STATUS_BAD_START_FRAME:
    case USBD_STATUS_INTERFACE_NOT_FOUND:
    case USBD_STATUS_INAVLID_CONFIGURATION_DESCRIPTOR:
      return STATUS_INVALID_PARAMETER;
    case USBD_STATUS_INVALID_URB_FUNCTION:
    case USBD_STATUS_NOT_SUPPORTED:
      return STATUS_NOT_SUPPORTED;
    case USBD_STATUS_BUFFER_TOO_SMALL:
      return STATUS_BUFFER_TOO_SMALL;
    case USBD_STATUS_INSUFFICIENT_RESOURCES:
    case USBD_STATUS_NO_BANDWIDTH:
      return STATUS_INSUFFICIENT_RESOURCES;
    case USBD_STATUS_DEVICE_GONE:
    case USBD_STATUS_DEV_NOT_RESPONDING:
      return STATUS_DEVICE_NOT_CONNECTED;
    default:
      return STATUS_UNSUCCESSFUL;
  }
}

}  // namespace host::usb
