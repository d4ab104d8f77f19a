// The choice of the USB alternate setting at stream start: automatic from the second highest down,
// or the stored setting, and bulk when no isochronous bandwidth is granted.
#include <gtest/gtest.h>

#include "driver/usb/stream_control.h"
#include "tests/streaming/streaming_fixture.h"

namespace streaming_test {
namespace {

// Isochronous packet sizes of the simulated camera's alternate settings 1..8: 128, 256, 384, 512,
// 680, 800, 900, 1023 bytes per frame.
struct BandwidthCase {
  const char* name;
  int alternateSettings;
  LONG automatic;
  LONG stored;
  uint32_t busBytesPerFrame;
  std::vector<int> tried;  // in order
  LONG reached;
  LONG isoMode;
};

class BandwidthChoice : public StreamingTest, public ::testing::WithParamInterface<BandwidthCase> {};

TEST_P(BandwidthChoice, TriesFromTheFirstCandidateDown) {
  const BandwidthCase& c = GetParam();
  sim::SimConfig config = bring_up::SimFor(sim::SensorKind::Ov7630);
  config.alternateSettings = c.alternateSettings;
  ASSERT_EQ(Plug(config, c.busBytesPerFrame), STATUS_SUCCESS);
  UsbCamera* camera = Camera();
  camera->settings[kUsbBandWidthAuto] = c.automatic;
  camera->settings[kUsbBandWidth] = c.stored;

  KS_VIDEOINFOHEADER format = VideoFormat(640, 480, 24);
  StartStreaming(camera, &format);
  const std::vector<int> tried = TakeSelectedAlternates();

  EXPECT_EQ(tried, c.tried);
  EXPECT_EQ(camera->settings[kUsbBandWidth], c.reached);
  EXPECT_EQ(static_cast<LONG>(camera->tuning.asic[0]), c.reached) << "the applied copy follows the choice";
  EXPECT_EQ(camera->isoMode, c.isoMode);
  if (c.reached >= 0) {
    EXPECT_EQ(Sim().AlternateSetting(), c.reached);
  }
  StopStreaming(camera, false);
}

INSTANTIATE_TEST_SUITE_P(
    StreamStart, BandwidthChoice,
    ::testing::Values(
        BandwidthCase{"AutomaticTakesTheSecondHighest", 8, 1, 3, UINT32_MAX, {6}, 6, 1},
        BandwidthCase{"AutomaticStepsDownUntilGranted", 8, 1, 3, 400, {6, 5, 4, 3}, 3, 1},
        BandwidthCase{"AutomaticEndsInBulkOnlyWhenSettingOneFails", 8, 1, 0, 100, {6, 5, 4, 3, 2, 1, 0}, 0, 0},
        BandwidthCase{"AutomaticLastIsoSettingIsOne", 8, 1, 0, 128, {6, 5, 4, 3, 2, 1}, 1, 1},
        BandwidthCase{"StoredSettingFirst", 8, 0, 3, UINT32_MAX, {3}, 3, 1},
        BandwidthCase{"StoredSettingStepsDown", 8, 0, 4, 300, {4, 3, 2}, 2, 1},
        BandwidthCase{"StoredAboveTheCountStartsAtBulk", 8, 0, 9, UINT32_MAX, {0}, 0, 0},
        BandwidthCase{"StoredZeroIsBulk", 8, 0, 0, UINT32_MAX, {0}, 0, 0},
        BandwidthCase{"StoredNegativeIsBulk", 8, 0, -2, UINT32_MAX, {0}, 0, 0},
        // One setting only: the automatic choice has no candidate and keeps the mode as it was.
        BandwidthCase{"AutomaticWithOneSettingSelectsNothing", 1, 1, 0, UINT32_MAX, {}, -1, 1}),
    [](const ::testing::TestParamInfo<BandwidthCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace streaming_test
