// The device property requests and the stream restart that some settings need.
#pragma once

#include "driver/core/camera_adapter.h"

// Stops and starts the camera's stream with the format in force; the stream ends running whatever
// its state before. Holds the camera's powerSaveHold throughout.
NTSTATUS RestartStreaming(CameraAdapter* adapter);
