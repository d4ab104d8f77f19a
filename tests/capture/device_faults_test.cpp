// A running capture through device faults the soak mixes at random, one at a time: the stream
// delivers again within a few reads once the fault has passed, without the application stopping it.
#include <functional>
#include <string>

#include "host/kernel/clock.h"
#include "sim/faults.h"
#include "tests/capture/capture_fixture.h"

namespace capture_test {
namespace {

struct DeviceFaultCase {
  const char* name;
  std::function<void(sim::SimCamera&)> inject;
};

TEST_F(CaptureTest, TheStreamDeliversAgainAfterEachDeviceFault) {
  const DeviceFaultCase cases[] = {
      {"one video read never completes", [](sim::SimCamera& c) { c.HangTransfers(sim::Pipe::Isochronous, 1); }},
      {"no video read ever completes", [](sim::SimCamera& c) { c.HangTransfers(sim::Pipe::Isochronous, 2); }},
      {"the video endpoint halts", [](sim::SimCamera& c) { c.StallPipe(sim::Pipe::Isochronous); }},
      {"every video read fails for two seconds",
       [](sim::SimCamera& c) { c.FailVideoReadsFor(2 * host::kSecond); }},
      {"an oversize frame", [](sim::SimCamera& c) { c.CorruptFrames(sim::Corruption::Oversize, 1); }},
      {"a control request is never answered", [](sim::SimCamera& c) { c.HangTransfers(sim::Pipe::Control, 1); }},
  };
  for (const DeviceFaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(Plug(), nullptr);
    {
      orbcam::VideoCapture capture(*camera_->device);
      ASSERT_EQ(capture.Open(Format(160, 120, "I420")), STATUS_SUCCESS);
      ASSERT_EQ(capture.Run(), STATUS_SUCCESS);
      orbcam::CapturedFrame frame;
      ASSERT_EQ(capture.Read(&frame), STATUS_SUCCESS);
      c.inject(*camera_->sim);
      int failures = 0;
      while (capture.Read(&frame, 5 * host::kSecond) != STATUS_SUCCESS && failures < 6) ++failures;
      EXPECT_LT(failures, 6) << "no frame after the fault";
      EXPECT_EQ(capture.Close(), STATUS_SUCCESS);
    }
    camera_.reset();
  }
}

}  // namespace
}  // namespace capture_test
