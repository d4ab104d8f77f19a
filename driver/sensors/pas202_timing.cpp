// PAS202 frame timing. A line is 644 pixel clocks plus twice register 0x03; a frame is the lines
// of registers 0x04 and 0x05 plus one; the pixel clock is the bridge's sensor clock divided by
// register 0x02 bits 5-0 (at least 2 as SetFrameRate sets it; 0 stops the chip's clock).
#include "driver/sensors/pas202_sensor.h"

namespace {

constexpr ULONG kLineBase = 644;
constexpr ULONG kLineUnit = 772;               // the shortest line: 644 + 2 x 64
constexpr ULONG kShortestFrameLines = 488;
constexpr double kMinimumFrame = 376'736.0;   // 772 x 488 pixel clocks
constexpr ULONG kLineFixed = 652;              // line pixel clocks the extra count is added to
constexpr LONG kShortestLineExtra = 120;
constexpr ULONG kLongestExposureLines = 4095;
// The divider search runs over these line lengths (the frame at the slowest clock): from 2316 (or
// 3860 without the bridge's scaling) up in steps of one line unit.
constexpr ULONG kSearchStartScaled = 2316;
constexpr ULONG kSearchStart = 3860;
constexpr ULONG kSearchEnd = 50'179;
constexpr LONG kLastDivider = 63;
constexpr ULONG kBridgeDivider = 1;

constexpr ULONG kClock48MHz = 48'000'000;
constexpr ULONG kClock24MHz = 24'000'000;
constexpr ULONG kNeedCap = 12'000'000;

}  // namespace

ULONG Pas202Sensor::GetPixelClock() {
  const ULONG chipDivider = FieldValue(kPas202ClockDivider);
  if (bridge == nullptr || chipDivider == 0) return 0;
  return bridge->PixelClock() / chipDivider;
}

ULONG Pas202Sensor::GetLineLength() { return 2 * (ULONG)FieldValue(kPas202LineExtra) + kLineBase; }

ULONG Pas202Sensor::GetFrameLength() {
  // The register holds the length minus one: the + 1 may carry into the high part.
  return ((ULONG)FieldValue(kPas202FrameHigh) << 6) + (ULONG)FieldValue(kPas202FrameLow) + 1;
}

double Pas202Sensor::GetExposureTime() { return ClockExposureTime(); }

double Pas202Sensor::GetFrameRate() { return LineFrameRate(); }

double Pas202Sensor::FrameRateForExposure(ULONG, LONG dividerIndex) {
  // A divider index of 0 names no clock.
  if (bridge == nullptr || dividerIndex < 1) return -1.0;
  const double frame = (double)GetLineLength() * (double)GetFrameLength();
  return ((double)bridge->PixelClock() / dividerIndex) / frame;
}

double Pas202Sensor::SetFrameRate(double framesPerSecond) {
  if (!(framesPerSecond > 0.0) || bridge == nullptr) return -1.0;
  double fps = framesPerSecond;
  const bool scaled = bridge->CachedField(kFieldScaling) != 0;

  const double frameClocks = kMinimumFrame * fps;
  ULONG need = frameClocks < (double)kNeedCap ? (ULONG)frameClocks : kNeedCap;
  need <<= scaled ? 1 : 2;
  const double usbLimit = UsbFrameRateLimit(kMinimumFrame);
  if (usbLimit < fps) fps = usbLimit;
  const ULONG select48 = ClockSelect48(need);
  const ULONG masterClock = select48 ? kClock48MHz : kClock24MHz;
  LONG m = scaled ? 2 : 4;
  if ((double)(masterClock / (ULONG)m) / kMinimumFrame < fps) fps = (double)(masterClock / (ULONG)m) / kMinimumFrame;

  // The fastest chip divider whose longest frame (4095 lines) is no faster than the rate. The
  // register holds 6 bits: the search ends at 63 however slow the request.
  ULONG off = scaled ? kSearchStartScaled : kSearchStart;
  ULONG o = masterClock / (ULONG)m;
  for (;;) {
    o = masterClock / (ULONG)m;
    if (fps >= (double)o / (((double)off / m) * kLongestExposureLines)) break;
    if (off + kLineUnit > kSearchEnd || m >= kLastDivider) break;
    off += kLineUnit;
    ++m;
  }

  bridge->WriteField(kFieldClockSelect48, (USHORT)select48);
  bridge->WriteField(kFieldClockDivider, (USHORT)kBridgeDivider);
  WriteField(kPas202ClockDivider, (USHORT)m, 0);
  divider = kBridgeDivider;
  firstDividerIndex = m;

  const LONG frameClocksAtRate = (LONG)((double)o / fps);
  LONG v = frameClocksAtRate / (LONG)kLineUnit;
  if (v < (LONG)kShortestFrameLines) v = kShortestFrameLines;
  frameLinesMinus1 = v - 1;
  LONG extra = frameClocksAtRate / v - (LONG)kLineFixed;
  if (extra < kShortestLineExtra) extra = kShortestLineExtra;
  if (extra > 2 * 0xFF - 8) extra = 2 * 0xFF - 8;
  frameLength = v * (extra + (LONG)kLineFixed);
  FieldList list;
  list.Add(kPas202LineExtra, (USHORT)((extra + 8) >> 1));
  list.Add(kPas202FrameHigh, (USHORT)(((v - 1) >> 6) & 0xFF));
  list.Add(kPas202FrameLow, (USHORT)((v - 1) & 0x3F));
  WriteFields(list, 0);
  WriteField(kPas202UpdateLatch, 1, 0);

  const double line = (double)GetLineLength();
  for (LONG i = m; i < kClockDividers; ++i) {
    const ULONG clock = masterClock / (ULONG)i;
    maxExposure[i] = clock > 0 ? line * kLongestExposureLines / (double)clock : 0.0;
  }
  return (double)o / (double)frameLength;
}
