// IGT99268 colour gains and frame timing. The colour gains go to the bridge's channel gains only
// (the chip balances by itself). SetFrameRate picks the slowest chip clock above what the rate
// needs from the bridge dividers 1..10 and the chip's clock scales 4, 2, 1, then sets the line
// (769..1024 pixel clocks) and the frame lines (513..4096) for the rate.
#include "driver/sensors/igt99268_sensor.h"

#include "driver/sensors/register_bits_list.h"

namespace {

constexpr double kColorLowest = 0.5;
constexpr double kColorHighest = 3.96;
// Bridge channel gain: 0.5 + code / 64 with a 7-bit code.
constexpr double kBridgeGainSteps = 64.0;
constexpr LONG kBridgeGainCodeMax = 0x7F;

constexpr double kFastestRate = 29.5;
constexpr double kClocksPerFrameSecond = 394'497.0;  // pixel clocks a frame needs, per frame per second
constexpr ULONG kNeedCap = 12'000'000;
constexpr ULONG kClock48MHz = 48'000'000;
constexpr ULONG kLastBridgeDivider = 10;
constexpr ULONG kClockScales[] = {4, 2, 1};
constexpr ULONG kClockQuarter = 4;  // the chip's pixel clock is its input clock / 4

// Register 0xCE for a clock scale of 1, 2 or 4.
constexpr USHORT kScaleCode1 = 164;
constexpr USHORT kScaleCode2 = 165;
constexpr USHORT kScaleCode4 = 167;

constexpr LONG kLineSteps = 513;  // the line is reckoned from the frame's clocks over this many lines
constexpr LONG kShortestLine = 769;
constexpr LONG kLongestLine = 1024;
constexpr LONG kShortestFrame = 513;
constexpr LONG kLongestFrame = 4096;

USHORT BridgeGainCode(double x) {
  // Outside the code range (or NaN) the nearest end stands.
  const double code = (x - kColorLowest) * kBridgeGainSteps;
  if (!(code >= 0.0)) return 0;
  return code >= (double)kBridgeGainCodeMax ? (USHORT)kBridgeGainCodeMax : (USHORT)(LONG)code;
}

}  // namespace

bool Igt99268Sensor::SetColorGainLimits(double redMaximum, double redMinimum, double greenMaximum,
                                        double greenMinimum, double blueMaximum, double blueMinimum) {
  return AcceptColorGainLimits(redMaximum, redMinimum, greenMaximum, greenMinimum, blueMaximum, blueMinimum,
                               kColorLowest, kColorHighest);
}

bool Igt99268Sensor::SetColorGains(double red, double green, double blue, ULONG) {
  if (bridge == nullptr) return false;
  FieldList list;
  list.Add(kFieldRedGain, BridgeGainCode(red));
  list.Add(kFieldGreenGain, BridgeGainCode(green));
  list.Add(kFieldBlueGain, BridgeGainCode(blue));
  bridge->ApplyFieldList(list);
  return true;
}

ULONG Igt99268Sensor::GetLineLength() { return lineLength > 0 ? (ULONG)lineLength : 0; }

ULONG Igt99268Sensor::GetFrameLength() { return frameLines > 0 ? (ULONG)frameLines : 0; }

double Igt99268Sensor::GetExposureTime() { return 0.0; }

double Igt99268Sensor::FrameRateForExposure(ULONG, LONG) { return 0.0; }

double Igt99268Sensor::GetFrameRate() { return 0.0; }

double Igt99268Sensor::SetFrameRate(double framesPerSecond) {
  if (!(framesPerSecond > 0.0) || bridge == nullptr) return -1.0;
  const double fps = framesPerSecond < kFastestRate ? framesPerSecond : kFastestRate;
  const double frameClocks = fps * kClocksPerFrameSecond;
  const ULONG need = kClockQuarter * (frameClocks < (double)kNeedCap ? (ULONG)frameClocks : kNeedCap);

  // The smallest clock strictly above the need and below 48 MHz; on a tie the first found stays.
  ULONG best = kClock48MHz;
  ULONG chosenDivider = 1;
  ULONG chosenScale = 1;
  for (ULONG i = 1; i <= kLastBridgeDivider; ++i) {
    for (ULONG s : kClockScales) {
      const ULONG m = (kClock48MHz / i) * s;
      if (need < m && m < best) {
        best = m;
        chosenDivider = i;
        chosenScale = s;
      }
    }
  }
  bridge->WriteField(kFieldClockSelect48, 1);
  bridge->WriteField(kFieldClockDivider, (USHORT)chosenDivider);
  divider = chosenDivider;
  const USHORT scaleCode = chosenScale == 4 ? kScaleCode4 : (chosenScale == 2 ? kScaleCode2 : kScaleCode1);
  WriteField(kIgt99268ClockScale, scaleCode, 0);

  const ULONG clock = (kClock48MHz / chosenDivider) * chosenScale / kClockQuarter;
  const LONG w = (LONG)((double)clock / fps);
  LONG line = w / kLineSteps;
  if (line < kShortestLine) line = kShortestLine;
  if (line > kLongestLine) line = kLongestLine;
  LONG lines = w / line;
  if (lines < kShortestFrame) lines = kShortestFrame;
  if (lines > kLongestFrame) lines = kLongestFrame;
  lineLength = line;
  frameLines = lines;
  frameLength = lines;
  WriteField(kIgt99268LineLow, (USHORT)((line - 1) & 0xFF), 0);
  WriteField(kIgt99268LineHigh, (USHORT)(((line - 1) >> 8) & 0x03), 0);
  WriteField(kIgt99268FrameLow, (USHORT)((lines - 1) & 0xFF), 0);
  WriteField(kIgt99268FrameHigh, (USHORT)(((lines - 1) >> 8) & 0x0F), 0);
  return (double)clock / ((double)line * (double)lines);
}
