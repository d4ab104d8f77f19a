// Stream start on the camera: the engines and buffers made once, every setting applied for the
// opened format (window, scaling, frame rate), and the control application on the camera's own
// engine, decoder, tuning record and event flags.
#include <gtest/gtest.h>

#include "driver/core/control_application.h"
#include "driver/core/control_values.h"
#include "driver/decode/frame_decoder.h"
#include "driver/imaging/image_control.h"
#include "driver/usb/stream_control.h"
#include "host/kernel/pool_stats.h"
#include "tests/streaming/streaming_fixture.h"

namespace streaming_test {
namespace {

// Plugs the camera but does not start it, so a test can change settings or tuning words, or make
// an allocation fail, before the first start.
class StreamStart : public StreamingTest {
 protected:
  void SetUp() override {
    StreamingTest::SetUp();
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
  }
};

// The window is the part of the 640x480 source that is scaled, and shift halves it that many
// times: 640 >> 1 = 320, 640 >> 2 = 160. For 176x144 the window is cut to 583x477 to keep the 11:9
// shape, and x = 28 is half of the 57 columns left over, rounded down.
struct WindowCase {
  LONG width, height;
  LONG sizeIndex;
  LONG x, y, windowWidth, windowHeight, shift;
};

TEST_F(StreamStart, AppliesTheDecoderWindowOfTheFormatsSize) {
  const WindowCase cases[] = {
      {640, 480, 4, 0, 0, 640, 480, 0},
      {176, 144, 1, 28, 0, 583, 477, 2},
      {320, 240, 2, 0, 0, 640, 480, 1},
      {160, 120, 0, 0, 0, 640, 480, 2},
  };
  UsbCamera* camera = Camera();
  // One camera runs through all the sizes, so each start also has to replace the window, index and
  // output size left by the one before.
  for (const WindowCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    KS_VIDEOINFOHEADER format = VideoFormat(c.width, c.height, 24);
    StartStreaming(camera, &format);
    ASSERT_NE(camera->decoder, nullptr);
    EXPECT_EQ(camera->sizeIndex, c.sizeIndex);
    EXPECT_EQ(camera->outputWidth, c.width);
    EXPECT_EQ(camera->outputHeight, c.height);
    const ScalerState* scaler = camera->decoder->scaler;
    EXPECT_EQ(scaler->windowX, c.x);
    EXPECT_EQ(scaler->windowY, c.y);
    EXPECT_EQ(scaler->windowWidth, c.windowWidth);
    EXPECT_EQ(scaler->windowHeight, c.windowHeight);
    EXPECT_EQ(scaler->shift, c.shift);
    EXPECT_EQ(scaler->outputWidth, c.width);
    // A start applies the window at once; nothing may be left waiting for a first frame.
    EXPECT_FALSE(camera->decoder->pendingSettings);
    StopStreaming(camera, false);
  }
}

TEST_F(StreamStart, SizeTheScalerCannotMakeFailsTheStart) {
  UsbCamera* camera = Camera();
  KS_VIDEOINFOHEADER format = VideoFormat(88, 72, 24);
  EXPECT_EQ(StartStreaming(camera, &format), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(ReadLongAcquire(&camera->runState), 0);
  // Nothing of the failed start is left running: only the button read of the stopped camera.
  EXPECT_EQ(ReadLongAcquire(&camera->inFlight), 0);
  EXPECT_EQ(Bus().PendingRequests(), 0);
  // The failed start leaves no read out, not even the one for the button. StopStreaming is still
  // accepted and arms it, which takes inFlight from 0 to 1.
  EXPECT_EQ(StopStreaming(camera, false), STATUS_SUCCESS);
  EXPECT_EQ(ReadLongAcquire(&camera->inFlight), 1);
}

// A setting of 1000 plus a rate forces that rate; otherwise the format's frame time decides and
// the old setting is ignored. The rate is 10,000,000 / frame time, so 666,666 gives 15. Both the
// setting and the format are written back: 1015 becomes 15, and the frame time becomes 10,000,000
// / 15 = 666,666.
struct RateCase {
  const char* what;
  LONG frameRateSetting;
  LONGLONG avgTimePerFrame;
  LONG rate;
  LONG frameRateAfter;
  LONGLONG avgTimeAfter;
};

// In the forced 0 case the setting and the rate part ways: 1000 leaves 0 in the setting, while the
// camera runs at 30 and the format gets 333,333.
TEST_F(StreamStart, SettlesTheFrameRate) {
  const RateCase cases[] = {
      {"forced 15", 1015, 333'333, 15, 15, 666'666},
      {"forced 0 is 30", 1000, 666'666, 30, 0, 333'333},
      {"from the format", 30, 666'666, 15, 15, 666'666},
      {"format at 30", 15, 333'333, 30, 30, 333'333},
      // An application's frame time of 0 or less is never divided by: the camera runs at 30.
      {"zero frame time", 15, 0, 30, 30, 333'333},
      {"negative frame time", 15, -5, 30, 30, 333'333},
      // Longer than a second would truncate to a rate of 0.
      {"frame time above a second", 15, 50'000'000, 1, 1, 10'000'000},
  };
  UsbCamera* camera = Camera();
  for (const RateCase& c : cases) {
    SCOPED_TRACE(c.what);
    camera->settings[kFrameRate] = c.frameRateSetting;
    KS_VIDEOINFOHEADER format = VideoFormat(320, 240, 24, c.avgTimePerFrame);
    StartStreaming(camera, &format);
    EXPECT_EQ(camera->settings[kFrameRate], c.frameRateAfter);
    EXPECT_EQ(format.AvgTimePerFrame, c.avgTimeAfter);
    EXPECT_EQ(ReadLongAcquire(&camera->currentFrameRate), c.rate);
    StopStreaming(camera, false);
  }
}

TEST_F(StreamStart, OutputFormatAndFlipFollowTheBitCount) {
  UsbCamera* camera = Camera();
  // With the user's flip off, a decoder flip of 1 can come only from the RGB row order.
  camera->tuning.shell[2] = 0;  // VerticalFlip off
  KS_VIDEOINFOHEADER rgb = VideoFormat(320, 240, 24);
  StartStreaming(camera, &rgb);
  EXPECT_EQ(camera->tuning.shell[3], 1u);
  EXPECT_EQ(camera->decoder->outputFormat, 1);
  EXPECT_EQ(camera->decoder->flip, 1) << "RGB rows are stored bottom-up";
  StopStreaming(camera, false);

  // Started on the same camera after RGB, so the format and the flip must be set back, not just
  // left at their initial values.
  KS_VIDEOINFOHEADER i420 = VideoFormat(320, 240, 12);
  StartStreaming(camera, &i420);
  EXPECT_EQ(camera->tuning.shell[3], 0u);
  EXPECT_EQ(camera->decoder->outputFormat, 0);
  EXPECT_EQ(camera->decoder->flip, 0);
  StopStreaming(camera, false);
}

TEST_F(StreamStart, EnginesAndBuffersAreMadeOnceAndReused) {
  UsbCamera* camera = Camera();
  KS_VIDEOINFOHEADER format = VideoFormat(640, 480, 24);
  StartStreaming(camera, &format);
  // Kept to compare addresses after the second start: equal pointers show that the objects were
  // reused and not made anew.
  ImageControl* engine = camera->imageControl;
  FrameDecoder* decoder = camera->decoder;
  PUCHAR picture = camera->intermediatePicture;
  PUCHAR work = camera->workBuffer;
  ASSERT_NE(engine, nullptr);
  ASSERT_NE(decoder, nullptr);
  ASSERT_NE(picture, nullptr);
  ASSERT_NE(work, nullptr);
  ASSERT_NE(camera->controlStatus, nullptr);
  ASSERT_NE(camera->decodeStatus, nullptr);
  EXPECT_EQ(engine->status, camera->controlStatus);
  EXPECT_EQ(decoder->status, camera->decodeStatus);
  EXPECT_EQ(engine->sensorIndex, camera->sensorIndex);
  // The work buffer starts with the JPEG header template (SOI, then SOF0).
  EXPECT_EQ(work[0], 0xFF);
  EXPECT_EQ(work[1], 0xD8);
  EXPECT_EQ(work[2], 0xFF);
  EXPECT_EQ(work[3], 0xC0);
  StopStreaming(camera, false);

  // Taken while stopped and compared after the next stop, so both counts belong to the same state
  // and a difference means a block that was leaked or lost.
  const int64_t blocks = host::GetPoolCounts(ORB_POOL_TAG).outstandingBlocks;
  StartStreaming(camera, &format);
  EXPECT_EQ(camera->imageControl, engine);
  EXPECT_EQ(camera->decoder, decoder);
  EXPECT_EQ(camera->intermediatePicture, picture);
  EXPECT_EQ(camera->workBuffer, work);
  StopStreaming(camera, false);
  EXPECT_EQ(host::GetPoolCounts(ORB_POOL_TAG).outstandingBlocks, blocks);
}

TEST_F(StreamStart, MissingBufferFailsTheStartAndTheNextStartMakesIt) {
  UsbCamera* camera = Camera();
  // The filter picks its victim by size alone. This must equal the size of the intermediate
  // picture's allocation: if that changes, nothing fails and the first start succeeds.
  constexpr size_t kPictureBytes = 3'794'688;
  host::SetPoolFailureFilter([](size_t size, uint32_t) { return size == kPictureBytes; });
  KS_VIDEOINFOHEADER format = VideoFormat(640, 480, 24);
  EXPECT_EQ(StartStreaming(camera, &format), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(camera->intermediatePicture, nullptr);
  EXPECT_NE(camera->imageControl, nullptr) << "what could be made stays for the next start";
  EXPECT_EQ(ReadLongAcquire(&camera->powerSaveHold), 0) << "the hold is lowered on every exit";
  // Must come before the second start, which would otherwise fail on the same allocation.
  host::ClearPoolFailureFilter();

  StartStreaming(camera, &format);
  EXPECT_NE(camera->intermediatePicture, nullptr);
  EXPECT_EQ(ReadLongAcquire(&camera->powerSaveHold), 0);
  StopStreaming(camera, false);
}

TEST_F(StreamStart, ControlApplicationReachesTheCamerasEngineAndDecoder) {
  UsbCamera* camera = Camera();
  // Before the first start there is no engine: values are only stored.
  camera->settings[kLowLight] = 1;
  camera->settings[kBrightness] = 17;
  // Passing false applies the values directly, so they reach the tuning words within the call even
  // with no engine or decoder to receive them.
  ApplyControls(camera, false);
  EXPECT_EQ(camera->tuning.ae[13], 1u);
  EXPECT_EQ(camera->tuning.asic[9], 17u);

  KS_VIDEOINFOHEADER format = VideoFormat(640, 480, 24);
  // Started for its side effect: the engine and decoder it makes remain after the stop.
  StartStreaming(camera, &format);
  StopStreaming(camera, false);
  ASSERT_NE(camera->imageControl, nullptr);

  camera->settings[kLowLight] = 0;
  camera->settings[kMirror] = 1;
  camera->settings[kBrightness] = 40;
  // Cleared so that the EventControlsChanged bit checked below can come only from this
  // ApplyControls call.
  WriteLongRelease(&camera->eventFlags, 0);
  // With true the work is split: low light and mirror reach the engine and decoder within the
  // call, while brightness is left to the event thread, so the tuning word still holds 17 and not
  // 40.
  ApplyControls(camera, true);
  EXPECT_EQ(camera->imageControl->exposure.altLimits, 0);
  EXPECT_EQ(camera->decoder->mirror, 1);
  EXPECT_EQ(camera->tuning.shell[1], 1u);
  EXPECT_NE(ReadLongAcquire(&camera->eventFlags) & EventControlsChanged, 0) << "picture values go to the event thread";
  EXPECT_EQ(camera->tuning.asic[9], 17u) << "deferred picture values are not yet applied";
  // Withdraws the request, so that the deferred brightness of 40 is not applied over the 33
  // written next.
  InterlockedAnd(&camera->eventFlags, ~static_cast<LONG>(EventControlsChanged));

  camera->tuning.asic[9] = 33;
  camera->tuning.awb[0] = 0;
  camera->tuning.awb[2] = 11111;
  // The opposite direction to ApplyControls: the tuning words are copied back into the settings,
  // so brightness goes from 40 to 33.
  SyncControls(camera);
  EXPECT_EQ(camera->settings[kBrightness], 33);
  EXPECT_EQ(camera->settings[kRGain], 11111);
}

TEST_F(StreamStart, DeferredDecoderWindowWaitsForTheNextFrame) {
  UsbCamera* camera = Camera();
  KS_VIDEOINFOHEADER format = VideoFormat(640, 480, 24);
  StartStreaming(camera, &format);
  // With the stream stopped no frame arrives to take up the pending window, so the state between
  // the request and the next frame can be examined.
  StopStreaming(camera, false);
  camera->sizeIndex = 1;
  // Passing true defers the scaler's part only: outputWidth is 176 at once, while the scaler keeps
  // its 640 window instead of the 583 that index 1 uses.
  SetDecoderWindow(camera, 1, true);
  EXPECT_TRUE(camera->decoder->pendingSettings);
  EXPECT_EQ(camera->decoder->scaler->windowWidth, 640) << "the current window stays until the next frame";
  EXPECT_EQ(camera->outputWidth, 176);
}

}  // namespace
}  // namespace streaming_test
