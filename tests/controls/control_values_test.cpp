// Pull and push of the user's controls between CameraSettings, the tuning record and the engine.
#include "driver/core/control_values.h"

#include <gtest/gtest.h>

#include "tests/imaging/engine_rig.h"

namespace {

using W = ControlTuningWord;
// The tests pick this bit themselves: PushControls receives it through ControlTargets and sets it
// in flags when it defers work.
constexpr LONG kControlsChanged = 1 << 4;

// Settings, tuning record and flags start at zero for each test, so a word that still reads 0
// after a push was not written.
struct ControlsFixture : ::testing::Test {
  ControlTargets Targets(ImageControl* engine = nullptr, bool decoder = true) {
    return {&settings, &tuning, engine, decoder ? FakeDecoder() : nullptr, nullptr, &flags, kControlsChanged};
  }
  // The control values never look into the decoder; any address stands for one.
  static FrameDecoder* FakeDecoder() { return reinterpret_cast<FrameDecoder*>(&decoderStandIn); }
  static inline int decoderStandIn = 0;
  CameraSettings settings{};
  TuningRecord tuning{};
  volatile LONG flags = 0;
};

// The three gains differ, so a swapped pair of words would show. Automatic balance sends them to
// asic[25] to asic[27], manual balance to awb[2] to awb[4], and the other group must stay at 0.
TEST_F(ControlsFixture, GainsGoToTheWordsOfTheActiveBalanceMode) {
  settings[kRGain] = 11000;
  settings[kGGain] = 10000;
  settings[kBGain] = 9000;

  settings[kWhiteBalanceAuto] = 1;
  PushControls(Targets(), false);
  EXPECT_EQ(tuning.asic[25], 11000u);
  EXPECT_EQ(tuning.asic[26], 10000u);
  EXPECT_EQ(tuning.asic[27], 9000u);
  EXPECT_EQ(tuning.awb[2], 0u);

  // Cleared so that the gains of the first push cannot be mistaken for those of the second.
  tuning = {};
  settings[kWhiteBalanceAuto] = 0;
  PushControls(Targets(), false);
  EXPECT_EQ(tuning.awb[2], 11000u);
  EXPECT_EQ(tuning.awb[3], 10000u);
  EXPECT_EQ(tuning.awb[4], 9000u);
  EXPECT_EQ(tuning.asic[25], 0u);
}

TEST_F(ControlsFixture, FlickerIsStoredAsTheLightFrequency) {
  struct Case {
    LONG flicker;
    ULONG word;
  } cases[] = {{0, 100}, {1, 120}};
  for (const Case& c : cases) {
    settings[kFlicker] = c.flicker;
    PushControls(Targets(), false);
    EXPECT_EQ(tuning.ae[W::kAeFlicker], c.word) << c.flicker;
  }
  // And back: an unknown frequency word leaves the setting alone.
  tuning.ae[W::kAeFlicker] = 120;
  PullControls(Targets());
  EXPECT_EQ(settings[kFlicker], 1);
  // 77 is neither 100 nor 120, so it maps to no setting and the pull must keep the 1 already
  // there.
  tuning.ae[W::kAeFlicker] = 77;
  PullControls(Targets());
  EXPECT_EQ(settings[kFlicker], 1);
}

// The second argument of PushControls selects the deferred push. It stores the modes at once but
// leaves brightness and contrast alone, and raises the flag for them.
TEST_F(ControlsFixture, DeferredPushStoresModesAndPostsThePictureValues) {
  settings[kBrightness] = 40;
  settings[kContrast] = 15000;
  settings[kLowLight] = 1;
  settings[kAuxLedMode] = 2;
  settings[kWhiteBalanceAuto] = 1;
  PushControls(Targets(), true);
  EXPECT_EQ(flags & kControlsChanged, kControlsChanged);
  EXPECT_EQ(tuning.ae[W::kAeLowLight], 1u);
  EXPECT_EQ(tuning.asc[W::kAscAuxLine], 2u);
  EXPECT_EQ(tuning.awb[W::kAwbAuto], 1u);
  // The picture values wait for the event thread.
  EXPECT_EQ(tuning.asic[W::kAsicBrightness], 0u);
  EXPECT_EQ(tuning.asic[W::kAsicContrast], 0u);

  // Clearing the flag by hand takes the place of the event thread accepting the request. The
  // direct push then writes the picture values and must not raise the flag again.
  flags = 0;
  PushControls(Targets(), false);
  EXPECT_EQ(flags, 0);
  EXPECT_EQ(tuning.asic[W::kAsicBrightness], 40u);
  EXPECT_EQ(tuning.asic[W::kAsicContrast], 15000u);
}

// Without a decoder (before the first stream start) the values must still reach the tuning words:
// the next pull reads them back from there.
TEST_F(ControlsFixture, MirrorAndFlipAreKeptWithOrWithoutADecoder) {
  settings[kMirror] = 1;
  settings[kVerticalFlip] = 1;
  PushControls(Targets(nullptr, false), false);
  EXPECT_EQ(tuning.shell[W::kShellMirror], 1u);
  EXPECT_EQ(tuning.shell[W::kShellFlip], 1u);
  PullControls(Targets(nullptr, false));
  EXPECT_EQ(settings[kMirror], 1);
  // Only the mirror changes here, so the flip word must come through the second push still at 1.
  settings[kMirror] = 0;
  PushControls(Targets(nullptr, true), false);
  EXPECT_EQ(tuning.shell[W::kShellMirror], 0u);
  EXPECT_EQ(tuning.shell[W::kShellFlip], 1u);
  // The two arguments cancel each other: one set gives a flip of 1, both set give 0.
  EXPECT_EQ(DecoderFlipFor(1, 1), 0);
  EXPECT_EQ(DecoderFlipFor(0, 1), 1);
  EXPECT_EQ(DecoderFlipFor(1, 0), 1);
}

TEST_F(ControlsFixture, ExposureIsCopiedOnlyWhileAutomatic) {
  settings[kExposure] = 600000;
  settings[kExposureAuto] = 0;
  PushControls(Targets(), false);
  EXPECT_EQ(tuning.ae[W::kAeExposure], 0u);
  settings[kExposureAuto] = 1;
  PushControls(Targets(), false);
  EXPECT_EQ(tuning.ae[W::kAeExposure], 600000u);

  // The word still holds 600000 from the last push. With the automatic word at 0, the pull must
  // not bring that over the user's 5.
  settings[kExposure] = 5;
  tuning.ae[W::kAeAuto] = 0;
  PullControls(Targets());
  EXPECT_EQ(settings[kExposure], 5);
}

// The words are written by plain index rather than by name, which also pins the layout of the
// record.
TEST_F(ControlsFixture, PullReadsEveryPairedWord) {
  tuning.shell[1] = 1;
  tuning.shell[2] = 1;
  tuning.asic[9] = 33;
  tuning.asic[10] = 12000;
  tuning.asic[8] = 6400;
  tuning.asic[11] = 1800000;
  tuning.asic[12] = 14000;
  tuning.asic[31] = 5000;
  // With this word at 0 the balance is manual, so the gains are expected from awb[2] to awb[4],
  // the same words a manual push fills.
  tuning.awb[0] = 0;
  tuning.awb[2] = 8800;
  tuning.awb[3] = 10000;
  tuning.awb[4] = 11500;
  tuning.ae[1] = 1;
  tuning.ae[13] = 1;
  tuning.ae[25] = 3;
  tuning.asc[3] = 2;
  tuning.asic[33] = 1;
  PullControls(Targets());
  const LONG expected[][2] = {{kMirror, 1},   {kVerticalFlip, 1},  {kBrightness, 33},    {kContrast, 12000},
                              {kGamma, 6400}, {kHue, 1800000},     {kSaturation, 14000}, {kSharpness, 5000},
                              {kRGain, 8800}, {kGGain, 10000},     {kBGain, 11500},      {kInOutDoor, 1},
                              {kLowLight, 1}, {kBackLightComp, 3}, {kAuxLedMode, 2},     {kBwMode, 1}};
  for (const auto& e : expected) EXPECT_EQ(settings[static_cast<int>(e[0])], e[1]) << "id " << e[0];
}

// A real engine without a decoder: the pushes are deferred, yet the mode switches must reach the
// engine before PushControls returns.
TEST(ControlsEngine, ModeSwitchesReachTheEngine) {
  imaging_test::EngineRig rig;
  CameraSettings settings{};
  TuningRecord tuning{};
  volatile LONG flags = 0;
  ControlTargets targets{&settings, &tuning, &rig.engine, nullptr, nullptr, &flags, kControlsChanged};

  settings[kExposureAuto] = 0;
  // The control counts tenths of an EV from -6, so 90 gives 90 / 10 - 6 = 3.
  settings[kExposureCtrl] = 90;  // +3 EV
  settings[kLowLight] = 1;
  settings[kWhiteBalanceAuto] = 0;
  PushControls(targets, true);
  EXPECT_EQ(rig.engine.exposure.autoExposure, 0);
  EXPECT_DOUBLE_EQ(rig.engine.exposure.manualValue, 3.0);
  EXPECT_EQ(rig.engine.exposure.altLimits, 1);

  // Switching back checks that the engine follows in both directions and does not merely latch the
  // first change.
  settings[kExposureAuto] = 1;
  settings[kLowLight] = 0;
  PushControls(targets, true);
  EXPECT_EQ(rig.engine.exposure.autoExposure, 1);
  EXPECT_EQ(rig.engine.exposure.altLimits, 0);
}

TEST(ControlsEngine, ExposureCtrlConversionRoundTrips) {
  EXPECT_DOUBLE_EQ(ExposureCtrlToEv(0), -6.0);
  EXPECT_DOUBLE_EQ(ExposureCtrlToEv(100), 4.0);
  // The inverse of the conversion above: (3 + 6) * 10 = 90, and the lowest value, -6, returns to
  // 0.
  EXPECT_EQ(EvToExposureCtrl(3.0), 90);
  EXPECT_EQ(EvToExposureCtrl(-6.0), 0);
}

}  // namespace
