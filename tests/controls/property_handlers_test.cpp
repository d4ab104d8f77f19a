// GET and SET of the device properties on a settings record, a tuning record and (where it
// matters) an engine.
#include "driver/core/property_handlers.h"

#include <gtest/gtest.h>

#include <cstring>

#include "driver/core/private_property_set.h"
#include "driver/core/white_balance_presets.h"
#include "tests/imaging/engine_rig.h"

namespace {

using W = ControlTuningWord;
// The tests only check whether flags is zero afterwards, so this value matters only in being
// nonzero.
constexpr LONG kControlsChanged = 1 << 4;

// Fixture whose records stand in for the device. Set and Get build a new context on each call, so
// a test that changes streaming or sensorIndex sees it from the next call on. The records, flags,
// group and mode are passed by address and keep what one call wrote for the next one in the same
// test.
struct Properties : ::testing::Test {
  PropertyContext Context(ImageControl* engine = nullptr) {
    PropertyContext c{};
    // The handlers write straight into the fixture's members through these pointers. A null engine
    // means that only the records are updated.
    c.controls = {&settings, &tuning, engine, nullptr, nullptr, &flags, kControlsChanged};
    c.autoGroup = &group;
    // Copied by value, like streaming below, so it must be set before Context() runs.
    c.sensorIndex = sensorIndex;
    c.videoControlMode = &mode;
    c.streaming = streaming;
    return c;
  }
  // Sends v in a 40-byte VideoProcAmp record whatever the set. This also works for the camera
  // control set, whose record has Value at the same offset.
  NTSTATUS Set(const GUID& set, ULONG id, LONG v, ImageControl* engine = nullptr) {
    KSPROPERTY_VIDEOPROCAMP_S r{};
    r.Value = v;
    // Preset to a value no test expects, so a handler that never writes the follow-up cannot pass
    // for one that answers FollowNone.
    followUp = 0xFFFF;
    return SetDeviceProperty(Context(engine), set, id, &r, sizeof(r), &followUp);
  }
  // Reads without an engine. *v is written even when the call fails, so callers must look at the
  // status before they trust it.
  NTSTATUS Get(const GUID& set, ULONG id, LONG* v) {
    KSPROPERTY_VIDEOPROCAMP_S r{};
    ULONG returned = 0;
    const NTSTATUS status = GetDeviceProperty(Context(), set, id, &r, sizeof(r), &returned);
    *v = r.Value;
    if (NT_SUCCESS(status)) {
      // The 24-byte KSPROPERTY header and three 4-byte fields make 36 bytes, which alignment to 8
      // rounds up to 40.
      EXPECT_EQ(returned, 40u);
    }
    return status;
  }

