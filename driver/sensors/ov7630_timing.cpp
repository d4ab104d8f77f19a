// OV7630 frame timing. A line is 764 pixel clocks plus 0..1023 dummy pixels (registers 0x2A bits
// 6-5 and 0x2B); a frame is 525 lines, or 262 in half-frame mode; the pixel clock is the bridge's
// sensor clock divided by 2 x (prescaler + 1). SetFrameRate picks the bridge clock, the slowest
// prescaler that still reaches the rate, and the dummy pixels that trim the line to it.
#include "driver/sensors/ov7630_sensor.h"

namespace {

constexpr ULONG kBaseLineLength = 764;
constexpr ULONG kMaxDummyPixels = 1023;  // ten bits
constexpr ULONG kLongestLine = kBaseLineLength + kMaxDummyPixels;
constexpr ULONG kFullFrameLines = 525;
constexpr ULONG kHalfFrameLines = 262;
constexpr LONG kLastPrescaler = 63;

constexpr ULONG kClock48MHz = 48'000'000;
constexpr ULONG kClock24MHz = 24'000'000;
// Cap of the clock need before the bridge-scaling factor is applied.
constexpr ULONG kNeedCap = 12'000'000;

}  // namespace

ULONG Ov7630Sensor::GetPixelClock() {
  if (bridge == nullptr) return 0;
  return bridge->PixelClock() / (2 * (ULONG)FieldValue(kOv7630Prescaler) + 2);
}

ULONG Ov7630Sensor::GetLineLength() {
  return kBaseLineLength + ((((ULONG)FieldValue(kOv7630DummyHigh)) << 8) & 0x3FF) + FieldValue(kOv7630DummyLow);
}

ULONG Ov7630Sensor::GetFrameLength() { return FieldValue(kOv7630HalfFrame) != 0 ? kHalfFrameLines : kFullFrameLines; }

double Ov7630Sensor::GetExposureTime() { return LineExposureTime(); }

double Ov7630Sensor::GetFrameRate() { return LineFrameRate(); }

double Ov7630Sensor::FrameRateForExposure(ULONG, LONG dividerIndex) {
  // The frame does not grow with the exposure on this chip: only the prescaler matters.
  if (bridge == nullptr || dividerIndex < 0) return -1.0;
  const double clock = (double)(bridge->PixelClock() / (2 * (ULONG)dividerIndex + 2));
  return clock / ((double)GetFrameLength() * (double)GetLineLength());
}

double Ov7630Sensor::SetFrameRate(double framesPerSecond) {
  // A rate of zero or less (or NaN) gives no frame period to build: refuse it and send nothing.
  if (!(framesPerSecond > 0.0) || bridge == nullptr) return -1.0;
  double fps = SnapFrameRate(framesPerSecond);

  const ULONG lines = GetFrameLength();
  const ULONG minimumFrame = lines * kBaseLineLength;
  const bool scaled = bridge->CachedField(kFieldScaling) != 0;
  const double frameClocks = (double)minimumFrame * fps;
  ULONG need = frameClocks < (double)kNeedCap ? (ULONG)frameClocks : kNeedCap;
  need <<= scaled ? 1 : 2;

  const double usbLimit = UsbFrameRateLimit((double)minimumFrame);
  if (usbLimit < fps) fps = usbLimit;

  const ULONG select48 = ClockSelect48(need);
  const ULONG masterClock = select48 ? kClock48MHz : kClock24MHz;
  const ULONG bridgeDivider = select48 + 1;
  const LONG firstPrescaler = (!scaled && select48 == 0) ? 1 : 0;

  const ULONG base = masterClock / bridgeDivider / 2;
  const double fastest = (double)(base / (ULONG)(firstPrescaler + 1)) / (double)minimumFrame;
  if (fastest < fps) fps = fastest;

  // The slowest pixel clock that still reaches the rate leaves the longest exposures.
  LONG prescaler = firstPrescaler;
  while (prescaler < kLastPrescaler &&
         (double)(base / (ULONG)(prescaler + 2)) / (double)minimumFrame >= fps)
    ++prescaler;
  const ULONG pixelClock = base / (ULONG)(prescaler + 1);

  bridge->WriteField(kFieldClockSelect48, (USHORT)select48);
  bridge->WriteField(kFieldClockDivider, (USHORT)bridgeDivider);
  WriteField(kOv7630Prescaler, (USHORT)prescaler, 0);
  firstDividerIndex = prescaler;
  divider = bridgeDivider;
  frameLength = (LONG)lines;

  // Dummy pixels stretch the line to the rate; the registers hold ten bits, and the line length
  // the exposure routine works with must match what the chip runs.
  const double linePeriod = (double)pixelClock / fps / (double)lines;
  ULONG dummy = 0;
  if (linePeriod >= (double)kLongestLine)
    dummy = kMaxDummyPixels;
  else if (linePeriod > (double)kBaseLineLength)
    dummy = (ULONG)linePeriod - kBaseLineLength;
  lineLengthCache = (LONG)(kBaseLineLength + dummy);
  WriteField(kOv7630DummyHigh, (USHORT)((dummy >> 8) & 0x03), 0);
  WriteField(kOv7630DummyLow, (USHORT)(dummy & 0xFF), 0);

  // The longest frame each slower prescaler allows, with the longest line.
  const ULONG halfClock = bridge->PixelClock() / 2;
  for (LONG q = prescaler; q < kPrescalers; ++q) {
    const ULONG clock = halfClock / (ULONG)(q + 1);
    maxExposure[q] = clock > 0 ? (double)(lines * kLongestLine) / (double)clock : 0.0;
  }

  return (double)pixelClock / ((double)lines * (double)lineLengthCache);
}
