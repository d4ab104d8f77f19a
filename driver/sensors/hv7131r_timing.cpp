// HV7131R frame timing. The chip reads out (642 + H) x (484 + V) pixel clocks per frame, H and V
// being the horizontal and vertical blanks of registers 0x20..0x23; with the long blank (register
// 0x01 bit 3) another 4H + 2048 follow. An exposure longer than that frame stretches it: the frame
// is then the exposure plus the vertical blank's lines. The pixel clock is the bridge's sensor
// clock halved once more per step of the chip's divider (register 0x01 bits 6-4).
#include "driver/sensors/hv7131r_sensor.h"

namespace {

constexpr ULONG kReadoutColumns = 642;
constexpr ULONG kReadoutRows = 484;
constexpr ULONG kLongBlankBase = 2048;
constexpr ULONG kLongBlankFrame = 2880;  // 4 x 208 + 2048: the long blank at the shortest line
constexpr ULONG kShortestHBlank = 208;
constexpr ULONG kShortestVBlank = 8;
constexpr ULONG kVBlankStep = 850;       // pixel clocks per line at which V is reckoned
// The frames, in pixel clocks, below which the rate cannot go faster: with and without the long blank.
constexpr double kMinimumFrameLong = 421'080.0;
constexpr double kMinimumFrame = 418'200.0;
constexpr ULONG kLongestExposure = 0xFFFFFF;

constexpr ULONG kClock48MHz = 48'000'000;
constexpr ULONG kClock24MHz = 24'000'000;
constexpr ULONG kNeedCap = 12'000'000;

}  // namespace

ULONG Hv7131rSensor::GetPixelClock() {
  if (bridge == nullptr) return 0;
  return bridge->PixelClock() >> (FieldValue(kHv7131rClockDivider) + 1);
}

double Hv7131rSensor::FrameClocks(ULONG exposureClocks) const {
  const double h = (double)((FieldValue(kHv7131rHBlankHigh) << 8) | FieldValue(kHv7131rHBlankLow));
  const double v = (double)((FieldValue(kHv7131rVBlankHigh) << 8) | FieldValue(kHv7131rVBlankLow));
  const double frame =
      (FieldValue(kHv7131rLongBlank) != 0 ? 4.0 * h + kLongBlankBase : 0.0) + (h + kReadoutColumns) * (v + kReadoutRows);
  return exposureClocks < frame ? frame : exposureClocks + v * (h + kReadoutColumns);
}

double Hv7131rSensor::GetExposureTime() { return ClockExposureTime(); }

double Hv7131rSensor::FrameRateForExposure(ULONG exposureValue, LONG dividerIndex) {
  if (bridge == nullptr || dividerIndex < 0 || dividerIndex >= kClockDividers) return -1.0;
  const double frame = FrameClocks(exposureValue);
  if (!(frame > 0.0)) return -1.0;
  return (double)(bridge->PixelClock() >> (dividerIndex + 1)) / frame;
}

double Hv7131rSensor::GetFrameRate() {
  const double frame = FrameClocks(exposure);
  if (!(frame > 0.0)) return -1.0;
  return (double)GetPixelClock() / frame;
}

double Hv7131rSensor::SetFrameRate(double framesPerSecond) {
  // A rate of zero or less (or NaN) gives no frame period to build: refuse it and send nothing.
  if (!(framesPerSecond > 0.0) || bridge == nullptr) return -1.0;
  double fps = framesPerSecond;
  const bool longBlank = FieldValue(kHv7131rLongBlank) != 0;
  const double minimumFrame = longBlank ? kMinimumFrameLong : kMinimumFrame;
  const bool scaled = bridge->CachedField(kFieldScaling) != 0;

  const double frameClocks = minimumFrame * fps;
  ULONG need = frameClocks < (double)kNeedCap ? (ULONG)frameClocks : kNeedCap;
  need <<= scaled ? 1 : 2;
  const double usbLimit = UsbFrameRateLimit(minimumFrame);
  if (usbLimit < fps) fps = usbLimit;

  const ULONG select48 = ClockSelect48(need);
  const ULONG masterClock = select48 ? kClock48MHz : kClock24MHz;
  const ULONG bridgeDivider = scaled ? 1 : 2;
  const ULONG base = masterClock / bridgeDivider / 2;
  if ((double)base / minimumFrame < fps) fps = (double)base / minimumFrame;

  bridge->WriteField(kFieldClockSelect48, (USHORT)select48);
  bridge->WriteField(kFieldClockDivider, (USHORT)bridgeDivider);
  WriteField(kHv7131rClockDivider, 0, 0);
  firstDividerIndex = 0;
  divider = bridgeDivider;

  // The frame's pixel clocks, split into lines of the shortest blank that keeps V within reach.
  const LONG extra = longBlank ? (LONG)kLongBlankFrame : 0;
  const LONG total = (LONG)((double)base / fps) - extra;
  LONG v = total / (LONG)kVBlankStep - (LONG)kReadoutRows;
  if (v < (LONG)kShortestVBlank) v = kShortestVBlank;
  LONG h = total / (v + (LONG)kReadoutRows) - (LONG)kReadoutColumns;
  if (h < (LONG)kShortestHBlank) h = kShortestHBlank;
  FieldList list;
  list.Add(kHv7131rHBlankHigh, (USHORT)((h >> 8) & 0xFF));
  list.Add(kHv7131rHBlankLow, (USHORT)(h & 0xFF));
  list.Add(kHv7131rVBlankHigh, (USHORT)((v >> 8) & 0xFF));
  list.Add(kHv7131rVBlankLow, (USHORT)(v & 0xFF));
  WriteFields(list, 0);
  frameLength = extra + (v + (LONG)kReadoutRows) * (h + (LONG)kReadoutColumns);

  // The longest exposure the 24-bit register holds at each of the chip's clock divisions.
  const ULONG input = masterClock / bridgeDivider;
  for (LONG k = 0; k < kClockDividers; ++k) {
    const ULONG clock = input >> (k + 1);
    maxExposure[k] = clock > 0 ? (double)kLongestExposure / (double)clock : 0.0;
  }
  return (double)base / (double)frameLength;
}
