// The whole path on the simulated camera: stream start, the video reads, frame assembly, the event
// thread's frame step and the read path, delivering pictures of the camera's scene.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "driver/usb/stream_control.h"
#include "host/kernel/pool_stats.h"
#include "sim/scene.h"
#include "tests/streaming/streaming_fixture.h"

namespace streaming_test {
namespace {

constexpr LONGLONG kInterval = 333'333;
constexpr int kBlock = 40;  // compared as means of 40 x 40 blocks: 16 x 12 of them
constexpr int kBlocksAcross = sim::kFrameWidth / kBlock;
constexpr int kBlocksDown = sim::kFrameHeight / kBlock;

std::vector<double> BlockMeans(const uint8_t* luminance) {
  std::vector<double> means(kBlocksAcross * kBlocksDown, 0.0);
  for (int y = 0; y < sim::kFrameHeight; ++y)
    for (int x = 0; x < sim::kFrameWidth; ++x)
      means[(y / kBlock) * kBlocksAcross + x / kBlock] += luminance[y * sim::kFrameWidth + x];
  for (double& m : means) m /= kBlock * kBlock;
  return means;
}

double MeanAbsoluteDifference(const std::vector<double>& a, const std::vector<double>& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += std::fabs(a[i] - b[i]);
  return sum / static_cast<double>(a.size());
}

class StreamingWithTheCamera : public StreamingTest {
 protected:
  // The scene's pictures as the camera sent them, by frame number, kept as block means.
  void CollectSentPictures() {
    const uint64_t last = Sim().Truth().frameNumber;
    for (uint64_t n = last; n > 0 && n + 4 > last; --n) {
      if (sent_.count(n) != 0) continue;
      if (std::optional<sim::RenderedFrame> frame = Sim().RecentFrame(n)) sent_[n] = BlockMeans(frame->picture.y.data());
    }
  }
  // How far the delivered luminance plane is from the closest picture the camera sent.
  double DistanceToScene(const std::vector<UCHAR>& image) {
    const std::vector<double> delivered = BlockMeans(image.data());
    double best = 1e9;
    for (const auto& [number, means] : sent_) best = std::min(best, MeanAbsoluteDifference(delivered, means));
    return best;
  }

  // Starts a stream of `format` with neither mirror nor flip, so that pictures compare with the
  // scene as sent, and makes the first read.
  void StartAndReadFirst(KS_VIDEOINFOHEADER* format, std::vector<UCHAR>* buffer) {
    UsbCamera* camera = Camera();
    camera->tuning.shell[1] = 0;
    camera->tuning.shell[2] = 0;
    camera->settings[kMirror] = 0;
    camera->settings[kVerticalFlip] = 0;
    ASSERT_EQ(StartStreaming(camera, format), STATUS_SUCCESS);
    EXPECT_EQ(ReadLongAcquire(&camera->runState), 3);
    buffer->assign(format->bmiHeader.biSizeImage, 0);
    ASSERT_EQ(FillReadBuffer(camera, buffer->data(), format, kInterval, true), STATUS_SUCCESS);
    CollectSentPictures();
  }

  // Allocations of the driver's tag while `body` runs: all of them, and those made by the calling
  // thread (where the read path runs, as on the request worker).
  struct Allocations {
    int total = 0;
    int onCaller = 0;
  };
  template <class Body>
  Allocations CountAllocations(Body body) {
    std::mutex mutex;
    Allocations counted;
    const std::thread::id caller = std::this_thread::get_id();
    host::SetPoolFailureFilter([&](size_t, uint32_t tag) {
      if (tag != ORB_POOL_TAG) return false;
      std::lock_guard<std::mutex> lock(mutex);
      ++counted.total;
      if (std::this_thread::get_id() == caller) ++counted.onCaller;
      return false;
    });
    body();
    host::ClearPoolFailureFilter();
    return counted;
  }

