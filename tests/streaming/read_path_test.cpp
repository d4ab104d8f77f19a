// The read path with frames put into the slots the way the event thread leaves them: which frames
// are delivered, how long a read waits, the one-picture lag of the decoder, blanking, and that
// nothing is allocated per frame.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "driver/decode/frame_decoder.h"
#include "driver/usb/stream_control.h"
#include "host/kernel/clock.h"
#include "host/kernel/pool_stats.h"
#include "tests/streaming/streaming_fixture.h"

namespace streaming_test {
namespace {

// In units of 100 ns, so one frame at 30 per second, about 33.3 ms. It is both the interval handed
// to the read and the unit in which the tests measure waiting.
constexpr LONGLONG kInterval = 333'333;
// The levels of the frames in one test lie at least 10 apart, so a mean within 6 of a level still
// tells which picture was delivered.
constexpr double kLevelTolerance = 6.0;

// The tests put frames into the slots themselves and call the read directly instead of starting a
// stream, so each knows what is ready at every read.
class ReadPath : public StreamingTest {
 protected:
  void SetUp() override {
    StreamingTest::SetUp();
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    format_ = VideoFormat(640, 480, 24);
    PrepareReadPath(&format_);
    // 0x55 differs from black (0) and from neutral chroma (128), so bytes a read left alone can be
    // told from bytes it blanked. Two buffers are needed because a read into the buffer that got
    // the last picture behaves differently from a read into another one.
    bufferA_.assign(format_.bmiHeader.biSizeImage, 0x55);
    bufferB_.assign(format_.bmiHeader.biSizeImage, 0x55);
  }

  // Passes the fixture's current format_, so a test that changes it must call PrepareReadPath
  // again first. The time spent in the call is stored on success and on failure alike.
  NTSTATUS Read(std::vector<UCHAR>& buffer, bool firstFrame, int64_t* waited = nullptr) {
    const int64_t before = host::Now();
    const NTSTATUS status = FillReadBuffer(Camera(), buffer.data(), &format_, kInterval, firstFrame);
    if (waited != nullptr) *waited = host::Now() - before;
    return status;
  }

  std::vector<UCHAR> Frame(int level) { return BuildFrame(FrameOptions{.level = level}); }

