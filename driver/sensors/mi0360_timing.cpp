// MI0360 frame timing. A line is the window width (register 0x04) plus the horizontal blank
// (register 0x05) plus one plus a fixed overhead of 107, 113 or 121 pixel clocks set by register
// 0x30 bits 1-0; a frame is the window height's 483 lines plus the vertical blank (register 0x06),
// stretched when the exposure (register 0x09, lines) is longer. The pixel clock is the bridge's
// sensor clock divided by (register 0x0A + 2).
#include "driver/sensors/mi0360_sensor.h"

namespace {

constexpr ULONG kOverheadB = 121;  // register 0x30 bit 1
constexpr ULONG kOverheadA = 113;  // register 0x30 bit 0
constexpr ULONG kOverhead = 107;
constexpr ULONG kWindowLines = 483;     // 482 rows of the window plus one
constexpr LONG kBlankRows = 482;
constexpr LONG kBlankColumns = 642;
constexpr ULONG kLineBase = 651;        // line pixel clocks beyond the overhead at the shortest blank
constexpr ULONG kMinimumFrameLines = 510;
constexpr LONG kShortestVBlank = 28;
constexpr LONG kShortestHBlank = 9;
constexpr ULONG kLongestExposure = 4095;
constexpr double kLongestFrameLines = 4577.0;  // 4095 exposure lines plus the window's rows
constexpr LONG kLastDivider = 31;        // register 0x0A bits 4-0
constexpr ULONG kBridgeDivider = 2;

constexpr ULONG kClock48MHz = 48'000'000;
constexpr ULONG kClock24MHz = 24'000'000;
constexpr ULONG kNeedCap = 12'000'000;

}  // namespace

ULONG Mi0360Sensor::LineOverhead() const {
  if (FieldValue(kMi0360BlankModeB) != 0) return kOverheadB;
  return FieldValue(kMi0360BlankModeA) != 0 ? kOverheadA : kOverhead;
}

ULONG Mi0360Sensor::GetPixelClock() {
  if (bridge == nullptr) return 0;
  return bridge->PixelClock() / ((ULONG)FieldValue(kMi0360ClockDivider) + 2);
}

ULONG Mi0360Sensor::GetLineLength() {
  return (ULONG)FieldValue(kMi0360WindowWidth) + FieldValue(kMi0360HBlank) + 1 + LineOverhead();
}

ULONG Mi0360Sensor::GetFrameLength() {
  const ULONG frame = (ULONG)FieldValue(kMi0360VBlank) + kWindowLines;
  return exposure + 1 > frame ? exposure + 1 : frame;
}

double Mi0360Sensor::GetExposureTime() { return LineExposureTime(); }

double Mi0360Sensor::GetFrameRate() { return LineFrameRate(); }

double Mi0360Sensor::FrameRateForExposure(ULONG exposureValue, LONG dividerIndex) {
  if (bridge == nullptr || dividerIndex < 0) return -1.0;
  const ULONG frame = (ULONG)FieldValue(kMi0360VBlank) + kWindowLines;
  const double lines = exposureValue + 1.0 > frame ? exposureValue + 1.0 : (double)frame;
  const double clock = (double)(bridge->PixelClock() / (ULONG)(dividerIndex + 2));
  return clock / (lines * (double)GetLineLength());
}

double Mi0360Sensor::SetFrameRate(double framesPerSecond) {
  if (!(framesPerSecond > 0.0) || bridge == nullptr) return -1.0;
  double fps = framesPerSecond;
  const LONG a = (LONG)LineOverhead();
  const LONG b = a + (LONG)kLineBase;
  const double minimumFrame = (double)kMinimumFrameLines * b;
  const bool scaled = bridge->CachedField(kFieldScaling) != 0;

  const double frameClocks = minimumFrame * fps;
  ULONG need = frameClocks < (double)kNeedCap ? (ULONG)frameClocks : kNeedCap;
  need <<= scaled ? 1 : 2;
  const double usbLimit = UsbFrameRateLimit(minimumFrame);
  if (usbLimit < fps) fps = usbLimit;
  const ULONG select48 = ClockSelect48(need);
  const ULONG masterClock = select48 ? kClock48MHz : kClock24MHz;
  const double fastest = (double)(masterClock / kBridgeDivider / 2) / minimumFrame;
  if (fastest < fps) fps = fastest;

  // The fastest divider whose longest frame (4095 exposure lines) is still no slower than the rate.
  LONG i = 0;
  ULONG v = 0;
  for (;; ++i) {
    v = masterClock / kBridgeDivider / (ULONG)(i + 2);
    const double longestFrame = (double)(3 * b + i * b) / (double)(i + 2) * kLongestFrameLines;
    if (fps >= (double)v / longestFrame || i == kLastDivider) break;
  }

  bridge->WriteField(kFieldClockSelect48, (USHORT)select48);
  bridge->WriteField(kFieldClockDivider, (USHORT)kBridgeDivider);
  WriteField(kMi0360ClockDivider, (USHORT)i, 0);
  divider = kBridgeDivider;
  firstDividerIndex = i;

  const LONG w = (LONG)((double)v / fps);
  LONG vBlank = w / b - kBlankRows;
  if (vBlank < kShortestVBlank) vBlank = kShortestVBlank;
  if (vBlank > 0xFFF) vBlank = 0xFFF;
  WriteField(kMi0360VBlank, (USHORT)vBlank, 0);
  frameLength = vBlank + kBlankRows;
  LONG hBlank = w / (vBlank + kBlankRows) - a - kBlankColumns;
  if (hBlank < kShortestHBlank) hBlank = kShortestHBlank;
  if (hBlank > 0x3FF) hBlank = 0x3FF;
  WriteField(kMi0360HBlank, (USHORT)hBlank, 0);

  const double line = (double)GetLineLength();
  for (LONG j = i; j < kClockDividers; ++j) {
    const ULONG clock = masterClock / kBridgeDivider / (ULONG)(j + 2);
    maxExposure[j] = clock > 0 ? line * kLongestExposure / (double)clock : 0.0;
  }
  // The rate the chip runs: the window's 483 lines plus the blank, of the line it now counts.
  return (double)v / ((double)(vBlank + (LONG)kWindowLines) * (double)GetLineLength());
}
