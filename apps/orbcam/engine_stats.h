// What the driver's event thread last decided, read from the hosted driver for `orbcam serve`'s
// statistics: the metered brightness and its target, the exposure time and gain, the compression
// quality step, the last compressed frame's size and the frame budget of the USB bandwidth. Read
// under the engine lock, which the event thread holds for each frame's step.
#pragma once

#include "apps/orbcam/camera_session.h"
#include "apps/orbcam/frame_hub.h"

namespace orbcam {

// Fills those members of `stats`; leaves them as they are while no stream has started the engine.
void ReadEngineStats(CameraSession& session, FrameStats* stats);

}  // namespace orbcam
