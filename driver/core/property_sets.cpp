// Device property requests of the standard and private sets. Until the property tables exist the
// class offers no set, so nothing reaches these.
#include "driver/core/property_sets.h"
#include "driver/core/request_handlers.h"
#include "driver/core/request_queue.h"

NTSTATUS HandleGetDeviceProperty(CameraAdapter* adapter) {
  return CompleteDeviceRequest(adapter, STATUS_SUCCESS);
}

NTSTATUS HandleSetDeviceProperty(CameraAdapter* adapter) {
  return CompleteDeviceRequest(adapter, STATUS_SUCCESS);
}

NTSTATUS RestartStreaming(CameraAdapter*) { return STATUS_UNSUCCESSFUL; }
