// Stream stop, the stop on removal, and the release of the camera's resources.
#include "driver/usb/stream_control.h"

#include "driver/core/settings_store.h"
#include "driver/usb/event_thread.h"
#include "driver/usb/transfers.h"

namespace {

constexpr ULONG kDrainPollMs = 50;
constexpr ULONG kReleasePollMs = 5;
constexpr USHORT kIdleRegister = 0x01;
constexpr UCHAR kIdleValue = 0x0E;
constexpr UCHAR kRequestWriteRegister = 0x08;

ULONG VideoPipe(const UsbCamera* camera) { return camera->isoMode == 1 ? VideoIsoPipe : VideoBulkPipe; }

// Waits in 50 ms steps until no transfer is in flight; false when the worker's request was
// cancelled meanwhile.
bool DrainTransfers(UsbCamera* camera) {
  while (ReadLongAcquire(&camera->inFlight) > 0) {
    SleepMilliseconds(kDrainPollMs);
    if (camera->TakeWorkerCancel()) return false;
  }
  return true;
}

VOID ClearSnapshotState(UsbCamera* camera) {
  camera->snapshotState = 0;
  WriteSnapShotState(camera);
}

}  // namespace

NTSTATUS StopStreaming(UsbCamera* camera, bool suspendOnly) {
  WriteLongRelease(&camera->buttonHold, suspendOnly ? 1 : 0);
  WriteLongRelease(&camera->runState, 0);
  camera->AbortPipe(0, ButtonPipe);
  if (ReadLongAcquire(&camera->inFlight) >= 2) camera->AbortPipe(0, VideoPipe(camera));
  ClearSnapshotState(camera);
  camera->isoMode = 1;
  camera->framesSinceStop = 0;
  const NTSTATUS drained = DrainTransfers(camera) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
  if (suspendOnly) return drained;

  camera->SelectAlternateSetting(0, 0);
  UCHAR idle = kIdleValue;
  camera->VendorRequest(URB_FUNCTION_VENDOR_INTERFACE, false, kRequestWriteRegister, kIdleRegister, 0, &idle, 1);
  return ArmButtonTransfer(camera);
}

VOID StopOnRemoval(UsbCamera* camera) {
  WriteLongRelease(&camera->runState, 0);
  camera->AbortPipe(0, ButtonPipe);
  if (ReadLongAcquire(&camera->inFlight) > 1) camera->AbortPipe(0, VideoPipe(camera));
  ClearSnapshotState(camera);
  camera->framesSinceStop = 0;
  DrainTransfers(camera);
}

VOID ReleaseStreaming(UsbCamera* camera) {
  if (ReadLongAcquire(&camera->threadRunning) != 0) {
    WriteLongRelease(&camera->threadEndRequest, 1);
    KeReleaseSemaphore(&camera->eventSemaphore, 0, 1, FALSE);
    while (ReadLongAcquire(&camera->threadRunning) != 0) SleepMilliseconds(kReleasePollMs);
  }
  camera->ReleaseDeviceResources();
}

NTSTATUS StartStreaming(UsbCamera*, PKS_VIDEOINFOHEADER) { return STATUS_UNSUCCESSFUL; }
NTSTATUS FillReadBuffer(UsbCamera*, PVOID, PKS_VIDEOINFOHEADER, LONGLONG, bool) { return STATUS_UNSUCCESSFUL; }
