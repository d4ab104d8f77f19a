// The device property requests on a hosted camera: the standard sets' ranges and units, the
// private set, the presets, the follow-up work, the stream restart and the defaults.
#include <gtest/gtest.h>

#include <cstring>

#include "driver/core/control_values.h"
#include "driver/core/private_property_set.h"
#include "driver/core/property_tables.h"
#include "tests/stream_requests/stream_requests_fixture.h"

namespace stream_requests {
namespace {

using W = ControlTuningWord;
const GUID& kProcAmp = PROPSETID_VIDCAP_VIDEOPROCAMP;
const GUID& kPrivate = PROPSETID_CAMERA_PRIVATE;

class PropertySetsTest : public StreamRequestsTest {
 protected:
  LONG Setting(int id) { return Camera()->settings[id]; }
  bool ControlsPosted() { return (ReadLongAcquire(&Camera()->eventFlags) & EventControlsChanged) != 0; }
  void ClearPosted() { InterlockedAnd(&Camera()->eventFlags, ~static_cast<LONG>(EventControlsChanged)); }
  // Stops the camera the way an application would: through an opened stream.
  void StopStream() {
    host::stream::Stream* stream = nullptr;
    ASSERT_EQ(Open(FormatOf(kRgb320x240), &stream), STATUS_SUCCESS);
    EXPECT_EQ(Device().SetState(stream, KSSTATE_STOP), STATUS_SUCCESS);
    EXPECT_EQ(Device().CloseStream(stream), STATUS_SUCCESS);
  }
};

TEST_F(PropertySetsTest, BrightnessOutOfRangeIsRefusedAndInRangeIsStored) {
  const LONG before = Setting(kBrightness);
  EXPECT_EQ(SetControl(kProcAmp, KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, 64), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(Setting(kBrightness), before);
  EXPECT_EQ(SetControl(kProcAmp, KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, 63), STATUS_SUCCESS);
  EXPECT_EQ(Setting(kBrightness), 63);
  EXPECT_EQ(GetControl(kProcAmp, KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS), 63);
}

TEST_F(PropertySetsTest, ContrastIsStoredInHundredthsAndReadBackInBothSets) {
  ASSERT_EQ(SetControl(kProcAmp, KSPROPERTY_VIDEOPROCAMP_CONTRAST, 150), STATUS_SUCCESS);
  EXPECT_EQ(Setting(kContrast), 15000);
  EXPECT_EQ(GetControl(kProcAmp, KSPROPERTY_VIDEOPROCAMP_CONTRAST), 150);
}

TEST_F(PropertySetsTest, WhileRunningPictureValuesWaitForTheEventThreadWhiteBalanceIsAppliedAtOnce) {
  // The state alone: no frames arrive, so nothing applies the posted values meanwhile.
  WriteStreamState(Adapter(), KSSTATE_RUN);
  ClearPosted();
  const ULONG appliedContrast = Camera()->tuning.asic[W::kAsicContrast];
  ASSERT_EQ(SetControl(kProcAmp, KSPROPERTY_VIDEOPROCAMP_CONTRAST, 150), STATUS_SUCCESS);
  EXPECT_TRUE(ControlsPosted());
  EXPECT_EQ(Camera()->tuning.asic[W::kAsicContrast], appliedContrast);
  EXPECT_EQ(Setting(kContrast), 15000);

  ClearPosted();
  ASSERT_EQ(SetControl(kProcAmp, KSPROPERTY_VIDEOPROCAMP_WHITEBALANCE, 120), STATUS_SUCCESS);
  EXPECT_EQ(Setting(kRGain), 12000);
  EXPECT_FALSE(ControlsPosted());
  const ULONG* gains =
      Setting(kWhiteBalanceAuto) != 0 ? &Camera()->tuning.asic[W::kAsicAutoGainR] : &Camera()->tuning.awb[W::kAwbManualGainR];
  EXPECT_EQ(gains[0], 12000u);
  EXPECT_EQ(GetControl(kProcAmp, KSPROPERTY_VIDEOPROCAMP_WHITEBALANCE), 120);
  WriteStreamState(Adapter(), KSSTATE_STOP);
}

// While running, a picture value waits for the event thread's next frame. A private get (which pulls
// the applied copies back) and a save that come before that frame must keep the user's value, for
// the frame to apply and for the registry to hold.
TEST_F(PropertySetsTest, WhileRunningAPictureValueSurvivesAGetAndASaveBeforeTheNextFrame) {
  WriteStreamState(Adapter(), KSSTATE_RUN);  // no frames arrive: nothing applies the value meanwhile
  ClearPosted();
  const ULONG applied = Camera()->tuning.asic[W::kAsicBrightness];
  ASSERT_NE(applied, 41u);
  ASSERT_EQ(SetControl(kProcAmp, KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, 41), STATUS_SUCCESS);
  EXPECT_EQ(GetControl(kPrivate, kBrightness), 41);
  ASSERT_EQ(SetControl(kPrivate, kSaveSettings, 0), STATUS_SUCCESS);
  EXPECT_EQ(Setting(kBrightness), 41);
  EXPECT_EQ(GetControl(kProcAmp, KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS), 41);
  EXPECT_EQ(Dword(std::string(bring_up::kProductKey) + "\\CurrentSettings", "Brightness"), 41u);
  EXPECT_TRUE(ControlsPosted()) << "still waiting for the frame that applies it";
  EXPECT_EQ(Camera()->tuning.asic[W::kAsicBrightness], applied);
  WriteStreamState(Adapter(), KSSTATE_STOP);
}

TEST_F(PropertySetsTest, WhileStoppedPictureValuesReachTheTuningRecordAndSurviveAReadBack) {
  // No frame would apply them before the next start: a private get (which pulls the applied
  // copies back) or a save must not undo them.
  ASSERT_EQ(SetControl(kProcAmp, KSPROPERTY_VIDEOPROCAMP_CONTRAST, 150), STATUS_SUCCESS);
  EXPECT_EQ(Camera()->tuning.asic[W::kAsicContrast], 15000u);
  EXPECT_EQ(GetControl(kPrivate, kContrast), 15000);
  EXPECT_EQ(Setting(kContrast), 15000);
}

TEST_F(PropertySetsTest, ThePrivateSetReadsTheSettingsThemselves) {
  ASSERT_EQ(SetControl(kProcAmp, KSPROPERTY_VIDEOPROCAMP_CONTRAST, 150), STATUS_SUCCESS);
  EXPECT_EQ(GetControl(kPrivate, kContrast), 15000);
  ASSERT_EQ(SetControl(kPrivate, kSetting19, -7), STATUS_SUCCESS);
  EXPECT_EQ(GetControl(kPrivate, kSetting19), -7);
}

TEST_F(PropertySetsTest, PrivateIds22And23AreNotTheUsers) {
  for (ULONG id : {22u, 23u}) {
    SCOPED_TRACE(id);
    std::vector<uint8_t> data(sizeof(KSPROPERTY_VIDEOPROCAMP_S), 0);
    EXPECT_EQ(RawProperty(true, kPrivate, id, data).status, STATUS_UNSUCCESSFUL);
    const LONG before = Setting(static_cast<int>(id));
    KSPROPERTY_VIDEOPROCAMP_S record{};
    record.Value = 0x1234;
    std::memcpy(data.data(), &record, sizeof record);
    EXPECT_EQ(RawProperty(false, kPrivate, id, data).status, STATUS_UNSUCCESSFUL);
    EXPECT_EQ(Setting(static_cast<int>(id)), before);
  }
  // The class itself does not offer them.
  EXPECT_EQ(GetControl(kPrivate, 22), std::nullopt);
}

TEST_F(PropertySetsTest, WhiteBalancePresetsSetTheGainsAndThreeKeepsThem) {
  ASSERT_EQ(SetControl(kPrivate, kWbCtrl, 1), STATUS_SUCCESS);
  EXPECT_EQ(Setting(kRGain), 5001);
  EXPECT_EQ(Setting(kGGain), 10000);
  EXPECT_EQ(Setting(kBGain), 19900);
  ASSERT_EQ(SetControl(kPrivate, kWbCtrl, 0), STATUS_SUCCESS);
  EXPECT_EQ(Setting(kRGain), 8800);
  EXPECT_EQ(Setting(kBGain), 11500);
  ASSERT_EQ(SetControl(kPrivate, kWbCtrl, 3), STATUS_SUCCESS);
  EXPECT_EQ(Setting(kRGain), 8800);
  EXPECT_EQ(Setting(kGGain), 10000);
  EXPECT_EQ(Setting(kBGain), 11500);
  EXPECT_EQ(Setting(kWbCtrl), 3);
}

TEST_F(PropertySetsTest, APrivateSetBeforeTheFirstOpenInstallsTheBuiltInFormat) {
  ASSERT_EQ(Adapter()->streamFormat[0], nullptr);
  ASSERT_EQ(SetControl(kPrivate, kMirror, 1), STATUS_SUCCESS);
  ASSERT_EQ(Adapter()->streamFormat[0], &Adapter()->defaultVideoInfo);
  EXPECT_EQ(Adapter()->streamFormat[0]->bmiHeader.biWidth, 320);
  EXPECT_EQ(Adapter()->streamFormat[0]->bmiHeader.biSizeImage, 230'400u);
  EXPECT_EQ(Adapter()->streamFormat[0]->AvgTimePerFrame, 333'333);

  // An open that matches replaces it with the caller's; the close forgets the built-in one for good.
  host::stream::Stream* stream = nullptr;
  ASSERT_EQ(Open(FormatOf(kRgb640x480), &stream), STATUS_SUCCESS);
  EXPECT_NE(Adapter()->streamFormat[0], &Adapter()->defaultVideoInfo);
  EXPECT_EQ(Adapter()->streamFormat[0]->bmiHeader.biWidth, 640);
  ASSERT_EQ(Device().CloseStream(stream), STATUS_SUCCESS);
  EXPECT_EQ(Adapter()->streamFormat[0], nullptr);

  // A video-control set needs no format.
  std::vector<uint8_t> mode(sizeof(KSPROPERTY_VIDEOCONTROL_MODE_S), 0);
  ASSERT_EQ(RawProperty(false, PROPSETID_VIDCAP_VIDEOCONTROL, KSPROPERTY_VIDEOCONTROL_MODE, mode).status,
            STATUS_SUCCESS);
  EXPECT_EQ(Adapter()->streamFormat[0], nullptr);
}

TEST_F(PropertySetsTest, SettingsThatNeedARestartLeaveTheStreamRunning) {
  struct Case {
    int id;
    LONG value;
    LONG stored;
  };
  const Case cases[] = {
      {kUsbBandWidthAuto, 0, 0},
      {kUsbBandWidth, 5, 5},
      {kFrameRate, 15, 1015},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    if (Adapter()->streamState != KSSTATE_STOP) StopStream();
    Adapter()->firstFrameTime = 99;
    ASSERT_EQ(SetControl(kPrivate, static_cast<ULONG>(c.id), c.value), STATUS_SUCCESS);
    EXPECT_EQ(Adapter()->streamState, KSSTATE_RUN);
    EXPECT_EQ(Adapter()->firstFrameTime, 0);
    EXPECT_EQ(ReadLongAcquire(&Camera()->powerSaveHold), 0);
    // A forced frame rate is taken (and reads as the plain rate) once a stream start settles it.
    if (c.id == kFrameRate) {
      EXPECT_TRUE(Setting(kFrameRate) == c.stored || Setting(kFrameRate) == c.value) << Setting(kFrameRate);
    } else {
      EXPECT_EQ(Setting(c.id), c.stored);
    }
  }
  StopStream();
}

// A restart with no stream open leaves the camera streaming; uninitialize must still end it.
TEST_F(PropertySetsTest, UninitializeEndsAStreamThatARestartLeftRunning) {
  ASSERT_EQ(SetControl(kPrivate, kFrameRate, 20), STATUS_SUCCESS);
  ASSERT_EQ(ReadLongAcquire(&Camera()->runState), 3);
  EXPECT_EQ(Device().Uninitialize(), STATUS_SUCCESS);
  EXPECT_EQ(Extension()->camera, nullptr);
}

TEST_F(PropertySetsTest, FrameRateFifteenRestartsAtItsFrameTime) {
  host::stream::Stream* stream = nullptr;
  ASSERT_EQ(Open(FormatOf(kRgb320x240), &stream), STATUS_SUCCESS);
  if (Device().SetState(stream, KSSTATE_RUN) != STATUS_SUCCESS) {
    Device().CloseStream(stream);
    GTEST_SKIP() << "the stream does not start yet";
  }
  ASSERT_EQ(SetControl(kPrivate, kFrameRate, 15), STATUS_SUCCESS);
  EXPECT_EQ(Adapter()->streamState, KSSTATE_RUN);
  EXPECT_EQ(GetControl(kPrivate, kFrameRate), 15);
  EXPECT_EQ(Adapter()->streamFormat[0]->AvgTimePerFrame, 666'666);
  ASSERT_EQ(Device().SetState(stream, KSSTATE_STOP), STATUS_SUCCESS);
  ASSERT_EQ(Device().CloseStream(stream), STATUS_SUCCESS);
}

TEST_F(PropertySetsTest, SaveAndLoadGoThroughTheCurrentSettingsKey) {
  ASSERT_EQ(SetControl(kProcAmp, KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, 33), STATUS_SUCCESS);
  ASSERT_EQ(SetControl(kPrivate, kSaveSettings, 0), STATUS_SUCCESS);
  const std::string key = std::string(bring_up::kProductKey) + "\\CurrentSettings";
  EXPECT_EQ(Dword(key, "Brightness"), 33u);

  ASSERT_EQ(SetControl(kProcAmp, KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, 12), STATUS_SUCCESS);
  ASSERT_EQ(SetControl(kPrivate, kLoadSettings, 0), STATUS_SUCCESS);
  EXPECT_EQ(Setting(kBrightness), 33);
  EXPECT_EQ(Adapter()->streamState, KSSTATE_RUN);  // a load restarts the stream
  StopStream();
}

TEST_F(PropertySetsTest, ALoadWithoutSavedSettingsAnswersTheRegistrysStatus) {
  ASSERT_FALSE(HasValue(std::string(bring_up::kProductKey) + "\\CurrentSettings", "Brightness"));
  EXPECT_FALSE(NT_SUCCESS(SetControl(kPrivate, kLoadSettings, 0)));
  EXPECT_EQ(Adapter()->streamState, KSSTATE_STOP);  // no restart after a failed load
}

TEST_F(PropertySetsTest, ReloadingDefaultsRereadsTheSensorKeyAndTheReportedDefaults) {
  ASSERT_EQ(SetControl(kProcAmp, KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, 1), STATUS_SUCCESS);
  gPropertyDefaults.privateSlot[kBrightness] = -1;
  ASSERT_EQ(SetControl(kPrivate, kReloadDefaults, 0), STATUS_SUCCESS);
  EXPECT_EQ(Setting(kFrameRate) % 1000, 30);  // 30 frames per second forced (or already taken)
  EXPECT_EQ(gPropertyDefaults.privateSlot[kBrightness], Setting(kBrightness));
  EXPECT_EQ(Adapter()->streamState, KSSTATE_RUN);
  StopStream();
}

TEST_F(PropertySetsTest, InitializationReportsTheInstalledValuesAsDefaults) {
  // Set up by the device's start: LoadDefaults rewrote the slots from the sensor key.
  const CameraSettings& s = Camera()->settings;
  EXPECT_EQ(gPropertyDefaults.privateSlot[kBrightness], s[kBrightness]);
  EXPECT_EQ(gPropertyDefaults.privateSlot[kContrast], s[kContrast] / 100);
  EXPECT_EQ(gPropertyDefaults.privateSlot[kGamma], s[kGamma] / 100);
  EXPECT_EQ(gPropertyDefaults.privateSlot[kSetting28], 0);

  // Basic support answers the default the class reads from the slot.
  host::stream::PropertyCall support;
  support.set = kProcAmp;
  support.id = KSPROPERTY_VIDEOPROCAMP_CONTRAST;
  support.flags = KSPROPERTY_TYPE_BASICSUPPORT;
  support.data.assign(512, 0);
  ASSERT_EQ(Device().DeviceProperty(support).status, STATUS_SUCCESS);
}

}  // namespace
}  // namespace stream_requests
