// End-to-end captures: a simulated camera hosted by the stream class with the whole driver, used the
// way `orbcam capture` uses it (apps/orbcam/video_capture.h), on the auto-advancing clock.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include "apps/orbcam/video_capture.h"
#include "driver/core/stream_class_entry.h"
#include "host/stream/stream_driver.h"
#include "tests/bring_up/bring_up_fixture.h"

namespace capture_test {

// Luminance at low resolution: the mean of each cell of a kGridW x kGridH grid, rows from the top.
constexpr int kGridW = 8;
constexpr int kGridH = 6;
using LumaGrid = std::array<double, kGridW * kGridH>;

// From a delivered image (I420, or the driver's bottom-up RGB24).
LumaGrid GridOfImage(const std::vector<uint8_t>& image, int width, int height, bool i420);
// From the bridge's 640x480 picture.
LumaGrid GridOfPicture(const sim::Picture& picture);
double MeanAbsoluteDifference(const LumaGrid& a, const LumaGrid& b);
double Spread(const LumaGrid& grid);  // standard deviation of the cells
double Mean(const LumaGrid& grid);

class CaptureTest : public bring_up::BringUpTest {
 protected:
  void TearDown() override;

  // Plugs in and starts a camera; null (with a failure) when the start fails.
  bring_up::HostedCamera* Plug(sim::SimConfig config = bring_up::SimFor(sim::SensorKind::Ov7630));
  // The offered format of this size and subformat ("RGB24", "I420"); fails the test when absent.
  orbcam::OfferedFormat Format(LONG width, LONG height, const char* subformat);

  // A control of a processing-amplifier shaped set (the standard sets, the private set) set or read
  // through the stream class, as an application does; the read gives -1 when it fails.
  NTSTATUS SetControl(const GUID& set, ULONG id, LONG value);
  LONG GetControl(const GUID& set, ULONG id);

  // The smallest difference between `grid` and the camera's recently captured pictures.
  double BestSceneMatch(const LumaGrid& grid);

  host::stream::StreamDriver driver_{DriverEntry};
  std::unique_ptr<bring_up::HostedCamera> camera_;
};

}  // namespace capture_test
