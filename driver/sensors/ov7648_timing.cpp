// OV7648 frame timing. A line is 764 pixel clocks plus 0..1023 dummy pixels (registers 0x2A bits
// 6-5 and 0x2B); a frame is 525 lines, or 262 in half-frame mode, plus the extra lines of a long
// exposure (register 0x16) and 256 per unit of register 0x1E; the pixel clock is the bridge's
// sensor clock divided by 2 x (prescaler + 1). SetFrameRate runs the bridge's clock undivided,
// picks the slowest prescaler that still reaches the rate, and the dummy pixels that trim the line
// to it.
#include "driver/sensors/ov7648_sensor.h"

namespace {

constexpr ULONG kBaseLineLength = 764;
constexpr ULONG kMaxDummyPixels = 1023;  // ten bits
// The longest exposure, in lines, that maxExposure is reckoned for (frame plus extra lines).
constexpr ULONG kLongestExposureLines = 780;
constexpr LONG kLastPrescaler = 63;

constexpr ULONG kClock48MHz = 48'000'000;
constexpr ULONG kClock24MHz = 24'000'000;
// Cap of the clock need before the bridge-scaling factor is applied.
constexpr ULONG kNeedCap = 12'000'000;
// The bridge's clock divider is left at 1: the prescaler alone sets the pixel clock.
constexpr USHORT kBridgeDivider = 1;

}  // namespace

ULONG Ov7648Sensor::GetPixelClock() {
  if (bridge == nullptr) return 0;
  return bridge->PixelClock() / (2 * (ULONG)FieldValue(kOv7648Prescaler) + 2);
}

ULONG Ov7648Sensor::GetLineLength() {
  return kBaseLineLength + ((((ULONG)FieldValue(kOv7648DummyHigh)) << 8) & 0x3FF) + FieldValue(kOv7648DummyLow);
}

ULONG Ov7648Sensor::GetFrameLength() {
  return FrameLines() + (ULONG)FieldValue(kOv7648FrameExtend) * 256 + FieldValue(kOv7648ExtraLines);
}

double Ov7648Sensor::GetExposureTime() { return LineExposureTime(); }

double Ov7648Sensor::GetFrameRate() { return LineFrameRate(); }

double Ov7648Sensor::FrameRateForExposure(ULONG exposureValue, LONG dividerIndex) {
  // An exposure longer than the frame lengthens the frame.
  if (bridge == nullptr || dividerIndex < 0) return -1.0;
  const double clock = (double)(bridge->PixelClock() / (2 * (ULONG)dividerIndex + 2));
  const ULONG lines = FrameLines();
  const ULONG frame = exposureValue > lines ? exposureValue : lines;
  return clock / ((double)GetLineLength() * (double)frame);
}

double Ov7648Sensor::SetFrameRate(double framesPerSecond) {
  // A rate of zero or less (or NaN) gives no frame period to build: refuse it and send nothing.
  if (!(framesPerSecond > 0.0) || bridge == nullptr) return -1.0;
  double fps = framesPerSecond;  // this chip takes the request as it is

  const ULONG lines = FrameLines();
  const ULONG minimumFrame = lines * kBaseLineLength;
  const bool scaled = bridge->CachedField(kFieldScaling) != 0;
  const double frameClocks = (double)minimumFrame * fps;
  ULONG need = frameClocks < (double)kNeedCap ? (ULONG)frameClocks : kNeedCap;
  need <<= scaled ? 1 : 2;

  const double usbLimit = UsbFrameRateLimit((double)minimumFrame);
  if (usbLimit < fps) fps = usbLimit;

  const ULONG select48 = ClockSelect48(need);
  const ULONG masterClock = select48 ? kClock48MHz : kClock24MHz;
  // Unscaled pictures start one prescaler step down.
  const ULONG firstPrescaler = scaled ? 0 : 1;
  const ULONG half = masterClock / 2;
  const double fastest = (double)(half / (firstPrescaler + 1)) / (double)minimumFrame;
  if (fastest < fps) fps = fastest;

  // The slowest pixel clock that still reaches the rate leaves the longest exposures: step the
  // divisor up until the next one would fall short.
  ULONG divisor = firstPrescaler + 1;
  for (ULONG i = firstPrescaler + 1; i <= (ULONG)kLastPrescaler + 1; ++i) {
    if (fps > (double)(half / i) / (double)minimumFrame) break;
    divisor = i;
  }
  const ULONG pixelClock = half / divisor;
  const LONG prescaler = (LONG)divisor - 1;

  bridge->WriteField(kFieldClockSelect48, (USHORT)select48);
  bridge->WriteField(kFieldClockDivider, kBridgeDivider);
  WriteField(kOv7648Prescaler, (USHORT)prescaler, 0);
  firstDividerIndex = prescaler;
  divider = kBridgeDivider;
  frameLength = (LONG)lines;

  // Dummy pixels stretch the line to the rate; the registers hold ten bits, and the rate reported
  // must be the one the chip runs.
  const double linePeriod = (double)pixelClock / fps / (double)lines;
  ULONG dummy = 0;
  if (linePeriod >= (double)(kBaseLineLength + kMaxDummyPixels))
    dummy = kMaxDummyPixels;
  else if (linePeriod > (double)kBaseLineLength)
    dummy = (ULONG)linePeriod - kBaseLineLength;
  WriteField(kOv7648DummyHigh, (USHORT)((dummy >> 8) & 0x03), 0);
  WriteField(kOv7648DummyLow, (USHORT)(dummy & 0xFF), 0);
  // The frame starts without extra lines; the exposure adds them back when it needs them.
  WriteField(kOv7648ExtraLines, 0, 0);
  WriteField(kOv7648FrameExtend, 0, 0);

  // The longest exposure each slower prescaler allows at this line length.
  const ULONG lineLength = kBaseLineLength + dummy;
  const ULONG halfClock = bridge->PixelClock() / 2;
  for (LONG q = prescaler; q < kPrescalers; ++q) {
    const ULONG clock = halfClock / (ULONG)(q + 1);
    maxExposure[q] = clock > 0 ? (double)(lineLength * kLongestExposureLines) / (double)clock : 0.0;
  }

  return (double)pixelClock / ((double)lines * (double)lineLength);
}
