// Carrying the user's controls (CameraSettings) between the settings block, the tuning record and
// the engines.
#pragma once

#include "driver/platform/types.h"

class UsbCamera;

// Pulls the current values back from the tuning record (and the engine, once one exists).
VOID SyncControls(UsbCamera* camera);
// Pushes the settings into the tuning record (and the engine and decoder, once they exist). With
// `deferPicture` the picture values are left to the event thread's next frame.
VOID ApplyControls(UsbCamera* camera, bool deferPicture);
