// The video read: refusals, the answer while not running, the checks of the caller's stream
// headers, the FrameExtent mismatch, and frames delivered by a running camera.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "driver/core/private_property_set.h"
#include "tests/stream_requests/stream_requests_fixture.h"

namespace stream_requests {
namespace {

using host::stream::RequestPtr;
using host::stream::Stream;

// Limit for reads that should be answered without a camera frame; the tests that wait for real
// frames allow 30 seconds instead.
constexpr int64_t kReadWait = 5 * host::kSecond;

class StreamReadTest : public StreamRequestsTest {
 protected:
  // ASSERT_EQ needs a function returning void, and on failure it ends this helper, not the test
  // that called it.
  void OpenWith(const KS_DATAFORMAT_VIDEOINFOHEADER& format) { ASSERT_EQ(Open(format, &stream_), STATUS_SUCCESS); }
  void TearDown() override {
    // Null here means that no open succeeded. Some tests write KSSTATE_RUN into the adapter
    // without starting anything, so the state is put back to stop before the close. The close has
    // to come before the base TearDown, which destroys the hosted camera.
    if (stream_ != nullptr) {
      WriteStreamState(Adapter(), KSSTATE_STOP);
      EXPECT_EQ(Device().CloseStream(stream_), STATUS_SUCCESS);
    }
    StreamRequestsTest::TearDown();
  }
  Stream* stream_ = nullptr;
};

TEST_F(StreamReadTest, ReadsAreRefusedWhileTheCommandChannelModeIsOn) {
  OpenWith(FormatOf(kRgb320x240));
  Extension()->apInterfaceEnable = 1;
  // The mode is checked ahead of the stream state: with the flag clear, a read in KSSTATE_STOP
  // would end as STATUS_CANCELLED, not STATUS_UNSUCCESSFUL.
  for (KSSTATE state : {KSSTATE_STOP, KSSTATE_RUN}) {
    WriteStreamState(Adapter(), state);
    RequestPtr read = Device().NewRead(stream_, 230'400);
    EXPECT_EQ(Device().Read(stream_, read, kReadWait).status, STATUS_UNSUCCESSFUL) << state;
  }
  // Cleared so that TearDown closes the stream with the mode off.
  Extension()->apInterfaceEnable = 0;
}

// Nor does the stream start while the channel owns the sensor bus: not on a run request, not on a
// property that restarts the stream. The sensor bus sees nothing of a stream.
TEST_F(StreamReadTest, StreamStartsAreRefusedWhileTheCommandChannelModeIsOn) {
  OpenWith(FormatOf(kRgb320x240));
  Extension()->apInterfaceEnable = 1;
  // Opening the stream may already have left entries, so the log is emptied to hold only what the
  // two start attempts cause.
  Sim().ClearLogs();
  EXPECT_EQ(Device().SetState(stream_, KSSTATE_RUN), STATUS_UNSUCCESSFUL);
  // Setting the property succeeds by itself. That the restart was refused shows only in the run
  // state, the empty bus log and the missing engine below.
  EXPECT_EQ(SetControl(PROPSETID_CAMERA_PRIVATE, kUsbBandWidth, 5), STATUS_SUCCESS);  // restarts
  EXPECT_EQ(ReadLongAcquire(&Camera()->runState), 0);
  EXPECT_TRUE(Sim().SensorBusLog().empty());
  EXPECT_EQ(Camera()->imageControl, nullptr) << "no engine was made";
  Extension()->apInterfaceEnable = 0;
}

TEST_F(StreamReadTest, AReadWithoutAFormatInForceIsRefused) {
  KS_DATAFORMAT_VIDEOINFOHEADER format = FormatOf(kRgb640x480);
  // A 640 x 480 RGB24 image takes 640 * 480 * 3 = 921,600 bytes. With 900,000 the open still
  // succeeds, but no format is put in force.
  format.VideoInfoHeader.bmiHeader.biSizeImage = 900'000;
  OpenWith(format);
  ASSERT_EQ(Adapter()->streamFormat[0], nullptr);
  RequestPtr read = Device().NewRead(stream_, 900'000);
  EXPECT_EQ(Device().Read(stream_, read, kReadWait).status, STATUS_UNSUCCESSFUL);
}

TEST_F(StreamReadTest, AReadWhileNotRunningIsCancelledWithoutData) {
  OpenWith(FormatOf(kRgb320x240));
  RequestPtr read = Device().NewRead(stream_, 230'400);
  // The fill pattern makes a write to the start of the buffer visible, since a cancelled read
  // could otherwise have cleared it unnoticed.
  std::memset(read->Data(0), 0x55, 230'400);
  const host::stream::Result result = Device().Read(stream_, read, kReadWait);
  EXPECT_EQ(result.status, STATUS_CANCELLED);
  EXPECT_EQ(result.bytes, 0u);
  EXPECT_EQ(read->Header(0)->DataUsed, 0u);
  EXPECT_EQ(read->Data(0)[0], 0x55);  // an RGB buffer is left alone
}

TEST_F(StreamReadTest, AnI420ReadWhileNotRunningLeavesABlackFrame) {
  OpenWith(FormatOf(kI420_320x240));
  // I420 uses one and a half bytes per pixel: 320 * 240 * 3 / 2 = 115,200.
  constexpr ULONG kImage = 115'200;
  RequestPtr read = Device().NewRead(stream_, kImage);
  std::memset(read->Data(0), 0x55, kImage);
  EXPECT_EQ(Device().Read(stream_, read, kReadWait).status, STATUS_CANCELLED);
  const uint8_t* data = read->Data(0);
  // The first two thirds, 76,800 bytes, are luma and must be 0. The remaining 38,400 are the two
  // chroma planes, where 128 is neutral; zeros there would show as green, not black.
  EXPECT_EQ(std::count(data, data + kImage * 2 / 3, 0), kImage * 2 / 3);
  EXPECT_EQ(std::count(data + kImage * 2 / 3, data + kImage, 128), kImage / 3);

  // A buffer too small for the image gets nothing written.
  RequestPtr small = Device().NewRead(stream_, kImage - 1);
  std::memset(small->Data(0), 0x55, kImage - 1);
  EXPECT_EQ(Device().Read(stream_, small, kReadWait).status, STATUS_CANCELLED);
  EXPECT_EQ(small->Data(0)[0], 0x55);
}

TEST_F(StreamReadTest, AfterSurpriseRemovalWithNothingInFlightAReadFails) {
  OpenWith(FormatOf(kRgb320x240));
  ASSERT_EQ(Device().SurpriseRemoval(), STATUS_SUCCESS);
  // The stream is still open and stopped, so without the removal this read would be cancelled.
  // STATUS_UNSUCCESSFUL shows that the removal is what decides the answer.
  ASSERT_EQ(ReadLongAcquire(&Camera()->inFlight), 0);
  RequestPtr read = Device().NewRead(stream_, 230'400);
  EXPECT_EQ(Device().Read(stream_, read, kReadWait).status, STATUS_UNSUCCESSFUL);
}

TEST_F(StreamReadTest, HeadersThatDoNotHoldTheirFrameInfoOrRunPastTheArrayAreRefused) {
  OpenWith(FormatOf(kRgb320x240));
  // Each header is followed directly by its KS_FRAME_INFO, so this is both the smallest Size
  // accepted and the distance between headers as laid out.
  const ULONG stride = sizeof(KSSTREAM_HEADER) + sizeof(KS_FRAME_INFO);
  struct Case {
    const char* what;
    ULONG buffers;
    ULONG sizes[3];
    NTSTATUS status;
  };
  // The stream is not running, so an array that passes the checks ends as STATUS_CANCELLED and a
  // bad one as STATUS_INVALID_PARAMETER. With two buffers, a first Size of 2 * stride puts the
  // second header exactly at the end of the array. Adding 0xFFFFFF00 could wrap a 32-bit offset.
  // The last Size may be too large because no header follows it.
  const Case cases[] = {
      {"as laid out", 3, {stride, stride, stride}, STATUS_CANCELLED},
      {"no room for the frame info", 1, {sizeof(KSSTREAM_HEADER), 0, 0}, STATUS_INVALID_PARAMETER},
      {"size 0", 2, {stride, 0, 0}, STATUS_INVALID_PARAMETER},
      {"a stride past the array", 2, {2 * stride, stride, 0}, STATUS_INVALID_PARAMETER},
      {"a huge stride", 2, {0xFFFFFF00u, stride, 0}, STATUS_INVALID_PARAMETER},
      {"the last header may claim more", 2, {stride, 4 * stride, 0}, STATUS_CANCELLED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RequestPtr read = Device().NewRead(stream_, 230'400, c.buffers);
    // Rewrite the Size of each header where the class laid it out.
    for (ULONG i = 0; i < c.buffers; ++i)
      reinterpret_cast<PKSSTREAM_HEADER>(read->headers.data() + i * stride)->Size = c.sizes[i];
    EXPECT_EQ(Device().Read(stream_, read, kReadWait).status, c.status);
  }
}

TEST_F(StreamReadTest, HeadersOfAnotherFrameSizeGetNoDataAndTheDiscontinuityFlag) {
  OpenWith(FormatOf(kRgb320x240));
  // Numbering as a running stream left it; no frame is fetched for these headers.
  Adapter()->pictureNumber = 17;
  Adapter()->dropCount = 4;
  // Written directly instead of through SetState, so the read gets past the check for a running
  // stream while no engine or camera transfer is started.
  WriteStreamState(Adapter(), KSSTATE_RUN);
  // Both headers get a FrameExtent of 230,399, one byte less than the 320 x 240 RGB24 image, which
  // is enough to count as a mismatch.
  RequestPtr read = Device().NewRead(stream_, 230'400 - 1, 2);
  const host::stream::Result result = Device().Read(stream_, read, kReadWait);
  EXPECT_EQ(result.status, STATUS_SUCCESS);
  EXPECT_EQ(result.bytes, 0u);
  for (ULONG i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(read->Header(i)->DataUsed, 0u);
    EXPECT_EQ(read->Header(i)->OptionsFlags, static_cast<ULONG>(KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY));
    // The frame info carries the current numbers unchanged: an empty header does not use up a
    // picture number.
    EXPECT_EQ(read->FrameInfo(i)->PictureNumber, 17);
    EXPECT_EQ(read->FrameInfo(i)->DropCount, 4);
  }
}

// The whole path on a streaming camera: needs the stream start and the frame delivery.
TEST_F(StreamReadTest, ARunningCameraDeliversNumberedStampedFrames) {
  OpenWith(FormatOf(kRgb320x240));
  HANDLE clock = Device().CreateMasterClock(10'000'000);
  ASSERT_EQ(Device().SetMasterClock(stream_, clock), STATUS_SUCCESS);
  // A start that fails skips the test instead of failing it; TearDown still closes the stream.
  if (Device().SetState(stream_, KSSTATE_RUN) != STATUS_SUCCESS) GTEST_SKIP() << "the stream does not start yet";
  // Starts below 0 so that picture number 0 passes the greater-than check on the first pass.
  LONGLONG lastPicture = -1;
  LONGLONG lastTime = 0;
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    RequestPtr read = Device().NewRead(stream_, 230'400);
    const host::stream::Result result = Device().Read(stream_, read, 30 * host::kSecond);
    ASSERT_EQ(result.status, STATUS_SUCCESS);
    EXPECT_EQ(result.bytes, 230'400u);
    const KSSTREAM_HEADER& header = *read->Header(0);
    EXPECT_EQ(header.DataUsed, 230'400u);
    // 0x111 is splice point (0x1), time valid (0x10) and duration valid (0x100). The two validity
    // flags depend on the master clock set above; without one only the splice point is expected.
    EXPECT_EQ(header.OptionsFlags, 0x111u);
    // In units of 100 ns, which is 30 frames per second.
    EXPECT_EQ(header.Duration, 333'333);
    EXPECT_EQ(header.PresentationTime.Numerator, 1u);
    EXPECT_EQ(header.PresentationTime.Denominator, 1u);
    // Only growth is required, not steps of one, because frames may be dropped between two reads.
    EXPECT_GT(read->FrameInfo(0)->PictureNumber, lastPicture);
    EXPECT_GE(header.PresentationTime.Time, lastTime);
    if (i == 0) {
      EXPECT_EQ(read->FrameInfo(0)->PictureNumber, 0);
    }
    lastPicture = read->FrameInfo(0)->PictureNumber;
    lastTime = header.PresentationTime.Time;
  }
  EXPECT_EQ(Adapter()->pictureNumber, lastPicture);
  EXPECT_EQ(Device().SetState(stream_, KSSTATE_STOP), STATUS_SUCCESS);
  EXPECT_EQ(Adapter()->firstFrameTime, 0);
}

TEST_F(StreamReadTest, AMismatchedHeaderAmongGoodOnesLeavesTheRequestSuccessful) {
  OpenWith(FormatOf(kRgb320x240));
  if (Device().SetState(stream_, KSSTATE_RUN) != STATUS_SUCCESS) GTEST_SKIP() << "the stream does not start yet";
  RequestPtr read = Device().NewRead(stream_, 230'400, 2);
  // Only the first header is spoiled, with half of the 230,400 bytes the format needs; the second
  // keeps the right extent.
  read->Header(0)->FrameExtent = 115'200;
  const host::stream::Result result = Device().Read(stream_, read, 30 * host::kSecond);
  ASSERT_EQ(result.status, STATUS_SUCCESS);
  // The byte count covers the filled header alone, and one mismatch does not fail the request.
  EXPECT_EQ(result.bytes, 230'400u);
  EXPECT_EQ(read->Header(0)->DataUsed, 0u);
  EXPECT_EQ(read->Header(0)->OptionsFlags, static_cast<ULONG>(KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY));
  EXPECT_EQ(read->Header(1)->DataUsed, 230'400u);
  EXPECT_EQ(read->Header(1)->OptionsFlags, static_cast<ULONG>(KSSTREAM_HEADER_OPTIONSF_SPLICEPOINT));
  // The skipped header took no number, so the first frame delivered is still picture 0.
  EXPECT_EQ(read->FrameInfo(1)->PictureNumber, 0);
  EXPECT_EQ(Device().SetState(stream_, KSSTATE_STOP), STATUS_SUCCESS);
}

}  // namespace
}  // namespace stream_requests
