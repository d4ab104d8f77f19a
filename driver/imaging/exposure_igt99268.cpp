// The IGT99268's exposure routine. The chip runs its own automatic exposure and white balance;
// the routine only switches its modes when a setting changes, programs the exposure limits of
// the normal or the alternate range, and puts the colour gains on the bridge every frame. The
// modes last programmed are kept with the sensor object, so every camera, and every start of the
// chip, is programmed afresh.
#include "driver/imaging/exposure_routine.h"
#include "driver/imaging/image_control.h"
#include "driver/sensors/igt99268_sensor.h"

namespace {

constexpr ULONG kColorGainFlags = kBusFlagBit2;  // 4

// Register 0x8D: the chip's exposure mode.
constexpr USHORT kAeAutomatic = 7;
constexpr USHORT kAeManual = 4;
// Register 0x65: the chip's white-balance mode.
constexpr USHORT kAwbAutomatic = 165;
constexpr USHORT kAwbManual = 164;

// The manual exposure the chip takes when its automatic exposure is switched off.
struct FieldValuePair {
  ULONG field;
  USHORT value;
};
constexpr FieldValuePair kManualExposure[] = {
    {kIgt99268ManualExposureLow, 18},   // 0x9B
    {kIgt99268ManualExposureHigh, 2},   // 0x9C
    {kIgt99268ManualGainA, 58},         // 0xA1
    {kIgt99268ManualGainB, 64},         // 0xA2
};

// The exposure limits, written in this order. The frame-length rows (0x16, 0x17) take the
// sensor's frame length with the normal limits.
struct LimitRow {
  USHORT registerAddress;
  ULONG field;
  USHORT alternate;
  USHORT normal;
};
constexpr USHORT kFromFrameLength = 0xFFFF;
constexpr LimitRow kLimits[] = {
    {0x9D, 144, 93, 93},
    {0x17, 16, 4, kFromFrameLength},
    {0x16, 15, 0, kFromFrameLength},
    {0x18, 17, 1, 0},
    {0x19, 18, 48, 176},
    {0x2A, 35, 59, 61},
    {0x2B, 36, 0, 0},
    {0x2C, 37, 187, 191},
    {0x2D, 38, 2, 2},
    {0x2E, 39, 26, 20},
    {0x2F, 40, 0, 0},
    {0x30, 41, 220, 250},
    {0x31, 42, 3, 1},
    {0x29, 34, 1, 3},
    {0xDB, 195, 95, 0},
    {0xDC, 196, 0, 3},
    {0xDD, 197, 159, 39},
    {0xE5, 204, 158, 190},
    {0xEF, 212, 133, 36},
};

void WriteLimits(Igt99268Sensor& sensor, bool alternate) {
  const ULONG lastLine = sensor.GetFrameLength() > 0 ? sensor.GetFrameLength() - 1 : 0;
  for (const LimitRow& row : kLimits) {
    USHORT value = alternate ? row.alternate : row.normal;
    if (!alternate && row.normal == kFromFrameLength)
      value = (USHORT)(row.registerAddress == 0x17 ? (lastLine >> 8) : (lastLine & 0xFF));
    sensor.WriteField(row.field, value, 0);
  }
}

}  // namespace

void RunIgt99268Exposure(ImageControl& e) {
  // ImageControl builds an Igt99268Sensor for this sensor index.
  Igt99268Sensor& sensor = static_cast<Igt99268Sensor&>(*e.sensor);
  Igt99268ChipModes& modes = sensor.modes;
  const ExposureState& x = e.exposure;

  const UCHAR autoExposure = x.autoExposure != 0;
  if (autoExposure != modes.autoExposure) {
    modes.autoExposure = autoExposure;
    if (autoExposure) {
      sensor.WriteField(kIgt99268AeMode, kAeAutomatic, 0);
    } else {
      sensor.WriteField(kIgt99268AeMode, kAeManual, 0);
      for (const FieldValuePair& v : kManualExposure) sensor.WriteField(v.field, v.value, 0);
    }
  }
  const UCHAR altLimits = x.altLimits != 0;
  if (altLimits != modes.altLimits) {
    modes.altLimits = altLimits;
    WriteLimits(sensor, altLimits != 0);
  }
  const UCHAR awb = e.wb.enabled != 0;
  if (awb != modes.autoWhiteBalance) {
    modes.autoWhiteBalance = awb;
    sensor.WriteField(kIgt99268AwbMode, awb ? kAwbAutomatic : kAwbManual, 0);
  }
  if (awb)
    sensor.SetColorGains(1.0, 1.0, 1.0, kColorGainFlags);
  else
    sensor.SetColorGains(e.wb.manualGains[0], e.wb.manualGains[1], e.wb.manualGains[2], kColorGainFlags);
}