  CameraSettings settings{};
  TuningRecord tuning{};
  AutoControlGroup group{};
  volatile LONG flags = 0;
  LONG mode = 0;
  LONG sensorIndex = 0;
  bool streaming = false;
  ULONG followUp = 0;
};

const GUID& kProcAmp = PROPSETID_VIDCAP_VIDEOPROCAMP;
const GUID& kPrivate = PROPSETID_CAMERA_PRIVATE;

// Each row gives an id, the nearest value outside each end of its range, a good value, and the
// setting with the number it must hold. The scale differs by id: brightness 63 is stored as 63,
// contrast 150 as 15000 and hue 90 as 900000. The last column tells whether the change waits for a
// later push or is applied within the call.
TEST_F(Properties, ProcAmpRangesScalesAndDeferral) {
  const struct {
    ULONG id;
    LONG below, above, good;
    int setting;
    LONG stored;
    bool deferred;
  } rows[] = {
      {0, -1, 64, 63, kBrightness, 63, true},   {1, 99, 201, 150, kContrast, 15000, true},
      {2, -1, 361, 90, kHue, 900000, true},     {3, -1, 300, 140, kSaturation, 14000, true},
      {4, -1, 800, 50, kSharpness, 5000, true}, {5, -1, 101, 64, kGamma, 6400, true},
      {7, 49, 201, 120, kRGain, 12000, false},
  };
  for (const auto& row : rows) {
    // Cleared for each row, so that neither a value nor a change bit left by the previous row can
    // satisfy the checks below.
    settings = {};
    tuning = {};
    flags = 0;
    EXPECT_EQ(Set(kProcAmp, row.id, row.below), STATUS_INVALID_PARAMETER) << row.id;
    EXPECT_EQ(Set(kProcAmp, row.id, row.above), STATUS_INVALID_PARAMETER) << row.id;
    EXPECT_EQ(settings[row.setting], 0) << "refused values change nothing, id " << row.id;
    ASSERT_EQ(Set(kProcAmp, row.id, row.good), STATUS_SUCCESS) << row.id;
    EXPECT_EQ(settings[row.setting], row.stored) << row.id;
    // A deferred set only marks flags. Id 7, white balance, leaves flags at zero because it has
    // already reached the tuning record.
    EXPECT_EQ(flags != 0, row.deferred) << row.id;
    LONG v = -1;
    ASSERT_EQ(Get(kProcAmp, row.id, &v), STATUS_SUCCESS);
    // The get undoes the scaling, so the caller sees the number it sent: hue 900000 comes back as
    // 90.
    EXPECT_EQ(v, row.good) << row.id;
  }
  // An id the handler does not serve gives STATUS_UNSUCCESSFUL, while a bad value for a served id
  // gives STATUS_INVALID_PARAMETER.
  EXPECT_EQ(Set(kProcAmp, 6, 1), STATUS_UNSUCCESSFUL);
  LONG v;
  EXPECT_EQ(Get(kProcAmp, 6, &v), STATUS_UNSUCCESSFUL);
}

// The standard set multiplies contrast by 100 on its way in, and the private set passes the stored
// number through unscaled. The same setting therefore reads as 150 in one set and 15000 in the
// other.
TEST_F(Properties, ContrastIsReadBackInBothUnits) {
  ASSERT_EQ(Set(kProcAmp, 1, 150), STATUS_SUCCESS);
  // The private get pulls from the tuning record first: push the deferred values as the event
  // thread would have.
  PushControls(Context().controls, false);
  LONG v = 0;
  ASSERT_EQ(Get(kPrivate, kContrast, &v), STATUS_SUCCESS);
  EXPECT_EQ(v, 15000);
}

TEST_F(Properties, WhiteBalanceIsAppliedAtOnce) {
  // With automatic white balance off, the gain belongs in the manual words of the tuning record,
  // which is where the check below looks.
  settings[kWhiteBalanceAuto] = 0;
  ASSERT_EQ(Set(kProcAmp, 7, 120), STATUS_SUCCESS);
  // 120 times 100, found in the tuning record although no PushControls call was made.
  EXPECT_EQ(tuning.awb[W::kAwbManualGainR], 12000u);
  EXPECT_EQ(flags, 0);
}

// Exposure accepts 0 to 255 and is stored times 10000, so 60 becomes 600000.
TEST_F(Properties, CameraControlExposure) {
  const GUID& cc = PROPSETID_VIDCAP_CAMERACONTROL;
  EXPECT_EQ(Set(cc, 4, 256), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(Set(cc, 4, -1), STATUS_INVALID_PARAMETER);
  ASSERT_EQ(Set(cc, 4, 60), STATUS_SUCCESS);
  EXPECT_EQ(settings[kExposure], 600000);
  // The Get helper returns only Value, so this test reads with its own record to see Flags and
  // Capabilities too.
  KSPROPERTY_CAMERACONTROL_S r{};
  ULONG returned = 0;
  ASSERT_EQ(GetDeviceProperty(Context(), cc, 4, &r, sizeof(r), &returned), STATUS_SUCCESS);
  EXPECT_EQ(r.Value, 60);
  // 2 is the manual flag of the camera control set: the property is reported as manual, and manual
  // is the only mode offered.
  EXPECT_EQ(r.Flags, 2u);
  EXPECT_EQ(r.Capabilities, 2u);
  EXPECT_EQ(Set(cc, 3, 1), STATUS_UNSUCCESSFUL);
}

// Walks past the last served id to find gaps as well as the end: 22, 23, 25 to 27 and everything
// from 35 must fail. Which failure code they give is not checked here.
TEST_F(Properties, PrivateReadableIds) {
  for (ULONG id = 0; id < 40; ++id) {
    LONG v;
    const bool readable = id <= 21 || id == 24 || (id >= 28 && id <= 34);
    EXPECT_EQ(Get(kPrivate, id, &v) == STATUS_SUCCESS, readable) << id;
  }
}

TEST_F(Properties, PrivateIdsTheUserMayNotSet) {
  // Both settings start at values other than the 1 sent below, so a refused set that still wrote
  // would show.
  settings[kImageFormatControl] = 7;
  settings[kVgaSubSample] = 9;
  EXPECT_EQ(Set(kPrivate, 22, 1), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(Set(kPrivate, 23, 1), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(Set(kPrivate, 35, 1), STATUS_UNSUCCESSFUL);
  // The largest id must be refused before it can serve as an index.
  EXPECT_EQ(Set(kPrivate, 0xFFFFFFFF, 1), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(settings[kImageFormatControl], 7);
  EXPECT_EQ(settings[kVgaSubSample], 9);
}

// What must follow a set depends on the id and, for two ids, on the device's state: kSetting28
// asks for a window refresh only while streaming, and kLowLight asks for a restart with sensor
// index 4 but not with 3. Follow-ups are bits, so one set can ask for two. The rows share one
// fixture, so settings written by earlier rows stay in place.
TEST_F(Properties, PrivateFollowUps) {
  const struct {
    ULONG id;
    bool streaming;
    LONG sensor;
    ULONG followUp;
  } rows[] = {
      {kUsbBandWidthAuto, false, 0, FollowRestart},
      {kUsbBandWidth, false, 0, FollowRestart},
      {kFrameRate, false, 0, FollowRestart},
      {kReloadDefaults, false, 0, FollowReloadDefaults | FollowRestart},
      {kSaveSettings, false, 0, FollowSaveSettings},
      {kLoadSettings, false, 0, FollowLoadSettings | FollowRestart},
      {kSetting28, true, 0, FollowRefreshWindow},
      {kSetting28, false, 0, FollowNone},
      {kLowLight, false, 4, FollowRestart},
      {kLowLight, false, 3, FollowNone},
      {kSetting8, false, 0, FollowNone},
      {kBrightness, false, 0, FollowNone},
  };
  for (const auto& row : rows) {
    streaming = row.streaming;
    sensorIndex = row.sensor;
    ASSERT_EQ(Set(kPrivate, row.id, 1), STATUS_SUCCESS) << row.id;
    EXPECT_EQ(followUp, row.followUp) << row.id;
  }
}

// Adding 1000 marks a rate as forced by the user. SettleFrameRate takes the mark off at stream
// start: 1015 becomes 15, while 1000 leaves 0 in the record and runs at 30.
TEST_F(Properties, ForcedFrameRate) {
  ASSERT_EQ(Set(kPrivate, kFrameRate, 15), STATUS_SUCCESS);
  EXPECT_EQ(settings[kFrameRate], 1015);
  ASSERT_EQ(Set(kPrivate, kFrameRate, 0), STATUS_SUCCESS);
  EXPECT_EQ(settings[kFrameRate], 1000);
}

// Gains are stored times 10000, so 10000 is a gain of 1.0. Choosing a preset overwrites all three.
TEST_F(Properties, WhiteBalancePresets) {
  const struct {
    LONG wbCtrl;
    LONG r, g, b;
  } rows[] = {{0, 8800, 10000, 11500}, {1, 5001, 10000, 19900}, {2, 7000, 10000, 19000}};
  for (const auto& row : rows) {
    ASSERT_EQ(Set(kPrivate, kWbCtrl, row.wbCtrl), STATUS_SUCCESS);
    EXPECT_EQ(settings[kRGain], row.r);
    EXPECT_EQ(settings[kGGain], row.g);
    EXPECT_EQ(settings[kBGain], row.b);
  }
  // 3 keeps the gains; so do values that name no preset.
  for (LONG keep : {3, 4, -1, 0x7FFFFFFF}) {
    // 7000 is the red gain of preset 2, the last row of the loop above, so the two loops depend on
    // their order. The control value itself is stored even when it names no preset.
    ASSERT_EQ(Set(kPrivate, kWbCtrl, keep), STATUS_SUCCESS);
    EXPECT_EQ(settings[kRGain], 7000) << keep;
    EXPECT_EQ(settings[kWbCtrl], keep);
  }
  EXPECT_EQ(FindWhiteBalancePreset(3), nullptr);
}

// Checks that the gains go on to the engine divided by 10000, both for stored gains and for those
// of a preset.
TEST_F(Properties, PresetGainsReachTheEngine) {
  imaging_test::EngineRig rig;
  settings[kRGain] = 12345;
  settings[kGGain] = 10000;
  settings[kBGain] = 9000;
  // Value 3 changes no stored gain but still sends the stored ones on: 12345 arrives as 1.2345.
  ASSERT_EQ(Set(kPrivate, kWbCtrl, 3, &rig.engine), STATUS_SUCCESS);
  EXPECT_NEAR(rig.engine.wb.manualGains[0], 1.2345, 1e-9);
  EXPECT_NEAR(rig.engine.wb.manualGains[2], 0.9, 1e-9);
  ASSERT_EQ(Set(kPrivate, kWbCtrl, 1, &rig.engine), STATUS_SUCCESS);
  EXPECT_NEAR(rig.engine.wb.manualGains[0], 0.5001, 1e-9);
  EXPECT_NEAR(rig.engine.wb.manualGains[2], 1.99, 1e-9);
}

// Switching automatic white balance off freezes the gains the engine has reached, so 1.25 is
// stored as 12500. Switching it on goes back to 10000 for all three channels.
TEST_F(Properties, WhiteBalanceAutoSwitch) {
  imaging_test::EngineRig rig;
  rig.engine.wb.currentGains[0] = 1.25;
  rig.engine.wb.currentGains[1] = 1.0;
  rig.engine.wb.currentGains[2] = 0.75;
  ASSERT_EQ(Set(kPrivate, kWhiteBalanceAuto, 0, &rig.engine), STATUS_SUCCESS);
  EXPECT_EQ(settings[kRGain], 12500);
  EXPECT_EQ(settings[kBGain], 7500);
  EXPECT_EQ(tuning.awb[W::kAwbManualGainR], 12500u);  // applied at once, into the manual words
  EXPECT_EQ(tuning.awb[W::kAwbAuto], 0u);

  // The stored gains must now be 10000, not the 12500 captured above, and red is looked for in the
  // ASIC words instead of the manual AWB ones.
  ASSERT_EQ(Set(kPrivate, kWhiteBalanceAuto, 1, &rig.engine), STATUS_SUCCESS);
  EXPECT_EQ(settings[kRGain], 10000);
  EXPECT_EQ(settings[kGGain], 10000);
  EXPECT_EQ(settings[kBGain], 10000);
  EXPECT_EQ(tuning.asic[W::kAsicAutoGainR], 10000u);

  // Without an engine the gains are only stored.
  settings[kRGain] = 5;
  // 5 is a value that neither the capture nor the reset would produce, so finding it again shows
  // that nothing was written.
  ASSERT_EQ(Set(kPrivate, kWhiteBalanceAuto, 0), STATUS_SUCCESS);
  EXPECT_EQ(settings[kRGain], 5);
}

// With an engine, switching automatic exposure off replaces the stored 90 with 85, the control
// value that matches the engine's log exposure of 2.5.
TEST_F(Properties, ExposureAutoOffCapturesTheReachedExposure) {
  imaging_test::EngineRig rig;
  rig.engine.exposure.logExposure = 2.5;
  settings[kExposureCtrl] = 90;
  ASSERT_EQ(Set(kPrivate, kExposureAuto, 0, &rig.engine), STATUS_SUCCESS);
  EXPECT_EQ(settings[kExposureCtrl], 85);
  ASSERT_EQ(Set(kPrivate, kExposureAuto, 0), STATUS_SUCCESS);  // no engine: kept
  EXPECT_EQ(settings[kExposureCtrl], 85);
}

// Setting kAutoCtrl to 1 copies the group of settings aside, and setting it to 0 puts them back
// and drops the copy. The values changed in between play the part of adjustments made under
// automatic control.
TEST_F(Properties, AutoControlSavesAndRestoresItsGroup) {
  settings[kFrameRate] = 15;
  settings[kExposureCtrl] = 70;
  settings[kExposureAuto] = 0;
  settings[kWhiteBalanceAuto] = 0;
  settings[kWbCtrl] = 1;
  settings[kRGain] = 5001;
  settings[kBGain] = 19900;
  ASSERT_EQ(Set(kPrivate, kAutoCtrl, 1), STATUS_SUCCESS);
  EXPECT_EQ(followUp, FollowRestart);
  EXPECT_TRUE(group.valid);

  settings[kFrameRate] = 30;
  settings[kExposureCtrl] = 90;
  settings[kExposureAuto] = 1;
  settings[kWhiteBalanceAuto] = 1;
  settings[kRGain] = 10000;
  ASSERT_EQ(Set(kPrivate, kAutoCtrl, 0), STATUS_SUCCESS);
  // The cast is needed because combining the enumerators gives an int, while followUp is unsigned.
  // Switching off also asks for the exposure to be captured, which switching on did not.
  EXPECT_EQ(followUp, static_cast<ULONG>(FollowRestart | FollowCaptureExposure));
  EXPECT_FALSE(group.valid);
  // The saved 15 comes back as 15 + 1000, so the coming restart treats it as a forced rate.
  EXPECT_EQ(settings[kFrameRate], 1015);  // forced again at the restart
  EXPECT_EQ(settings[kExposureCtrl], 70);
  EXPECT_EQ(settings[kExposureAuto], 0);
  EXPECT_EQ(settings[kWhiteBalanceAuto], 0);
  EXPECT_EQ(settings[kWbCtrl], 1);
  EXPECT_EQ(settings[kRGain], 5001);
  EXPECT_EQ(settings[kBGain], 19900);

  // Without a saved copy, switching off saves instead.
  ASSERT_EQ(Set(kPrivate, kAutoCtrl, 0), STATUS_SUCCESS);
  // The restore above used up the only copy, so this second switch-off finds none and makes a new
  // one.
  EXPECT_TRUE(group.valid);
}

// A rate that already carries the 1000 mark must come back as it was: 1030, not 2030.
TEST_F(Properties, ForcedRateSavedByAutoControlIsNotForcedTwice) {
  settings[kFrameRate] = 1030;  // as LoadDefaults leaves it
  ASSERT_EQ(Set(kPrivate, kAutoCtrl, 1), STATUS_SUCCESS);
  ASSERT_EQ(Set(kPrivate, kAutoCtrl, 0), STATUS_SUCCESS);
  EXPECT_EQ(settings[kFrameRate], 1030);
}

TEST_F(Properties, VideoControl) {
  const GUID& vc = PROPSETID_VIDCAP_VIDEOCONTROL;
  KSPROPERTY_VIDEOCONTROL_MODE_S m{};
  m.Mode = 5;
  ULONG follow = 0;
  ASSERT_EQ(SetDeviceProperty(Context(), vc, 3, &m, sizeof(m), &follow), STATUS_SUCCESS);
  EXPECT_EQ(mode, 5);
  // Cleared so that the 5 read back can only have come from the handler.
  m.Mode = 0;
  ULONG returned = 0;
  ASSERT_EQ(GetDeviceProperty(Context(), vc, 3, &m, sizeof(m), &returned), STATUS_SUCCESS);
  EXPECT_EQ(m.Mode, 5);
  // The 24-byte header, the stream index and the mode, 4 bytes each.
  EXPECT_EQ(returned, 32u);

  KSPROPERTY_VIDEOCONTROL_CAPS_S caps{};
  // Filled with ones so that the expected zero shows that the handler wrote the field. The 7 in
  // the frame rate record below serves the same end.
  caps.VideoControlCaps = 0xFF;
  ASSERT_EQ(GetDeviceProperty(Context(), vc, 0, &caps, sizeof(caps), &returned), STATUS_SUCCESS);
  EXPECT_EQ(caps.VideoControlCaps, 0u);

  KSPROPERTY_VIDEOCONTROL_ACTUAL_FRAME_RATE_S actual{};
  actual.CurrentActualFrameRate = 7;
  ASSERT_EQ(GetDeviceProperty(Context(), vc, 1, &actual, sizeof(actual), &returned), STATUS_SUCCESS);
  EXPECT_EQ(actual.CurrentActualFrameRate, 0);
  // The header takes 24 bytes, the two indexes 8, the dimensions 8 and the two 8-byte rates 16.
  EXPECT_EQ(returned, 56u);

  // A set of id 1 is accepted and needs no full 56-byte record: the 32-byte mode record is enough.
  // Id 0 refuses a set, and id 4 is not served.
  EXPECT_EQ(SetDeviceProperty(Context(), vc, 1, &m, sizeof(m), &follow), STATUS_SUCCESS);
  EXPECT_EQ(SetDeviceProperty(Context(), vc, 0, &m, sizeof(m), &follow), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(GetDeviceProperty(Context(), vc, 4, &m, sizeof(m), &returned), STATUS_UNSUCCESSFUL);
}

// Follows the usual two-step query: an empty buffer gets STATUS_BUFFER_OVERFLOW and the size
// needed, and a second call with 64 bytes gets the list. One byte less is a plain failure.
TEST_F(Properties, FrameRateListSizes) {
  const GUID& vc = PROPSETID_VIDCAP_VIDEOCONTROL;
  struct ListCall {
    ULONG width = 0;
    int calls = 0;
  } call;
  PropertyContext c = Context();
  c.listContext = &call;
  // Must capture nothing, because the callback is stored as a function pointer. Its state comes in
  // through listContext instead.
  c.frameRateList = [](PVOID context, ULONG width, PVOID output) {
    auto* list = static_cast<ListCall*>(context);
    list->width = width;
    ++list->calls;
    std::memset(output, 0xAB, kFrameRateListBytes);
  };
  // The size asked about is in the property record; the output buffer is only written.
  KSPROPERTY_VIDEOCONTROL_FRAME_RATES_S property{};
  property.Dimensions.cx = 320;
  // The context keeps only this pointer, so the record must outlive the calls below.
  c.property = &property.Property;
  c.propertySize = sizeof property;
  unsigned char buffer[64] = {};
  ULONG returned = 0;
  EXPECT_EQ(GetDeviceProperty(c, vc, 2, buffer, 0, &returned), STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(returned, 64u);
  EXPECT_EQ(GetDeviceProperty(c, vc, 2, buffer, 63, &returned), STATUS_UNSUCCESSFUL);
  // Neither the size query nor the short buffer may reach the callback, which writes a full list
  // without knowing the buffer's length.
  EXPECT_EQ(call.calls, 0);
  ASSERT_EQ(GetDeviceProperty(c, vc, 2, buffer, 64, &returned), STATUS_SUCCESS);
  EXPECT_EQ(returned, 64u);
  EXPECT_EQ(call.width, 320u);
  // The last byte of the 64 shows that the whole list was filled in.
  EXPECT_EQ(buffer[63], 0xAB);
  // A property record too short to name a size asks about nothing.
  c.propertySize = sizeof(KSPROPERTY);
  EXPECT_EQ(GetDeviceProperty(c, vc, 2, buffer, 64, &returned), STATUS_INVALID_PARAMETER);
  // Still one call, so the short record was refused before the callback ran.
  EXPECT_EQ(call.calls, 1);
}

// Lengths are checked against the full 40-byte record: 39 is one byte short and 24 holds the
// header alone. A null buffer fails even when the length given is right.
TEST_F(Properties, ShortBuffersAndUnknownSets) {
  KSPROPERTY_VIDEOPROCAMP_S r{};
  ULONG returned = 0, follow = 0;
  EXPECT_EQ(GetDeviceProperty(Context(), kProcAmp, 0, &r, 39, &returned), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(SetDeviceProperty(Context(), kPrivate, 2, &r, 24, &follow), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(SetDeviceProperty(Context(), kPrivate, 2, nullptr, 40, &follow), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(GetDeviceProperty(Context(), PROPSETID_VIDCAP_DROPPEDFRAMES, 0, &r, 40, &returned), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(SetDeviceProperty(Context(), PROPSETID_VIDCAP_DROPPEDFRAMES, 0, &r, 40, &follow), STATUS_UNSUCCESSFUL);
  // Three of the four served sets ask for a stream format, and video control does not.
  EXPECT_TRUE(SetNeedsStreamFormat(kPrivate));
  EXPECT_TRUE(SetNeedsStreamFormat(kProcAmp));
  EXPECT_TRUE(SetNeedsStreamFormat(PROPSETID_VIDCAP_CAMERACONTROL));
  EXPECT_FALSE(SetNeedsStreamFormat(PROPSETID_VIDCAP_VIDEOCONTROL));
}

}  // namespace
