// Opening and closing the video stream, the format in force, the stream state, the master clock,
// the stream properties and the property tables the stream information names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "driver/core/property_tables.h"
#include "driver/core/stream_property_sets.h"
#include "tests/stream_requests/stream_requests_fixture.h"

namespace stream_requests {
namespace {

using host::stream::Stream;

class StreamOpenTest : public StreamRequestsTest {
 protected:
  // The register 0x02 values the camera was sent since the last clear.
  std::vector<uint8_t> ClockWrites() {
    std::vector<uint8_t> values;
    // Values are kept in the order they were sent, so callers can compare the sequence as well as
    // the contents.
    for (const auto& [reg, value] : bring_up::RegisterWrites(Sim()))
      if (reg == 0x02) values.push_back(value);
    return values;
  }
};

TEST_F(StreamOpenTest, TheStreamOpensOnceAndClosesOnce) {
  // Cleared before the first open, so that ClockWrites covers everything from here to the close.
  Sim().ClearLogs();
  Stream* stream = nullptr;
  ASSERT_EQ(Open(FormatOf(kRgb640x480), &stream), STATUS_SUCCESS);
  EXPECT_EQ(Adapter()->openCount[0], 1);
  EXPECT_EQ(stream->object.StreamHeaderMediaSpecific, sizeof(KS_FRAME_INFO));
  EXPECT_TRUE(stream->object.Pio);
  EXPECT_FALSE(stream->object.Dma);
  EXPECT_NE(stream->object.ReceiveDataPacket, nullptr);

  Stream* second = nullptr;
  // The stream allows one open at a time. A refused second open must leave the count at 1, or the
  // single close below would not bring it back to 0.
  EXPECT_EQ(Open(FormatOf(kRgb640x480), &second), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(Adapter()->openCount[0], 1);

  ASSERT_EQ(Device().CloseStream(stream), STATUS_SUCCESS);
  EXPECT_EQ(Adapter()->openCount[0], 0);
  EXPECT_EQ(Adapter()->streamFormat[0], nullptr);
  // The log spans both opens and the close, so a stray write by the refused open would show up as
  // a third value.
  EXPECT_EQ(ClockWrites(), (std::vector<uint8_t>{0x76, 0x75}));

  // The class no longer offers a close of a closed stream, so send one directly.
  host::stream::RequestPtr close = Device().NewRequest(SRB_CLOSE_STREAM);
  close->Srb().StreamObject = &stream->object;
  EXPECT_EQ(Device().Call(close).status, STATUS_INVALID_PARAMETER);
  // The count has to stay at 0: if a refused close lowered it to -1, later opens would start from
  // a wrong count.
  EXPECT_EQ(Adapter()->openCount[0], 0);
}

TEST_F(StreamOpenTest, AMatchingFormatIsStoredAsACopyAndOtherImageSizesOpenWithoutOne) {
  Stream* stream = nullptr;
  KS_DATAFORMAT_VIDEOINFOHEADER format = FormatOf(kRgb640x480);
  ASSERT_EQ(format.VideoInfoHeader.bmiHeader.biSizeImage, 921'600u);
  // A frame time set by the caller, looked for again in the stored format to show that a positive
  // value is kept as sent.
  format.VideoInfoHeader.AvgTimePerFrame = 500'000;
  ASSERT_EQ(Open(format, &stream), STATUS_SUCCESS);
  // The pointer is good only until the close, which sets streamFormat[0] to null, so the checks on
  // it come before CloseStream.
  PKS_VIDEOINFOHEADER stored = Adapter()->streamFormat[0];
  ASSERT_NE(stored, nullptr);
  // The stored format must be a block of its own, not the adapter's default.
  EXPECT_NE(stored, &Adapter()->defaultVideoInfo);
  EXPECT_EQ(stored->bmiHeader.biWidth, 640);
  EXPECT_EQ(stored->bmiHeader.biSizeImage, 921'600u);
  EXPECT_EQ(stored->AvgTimePerFrame, 500'000);
  ASSERT_EQ(Device().CloseStream(stream), STATUS_SUCCESS);

  // No offered entry has this image size. The open succeeds and is counted, but leaves no format
  // in force, and reads and run requests depend on one.
  format.VideoInfoHeader.bmiHeader.biSizeImage = 900'000;
  ASSERT_EQ(Open(format, &stream), STATUS_SUCCESS);
  EXPECT_EQ(Adapter()->streamFormat[0], nullptr);
  EXPECT_EQ(Adapter()->openCount[0], 1);
  ASSERT_EQ(Device().CloseStream(stream), STATUS_SUCCESS);
}

TEST_F(StreamOpenTest, TheCallersFormatIsCheckedBeforeItIsCopied) {
  struct Case {
    const char* what;
    ULONG formatSize;  // declared FormatSize
    ULONG biSize;
    ULONG bufferSize;  // bytes actually sent
    NTSTATUS status;
  };
  const ULONG whole = sizeof(KS_DATAFORMAT_VIDEOINFOHEADER);
  // The format is 152 bytes: 64 of KSDATAFORMAT and 88 of video info, whose last 40 are the bitmap
  // header starting at offset 112. A biSize of 41 would therefore end at 153, one byte outside.
  // With a colour table the header claims 1,064 bytes and ends at 112 + 1,064 = 1,176, exactly the
  // declared size of 152 + 1,024.
  const Case cases[] = {
      {"standard", whole, 40, whole, STATUS_SUCCESS},
      {"bitmap header larger than the format", whole, 0x10000, whole, STATUS_INVALID_PARAMETER},
      {"bitmap header one byte too large", whole, 41, whole, STATUS_INVALID_PARAMETER},
      {"bitmap header smaller than standard", whole, 12, whole, STATUS_INVALID_PARAMETER},
      {"format shorter than a video info header", whole - 8, 40, whole, STATUS_INVALID_PARAMETER},
      {"colour table inside the format", whole + 1024, 40 + 1024, whole + 1024, STATUS_SUCCESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Zero-filled, so any bytes beyond the fixed structure, such as the colour table, have known
    // contents. No case sends fewer bytes than that structure, so the copy below fits.
    std::vector<uint8_t> buffer(c.bufferSize, 0);
    KS_DATAFORMAT_VIDEOINFOHEADER format = FormatOf(kRgb640x480);
    format.DataFormat.FormatSize = c.formatSize;
    format.VideoInfoHeader.bmiHeader.biSize = c.biSize;
    std::memcpy(buffer.data(), &format, sizeof format);
    // Has to start as null, because the branch below uses it to tell an accepted open from a
    // refused one.
    Stream* stream = nullptr;
    EXPECT_EQ(Open(buffer.data(), c.bufferSize, &stream), c.status);
    if (stream != nullptr) {
      ASSERT_NE(Adapter()->streamFormat[0], nullptr);
      // The larger header size must survive in the copy, here 1,064 for the colour table case.
      EXPECT_EQ(Adapter()->streamFormat[0]->bmiHeader.biSize, c.biSize);
      EXPECT_EQ(Device().CloseStream(stream), STATUS_SUCCESS);
    } else {
      // A refused open leaves no trace: neither a count nor a format, so the next case starts from
      // a closed stream.
      EXPECT_EQ(Adapter()->openCount[0], 0);
      EXPECT_EQ(Adapter()->streamFormat[0], nullptr);
    }
  }
}

TEST_F(StreamOpenTest, AFormatWithoutFrameTimeRunsAtTheOfferedOnes) {
  // Zero and negative frame times cannot be used as an interval, so the stored copy takes the time
  // of the matching table entry.
  for (LONGLONG avg : {0LL, -1LL, -333'333LL}) {
    SCOPED_TRACE(avg);
    KS_DATAFORMAT_VIDEOINFOHEADER format = FormatOf(kRgb640x480);
    format.VideoInfoHeader.AvgTimePerFrame = avg;
    Stream* stream = nullptr;
    ASSERT_EQ(Open(format, &stream), STATUS_SUCCESS);
    ASSERT_NE(Adapter()->streamFormat[0], nullptr);
    EXPECT_EQ(Adapter()->streamFormat[0]->AvgTimePerFrame, DataRangeTable[kRgb640x480].VideoInfoHeader.AvgTimePerFrame);
    ASSERT_EQ(Device().CloseStream(stream), STATUS_SUCCESS);
  }
}

TEST_F(StreamOpenTest, TheBitCountMustBeTheOfferedEntrys) {
  // I420 320 x 240 is 115,200 bytes; claiming 24 bits for it would have the output write
  // three bytes per pixel into a buffer of one and a half.
  KS_DATAFORMAT_VIDEOINFOHEADER format = FormatOf(kI420_320x240);
  format.VideoInfoHeader.bmiHeader.biBitCount = 24;
  Stream* stream = nullptr;
  ASSERT_EQ(Open(format, &stream), STATUS_SUCCESS);
  // A wrong bit count is handled like a wrong image size: the open succeeds with no format in
  // force.
  EXPECT_EQ(Adapter()->streamFormat[0], nullptr);
  ASSERT_EQ(Device().CloseStream(stream), STATUS_SUCCESS);

  // The same entry with its own 12 bits does match, which shows that the bit count alone made the
  // difference above.
  ASSERT_EQ(Open(FormatOf(kI420_320x240), &stream), STATUS_SUCCESS);
  ASSERT_NE(Adapter()->streamFormat[0], nullptr);
  EXPECT_EQ(Adapter()->streamFormat[0]->bmiHeader.biBitCount, 12);
  ASSERT_EQ(Device().CloseStream(stream), STATUS_SUCCESS);
}

TEST_F(StreamOpenTest, AFormatWithAnotherSpecifierMatchesNoEntry) {
  KS_DATAFORMAT_VIDEOINFOHEADER format = FormatOf(kRgb640x480);
  // A specifier no offered entry has matches nothing; the offered entries all use VIDEOINFO.
  format.DataFormat.Specifier.Data1 ^= 1;
  Stream* stream = nullptr;
  ASSERT_EQ(Open(format, &stream), STATUS_SUCCESS);
  // The image size and bit count still fit the entry, so the specifier must be part of the match.
  EXPECT_EQ(Adapter()->streamFormat[0], nullptr);
  ASSERT_EQ(Device().CloseStream(stream), STATUS_SUCCESS);
}

TEST_F(StreamOpenTest, SetDataFormatNeverChangesAnOpenStreamsFormat) {
  Stream* stream = nullptr;
  ASSERT_EQ(Open(FormatOf(kRgb640x480), &stream), STATUS_SUCCESS);
  PKS_VIDEOINFOHEADER before = Adapter()->streamFormat[0];
  EXPECT_EQ(Device().SimpleStreamRequest(stream, SRB_SET_DATA_FORMAT), STATUS_UNSUCCESSFUL);
  // Comparing the pointer also shows that the stored format was not replaced by an equal copy.
  EXPECT_EQ(Adapter()->streamFormat[0], before);
  ASSERT_EQ(Device().CloseStream(stream), STATUS_SUCCESS);
}

TEST_F(StreamOpenTest, StreamStateRequests) {
  Stream* stream = nullptr;
  ASSERT_EQ(Open(FormatOf(kRgb640x480), &stream), STATUS_SUCCESS);
  // Starts as a state the stream is not in, so that reading back KSSTATE_STOP proves the driver
  // wrote the answer.
  KSSTATE state = KSSTATE_RUN;
  host::stream::Result result = Device().GetState(stream, &state);
  EXPECT_EQ(result.status, STATUS_SUCCESS);
  EXPECT_EQ(result.bytes, 4u);
  EXPECT_EQ(state, KSSTATE_STOP);

  // The same state again touches nothing on the camera.
  Sim().ClearLogs();
  EXPECT_EQ(Device().SetState(stream, KSSTATE_STOP), STATUS_SUCCESS);
  EXPECT_TRUE(Sim().ControlLog().empty());
  // Acquire needs no camera call either.
  EXPECT_EQ(Device().SetState(stream, KSSTATE_ACQUIRE), STATUS_SUCCESS);
  EXPECT_TRUE(Sim().ControlLog().empty());
  EXPECT_EQ(Adapter()->streamState, KSSTATE_ACQUIRE);

  ASSERT_EQ(Device().SetState(stream, KSSTATE_PAUSE), STATUS_SUCCESS);
  result = Device().GetState(stream, &state);
  // A paused live source has no data ready in advance, and this status is how kernel streaming
  // reports that. The state is still filled in, so callers must not treat the answer as a failure.
  EXPECT_EQ(result.status, STATUS_NO_DATA_DETECTED);
  EXPECT_EQ(state, KSSTATE_PAUSE);

  // Planted by hand because no frame was delivered; going to stop must clear it so that the next
  // run takes its own first time.
  Adapter()->firstFrameTime = 1234;
  ASSERT_EQ(Device().SetState(stream, KSSTATE_STOP), STATUS_SUCCESS);
  EXPECT_EQ(Adapter()->firstFrameTime, 0);
  ASSERT_EQ(Device().CloseStream(stream), STATUS_SUCCESS);
}

TEST_F(StreamOpenTest, RunningNeedsAFormatInForce) {
  KS_DATAFORMAT_VIDEOINFOHEADER format = FormatOf(kRgb640x480);
  format.VideoInfoHeader.bmiHeader.biSizeImage = 900'000;
  Stream* stream = nullptr;
  ASSERT_EQ(Open(format, &stream), STATUS_SUCCESS);
  Sim().ClearLogs();
  EXPECT_EQ(Device().SetState(stream, KSSTATE_RUN), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(Adapter()->streamState, KSSTATE_STOP);
  // The refusal comes before anything is sent to the camera, and the recorded state stays at stop.
  EXPECT_TRUE(Sim().ControlLog().empty());
  ASSERT_EQ(Device().CloseStream(stream), STATUS_SUCCESS);
}

TEST_F(StreamOpenTest, WithoutACameraStreamRequestsFailAndTouchNothing) {
  Stream* stream = nullptr;
  ASSERT_EQ(Open(FormatOf(kRgb640x480), &stream), STATUS_SUCCESS);
  // Kept so that it can be put back before the close and TearDown, which need the camera. The
  // checks in between use EXPECT, not ASSERT, so a failed one cannot skip the restore.
  UsbCamera* camera = Extension()->camera;
  Extension()->camera = nullptr;
  EXPECT_EQ(Device().SetState(stream, KSSTATE_PAUSE), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(Adapter()->streamState, KSSTATE_STOP);
  host::stream::RequestPtr read = Device().NewRead(stream, 921'600);
  EXPECT_EQ(Device().Read(stream, read, host::kSecond).status, STATUS_UNSUCCESSFUL);
  std::vector<uint8_t> data(sizeof(KSPROPERTY_VIDEOPROCAMP_S), 0);
  EXPECT_EQ(RawProperty(true, PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, data).status,
            STATUS_UNSUCCESSFUL);
  // Built by hand to reach the driver directly. The stream is already open, which would normally
  // give STATUS_INVALID_PARAMETER, so STATUS_UNSUCCESSFUL shows that the missing camera is checked
  // first.
  host::stream::RequestPtr open = Device().NewRequest(SRB_OPEN_STREAM);
  HW_STREAM_OBJECT object{};
  open->Srb().StreamObject = &object;
  KS_DATAFORMAT_VIDEOINFOHEADER format = FormatOf(kRgb640x480);
  open->Srb().CommandData.OpenFormat = &format.DataFormat;
  EXPECT_EQ(Device().Call(open).status, STATUS_UNSUCCESSFUL);
  Extension()->camera = camera;
  ASSERT_EQ(Device().CloseStream(stream), STATUS_SUCCESS);
}

TEST_F(StreamOpenTest, AnotherMasterClockRestartsTheNumbering) {
  Stream* stream = nullptr;
  ASSERT_EQ(Open(FormatOf(kRgb640x480), &stream), STATUS_SUCCESS);
  HANDLE clock = Device().CreateMasterClock();
  ASSERT_EQ(Device().SetMasterClock(stream, clock), STATUS_SUCCESS);
  EXPECT_EQ(Adapter()->masterClock, clock);
  Adapter()->firstFrameTime = 777;
  ASSERT_EQ(Device().SetMasterClock(stream, clock, SRB_INDICATE_MASTER_CLOCK), STATUS_SUCCESS);
  EXPECT_EQ(Adapter()->firstFrameTime, 777);
  HANDLE other = Device().CreateMasterClock(5'000'000);
  ASSERT_EQ(Device().SetMasterClock(stream, other, SRB_INDICATE_MASTER_CLOCK), STATUS_SUCCESS);
  EXPECT_EQ(Adapter()->firstFrameTime, 0);
  EXPECT_EQ(Adapter()->masterClock, other);
  ASSERT_EQ(Device().CloseStream(stream), STATUS_SUCCESS);
  // Closing drops the clock handle too, so a later open does not start with an old one.
  EXPECT_EQ(Adapter()->masterClock, nullptr);
}

TEST_F(StreamOpenTest, StreamPropertiesAnswerFramingAndDroppedFrames) {
  const HW_STREAM_INFORMATION* info = Device().StreamInfo(0);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->NumStreamPropArrayEntries, 2u);
  // Compared by address: the class must be given the driver's own tables, not copies.
  EXPECT_EQ(info->StreamPropertiesArray, kStreamPropertySets);
  EXPECT_EQ(Device().StreamHeader().NumDevPropArrayEntries, kDevicePropertySetCount);
  EXPECT_EQ(Device().StreamHeader().DevicePropertiesArray, kDevicePropertySets);

  Stream* stream = nullptr;
  ASSERT_EQ(Open(FormatOf(kRgb640x480), &stream), STATUS_SUCCESS);
  host::stream::PropertyCall framing;
  framing.set = KSPROPSETID_Connection;
  framing.id = KSPROPERTY_CONNECTION_ALLOCATORFRAMING;
  // Filled with 0xEE so that the zeros expected in FileAlignment and Reserved can only come from
  // the driver.
  framing.data.assign(sizeof(KSALLOCATOR_FRAMING), 0xEE);
  host::stream::Result result = Device().StreamProperty(stream, framing);
  ASSERT_EQ(result.status, STATUS_SUCCESS);
  EXPECT_EQ(result.bytes, 24u);
  KSALLOCATOR_FRAMING f{};
  std::memcpy(&f, framing.data.data(), sizeof f);
  // 0x80000003 combines preferences only (0x80000000), system memory (0x2) and in-place modifier
  // (0x1).
  EXPECT_EQ(f.RequirementsFlags, 0x80000003u);
  EXPECT_EQ(f.PoolType, PagedPool);
  EXPECT_EQ(f.Frames, 1u);
  EXPECT_EQ(f.FrameSize, 921'600u);
  EXPECT_EQ(f.FileAlignment, 0u);
  EXPECT_EQ(f.Reserved, 0u);

  Adapter()->pictureNumber = 42;
  Adapter()->dropCount = 9;
  // Three different values tell the sources apart: the property answers 3 from reportedDrops, not
  // 9 from dropCount, which is what the frame info of a read carries.
  Adapter()->reportedDrops = 3;
  host::stream::PropertyCall dropped;
  dropped.set = PROPSETID_VIDCAP_DROPPEDFRAMES;
  dropped.id = KSPROPERTY_DROPPEDFRAMES_CURRENT;
  dropped.property.assign(sizeof(KSPROPERTY_DROPPEDFRAMES_CURRENT_S), 0);
  dropped.data.assign(sizeof(KSPROPERTY_DROPPEDFRAMES_CURRENT_S), 0);
  result = Device().StreamProperty(stream, dropped);
  ASSERT_EQ(result.status, STATUS_SUCCESS);
  // 24 bytes of KSPROPERTY, two 8-byte counters, the 4-byte average size and 4 bytes of padding.
  EXPECT_EQ(result.bytes, 48u);
  KSPROPERTY_DROPPEDFRAMES_CURRENT_S d{};
  std::memcpy(&d, dropped.data.data(), sizeof d);
  EXPECT_EQ(d.PictureNumber, 42);
  EXPECT_EQ(d.DropCount, 3);
  EXPECT_EQ(d.AverageFrameSize, 921'600u);
  ASSERT_EQ(Device().CloseStream(stream), STATUS_SUCCESS);

  // Without a format in force the stream has nothing to describe.
  KS_DATAFORMAT_VIDEOINFOHEADER other = FormatOf(kRgb640x480);
  other.VideoInfoHeader.bmiHeader.biSizeImage = 900'000;
  ASSERT_EQ(Open(other, &stream), STATUS_SUCCESS);
  // The framing answer takes its frame size from the format in force, so the request that
  // succeeded above is now refused.
  EXPECT_EQ(Device().StreamProperty(stream, framing).status, STATUS_INVALID_PARAMETER);
  ASSERT_EQ(Device().CloseStream(stream), STATUS_SUCCESS);
}

}  // namespace
}  // namespace stream_requests
