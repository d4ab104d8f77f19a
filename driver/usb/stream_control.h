// Stopping the camera's transfers and releasing what device start and stream start made.
#pragma once

#include "driver/usb/usb_camera.h"

// Stops streaming. With `suspendOnly` the button stays disarmed and the alternate setting is kept
// (the power-down form); otherwise the bridge goes back to alternate setting 0 and idle, and the
// button is armed again.
NTSTATUS StopStreaming(UsbCamera* camera, bool suspendOnly);
// The device is gone: abort and drain the transfers; nothing is sent to the device.
VOID StopOnRemoval(UsbCamera* camera);
// Ends the event thread and releases everything device start and stream start made. Called once
// no transfer is in flight.
VOID ReleaseStreaming(UsbCamera* camera);
