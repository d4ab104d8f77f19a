// The camera's event thread and the snapshot button's read.
#pragma once

#include "driver/platform/ks.h"
#include "driver/usb/usb_camera.h"

// Thread routine; the context is the camera. Ends when threadEndRequest is set.
VOID EventThread(PVOID context);
// Starts the event thread; STATUS_SUCCESS when it runs.
NTSTATUS StartEventThread(UsbCamera* camera);

// Frame assembly's frame-ready routine (completion context); the context is the camera.
VOID PostFrameReady(PVOID context);

// Posts an event: sets the bit, then releases eventSemaphore once.
VOID PostEvent(UsbCamera* camera, ULONG flag);
// Power came back while the stream is not running: re-arm the button read from the event thread.
VOID RequestButtonRearm(UsbCamera* camera);

// Submits the one-byte read on ButtonPipe; counted in inFlight while the USB stack holds it. While
// the read is still out, nothing more is submitted and the result is STATUS_SUCCESS.
NTSTATUS ArmButtonTransfer(UsbCamera* camera);

// Worker thread, after a delivered image while a snapshot is requested: writes the snapshot file
// ("SnapShotFileName" in the files folder) with its 24-byte header and the image as delivered
// (format->bmiHeader.biSizeImage bytes), then reports it to the event thread. Clears
// snapshotRequested; a refused name or a failed creation or write drops the request.
VOID WriteSnapshotFile(UsbCamera* camera, PVOID image, const KS_VIDEOINFOHEADER* format);
