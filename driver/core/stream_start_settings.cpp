#include "driver/core/stream_start_settings.h"

#include "driver/core/control_values.h"
#include "driver/imaging/image_control.h"
#include "driver/platform/registry.h"
#include "driver/sensors/sensor_tuning.h"

// By size index; the scaler's steps between QQVGA and SXGA.
const OutputSize kOutputSizes[kOutputSizeCount] = {
    {160, 120},   // 0
    {176, 144},   // 1
    {320, 240},   // 2
    {352, 288},   // 3
    {640, 480},   // 4
    {800, 600},   // 5
    {1024, 768},  // 6
    {1280, 960},  // 7
};

namespace {

// The sensor's frame as the bridge delivers it, and the full picture it is cut from.
constexpr LONG kFrameWidth = 640;
constexpr LONG kFrameHeight = 480;
constexpr LONG kPictureWidth = 1296;
constexpr LONG kPictureHeight = 976;
// The scale factor is in 1/128 steps; its numerators are 128 x 640 and 128 x 480.
constexpr LONG kScaleUnit = 128;
constexpr LONG kScaleWidthBase = 81920;
constexpr LONG kScaleHeightBase = 61440;

constexpr LONG kForcedRateOffset = 1000;
constexpr LONG kFallbackRate = 30;
constexpr double kTimeUnitsPerSecond = 10'000'000.0;  // frame times are in 100-ns units

constexpr PCWSTR kEepromDataValue = ORB_WIDE("EEPROMData");

LONG CeilDiv(LONG numerator, LONG denominator) { return (numerator + denominator - 1) / denominator; }

}  // namespace

int FindOutputSize(LONG width, LONG height) {
  for (int i = 0; i < kOutputSizeCount; ++i) {
    if (kOutputSizes[i].width == width && kOutputSizes[i].height == height) return i;
  }
  return -1;
}

bool ComputeDecoderWindow(int sizeIndex, DecoderWindow* window) {
  if (sizeIndex < 0 || sizeIndex >= kOutputSizeCount) return false;
  const LONG w = kOutputSizes[sizeIndex].width;
  const LONG h = kOutputSizes[sizeIndex].height;
  LONG scale = kScaleWidthBase / w < kScaleHeightBase / h ? kScaleWidthBase / w : kScaleHeightBase / h;
  LONG shift = 0;
  // Small outputs are upshifted first so that the factor keeps its precision within 1..128.
  while (scale > kScaleUnit || scale <= 0) {
    scale >>= 1;
    ++shift;
    if (scale == 0) break;  // cannot happen for the table's sizes; keeps the loop finite
  }
  const LONG windowWidth = CeilDiv((w << shift) * scale, kScaleUnit);
  const LONG windowHeight = CeilDiv((h << shift) * scale, kScaleUnit);
  window->frameWidth = kFrameWidth;
  window->frameHeight = kFrameHeight;
  window->pictureWidth = kPictureWidth;
  window->pictureHeight = kPictureHeight;
  // The bridge's window starts on even columns and rows.
  window->x = (kFrameWidth / 2 - (windowWidth + 1) / 2) & ~1L;
  window->y = (kFrameHeight / 2 - (windowHeight + 1) / 2) & ~1L;
  window->width = windowWidth;
  window->height = windowHeight;
  window->outputWidth = w;
  window->outputHeight = h;
  window->shift = shift;
  window->scale = scale;
  return true;
}

LONG SettleFrameRate(CameraSettings* settings, LONGLONG* avgTimePerFrame) {
  CameraSettings& s = *settings;
  LONG rate;
  if (s[kFrameRate] >= kForcedRateOffset) {
    s[kFrameRate] -= kForcedRateOffset;
    rate = s[kFrameRate] != 0 ? s[kFrameRate] : kFallbackRate;
    // The private set and the registry take any number; a rate the sensors cannot run would give a
    // frame time the stream cannot keep (and a forced value that never settles).
    if (rate < 0 || rate > kFallbackRate) {
      rate = kFallbackRate;
      s[kFrameRate] = rate;
    }
    *avgTimePerFrame = static_cast<LONGLONG>(kTimeUnitsPerSecond / rate);
  } else {
    rate = *avgTimePerFrame > 0 ? static_cast<LONG>(kTimeUnitsPerSecond / static_cast<double>(*avgTimePerFrame))
                                : kFallbackRate;
    s[kFrameRate] = rate;
  }
  return rate;
}

void LoadTuningIntoEngine(ImageControl* engine, const TuningRecord& tuning, LONG bridgeVariant) {
  engine->LoadExposureSettings(tuning.asc);
  if (engine->sensor != nullptr) {
    SensorTuning words{};
    for (int i = 0; i < TuningRecord::kSensorCount; ++i) words.words[i] = tuning.sensor[i];
    engine->sensor->LoadTuning(&words);
  }
  if (engine->bridge != nullptr) engine->bridge->LoadImageSettings(tuning.asic);
  engine->exposure.Load(tuning.ae);
  engine->LoadColorSettings(tuning.awb);
  if (engine->bridge != nullptr) engine->bridge->SetVariant(bridgeVariant);
}

ULONG EncodeDefectList(LONG count, const USHORT* columns, const USHORT* rows, UCHAR* buffer, ULONG capacity) {
  ULONG written = 0;
  for (LONG i = 0; i < count && written + 4 <= capacity; ++i) {
    buffer[written + 0] = static_cast<UCHAR>(columns[i] & 0xFF);
    buffer[written + 1] = static_cast<UCHAR>(columns[i] >> 8);
    buffer[written + 2] = static_cast<UCHAR>(rows[i] & 0xFF);
    buffer[written + 3] = static_cast<UCHAR>(rows[i] >> 8);
    written += 4;
  }
  return written;
}

void LoadDefects(ImageControl* engine, const TuningRecord& tuning, ULONG dumpEeprom, PCWSTR productKeyPath) {
  if (dumpEeprom == 0) {
    engine->LoadDefects();
    return;
  }
  // Boards whose configuration memory is not always on need it switched on around the read.
  const bool switchAccess = tuning.asic[ControlTuningWord::kAsicEepromAccess] == 0 && engine->bridge != nullptr;
  if (switchAccess) engine->bridge->SetEepromAccess(1);
  engine->LoadDefects();
  if (switchAccess) engine->bridge->SetEepromAccess(0);
  if (engine->eeprom == nullptr || productKeyPath == nullptr) return;

  LONG count = 0;
  const USHORT* columns = nullptr;
  const USHORT* rows = nullptr;
  engine->eeprom->GetDefects(&count, &columns, &rows);
  if (count <= 0 || columns == nullptr || rows == nullptr) return;
  static_assert(ConfigEeprom::kMaxDefects * 4 <= 512, "the dump fits the stack buffer");
  UCHAR buffer[ConfigEeprom::kMaxDefects * 4];
  const LONG bounded = count < static_cast<LONG>(ConfigEeprom::kMaxDefects) ? count : ConfigEeprom::kMaxDefects;
  const ULONG bytes = EncodeDefectList(bounded, columns, rows, buffer, sizeof(buffer));
  // A diagnostic copy only: a failed write changes nothing for the stream.
  RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, productKeyPath, kEepromDataValue, REG_BINARY, buffer, bytes);
}
