// The format offer chosen by "ImageFormatControl", the stream information, the intersection
// answers and the frame-rate lists.
#include "driver/core/stream_catalogue.h"

#include <gtest/gtest.h>

#include <cstring>

#include "host/stream/stream_driver.h"
#include "tests/bring_up/bring_up_fixture.h"

// Checks which formats the driver offers and how a hosted camera answers requests for them. The
// rule tests call the catalogue functions directly on plain objects, while the later ones load the
// driver through DriverEntry, start simulated cameras and send stream requests. Both groups name a
// format by its entry in DataRangeTable, where RGB entry n and I420 entry n + 8 have the same
// size. Tests that change the registry do so before the camera starts.
extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath);

namespace bring_up {
namespace {

// The RGB entries of an offer, and whether the second half is the I420 twin of the first.
std::vector<int> RgbEntries(const StreamCatalogue& catalogue, bool* twinned) {
  std::vector<int> entries;
  // An odd count leaves the last entry unread, which twinned already reports as false.
  const ULONG half = catalogue.formatCount / 2;
  *twinned = catalogue.formatCount % 2 == 0;
  for (ULONG i = 0; i < half; ++i) {
    const auto* rgb = reinterpret_cast<const KS_DATARANGE_VIDEO*>(catalogue.formatList[i]);
    const auto* i420 = reinterpret_cast<const KS_DATARANGE_VIDEO*>(catalogue.formatList[half + i]);
    // Works because formatList points into DataRangeTable itself, so the pointer difference is the
    // entry number; a list of copied ranges would make the subtraction meaningless.
    entries.push_back(static_cast<int>(rgb - DataRangeTable));
    if (i420 - DataRangeTable != (rgb - DataRangeTable) + 8) *twinned = false;
  }
  return entries;
}

TEST(StreamCatalogueRules, ImageFormatControlChoosesTheOffer) {
  struct Case {
    ULONG value;
    std::vector<int> rgb;  // entries: 0 88x72, 1 160x120, 2 176x144, 3 320x240, 4 352x288, 5 640x480, 6 800x600,
                           // 7 1280x960
  };
  // Bit 8 + n of the value enables entry n and the low bits name the preferred entry. 0x3F03 sets
  // bits 8 to 13, which offers 0 to 5, and its low 3 moves entry 3 to the front. 0x1E05 enables
  // the four entries 1 to 4; 5 still goes first and the count stays four, so entry 1 is lost.
  const Case cases[] = {
      {0x3E05, {5, 4, 3, 2, 1}},     // the installation's value: the same as the built-in offer
      {0x7E05, {6, 5, 4, 3, 2, 1}},  // 800 x 600 on top
      {0xFE05, {7, 5, 4, 3, 2, 1}},  // 1280 x 960 wins over 800 x 600; the count stays 6
      {0xBE05, {7, 5, 4, 3, 2, 1}},
      {0x1E05, {5, 4, 3, 2}},        // preferred 640 x 480 not enabled: the smallest size drops out
      {0x0005, {}},                  // nothing enabled: no format
      {0x3F03, {3, 5, 4, 2, 1, 0}},  // preferred 320 x 240 first, 88 x 72 enabled too
      {0x3E06, {5, 4, 3, 2, 1}},     // 6: no preferred size
      {0x4007, {6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.value);
    // New for each case, because BuildFormatList can leave an earlier offer standing and so hide a
    // wrong result.
    StreamCatalogue catalogue;
    InitializeCatalogue(&catalogue);
    ASSERT_EQ(BuildFormatList(&catalogue, c.value), STATUS_SUCCESS);
    bool twinned = false;
    EXPECT_EQ(RgbEntries(catalogue, &twinned), c.rgb);
    EXPECT_TRUE(twinned);
    EXPECT_EQ(catalogue.formatCount, 2 * c.rgb.size());
  }
}

// A preferred number above 7 is not an error: BuildFormatList returns success, keeps the present
// offer and ignores the enable bits too. 0x0015 enables nothing, yet the five sizes stay.
TEST(StreamCatalogueRules, PreferredSizeAboveSevenKeepsTheOfferAsItIs) {
  StreamCatalogue catalogue;
  InitializeCatalogue(&catalogue);
  bool twinned = false;
  EXPECT_EQ(RgbEntries(catalogue, &twinned), (std::vector<int>{5, 4, 3, 2, 1}));
  ASSERT_EQ(BuildFormatList(&catalogue, 0x0015), STATUS_SUCCESS);  // low bits 21
  EXPECT_EQ(RgbEntries(catalogue, &twinned), (std::vector<int>{5, 4, 3, 2, 1}));
  // Puts a different offer in place first, so the last check can tell an untouched list from a
  // return to the built-in one.
  ASSERT_EQ(BuildFormatList(&catalogue, 0x7E05), STATUS_SUCCESS);
  ASSERT_EQ(BuildFormatList(&catalogue, 0xFF3F), STATUS_SUCCESS);
  EXPECT_EQ(RgbEntries(catalogue, &twinned), (std::vector<int>{6, 5, 4, 3, 2, 1}));
}

TEST(StreamCatalogueRules, DataRangeTableHoldsTheListedSizes) {
  const KS_DATARANGE_VIDEO& vga = DataRangeTable[5];
  EXPECT_EQ(vga.DataRange.FormatSize, 296u);
  // 640 x 480 x 3 bytes. At 8 bits a byte and 30 frames a second this also gives the 221184000 of
  // MaxBitsPerSecond, whereas AvgTimePerFrame, in units of 100 ns, stands for about 15 frames a
  // second.
  EXPECT_EQ(vga.DataRange.SampleSize, 921600u);
  EXPECT_EQ(vga.VideoInfoHeader.bmiHeader.biWidth, 640);
  EXPECT_EQ(vga.VideoInfoHeader.AvgTimePerFrame, 666666);
  EXPECT_EQ(vga.ConfigCaps.MaxBitsPerSecond, 221184000);
  const KS_DATARANGE_VIDEO& big = DataRangeTable[15];
  EXPECT_TRUE(IsEqualGUID(big.DataRange.SubFormat, MEDIASUBTYPE_I420));
  EXPECT_EQ(big.VideoInfoHeader.bmiHeader.biBitCount, 12);
  EXPECT_EQ(big.VideoInfoHeader.bmiHeader.biCompression, 0x30323449u);
  EXPECT_EQ(big.ConfigCaps.MinFrameInterval, 2000000);
  EXPECT_EQ(big.VideoInfoHeader.bmiHeader.biSizeImage, 1843200u);
}

TEST(StreamCatalogueRules, FrameRateListFollowsWidthSensorAndVgaRate) {
  CameraAdapter adapter{};
  FillFrameIntervals(&adapter);
  auto* camera = PoolNew<UsbCamera>();
  camera->tuning.asic[32] = 1;
  struct Case {
    ULONG width;
    LONG sensor;
    ULONG asic32;
    std::vector<LONGLONG> intervals;
  };
  // Intervals are in 100 ns units, so 333333 is 30 frames a second. With asic[32] at 0 the 640
  // rows hold twice the usual intervals, 666666 becoming 1333332. Sensor 4 runs from fast to slow,
  // the reverse of sensor 3. A list with fewer distinct rates repeats its last interval to fill
  // the seven places.
  const Case cases[] = {
      {320, 3, 1, {2000000, 1000000, 666666, 500000, 400000, 333333, 333333}},
      {88, 3, 1, {2000000, 1000000, 666666, 500000, 400000, 333333, 333333}},
      {800, 3, 1, {2500000, 2000000, 1666666, 1250000, 1000000, 833333, 666666}},
      {1280, 3, 1, {2000000, 2000000, 2000000, 2000000, 2000000, 2000000, 2000000}},
      {320, 4, 1, {666666, 833333, 1000000, 1333333, 2000000, 2000000, 2000000}},
      {640, 3, 0, {4000000, 2000000, 1333332, 1000000, 800000, 666666, 666666}},
      {640, 4, 0, {1333332, 1666666, 2000000, 2666666, 4000000, 4000000, 4000000}},
      {640, 3, 1, {2000000, 1000000, 666666, 500000, 400000, 333333, 333333}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " sensor " << c.sensor);
    camera->sensorIndex = c.sensor;
    camera->tuning.asic[32] = c.asic32;
    uint8_t out[kFrameRateListSize];
    FrameRateList(&adapter, c.width, camera, out);
    KSMULTIPLE_ITEM item;
    std::memcpy(&item, out, sizeof item);
    // An 8-byte header and seven 8-byte intervals: 8 + 56.
    EXPECT_EQ(item.Size, 64u);
    EXPECT_EQ(item.Count, 7u);
    std::vector<LONGLONG> intervals(7);
    std::memcpy(intervals.data(), out + sizeof item, 7 * sizeof(LONGLONG));
    EXPECT_EQ(intervals, c.intervals);
  }
  // The checks in the loop are EXPECTs, which do not leave the test, so the camera is released
  // even after a mismatch.
  PoolDelete(camera);
}

// ---------------------------------------------------------------- requests on a hosted camera

class StreamCatalogueTest : public BringUpTest {
 protected:
  KS_DATARANGE_VIDEO Range(int entry) { return DataRangeTable[entry]; }

  // outputSize is the room offered for the answer and selects the kind of request: 4 asks for the
  // size of the format, 152 or more for the format itself.
  host::stream::Result Intersect(HostedCamera& camera, const KS_DATARANGE_VIDEO& range, ULONG outputSize,
                                 std::vector<uint8_t>* output, ULONG stream = 0) {
    return camera.device->DataIntersection(stream, &range, sizeof range, *output, outputSize);
  }
};

TEST_F(StreamCatalogueTest, StreamInformationCarriesEachCamerasOwnOffer) {
  // Changes the OV7648 key alone, so a 1280 x 960 entry or a count of 12 on the first camera would
  // show that the two share an offer.
  Registry().SetDword(SensorKey("OV7648"), "ImageFormatControl", 0xFE05);
  host::stream::StreamDriver driver(DriverEntry);
  HostedCamera a(driver, SimFor(sim::SensorKind::Ov7630), 0);  // the installation's offer
  HostedCamera b(driver, SimFor(sim::SensorKind::Ov7648), 1);
  ASSERT_EQ(a.Start(), STATUS_SUCCESS);
  ASSERT_EQ(b.Start(), STATUS_SUCCESS);
  ASSERT_NE(a.device->StreamInfo(0), nullptr);
  ASSERT_NE(b.device->StreamInfo(0), nullptr);
  EXPECT_EQ(a.device->StreamInfo(0)->NumberOfFormatArrayEntries, 10u);
  // 0xFE05 gives six sizes, since 1280 x 960 takes the place of 800 x 600, and each comes in RGB
  // and I420.
  EXPECT_EQ(b.device->StreamInfo(0)->NumberOfFormatArrayEntries, 12u);
  const auto* firstOfB = reinterpret_cast<const KS_DATARANGE_VIDEO*>(b.device->StreamInfo(0)->StreamFormatsArray[0]);
  EXPECT_EQ(firstOfB->VideoInfoHeader.bmiHeader.biWidth, 1280);
  const auto* firstOfA = reinterpret_cast<const KS_DATARANGE_VIDEO*>(a.device->StreamInfo(0)->StreamFormatsArray[0]);
  EXPECT_EQ(firstOfA->VideoInfoHeader.bmiHeader.biWidth, 640);
  const HW_STREAM_INFORMATION* info = a.device->StreamInfo(0);
  EXPECT_EQ(info->DataFlow, KSPIN_DATAFLOW_OUT);
  EXPECT_EQ(info->NumberOfPossibleInstances, 1u);
  EXPECT_TRUE(IsEqualGUID(*info->Name, PINNAME_VIDEO_CAPTURE));
  EXPECT_EQ(a.device->StreamHeader().NumberOfStreams, 1u);
  EXPECT_EQ(a.device->StreamHeader().Topology->CategoriesCount, 2u);

  EXPECT_EQ(a.device->GetStreamInfo(207), STATUS_INSUFFICIENT_RESOURCES);
}

TEST_F(StreamCatalogueTest, IntersectionAnswers) {
  host::stream::StreamDriver driver(DriverEntry);
  HostedCamera camera(driver, SimFor(sim::SensorKind::Ov7630));
  ASSERT_EQ(camera.Start(), STATUS_SUCCESS);
  std::vector<uint8_t> out;

  // Size query: a 4-byte buffer gets the size of the format, 112 + biSize.
  host::stream::Result result = Intersect(camera, Range(5), 4, &out);
  EXPECT_EQ(result.status, STATUS_SUCCESS);
  EXPECT_EQ(result.bytes, 4u);
  ULONG size = 0;
  std::memcpy(&size, out.data(), 4);
  EXPECT_EQ(size, 152u);

  // One byte less than the 152 needed, and not the 4 of a size query.
  result = Intersect(camera, Range(5), 151, &out);
  EXPECT_EQ(result.status, STATUS_BUFFER_TOO_SMALL);

  // Both row orders must match entry 5, so the sign of the height plays no part in the match.
  for (LONG height : {480, -480}) {
    SCOPED_TRACE(height);
    KS_DATARANGE_VIDEO range = Range(5);
    range.VideoInfoHeader.bmiHeader.biHeight = height;
    // Zeroed to show that the driver fills in the image size; 921600 in the answer cannot be an
    // echo of this field.
    range.VideoInfoHeader.bmiHeader.biSizeImage = 0;
    result = Intersect(camera, range, 200, &out);
    ASSERT_EQ(result.status, STATUS_SUCCESS);
    EXPECT_EQ(result.bytes, 152u);
    KS_DATAFORMAT_VIDEOINFOHEADER format;
    std::memcpy(&format, out.data(), sizeof format);
    EXPECT_EQ(format.DataFormat.FormatSize, 152u);
    EXPECT_EQ(format.DataFormat.SampleSize, 921600u);
    EXPECT_EQ(format.VideoInfoHeader.bmiHeader.biSizeImage, 921600u);
    EXPECT_EQ(format.VideoInfoHeader.bmiHeader.biHeight, height);  // built from the caller's range
    EXPECT_TRUE(std::all_of(out.begin() + 152, out.end(), [](uint8_t b) { return b == 0; }));
  }

  // The I420 twin of an offered size is offered too.
  result = Intersect(camera, Range(13), 152, &out);
  ASSERT_EQ(result.status, STATUS_SUCCESS);
  KS_DATAFORMAT_VIDEOINFOHEADER format;
  std::memcpy(&format, out.data(), sizeof format);
  EXPECT_EQ(format.VideoInfoHeader.bmiHeader.biSizeImage, 460800u);

  // Not offered (800 x 600 is not enabled by the installation): success without a format.
  result = Intersect(camera, Range(6), 4, &out);
  EXPECT_EQ(result.status, STATUS_SUCCESS);
  EXPECT_EQ(result.bytes, 4u);
  std::memcpy(&size, out.data(), 4);
  EXPECT_EQ(size, 0u);
  // Status alone does not tell a refusal from a match: a size query answers 4 bytes holding 0, a
  // format request answers 0 bytes.
  result = Intersect(camera, Range(6), 200, &out);
  EXPECT_EQ(result.status, STATUS_SUCCESS);
  EXPECT_EQ(result.bytes, 0u);

  // A range that differs in its capabilities does not match.
  KS_DATARANGE_VIDEO other = Range(5);
  other.ConfigCaps.MaxFrameInterval += 1;
  EXPECT_EQ(Intersect(camera, other, 200, &out).bytes, 0u);

  EXPECT_EQ(Intersect(camera, Range(5), 200, &out, 1).status, STATUS_NOT_IMPLEMENTED);
}

TEST_F(StreamCatalogueTest, IntersectionRefusesABitmapHeaderThatLeavesTheCallersRange) {
  host::stream::StreamDriver driver(DriverEntry);
  HostedCamera camera(driver, SimFor(sim::SensorKind::Ov7630));
  ASSERT_EQ(camera.Start(), STATUS_SUCCESS);
  std::vector<uint8_t> out;
  // biSize sets the length of the answer, so it must agree with what the caller's range holds. 41
  // and 39 lie on either side of the true 40, and 112 + 0xFFFFFFF0 would wrap to 96 in 32 bits.
  for (DWORD biSize : {41u, 1000u, 0xFFFFFFF0u, 39u, 0u}) {
    SCOPED_TRACE(biSize);
    KS_DATARANGE_VIDEO range = Range(5);
    range.VideoInfoHeader.bmiHeader.biSize = biSize;
    EXPECT_EQ(Intersect(camera, range, 4, &out).status, STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Intersect(camera, range, 4096, &out).status, STATUS_INVALID_PARAMETER);
  }
  // A width or height whose image size does not fit 32 bits.
  KS_DATARANGE_VIDEO huge = Range(5);
  huge.VideoInfoHeader.bmiHeader.biWidth = 0x7FFFFFFF;
  EXPECT_EQ(Intersect(camera, huge, 200, &out).status, STATUS_INVALID_PARAMETER);
  // A negative height is accepted as a row order, but a negative width is refused.
  huge.VideoInfoHeader.bmiHeader.biWidth = -640;
  EXPECT_EQ(Intersect(camera, huge, 200, &out).status, STATUS_INVALID_PARAMETER);
}

TEST_F(StreamCatalogueTest, IntersectionNeedsLoadedSettings) {
  Registry().DeleteValue(SensorKey("OV7630"), "ASC0000");
  host::stream::StreamDriver driver(DriverEntry);
  HostedCamera camera(driver, SimFor(sim::SensorKind::Ov7630));
  // The missing value does not fail the start; it shows when a format is asked for.
  ASSERT_EQ(camera.Start(), STATUS_SUCCESS);
  std::vector<uint8_t> out;
  EXPECT_EQ(Intersect(camera, Range(5), 4, &out).status, STATUS_UNSUCCESSFUL);
  // The default offer stays.
  EXPECT_EQ(camera.device->StreamInfo(0)->NumberOfFormatArrayEntries, 10u);
}

}  // namespace
}  // namespace bring_up
