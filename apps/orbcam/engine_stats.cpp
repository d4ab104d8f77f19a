/*
 * Copies one consistent set of engine values into the statistics, following the session to its
 * extension, camera and image control. Any missing link ends the copy early and leaves the
 * caller's values alone.
 */
#include "apps/orbcam/engine_stats.h"

#include "driver/core/device_extension.h"
#include "driver/imaging/image_control.h"
#include "driver/usb/engine_lock.h"
#include "driver/usb/usb_camera.h"

namespace orbcam {

void ReadEngineStats(CameraSession& session, FrameStats* stats) {
  DeviceExtension* extension = session.Extension();
  UsbCamera* camera = extension != nullptr ? extension->camera : nullptr;
  if (camera == nullptr) return;
  // Taken before imageControl is read, so the pointer and the values behind it belong to the same
  // moment.
  EngineLock lock(camera);
  const ImageControl* engine = camera->imageControl;
  if (engine == nullptr) return;
  stats->luma = engine->exposure.meanBrightness;
  stats->target = engine->exposure.target;
  stats->exposure = engine->exposure.quantTime;
  stats->gain = engine->parameters.lastGain;
  const LONG level = engine->banks.bankLevel[engine->banks.currentBank & 1];
  stats->quality = level;
  // Adding the ring size before subtracting keeps the index from going below zero: ringIndex 0
  // gives the last slot.
  stats->frameBytes = engine->rate.frameSizes[(engine->rate.ringIndex + kFrameSizeRing - 1) % kFrameSizeRing];
  stats->budgetBytes = engine->parameters.frameBudget;
}

}  // namespace orbcam
