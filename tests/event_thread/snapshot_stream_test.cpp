// The whole path on a streaming camera: video transfers, frame assembly, the event thread's frame
// step with the image engine, and the read path, with the snapshot button pressed in the middle.
#include <gtest/gtest.h>

#include <algorithm>

#include "driver/usb/stream_control.h"
#include "tests/event_thread/event_thread_fixture.h"

namespace event_thread {
namespace {

class SnapshotStreamTest : public EventThreadTest {};

TEST_F(SnapshotStreamTest, APressWhileStreamingSnapsOneDeliveredImageAndTheStopEndsTheExchange) {
  Camera& device = Plug();
  Usb()->settings[kSnapShotImageSize] = 1;
  KS_VIDEOINFOHEADER format = VideoFormat(320, 240, 24);
  ASSERT_EQ(StartStreaming(Usb(), &format), STATUS_SUCCESS);
  ASSERT_TRUE(WaitFor([&] { return SnapShotState() == 2u; }));

  std::vector<uint8_t> buffer(format.bmiHeader.biSizeImage);
  ASSERT_EQ(FillReadBuffer(Usb(), buffer.data(), &format, 333'333, true), STATUS_SUCCESS);
  device.sim->PressButton();
  std::vector<uint8_t> snapped;
  for (int read = 0; read < 30 && SnapShotState() != 3u; ++read) {
    // Alternate buffers, as an application with two does.
    std::vector<uint8_t> next(buffer.size());
    const NTSTATUS status = FillReadBuffer(Usb(), next.data(), &format, 333'333, false);
    if (status == STATUS_SUCCESS && snapped.empty() && !SnapshotFiles().empty()) snapped = next;
    buffer.swap(next);
  }
  ASSERT_EQ(SnapShotState(), 3u);
  for (int read = 0; read < 5; ++read) FillReadBuffer(Usb(), buffer.data(), &format, 333'333, false);

  ASSERT_EQ(SnapshotFiles(), std::vector<std::string>{"img2-001.raw"});
  const std::vector<uint8_t> file = ReadSnapshotFile("img2-001.raw");
  ASSERT_EQ(file.size(), 24u + buffer.size());
  EXPECT_EQ(file[16] | file[17] << 8, 320) << "below 640 wide: the image's own size";
  ASSERT_FALSE(snapped.empty());
  EXPECT_TRUE(std::equal(snapped.begin(), snapped.end(), file.begin() + 24)) << "the image the read delivered";

  EXPECT_EQ(StopStreaming(Usb(), false), STATUS_SUCCESS);
  EXPECT_EQ(SnapShotState(), 0u);
}

}  // namespace
}  // namespace event_thread
