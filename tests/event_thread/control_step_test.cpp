// The control step: picture controls changed while streaming reach the bridge between two frames,
// and their applied copies in the tuning record follow only what the hardware accepted.
#include <gtest/gtest.h>

#include "driver/core/control_values.h"
#include "driver/imaging/image_control.h"
#include "driver/usb/event_thread.h"
#include "tests/event_thread/event_thread_fixture.h"

namespace event_thread {
namespace {

using W = ControlTuningWord;

// Drives the control step with a plugged camera, pretended streaming and a real engine record. A
// test writes raw values into the settings, raises EventControlsChanged and passes one frame; it
// then compares the bridge's parameters with the applied copies in the tuning record.
class ControlStepTest : public EventThreadTest {
 protected:
  void SetUp() override {
    // The base fixture comes first, then the camera, since the later steps work on its device
    // state.
    EventThreadTest::SetUp();
    Plug();
    PretendStreaming();
    CreateEngine();
    // Past the start-up frames, so every frame is measured.
    __atomic_store_n(&Usb()->framesSinceStop, 2u, __ATOMIC_RELEASE);
  }

  // Changes one control as a property set does while streaming and lets one frame pass.
  void ChangeAndPassFrame(int id, LONG value) {
    // The value is stored before the flag is raised, so that whoever sees the event also finds the
    // new value. InterlockedOr leaves other pending events in place.
    Usb()->settings[id] = value;
    InterlockedOr(&Usb()->eventFlags, static_cast<LONG>(EventControlsChanged));
    PassFrame();
  }
  void PassFrame() {
    CompleteFrame(0, 4000);
    FrameSlot& slot = Usb()->frameAssembly.ring.frameSlots[0];
    // Requires that the frame came through. A failed ASSERT in this helper only leaves the helper,
    // so the calling test carries on after it.
    ASSERT_EQ(ReadSlotState(&slot), SlotReady);
    WriteLongRelease(&slot.state, SlotFree);  // as the read path does once it has the frame
  }
  // Looks through the camera's log of register writes, so it also finds writes from earlier steps
  // unless ClearLogs was called.
  bool Written(uint16_t reg) {
    for (const auto& write : bring_up::RegisterWrites(*camera().sim))
      if (write.first == reg) return true;
    return false;
  }
  Camera& camera() { return Device(); }
  // Returns a reference to the bridge's current parameters; a test that needs earlier values has
  // to copy them.
  const ImageParameters& Bridge() { return Usb()->imageControl->bridge->GetImageParameters(); }
};

TEST_F(ControlStepTest, AcceptedValuesReachTheBridgeAndTheirAppliedCopies) {
  struct Case {
    const char* name;
    int id;
    LONG value;
    ULONG* applied;
    std::function<bool()> onBridge;
  };
  TuningRecord& t = Usb()->tuning;
  // Most values are the real setting times 10000: 15000 is contrast 1.5, and 5000 is a gamma
  // exponent of 0.5. Hue is also offset by 180 degrees, so 1900000 is 190 - 180 = 10. Brightness,
  // BWMode and USBBandWidth are passed on unscaled.
  const Case cases[] = {
      {"Sharpness", kSharpness, 25000, &t.asic[W::kAsicSharpness],
       [&] { return Written(0x99) && camera().sim->BridgeRegister(0x99) == 80; }},
      {"Brightness", kBrightness, 40, &t.asic[W::kAsicBrightness], [&] { return Bridge().colorOffset == 40; }},
      {"Contrast", kContrast, 15000, &t.asic[W::kAsicContrast], [&] { return Bridge().contrast == 1.5; }},
      {"Gamma", kGamma, 5000, &t.asic[W::kAsicGamma], [&] { return Bridge().gammaExponent == 0.5 && Written(0x21); }},
      {"Hue", kHue, 1900000, &t.asic[W::kAsicHue], [&] { return Bridge().hue == 10.0; }},
      {"Saturation", kSaturation, 12000, &t.asic[W::kAsicSaturation], [&] { return Bridge().saturation == 1.2; }},
      {"BWMode", kBwMode, 1, &t.asic[W::kAsicMonochrome], [&] { return Bridge().monochrome == 1; }},
      {"USBBandWidth", kUsbBandWidth, 3, &t.asic[W::kAsicBandWidth], [&] { return Bridge().alternateSetting == 3; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // If the applied copy already held the value, the checks below could pass without the control
    // step doing anything.
    ASSERT_NE(*c.applied, static_cast<ULONG>(c.value)) << "pick a value that is a change";
    // Written() must only see register writes caused by this case.
    camera().sim->ClearLogs();
    ChangeAndPassFrame(c.id, c.value);
    EXPECT_TRUE(c.onBridge());
    // The applied copy holds the raw setting, not the converted value given to the bridge.
    EXPECT_EQ(*c.applied, static_cast<ULONG>(c.value));
    // The control step has taken the event, so the next case starts with the flag clear.
    EXPECT_EQ(ReadLongAcquire(&Usb()->eventFlags) & EventControlsChanged, 0);
  }
}

TEST_F(ControlStepTest, RefusedValuesLeaveTheAppliedCopyAndAreTriedAgain) {
  struct Case {
    const char* name;
    int id;
    LONG value;
    ULONG* applied;
  };
  TuningRecord& t = Usb()->tuning;
  // Each value lies outside what the bridge accepts. For hue, 3700000 is 370 - 180 = 190 degrees;
  // brightness is tried just past its upper end, at 64, and below zero.
  const Case cases[] = {
      {"Contrast above 2.0", kContrast, 30000, &t.asic[W::kAsicContrast]},
      {"Saturation of 3.0", kSaturation, 30000, &t.asic[W::kAsicSaturation]},
      {"Sharpness of 8.0", kSharpness, 80000, &t.asic[W::kAsicSharpness]},
      {"Brightness past 63", kBrightness, 64, &t.asic[W::kAsicBrightness]},
      {"negative Brightness", kBrightness, -1, &t.asic[W::kAsicBrightness]},
      {"Hue beyond 180 degrees", kHue, 3700000, &t.asic[W::kAsicHue]},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ULONG before = *c.applied;
    // Has to be a copy: a reference would follow the bridge and compare equal to itself.
    const ImageParameters bridgeBefore = Bridge();
    ChangeAndPassFrame(c.id, c.value);
    EXPECT_EQ(*c.applied, before);
    EXPECT_EQ(Bridge().contrast, bridgeBefore.contrast);
    EXPECT_EQ(Bridge().saturation, bridgeBefore.saturation);
    EXPECT_EQ(Bridge().sharpness, bridgeBefore.sharpness);
    EXPECT_EQ(Bridge().colorOffset, bridgeBefore.colorOffset);
    EXPECT_EQ(Bridge().hue, bridgeBefore.hue);
    // Put back, so the next case starts from the applied state.
    Usb()->settings[c.id] = static_cast<LONG>(before);
  }
}

TEST_F(ControlStepTest, ValuesChangedWithoutTheEventWaitForIt) {
  // Written straight into the settings, leaving out the flag that ChangeAndPassFrame would raise.
  Usb()->settings[kSharpness] = 30000;
  PassFrame();
  EXPECT_NE(Usb()->tuning.asic[W::kAsicSharpness], 30000u) << "applied without ControlsChanged";
  InterlockedOr(&Usb()->eventFlags, static_cast<LONG>(EventControlsChanged));
  PassFrame();
  // The value stored earlier is picked up once the event is there, without being set again.
  EXPECT_EQ(Usb()->tuning.asic[W::kAsicSharpness], 30000u);
  EXPECT_EQ(Bridge().sharpness, 3.0);
}

TEST_F(ControlStepTest, GainsGoToTheBridgeWhileWhiteBalanceIsAutomaticElseToTheEngine) {
  TuningRecord& t = Usb()->tuning;
  CameraSettings& s = Usb()->settings;
  // The control step chooses where gains go by this word of the tuning record, so the test sets it
  // directly.
  t.awb[W::kAwbAuto] = 1;
  s[kRGain] = 12000;
  s[kGGain] = 10000;
  s[kBGain] = 8000;
  InterlockedOr(&Usb()->eventFlags, static_cast<LONG>(EventControlsChanged));
  PassFrame();
  EXPECT_EQ(Bridge().wbGains[0], 1.2);
  EXPECT_EQ(Bridge().wbGains[2], 0.8);
  // Red, green and blue have consecutive words, each holding the raw setting: 12000 for a gain of
  // 1.2.
  EXPECT_EQ(t.asic[W::kAsicAutoGainR], 12000u);
  EXPECT_EQ(t.asic[W::kAsicAutoGainR + 1], 10000u);
  EXPECT_EQ(t.asic[W::kAsicAutoGainR + 2], 8000u);

  // With automatic white balance off, the new red gain of 1.1 goes to the engine's manual gains
  // and their own applied copy, and the bridge stays at 1.2.
  t.awb[W::kAwbAuto] = 0;
  s[kRGain] = 11000;
  InterlockedOr(&Usb()->eventFlags, static_cast<LONG>(EventControlsChanged));
  PassFrame();
  EXPECT_EQ(Usb()->imageControl->wb.manualGains[0], 1.1);
  EXPECT_EQ(t.awb[W::kAwbManualGainR], 11000u);
  EXPECT_EQ(t.asic[W::kAsicAutoGainR], 12000u) << "the automatic path keeps its own copies";
  EXPECT_EQ(Bridge().wbGains[0], 1.2);

  // Gains the bridge refuses (below 0.5) leave its copies alone.
  t.awb[W::kAwbAuto] = 1;
  s[kRGain] = 4000;
  InterlockedOr(&Usb()->eventFlags, static_cast<LONG>(EventControlsChanged));
  PassFrame();
  // 4000 would be a gain of 0.4, so the copy still shows the last accepted 12000.
  EXPECT_EQ(t.asic[W::kAsicAutoGainR], 12000u);
}

TEST_F(ControlStepTest, ExposureStateFollowsTheModeControls) {
  TuningRecord& t = Usb()->tuning;
  CameraSettings& s = Usb()->settings;
  ExposureState& exposure = Usb()->imageControl->exposure;

  // Automatic exposure: "Exposure" is the brightness target.
  s[kExposureAuto] = 1;
  s[kExposure] = 1000000;
  s[kFlicker] = 1;
  // Set to the opposite of the applied value, so that the control step sees a change whatever the
  // start-up state was. The backlight control below is treated the same way.
  s[kInOutDoor] = t.ae[W::kAeInOutDoor] == 0 ? 1 : 0;
  s[kBackLightComp] = t.ae[W::kAeBackLight] == 0 ? 1 : 0;
  s[kFrameRate] = 15;
  InterlockedOr(&Usb()->eventFlags, static_cast<LONG>(EventControlsChanged));
  PassFrame();
  // The target is the raw setting divided by 10000: 1000000 gives 100.
  EXPECT_EQ(exposure.target, 100.0);
  EXPECT_EQ(t.ae[W::kAeExposure], 1000000u);
  // Lamps flicker at twice the mains frequency: setting 1 selects 60 Hz mains and so 120, and
  // setting 0 selects 50 Hz and 100.
  EXPECT_EQ(exposure.flickerHz, 120);
  EXPECT_EQ(t.ae[W::kAeFlicker], kFlickerWord60Hz);
  EXPECT_EQ(exposure.flickerLock != 0, s[kInOutDoor] != 0);
  EXPECT_EQ(t.ae[W::kAeInOutDoor], static_cast<ULONG>(s[kInOutDoor]));
  EXPECT_EQ(exposure.altMetering != 0, s[kBackLightComp] != 0);
  EXPECT_EQ(t.ae[W::kAeBackLight], static_cast<ULONG>(s[kBackLightComp]));
  EXPECT_EQ(ReadLongAcquire(&Usb()->currentFrameRate), 15);

  // Manual exposure: "Exposure" is left for the next automatic period; InOutDoor must be 0 or 1.
  s[kExposureAuto] = 0;
  s[kExposure] = 500000;
  // Remembered because the value 2 set next must be refused and leave this word as it is.
  const ULONG inOutDoor = t.ae[W::kAeInOutDoor];
  s[kInOutDoor] = 2;
  s[kFlicker] = 0;
  InterlockedOr(&Usb()->eventFlags, static_cast<LONG>(EventControlsChanged));
  PassFrame();
  // 500000 would have made the target 50; in manual mode both the target and its applied copy stay
  // put.
  EXPECT_EQ(exposure.target, 100.0);
  EXPECT_EQ(t.ae[W::kAeExposure], 1000000u);
  EXPECT_EQ(t.ae[W::kAeInOutDoor], inOutDoor);
  // The flicker setting is still applied in manual mode, in the same frame in which the other two
  // changes are held back.
  EXPECT_EQ(exposure.flickerHz, 100);
  EXPECT_EQ(t.ae[W::kAeFlicker], kFlickerWord50Hz);
}

}  // namespace
}  // namespace event_thread
