// Stopping the camera's transfers and releasing what device start and stream start made.
#pragma once

#include "driver/platform/ks.h"
#include "driver/usb/usb_camera.h"

// Starts the stream for `format` (the format in force): engines and buffers made once, the USB
// bandwidth chosen, every setting applied, the button and both video reads submitted.
NTSTATUS StartStreaming(UsbCamera* camera, PKS_VIDEOINFOHEADER format);

// Stops streaming. With `suspendOnly` the button stays disarmed and the alternate setting is kept
// (the power-down form); otherwise the bridge goes back to alternate setting 0 and idle, and the
// button is armed again.
NTSTATUS StopStreaming(UsbCamera* camera, bool suspendOnly);
// The device is gone: abort and drain the transfers; nothing is sent to the device.
VOID StopOnRemoval(UsbCamera* camera);
// Ends the event thread and releases everything device start and stream start made. Called once
// no transfer is in flight.
VOID ReleaseStreaming(UsbCamera* camera);

// Decodes the next ready frame into `buffer` in `format`. Each attempt waits at most
// `waitInterval` (100-ns units) for a frame. With `firstFrame` the second good frame is delivered
// and a buffer that gets none is left black. STATUS_UNSUCCESSFUL when no frame could be delivered.
NTSTATUS FillReadBuffer(UsbCamera* camera, PVOID buffer, PKS_VIDEOINFOHEADER format, LONGLONG waitInterval,
                        bool firstFrame);
