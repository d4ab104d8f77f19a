// ApplyAllSettings and the decoder window on an engine rig and a real frame decoder.
#include "driver/core/decoder_controls.h"

#include <gtest/gtest.h>

#include "driver/decode/frame_decoder.h"
#include "tests/imaging/engine_rig.h"

namespace {

using W = ControlTuningWord;

// Runs the stream start against a real decoder, created anew for each test, so the tests can read
// the window and orientation it was actually given.
struct StreamStart : ::testing::Test {
  void SetUp() override {
    decoder = CreateFrameDecoder(&decoderStatus);
    ASSERT_NE(decoder, nullptr);
    // A rate in the same form as the 1015 of ForcedRateAndRgbOutput, which comes out as 15. Here
    // it agrees with the frame time of 333333 units of 100 ns, 30 frames per second.
    settings[kFrameRate] = 1030;
  }
  void TearDown() override { DestroyFrameDecoder(decoder); }
  // The output pointers lead to fixture members, where the tests read the results after the call.
  // Unlike a null callback, OrientDecoder lets mirror and flip reach the decoder.
  StreamStartTargets Targets(ImageControl* engine) {
    StreamStartTargets t{};
    t.controls = {&settings, &tuning, engine, decoder, OrientDecoder, &flags, 1 << 4};
    t.bridgeVariant = 3;
    t.productKeyPath = nullptr;
    t.sizeIndex = &sizeIndex;
    t.outputWidth = &outputWidth;
    t.outputHeight = &outputHeight;
    t.currentFrameRate = &currentRate;
    return t;
  }

  imaging_test::EngineRig rig;
  FrameStatus decoderStatus{};
  FrameDecoder* decoder = nullptr;
  CameraSettings settings{};
  TuningRecord tuning{};
  volatile LONG flags = 0;
  // The size index starts at -1 because 0 could pass for a real index.
  LONG sizeIndex = -1, outputWidth = 0, outputHeight = 0, currentRate = 0;
};

// The window keeps the 11:9 shape of 176 x 144 within the 640 x 480 picture: 477 rows call for 477
// * 11 / 9 = 583 columns. That leaves 28 columns on the left and 29 on the right.
TEST_F(StreamStart, WindowForQcifIsTheCentredArea) {
  LONGLONG frameTime = 333333;
  ASSERT_EQ(ApplyAllSettingsTo(Targets(&rig.engine), 176, 144, 16, &frameTime, true), STATUS_SUCCESS);
  EXPECT_EQ(sizeIndex, 1);
  EXPECT_EQ(outputWidth, 176);
  EXPECT_EQ(decoder->scaler->windowX, 28);
  EXPECT_EQ(decoder->scaler->windowY, 0);
  EXPECT_EQ(decoder->scaler->windowWidth, 583);
  EXPECT_EQ(decoder->scaler->windowHeight, 477);
  EXPECT_EQ(decoder->scaler->shift, 2);
}

// The requested size already has the shape of the full picture, so nothing is cut off and no shift
// is needed.
TEST_F(StreamStart, VgaIsTheFullWindow) {
  LONGLONG frameTime = 333333;
  ASSERT_EQ(ApplyAllSettingsTo(Targets(&rig.engine), 640, 480, 16, &frameTime, false), STATUS_SUCCESS);
  EXPECT_EQ(decoder->scaler->windowX, 0);
  EXPECT_EQ(decoder->scaler->windowWidth, 640);
  EXPECT_EQ(decoder->scaler->windowHeight, 480);
  EXPECT_EQ(decoder->scaler->shift, 0);
}

// Each call spoils one thing only: an unsupported size, then no engine, then no decoder. All must
// return a failure status.
TEST_F(StreamStart, RefusedStarts) {
  LONGLONG frameTime = 333333;
  EXPECT_EQ(ApplyAllSettingsTo(Targets(&rig.engine), 88, 72, 16, &frameTime, false), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(ApplyAllSettingsTo(Targets(nullptr), 640, 480, 16, &frameTime, false), STATUS_UNSUCCESSFUL);
  StreamStartTargets noDecoder = Targets(&rig.engine);
  noDecoder.controls.decoder = nullptr;
  EXPECT_EQ(ApplyAllSettingsTo(noDecoder, 640, 480, 16, &frameTime, false), STATUS_UNSUCCESSFUL);
}

TEST_F(StreamStart, ForcedRateAndRgbOutput) {
  LONGLONG frameTime = 333333;
  // The start replaces 1015 with the plain rate 15 and overrides the caller's frame time:
  // 10,000,000 / 15 = 666666, rounded down.
  settings[kFrameRate] = 1015;
  tuning.shell[W::kShellFlip] = 0;
  ASSERT_EQ(ApplyAllSettingsTo(Targets(&rig.engine), 320, 240, 24, &frameTime, false), STATUS_SUCCESS);
  EXPECT_EQ(settings[kFrameRate], 15);
  EXPECT_EQ(frameTime, 666666);
  EXPECT_EQ(currentRate, 15);
  EXPECT_EQ(tuning.shell[W::kShellRgbOutput], 1u);
  EXPECT_EQ(decoder->outputFormat, 1);
  EXPECT_EQ(decoder->flip, 1);  // bottom-up rows
  EXPECT_EQ(decoder->outputMode, 0);
}

// The flip sent to the decoder depends on the output type as well as the user's setting. With the
// RGB word at 0 the setting passes through as 1; with it at 1 the two cancel to 0.
TEST_F(StreamStart, MirrorAndFlipReachTheDecoder) {
  settings[kMirror] = 1;
  settings[kVerticalFlip] = 1;
  PushControls(Targets(&rig.engine).controls, true);
  EXPECT_EQ(decoder->mirror, 1);
  EXPECT_EQ(decoder->flip, 1);
  EXPECT_EQ(tuning.shell[W::kShellMirror], 1u);
  tuning.shell[W::kShellRgbOutput] = 1;
  PushControls(Targets(&rig.engine).controls, true);
  EXPECT_EQ(decoder->flip, 0);

  // Without a decoder the value is still kept for the next start, and the decoder is untouched.
  settings[kMirror] = 0;
  StreamStartTargets noDecoder = Targets(&rig.engine);
  noDecoder.controls.decoder = nullptr;
  PushControls(noDecoder.controls, true);
  EXPECT_EQ(tuning.shell[W::kShellMirror], 0u);
  EXPECT_EQ(decoder->mirror, 1);
}

}  // namespace
