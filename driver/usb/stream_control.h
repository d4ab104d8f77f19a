// Starting and stopping the camera's stream, releasing what device start and stream start made, and
// the read path that decodes the next ready frame into a read request's buffer. Worker thread.
#pragma once

#include "driver/platform/ks.h"
#include "driver/usb/usb_camera.h"

// Starts the stream for `format` (the format in force): engines and buffers made once, the USB
// bandwidth chosen, every setting applied, the button and both video reads submitted. The format's
// AvgTimePerFrame becomes the frame time the camera runs at (a pending forced rate, or a usable
// time in place of one of 0 or less).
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
// `waitInterval` (100-ns units) for a frame: 50 attempts, 2 when `buffer` is the previous read's.
// With `firstFrame` two good frames are decoded (the decoder's output lags one picture) and a buffer
// that gets none is left black. STATUS_UNSUCCESSFUL when no frame could be delivered, when a frame
// failed to decode, or when `format`'s image is smaller than the output the stream was started for.
NTSTATUS FillReadBuffer(UsbCamera* camera, PVOID buffer, PKS_VIDEOINFOHEADER format, LONGLONG waitInterval,
                        bool firstFrame);

// A black picture of `format`'s image size in `buffer`: all zero for RGB24; for I420 luminance 0
// and both chroma planes at their midpoint.
VOID FillBlackPicture(PVOID buffer, const KS_VIDEOINFOHEADER* format);
