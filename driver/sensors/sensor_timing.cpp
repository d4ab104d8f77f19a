// Timing routines several sensors share: exposure time and frame rate from the sensor's clock and
// line counts, and the pieces of frame-rate selection that follow the bridge rather than the chip
// (the frame-rate ladder, the USB packet budget and the bridge's 48 MHz clock select).
#include "driver/sensors/sensor.h"

namespace {

// Packet sizes of the USB alternate settings 0..8, in bytes per 1 ms frame.
constexpr ULONG kPacketSizes[] = {1023, 128, 256, 384, 512, 680, 800, 900, 1023};
constexpr ULONG kPacketSizeCount = sizeof(kPacketSizes) / sizeof(kPacketSizes[0]);

// The rates the OmniVision sensors run at, fastest first.
constexpr double kFrameRateLadder[] = {28.0, 25.0, 20.0, 18.0, 15.0, 12.0, 6.0};

// The USB budget is reckoned at 1/16 byte per pixel clock of the sensor's frame.
constexpr double kBytesPerPixelClock = 0.0625;

constexpr ULONG kClock24MHz = 24'000'000;

// Clock modes of the bridge's tuning ("ASIC0032").
constexpr ULONG kClockMode24 = 0;
constexpr ULONG kClockModeByNeed = 1;
constexpr ULONG kClockMode48 = 2;

}  // namespace

double Sensor::LineExposureTime() {
  const ULONG clock = GetPixelClock();
  if (clock == 0) return -1.0;
  return (double)exposure * (double)GetLineLength() / (double)clock;
}

double Sensor::ClockExposureTime() {
  const ULONG clock = GetPixelClock();
  if (clock == 0) return -1.0;
  return (double)exposure / (double)clock;
}

double Sensor::LineFrameRate() {
  const double frame = (double)GetLineLength() * (double)GetFrameLength();
  if (frame <= 0.0) return -1.0;
  return (double)GetPixelClock() / frame;
}

double Sensor::SnapFrameRate(double framesPerSecond) {
  for (double step : kFrameRateLadder)
    if (framesPerSecond >= step) return step;
  return framesPerSecond;
}

ULONG Sensor::PacketSize() const {
  if (bridge == nullptr) return kPacketSizes[0];
  const ULONG setting = bridge->GetImageParameters().alternateSetting;
  // A setting outside the table is bad installation data; it counts as setting 0.
  return setting < kPacketSizeCount ? kPacketSizes[setting] : kPacketSizes[0];
}

double Sensor::UsbFrameRateLimit(double minimumFrame) const {
  if (!(minimumFrame > 0.0)) return 0.0;
  return (double)PacketSize() * 1000.0 / (minimumFrame * kBytesPerPixelClock);
}

ULONG Sensor::ClockSelect48(ULONG need) const {
  const ULONG mode = bridge != nullptr ? bridge->GetImageParameters().clockMode : kClockMode24;
  if (mode == kClockMode48) return 1;
  if (mode == kClockModeByNeed) return need > kClock24MHz ? 1 : 0;
  return 0;
}