  std::map<uint64_t, std::vector<double>> sent_;
};

TEST_F(StreamingWithTheCamera, DeliversPicturesOfTheScene) {
  ASSERT_EQ(Plug(), STATUS_SUCCESS);
  UsbCamera* camera = Camera();
  KS_VIDEOINFOHEADER format = VideoFormat(640, 480, 12);
  std::vector<UCHAR> buffers[2];
  ASSERT_NO_FATAL_FAILURE(StartAndReadFirst(&format, &buffers[0]));
  buffers[1] = buffers[0];

  int delivered = 0;
  const Allocations allocations = CountAllocations([&] {
    for (int i = 1; i <= 12; ++i) {
      std::vector<UCHAR>& buffer = buffers[i % 2];
      if (FillReadBuffer(camera, buffer.data(), &format, kInterval, false) != STATUS_SUCCESS) continue;
      ++delivered;
      // The luminance plane of the I420 picture.
      EXPECT_LT(DistanceToScene(buffer), 12.0) << "read " << i;
      CollectSentPictures();
    }
  });
  EXPECT_GE(delivered, 10);
  EXPECT_EQ(allocations.onCaller, 0) << "the read path allocates nothing per frame";
  // The comparison tells pictures apart: the last one upside down is far from every sent picture.
  std::vector<UCHAR> flipped(buffers[0]);
  for (int y = 0; y < sim::kFrameHeight; ++y)
    std::copy_n(&buffers[0][static_cast<size_t>(sim::kFrameHeight - 1 - y) * sim::kFrameWidth], sim::kFrameWidth,
                &flipped[static_cast<size_t>(y) * sim::kFrameWidth]);
  EXPECT_GT(DistanceToScene(flipped), 24.0);

  EXPECT_EQ(StopStreaming(camera, false), STATUS_SUCCESS);
  EXPECT_EQ(ReadLongAcquire(&camera->inFlight), 1) << "only the button read";
  EXPECT_EQ(Bus().PendingRequests(), 1);
}

// The whole driver while streaming: the event thread's register traffic included.
TEST_F(StreamingWithTheCamera, NothingIsAllocatedPerFrameAnywhere) {
  ASSERT_EQ(Plug(), STATUS_SUCCESS);
  UsbCamera* camera = Camera();
  KS_VIDEOINFOHEADER format = VideoFormat(320, 240, 24);
  std::vector<UCHAR> buffer;
  ASSERT_NO_FATAL_FAILURE(StartAndReadFirst(&format, &buffer));
  const Allocations allocations = CountAllocations([&] {
    for (int i = 0; i < 10; ++i) FillReadBuffer(camera, buffer.data(), &format, kInterval, false);
  });
  EXPECT_EQ(allocations.total, 0);
  StopStreaming(camera, false);
}

TEST_F(StreamingWithTheCamera, RestartAfterAStopDeliversAgain) {
  ASSERT_EQ(Plug(), STATUS_SUCCESS);
  UsbCamera* camera = Camera();
  KS_VIDEOINFOHEADER format = VideoFormat(640, 480, 12);
  std::vector<UCHAR> buffer;
  ASSERT_NO_FATAL_FAILURE(StartAndReadFirst(&format, &buffer));
  ASSERT_EQ(StopStreaming(camera, false), STATUS_SUCCESS);
  EXPECT_EQ(Sim().AlternateSetting(), 0);

  sent_.clear();
  ASSERT_NO_FATAL_FAILURE(StartAndReadFirst(&format, &buffer));
  std::vector<UCHAR> next(buffer.size());
  ASSERT_EQ(FillReadBuffer(camera, next.data(), &format, kInterval, false), STATUS_SUCCESS);
  EXPECT_LT(DistanceToScene(next), 12.0);
  EXPECT_EQ(StopStreaming(camera, true), STATUS_SUCCESS);
  EXPECT_EQ(ReadLongAcquire(&camera->inFlight), 0);
}

}  // namespace
}  // namespace streaming_test