  KS_VIDEOINFOHEADER format_{};
  std::vector<UCHAR> bufferA_;
  std::vector<UCHAR> bufferB_;
};

TEST_F(ReadPath, FirstReadDecodesTwoGoodFramesAndDeliversTheFirstPicture) {
  PlaceReadyFrame(0, Frame(60));
  PlaceReadyFrame(1, Frame(200));
  ASSERT_EQ(Read(bufferA_, true), STATUS_SUCCESS);
  // Both slots are free after a single call: the first read takes a second frame to push the first
  // picture out of the decoder.
  EXPECT_EQ(SlotState(0), SlotFree);
  EXPECT_EQ(SlotState(1), SlotFree);
  // The decoder's output lags one picture: the second call converts what the first decoded.
  EXPECT_NEAR(MeanOf(bufferA_), 60, kLevelTolerance);

  // This read decodes 120 but delivers 200, the picture still held from the first read.
  PlaceReadyFrame(0, Frame(120));
  ASSERT_EQ(Read(bufferB_, false), STATUS_SUCCESS);
  EXPECT_NEAR(MeanOf(bufferB_), 200, kLevelTolerance);
}

TEST_F(ReadPath, FirstReadWithoutFramesIsBlackAfterFiftyWaits) {
  struct Case {
    LONG width, height;
    USHORT bits;
    size_t zeroBytes;
    size_t chromaBytes;
  };
  // Black depends on the format. RGB24 is zero throughout: 640 * 480 * 3 = 921,600 bytes. I420 has
  // 176 * 144 = 25,344 zero luma bytes, then half as many chroma bytes, 12,672, at the neutral
  // value 128.
  const Case cases[] = {
      {640, 480, 24, 921'600, 0},
      {176, 144, 12, 25'344, 12'672},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    format_ = VideoFormat(c.width, c.height, c.bits);
    PrepareReadPath(&format_);
    std::vector<UCHAR> buffer(format_.bmiHeader.biSizeImage, 0x55);
    int64_t waited = 0;
    EXPECT_EQ(Read(buffer, true, &waited), STATUS_UNSUCCESSFUL);
    // Fifty intervals are about 1.67 s. The upper bound leaves less than one interval for
    // everything else, so a 51st wait would fail the test.
    EXPECT_GE(waited, 50 * kInterval);
    EXPECT_LT(waited, 51 * kInterval);
    EXPECT_EQ(MeanOf(buffer, 0, c.zeroBytes), 0.0);
    EXPECT_EQ(MeanOf(buffer, c.zeroBytes, c.chromaBytes), c.chromaBytes == 0 ? 0.0 : 128.0);
    // The two ranges together cover the whole buffer, so no byte escapes the checks above.
    EXPECT_EQ(c.zeroBytes + c.chromaBytes, buffer.size());
  }
}

TEST_F(ReadPath, ReadIntoThePreviousBufferGivesUpAfterTwoWaits) {
  PlaceReadyFrame(0, Frame(60));
  PlaceReadyFrame(1, Frame(90));
  // Leaves both slots empty and makes bufferA_ the buffer that shows the last picture, which is
  // what shortens the next read.
  ASSERT_EQ(Read(bufferA_, true), STATUS_SUCCESS);
  const std::vector<UCHAR> delivered = bufferA_;

  int64_t waited = 0;
  EXPECT_EQ(Read(bufferA_, false, &waited), STATUS_UNSUCCESSFUL);
  EXPECT_GE(waited, 2 * kInterval);
  EXPECT_LT(waited, 3 * kInterval);
  EXPECT_EQ(bufferA_, delivered) << "only a first read blanks the buffer";

  // The same empty slots with a different buffer: that one has no picture to keep, so the read
  // waits the full fifty intervals although it is not a first read.
  EXPECT_EQ(Read(bufferB_, false, &waited), STATUS_UNSUCCESSFUL);
  EXPECT_GE(waited, 50 * kInterval);
  EXPECT_LT(waited, 51 * kInterval);
}

TEST_F(ReadPath, FrameReadyDuringTheWaitEndsItEarly) {
  std::atomic<bool> placed{false};
  host::HostThread feeder([&] {
    // The frame arrives 1.5 intervals into the read: the first wait runs out and the second is cut
    // short, so the total stays below two intervals. It goes into slot 1 while slot 0 is empty, so
    // the read has to look at both.
    host::SleepFor(kInterval * 3 / 2);
    PlaceReadyFrame(1, Frame(100));
    placed = true;
  });
  int64_t waited = 0;
  EXPECT_EQ(Read(bufferA_, false, &waited), STATUS_SUCCESS);
  feeder.Join();
  EXPECT_TRUE(placed);
  EXPECT_LT(waited, 2 * kInterval);
}

struct UndeliverableCase {
  const char* what;
  bool headersOnly;
  ULONG framesSinceStop;
  bool delivered;
};

TEST_F(ReadPath, TinyFramesAndFramesBeforeTheFourthAfterAStopAreNeverDelivered) {
  // Each rejected row has one reason only. The tiny frame comes with a count of 4, which the last
  // row shows to be enough, and the frames with counts 3 and 0 are of full size.
  const UndeliverableCase cases[] = {
      {"two headers and no payload (112 bytes)", true, 4, false},
      {"third frame after a stop", false, 3, false},
      {"first frame after a stop", false, 0, false},
      {"fourth frame after a stop", false, 4, true},
  };
  for (const UndeliverableCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<UCHAR> bytes = Frame(150);
    if (c.headersOnly) {
      // Keeps the first 56 and the last 56 bytes and drops all between them.
      bytes.erase(bytes.begin() + 56, bytes.end() - 56);
      ASSERT_EQ(bytes.size(), 112u);
    }
    SetFramesSinceStop(c.framesSinceStop);
    PlaceReadyFrame(0, bytes);
    EXPECT_EQ(Read(bufferA_, false), c.delivered ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL);
    EXPECT_EQ(SlotState(0), SlotFree) << "an undeliverable frame frees its slot";
  }
}

// A hold keeps what the application's buffer already shows, which only the buffer the last picture
// went into does. Any other buffer gets the previous picture: left alone, it was delivered as a
// frame with whatever it held before, bytes the driver never wrote.
TEST_F(ReadPath, HeldFrameKeepsOnlyTheBufferThatShowsTheLastPicture) {
  // After this read bufferA_ shows 60 and the decoder holds 90, which no later read delivers: the
  // held frame below replaces it.
  PlaceReadyFrame(0, Frame(60));
  PlaceReadyFrame(1, Frame(90));
  ASSERT_EQ(Read(bufferA_, true), STATUS_SUCCESS);

  PlaceReadyFrame(0, Frame(180), /*hold=*/1);
  ASSERT_EQ(Read(bufferA_, false), STATUS_SUCCESS);
  EXPECT_NEAR(MeanOf(bufferA_), 60, kLevelTolerance)
      << "an exposure change in progress: the buffer keeps the picture it showed";

  // Also a held frame, but bufferB_ does not show the last picture, so it must be written. The
  // fill of 0x33 (51) is far from 180 and would show up if the read left the buffer alone.
  PlaceReadyFrame(0, Frame(30), /*hold=*/1);
  std::fill(bufferB_.begin(), bufferB_.end(), 0x33);
  ASSERT_EQ(Read(bufferB_, false), STATUS_SUCCESS);
  EXPECT_NEAR(MeanOf(bufferB_), 180, kLevelTolerance) << "the held frame was still decoded";

  PlaceReadyFrame(0, Frame(120));
  ASSERT_EQ(Read(bufferA_, false), STATUS_SUCCESS);
  EXPECT_NEAR(MeanOf(bufferA_), 30, kLevelTolerance);
}

TEST_F(ReadPath, FrameThatFailsToDecodeIsNotDelivered) {
  PlaceReadyFrame(0, Frame(60));
  PlaceReadyFrame(1, Frame(90));
  ASSERT_EQ(Read(bufferA_, true), STATUS_SUCCESS);
  const ULONG failedBefore = Camera()->lastFailedCount;

  // The picture of level 90 would be due now. The failed scan costs that one too: the read reports
  // failure, and the later reads go on with 110.
  PlaceReadyFrame(0, BuildFrame(FrameOptions{.level = 70, .truncated = true}));
  EXPECT_EQ(Read(bufferB_, false), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(Camera()->lastFailedCount, failedBefore + 1);

  // The failed scan left no picture to give: the next read passes over a skipped frame (nothing to
  // show either) and gives the good frame it decodes at once, in a buffer the driver never wrote.
  std::fill(bufferA_.begin(), bufferA_.end(), 0x33);
  PlaceReadyFrame(0, BuildFrame(FrameOptions{.level = 40, .skip = true}));
  PlaceReadyFrame(1, Frame(110));
  EXPECT_EQ(Read(bufferA_, false), STATUS_SUCCESS);
  EXPECT_NEAR(MeanOf(bufferA_), 110, kLevelTolerance);

  // The counter is remembered and the lag is back: the next read shows that picture once more, the
  // one after it the frame before its own.
  PlaceReadyFrame(0, Frame(140));
  EXPECT_EQ(Read(bufferB_, false), STATUS_SUCCESS);
  EXPECT_NEAR(MeanOf(bufferB_), 110, kLevelTolerance);
  PlaceReadyFrame(0, Frame(170));
  EXPECT_EQ(Read(bufferA_, false), STATUS_SUCCESS);
  EXPECT_NEAR(MeanOf(bufferA_), 140, kLevelTolerance);
}

TEST_F(ReadPath, FirstReadPassesOverSkippedFrames) {
  PlaceReadyFrame(0, BuildFrame(FrameOptions{.level = 40, .skip = true}));
  PlaceReadyFrame(1, Frame(200));
  const std::vector<UCHAR> third = Frame(90);
  // A first read needs two good frames and the skipped one does not count, so it would wait in
  // vain after 200. The feeder supplies 90 once both slots have been freed; decoding it brings out
  // 200.
  host::HostThread feeder([&] {
    while (SlotState(0) != SlotFree || SlotState(1) != SlotFree) host::SleepFor(host::kMillisecond);
    PlaceReadyFrame(0, third);
  });
  ASSERT_EQ(Read(bufferA_, true), STATUS_SUCCESS);
  feeder.Join();
  EXPECT_NEAR(MeanOf(bufferA_), 200, kLevelTolerance);
  EXPECT_EQ(SlotState(0), SlotFree);
}

TEST_F(ReadPath, FirstReadGivesUpOnADeviceThatOnlySkips) {
  const std::vector<UCHAR> skipped = BuildFrame(FrameOptions{.level = 40, .skip = true});
  std::atomic<bool> stop{false};
  std::atomic<int> placed{0};
  // Refills slot 0 whenever it is free, so the read does not run out of frames and has to end by
  // its own limit.
  host::HostThread feeder([&] {
    while (!stop) {
      if (SlotState(0) == SlotFree) {
        PlaceReadyFrame(0, skipped);
        ++placed;
      }
      host::SleepFor(host::kMillisecond);
    }
  });
  EXPECT_EQ(Read(bufferA_, true), STATUS_UNSUCCESSFUL);
  stop = true;
  feeder.Join();
  // Each placement after the first needs the slot freed again, so 50 placements mean the read
  // passed over at least 49 frames.
  EXPECT_GE(placed.load(), 50);
  EXPECT_EQ(MeanOf(bufferA_), 0.0) << "left black";
}

TEST_F(ReadPath, FormatSmallerThanTheStartedOutputIsRefused) {
  PlaceReadyFrame(0, Frame(60));
  KS_VIDEOINFOHEADER small = VideoFormat(320, 240, 24);
  std::vector<UCHAR> buffer(small.bmiHeader.biSizeImage, 0x55);
  // The prepared output is 640x480, 921,600 bytes, while this buffer has 230,400. The refusal has
  // to come before any write and before a slot is taken.
  EXPECT_EQ(FillReadBuffer(Camera(), buffer.data(), &small, kInterval, false), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(MeanOf(buffer), 0x55);
  EXPECT_EQ(SlotState(0), SlotReady) << "the frame stays for a read that can take it";
}

TEST_F(ReadPath, FormatOfAnotherPixelTypeThanTheStartedOutputIsRefused) {
  // Started for 24-bit RGB; an I420 format of the same size has half the bytes.
  PlaceReadyFrame(0, Frame(60));
  KS_VIDEOINFOHEADER i420 = VideoFormat(640, 480, 12);
  // Sized for RGB24, twice the 460,800 bytes of the I420 image, so that an overrun would land in
  // memory the test owns and can inspect.
  std::vector<UCHAR> buffer(format_.bmiHeader.biSizeImage, 0x55);
  EXPECT_EQ(FillReadBuffer(Camera(), buffer.data(), &i420, kInterval, false), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(MeanOf(buffer, i420.bmiHeader.biSizeImage), 0x55) << "nothing written past the format's image";
  EXPECT_EQ(SlotState(0), SlotReady);
}

TEST_F(ReadPath, SnapshotRequestIsServedByTheNextDeliveredImage) {
  WriteLongRelease(&Camera()->snapshotRequested, 1);
  // The request must survive a read that fails; it is cleared by the read that delivers an image.
  EXPECT_EQ(Read(bufferA_, false), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(ReadLongAcquire(&Camera()->snapshotRequested), 1) << "no image, no snapshot";
  PlaceReadyFrame(0, Frame(60));
  EXPECT_EQ(Read(bufferB_, false), STATUS_SUCCESS);
  EXPECT_EQ(ReadLongAcquire(&Camera()->snapshotRequested), 0);
}

TEST_F(ReadPath, NothingIsAllocatedPerFrame) {
  PlaceReadyFrame(0, Frame(60));
  PlaceReadyFrame(1, Frame(90));
  ASSERT_EQ(Read(bufferA_, true), STATUS_SUCCESS);
  const std::vector<UCHAR> frame = Frame(120);
  // Counted after the first read and after building the frame, so one-time allocations stay out of
  // the comparison. The total also catches a block that is allocated and freed within one read,
  // which the outstanding count would miss.
  const host::PoolCounts before = host::GetPoolCounts(ORB_POOL_TAG);
  for (int i = 0; i < 6; ++i) {
    PlaceReadyFrame(i % 2, frame);
    // Starts with bufferB_ because bufferA_ got the last picture; alternating means no read goes
    // into the buffer filled just before.
    ASSERT_EQ(Read(i % 2 == 0 ? bufferB_ : bufferA_, false), STATUS_SUCCESS);
  }
  const host::PoolCounts after = host::GetPoolCounts(ORB_POOL_TAG);
  EXPECT_EQ(after.totalAllocations, before.totalAllocations);
  EXPECT_EQ(after.outstandingBlocks, before.outstandingBlocks);
}

// Without a decoder even a first read returns before blanking, so the buffer keeps its 0x55.
TEST(ReadPathWithoutStart, NoDecoderNoRead) {
  UsbCamera camera;
  KS_VIDEOINFOHEADER format = VideoFormat(640, 480, 24);
  std::vector<UCHAR> buffer(format.bmiHeader.biSizeImage, 0x55);
  EXPECT_EQ(FillReadBuffer(&camera, buffer.data(), &format, kInterval, true), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(MeanOf(buffer), 0x55);
}

}  // namespace
}  // namespace streaming_test
