/*
 * Builds, on demand, the engine, the decoder and the buffers that streaming needs, and keeps them
 * in the camera record, where a null pointer means "not made yet". CreateStreamingObjects fills
 * only the gaps, so it can be called at each start and again after a partial failure. The
 * remaining functions reach the engine through that record and cope with its absence.
 */
#include "driver/usb/stream_engines.h"

#include "driver/decode/frame_decoder.h"
#include "driver/decode/header_template.h"
#include "driver/imaging/image_control.h"
#include "driver/usb/black_picture.h"
#include "driver/usb/engine_lock.h"
#include "driver/usb/frame_status.h"

namespace {

constexpr SIZE_T kIntermediatePictureSize = 3'794'688;  // the decoder's I420 picture of 1296 x 976
static_assert(kIntermediatePictureSize == 1296 * 976 * 3, "");
// Its planes: luminance of 1296 x 976, then the two chroma planes of 648 x 488.
constexpr SIZE_T kPictureLuminanceBytes = 1296 * 976;
// 632,448 bytes, which with the 1,264,896 of luminance makes 1,897,344: exactly half of the
// allocation.
constexpr SIZE_T kPictureChromaBytes = 2 * 648 * 488;
static_assert(kPictureLuminanceBytes + kPictureChromaBytes <= kIntermediatePictureSize, "");
constexpr SIZE_T kWorkBufferSize = HeaderTemplateSize + FrameBufferSize;  // 619,085
static_assert(kWorkBufferSize == 619'085, "header template followed by one whole frame");

// The memory comes back uninitialised, or null when the pool is exhausted; callers fill it
// themselves.
PUCHAR AllocateBuffer(SIZE_T bytes) {
  return static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, bytes, ORB_POOL_TAG));
}

FrameStatus* AllocateStatus() {
  auto* status = static_cast<FrameStatus*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(FrameStatus), ORB_POOL_TAG));
  if (status != nullptr) __builtin_memset(status, 0, sizeof(FrameStatus));
  return status;
}

}  // namespace

bool CreateStreamingObjects(UsbCamera* camera, bool* engineCreated) {
  *engineCreated = false;
  if (camera->controlStatus == nullptr) camera->controlStatus = AllocateStatus();
  if (camera->decodeStatus == nullptr) camera->decodeStatus = AllocateStatus();
  // The engine is handed its status block at construction, so without one it is not attempted; the
  // decoder below follows the same rule.
  if (camera->imageControl == nullptr && camera->controlStatus != nullptr) {
    camera->imageControl = PoolNew<ImageControl>(&camera->registerChannel, camera->sensorIndex, camera->controlStatus);
    *engineCreated = camera->imageControl != nullptr;
  }
  if (camera->decoder == nullptr && camera->decodeStatus != nullptr) {
    camera->decoder = CreateFrameDecoder(camera->decodeStatus);
  }
  // The contents stay undefined until BlankIntermediatePicture or the decoder writes them.
  if (camera->intermediatePicture == nullptr) camera->intermediatePicture = AllocateBuffer(kIntermediatePictureSize);
  if (camera->workBuffer == nullptr) {
    camera->workBuffer = AllocateBuffer(kWorkBufferSize);
    if (camera->workBuffer != nullptr) {
      // The decoder patches size and tables into this header before each compressed frame; the
      // rest is the frame copy, rewritten at every read.
      __builtin_memcpy(camera->workBuffer, HeaderTemplate, HeaderTemplateSize);
      __builtin_memset(camera->workBuffer + HeaderTemplateSize, 0, kWorkBufferSize - HeaderTemplateSize);
    }
  }
  // On failure nothing is undone: what was made stays in the camera, and the next call tries only
  // the missing pieces.
  return camera->controlStatus != nullptr && camera->decodeStatus != nullptr && camera->imageControl != nullptr &&
         camera->decoder != nullptr && camera->intermediatePicture != nullptr && camera->workBuffer != nullptr;
}

VOID BlankIntermediatePicture(UsbCamera* camera) {
  if (camera->intermediatePicture == nullptr) return;
  // Only the I420 planes are filled, the first 1,897,344 bytes; the rest of the buffer is left as
  // it was.
  FillBlackI420(camera->intermediatePicture, kPictureLuminanceBytes, kPictureChromaBytes);
}

// Clearing each pointer makes a second call harmless and lets CreateStreamingObjects build anew.
// The status blocks and buffers are not freed here.
VOID DestroyStreamingEngines(UsbCamera* camera) {
  if (camera->imageControl != nullptr) PoolDelete(camera->imageControl);
  camera->imageControl = nullptr;
  if (camera->decoder != nullptr) DestroyFrameDecoder(camera->decoder);
  camera->decoder = nullptr;
}

bool WriteBridgeRegister(UsbCamera* camera, USHORT registerAddress, UCHAR value) {
  if (camera->imageControl == nullptr || camera->imageControl->bridge == nullptr)
    return camera->WriteRegister(registerAddress, value);
  EngineLock lock(camera);
  // The bridge object takes 16-bit words, so the byte is widened: 0x80 goes out as one word,
  // 0x0080.
  const USHORT word = value;
  return camera->imageControl->bridge->WriteRegisters(registerAddress, &word, 1);
}

VOID StartEngineCapture(UsbCamera* camera) {
  if (camera->imageControl != nullptr && camera->imageControl->bridge != nullptr) {
    camera->imageControl->bridge->StartCapture();
  }
}

VOID StopEngine(UsbCamera* camera, bool powerSaving) {
  ImageControl* engine = camera->imageControl;
  if (engine == nullptr) return;
  // Capture ends before the power-down, which runs even when the engine has no bridge object.
  if (engine->bridge != nullptr) engine->bridge->StopCapture();
  engine->PowerDown(powerSaving ? 1 : 0);
}

// Hands out the engine's own list, not a copy, so it must not be used after
// DestroyStreamingEngines.
const UCHAR* const* EngineTablePointers(const UsbCamera* camera) {
  return camera->imageControl != nullptr ? camera->imageControl->parameters.tables : nullptr;
}
