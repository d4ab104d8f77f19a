// OV7660 frame timing. A line is 784 pixel clocks plus 0..2047 dummy pixels (register 0x2A bits 6-4
// and register 0x2B); a frame is 508 lines plus 0..515 dummy lines (registers 0x93, 0x92) plus the
// extra lines of a long exposure (registers 0x2E, 0x2D). Register 0x11 bit 6 runs the chip on half
// the bridge's sensor clock, so the bridge's clock divider sets the pixel clock. SetFrameRate picks
// the divider, then the dummy lines and pixels that bring the frame to the rate.
#include "driver/sensors/ov7660_sensor.h"

namespace {

constexpr ULONG kBaseLineLength = 784;
constexpr ULONG kMaxDummyPixels = 2047;  // eleven bits
constexpr ULONG kBaseFrameLines = 508;
constexpr ULONG kMostFrameLines = 1023;
// Shortest frame (784 x 508), in pixel clocks.
constexpr ULONG kMinimumFrame = kBaseLineLength * kBaseFrameLines;              // 398,272
// maxExposure counts the frame's dummy lines plus the most extra lines (65,535) and the 508 base
// lines of the frame.
constexpr ULONG kLongestExposureBase = 66'043;
constexpr LONG kLastDivider = 31;

// Register 0x11: bit 6 = pixel clock is half the input clock; otherwise bits 5-0 prescale it.
constexpr USHORT kClockUndivided = 0x40;
constexpr USHORT kPrescalerMask = 0x3F;

constexpr ULONG kClock48MHz = 48'000'000;
constexpr ULONG kClock24MHz = 24'000'000;
// Cap of the clock need before the bridge-scaling factor is applied.
constexpr ULONG kNeedCap = 12'000'000;
// Requests below the slowest rung of the ladder run at it.
constexpr double kSlowestRate = 6.0;
// The achieved rate is reported a tenth of a frame per second above the computed one.
constexpr double kReportMargin = 0.1;

}  // namespace

ULONG Ov7660Sensor::MasterClock() const {
  if (bridge == nullptr) return kClock24MHz;
  return bridge->CachedField(kFieldClockSelect48) != 0 ? kClock48MHz : kClock24MHz;
}

ULONG Ov7660Sensor::GetPixelClock() {
  if (bridge == nullptr) return 0;
  const USHORT clock = FieldValue(kOv7660Clock);
  if (clock & kClockUndivided) return bridge->PixelClock() / 2;
  return bridge->PixelClock() / (2 * (ULONG)(clock & kPrescalerMask) + 2);
}

ULONG Ov7660Sensor::GetLineLength() {
  return (((ULONG)FieldValue(kOv7660DummyPixelsHigh) << 8) | FieldValue(kOv7660DummyPixelsLow)) + kBaseLineLength;
}

ULONG Ov7660Sensor::GetFrameLength() {
  return FrameLines() + (((ULONG)FieldValue(kOv7660ExtraLinesHigh) << 8) | FieldValue(kOv7660ExtraLinesLow));
}

double Ov7660Sensor::GetExposureTime() { return LineExposureTime(); }

double Ov7660Sensor::GetFrameRate() { return LineFrameRate(); }

double Ov7660Sensor::FrameRateForExposure(ULONG exposureValue, LONG dividerIndex) {
  // Bridge divider 0 does not exist; the first divider is 1.
  const ULONG k = dividerIndex < 1 ? 1 : (ULONG)dividerIndex;
  const double clock = (double)(MasterClock() / k) / 2.0;
  const ULONG lines = FrameLines();
  const ULONG frame = exposureValue > lines ? exposureValue : lines;
  return clock / ((double)GetLineLength() * (double)frame);
}

double Ov7660Sensor::SetFrameRate(double framesPerSecond) {
  // A rate of zero or less (or NaN) gives no frame period to build: refuse it and send nothing.
  if (!(framesPerSecond > 0.0) || bridge == nullptr) return -1.0;
  double fps = SnapFrameRate(framesPerSecond);
  if (fps < kSlowestRate) fps = kSlowestRate;

  const bool scaled = bridge->CachedField(kFieldScaling) != 0;
  const double frameClocks = (double)kMinimumFrame * fps;
  ULONG need = frameClocks < (double)kNeedCap ? (ULONG)frameClocks : kNeedCap;
  need <<= scaled ? 1 : 2;

  const double usbLimit = UsbFrameRateLimit((double)kMinimumFrame);
  if (usbLimit < fps) fps = usbLimit;

  const ULONG select48 = ClockSelect48(need);
  const ULONG masterClock = select48 ? kClock48MHz : kClock24MHz;

  // The slowest pixel clock whose shortest frame still reaches the rate leaves the longest
  // exposures: step the divider up until the next one would fall short, never below the first
  // divider (unscaled pictures start at 2).
  const ULONG firstDivider = scaled ? 1 : 2;
  ULONG kept = firstDivider;
  for (ULONG i = firstDivider; i <= (ULONG)kLastDivider; ++i) {
    const ULONG u = masterClock / i / 2;
    if (fps > (double)u / (double)kMinimumFrame) break;
    kept = i;
  }
  const ULONG pixelClock = masterClock / kept / 2;

  bridge->WriteField(kFieldClockSelect48, (USHORT)select48);
  bridge->WriteField(kFieldClockDivider, (USHORT)kept);
  firstDividerIndex = (LONG)kept;

  // Frame lines first (as close to a 784-clock line as the rate allows), then the line length
  // that makes up the rest. Both are held to what their registers can carry, so the rate reported
  // is the one the chip runs.
  const double rounded = (double)(LONG)(fps + 0.5);
  const double frameClocksAtRate = (double)pixelClock / (rounded > 0.0 ? rounded : 1.0);
  double frameLines = (double)(LONG)(frameClocksAtRate / kBaseLineLength + 0.5);
  if (frameLines < kBaseFrameLines) frameLines = kBaseFrameLines;
  if (frameLines > kMostFrameLines) frameLines = kMostFrameLines;
  const ULONG lines = (ULONG)frameLines;
  const ULONG dummyLines = lines - kBaseFrameLines;
  frameLength = (LONG)lines;
  WriteField(kOv7660DummyLinesHigh, (USHORT)(dummyLines >> 8), 0);
  WriteField(kOv7660DummyLinesLow, (USHORT)(dummyLines & 0xFF), 0);

  const LONG linePeriod = (LONG)(frameClocksAtRate / lines + 0.5);
  ULONG dummyPixels = linePeriod > (LONG)kBaseLineLength ? (ULONG)linePeriod - kBaseLineLength : 0;
  if (dummyPixels > kMaxDummyPixels) dummyPixels = kMaxDummyPixels;
  WriteField(kOv7660DummyPixelsHigh, (USHORT)((dummyPixels >> 8) & 0x07), 0);
  WriteField(kOv7660DummyPixelsLow, (USHORT)(dummyPixels & 0xFF), 0);

  // The longest exposure each slower divider allows: the frame with the most extra lines.
  const ULONG lineLength = kBaseLineLength + dummyPixels;
  for (ULONG j = kept; j <= (ULONG)kLastDivider; ++j) {
    const ULONG clock = (masterClock / j) / 2;
    maxExposure[j] = (double)lineLength * (double)(dummyLines + kLongestExposureBase) / (double)clock;
  }

  return (double)pixelClock / ((double)lines * (double)lineLength) + kReportMargin;
}
