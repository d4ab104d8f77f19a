// The image control engine's chip-facing operations: construction, power, stream configuration,
// frame rate and budget, the quality banks, the detection windows and the auxiliary line.
#include "driver/imaging/image_control.h"

#include <gtest/gtest.h>

#include "tests/imaging/engine_rig.h"
#include "tests/imaging/install_data.h"

namespace imaging_test {
namespace {

// An index without a sensor class is no constructor error: the engine still builds its bridge and
// leaves sensor null, so callers must test that pointer before using it, as LoopRig::Start does.
TEST(ImageControlConstruction, SensorByIndex) {
  RegisterFile file;
  FrameStatus status{};
  ImageControl ov7630(&file, kSensorOv7630, &status);
  EXPECT_NE(ov7630.bridge, nullptr);
  EXPECT_NE(ov7630.eeprom, nullptr);
  EXPECT_NE(ov7630.sensor, nullptr);
  for (LONG index : {-1, 7, 100}) {
    ImageControl none(&file, index, &status);
    EXPECT_EQ(none.sensor, nullptr) << index;
    EXPECT_NE(none.bridge, nullptr);
  }
}

TEST(ImageControlConstruction, WithoutASensorNothingStartsAndFramesOnlyMeter) {
  RegisterFile file;
  FrameStatus status{};
  ImageControl engine(&file, 7, &status);
  // Starts true so that the false checked below can only come from PowerUp writing it.
  bool bridgeOk = true;
  EXPECT_FALSE(engine.PowerUp(&bridgeOk, 0));
  EXPECT_FALSE(bridgeOk);
  EXPECT_FALSE(engine.ConfigureStream());
  EXPECT_FALSE(engine.SetFormat(640, 480, 0, 0, 0, 0));
  EXPECT_FALSE(engine.SetFrameRate(30));
  engine.exposure.pixelCount = 640 * 480;
  // The engine reads the caller's status block when a frame is processed, so filling it here is
  // enough. Nine equal areas of 1000 meter as 1000 x 32 x 9 / 307200, about 0.94, whatever the
  // weights.
  for (int i = 20; i <= 28; ++i) status.values[i] = 1000;
  engine.ProcessFrame(5000);
  EXPECT_GT(engine.exposure.meanBrightness, 0.0);
  EXPECT_EQ(engine.phase, 0);  // no exposure routine ran
}

// parameters.tables aliases the array inside banks instead of copying it, so a pointer changed by
// a bank load is seen through both. Both banks start with the empty mark, which keeps the first
// load from being taken for a step already in place.
TEST(ImageControlConstruction, FrameParametersPointAtTheBanks) {
  EngineRig rig;
  const ImageControl& e = rig.engine;
  EXPECT_EQ(e.parameters.tables, e.banks.tablePointers);
  EXPECT_EQ(e.banks.bankLevel[0], kNoQualityStep);
  EXPECT_EQ(e.banks.bankLevel[1], kNoQualityStep);
  EXPECT_TRUE(e.firstConfig);
  EXPECT_TRUE(e.wb.firstConfig);
}

TEST(ImageControlSettings, ExposureSettingsAndTheirGuards) {
  EngineRig rig;
  ImageControl& e = rig.engine;
  EXPECT_EQ(e.aePeriod, 5);
  EXPECT_DOUBLE_EQ(e.frameRate, 30.0);
  EXPECT_DOUBLE_EQ(e.minRateFraction, 0.5);
  EXPECT_DOUBLE_EQ(e.lineOffThreshold, 0.05);
  EXPECT_DOUBLE_EQ(e.lineOnThreshold, 0.25);
  auto asc = ShippedAsc();
  asc[0] = 0;  // a period of 0 would divide the phase by zero
  // Words 5 and 6 carry the two line thresholds. A zero there keeps the values already loaded,
  // while a zero period becomes 1. A null record changes nothing.
  asc[5] = asc[6] = 0;
  e.LoadExposureSettings(asc.data());
  EXPECT_EQ(e.aePeriod, 1);
  EXPECT_DOUBLE_EQ(e.lineOffThreshold, 0.05);
  EXPECT_DOUBLE_EQ(e.lineOnThreshold, 0.25);
  e.LoadExposureSettings(nullptr);
  EXPECT_EQ(e.aePeriod, 1);
}

// ------------------------------------------------------------------ power
TEST(ImageControlPower, UpAndDownPatterns) {
  // The mask 0x33 takes the level bits 0 and 1 and the enable bits 4 and 5 of register 0x02.
  // Power-up leaves 0x32 and power-down 0x31: both lines stay enabled and their levels swap.
  EngineRig rig;
  bool bridgeOk = false;
  ASSERT_TRUE(rig.engine.PowerUp(&bridgeOk, 0));
  EXPECT_TRUE(bridgeOk);
  EXPECT_EQ(rig.sensor->powerUps, 1);
  // Lines 0 and 1 enabled, line 0 low, line 1 high.
  EXPECT_EQ(rig.file.registers[0x02] & 0x33, 0x32);
  EXPECT_EQ(rig.file.registers[0x01] & 0x08, 0);  // out of power-down
  ASSERT_TRUE(rig.engine.PowerDown(1));
  EXPECT_EQ(rig.sensor->powerDowns, 1);
  EXPECT_EQ(rig.file.registers[0x02] & 0x33, 0x31);
  EXPECT_EQ(rig.file.registers[0x01] & 0x08, 0x08);
}

// The counter shows the order inside PowerUp: a failed configure step returns before the sensor is
// powered, a failed initialization only after it. bridgeOk stays true in the first case, which
// lets the caller tell a sensor fault from a bridge fault.
TEST(ImageControlPower, SensorFailuresAbortPowerUp) {
  EngineRig rig;
  bool bridgeOk = false;
  rig.sensor->configureOk = false;
  EXPECT_FALSE(rig.engine.PowerUp(&bridgeOk, 0));
  EXPECT_TRUE(bridgeOk);
  EXPECT_EQ(rig.sensor->powerUps, 0);
  rig.sensor->configureOk = true;
  rig.sensor->initOk = false;
  EXPECT_FALSE(rig.engine.PowerUp(&bridgeOk, 0));
  EXPECT_EQ(rig.sensor->powerUps, 1);
}

// ------------------------------------------------------------------ frame rate and budget
TEST(ImageControlFrameRate, RequestsAreLimitedAndRefusedWhileCapturing) {
  EngineRig rig;
  ImageControl& e = rig.engine;
  // Requests are clamped to 5..30 before they reach the sensor: 60 asks it for 30, and 2 asks it
  // for 5.
  EXPECT_TRUE(e.SetFrameRate(60));
  EXPECT_DOUBLE_EQ(rig.sensor->requestedRates.back(), 30.0);
  EXPECT_TRUE(e.SetFrameRate(2));
  EXPECT_DOUBLE_EQ(rig.sensor->requestedRates.back(), 5.0);
  EXPECT_DOUBLE_EQ(e.frameRate, 5.0);
  e.bridge->StartCapture();
  const LONG budget = e.parameters.frameBudget;
  // During capture the call returns before it asks the sensor, so the list keeps its two entries
  // and neither rate nor budget moves. A rate change has to come before StartCapture.
  EXPECT_FALSE(e.SetFrameRate(15));
  EXPECT_EQ(rig.sensor->requestedRates.size(), 2u);
  EXPECT_DOUBLE_EQ(e.frameRate, 5.0);
  EXPECT_EQ(e.parameters.frameBudget, budget);
}

TEST(ImageControlFrameRate, BudgetFromThePacketSizeOfTheAlternateSetting) {
  struct Case {
    ULONG setting;
    LONG budget;
  };
  // 15 fps; outside the table (none chosen, a device with more settings) counts as setting 0.
  const Case cases[] = {{2, 17066}, {8, 68200}, {7, 60000}, {0, 68200}, {0xFFFFFFFF, 68200}, {9, 68200}, {1000, 68200}};
  // The budget is the packet size times 1000 packets a second, divided by the rate and truncated:
  // 256 x 1000 / 15 = 17066 for setting 2, 1023 x 1000 / 15 = 68200 for setting 8. A fresh rig
  // keeps the setting of one case out of the next.
  for (const Case& c : cases) {
    EngineRig rig;
    rig.engine.bridge->SetAlternateSetting(c.setting);
    ASSERT_TRUE(rig.engine.SetFrameRate(15));
    EXPECT_EQ(rig.engine.parameters.frameBudget, c.budget) << c.setting;
  }
}

// minFrameSize is worked out inside SetFrameRate from the scaled output size, so after each window
// or setting change the call is repeated before the value is read. 640 x 480 x 3 / 70 truncates to
// 13165, and half size each way to 3291.
TEST(ImageControlFrameRate, SmallestFrameFromTheOutputSize) {
  EngineRig rig;
  ImageControl& e = rig.engine;
  e.bridge->SetAlternateSetting(8);
  e.bridge->SetWindow(640, 480, 0, 0, 0);
  ASSERT_TRUE(e.SetFrameRate(30));
  EXPECT_EQ(e.parameters.frameBudget, 34100);
  EXPECT_EQ(e.parameters.minFrameSize, 640 * 480 * 3 / 70);
  e.bridge->SetWindow(640, 480, 0, 0, 1);  // scaled by half each way
  ASSERT_TRUE(e.SetFrameRate(30));
  EXPECT_EQ(e.parameters.minFrameSize, 320 * 240 * 3 / 70);
  e.bridge->SetAlternateSetting(1);  // 128-byte packets: 4266 bytes a frame
  ASSERT_TRUE(e.SetFrameRate(30));
  // 3291 is still under the 4266 this setting allows, so the cap does not act yet. At full size
  // 13165 exceeds it and the cap decides.
  EXPECT_EQ(e.parameters.minFrameSize, 3291);
  e.bridge->SetWindow(640, 480, 0, 0, 0);
  ASSERT_TRUE(e.SetFrameRate(30));
  EXPECT_EQ(e.parameters.minFrameSize, 4266);  // limited to the budget
}

TEST(ImageControlFrameRate, ASensorWithoutARateLeavesTheBudget) {
  EngineRig rig;
  rig.sensor->achievedRate = 0.0;
  // A rate of 0 gives nothing to divide by, so the call fails and the budget stays at its initial
  // 0.
  EXPECT_FALSE(rig.engine.SetFrameRate(30));
  EXPECT_EQ(rig.engine.parameters.frameBudget, 0);
}

TEST(ImageControlFormat, PixelCountFromTheBridgeWindow) {
  EngineRig rig;
  rig.engine.bridge->SetWindow(352, 288, 0, 0, 0);
  ASSERT_TRUE(rig.engine.SetFormat(352, 288, 0, 0, 0, 0));
  EXPECT_EQ(rig.engine.exposure.pixelCount, 352 * 288);
  // The pixel count is stored only once the sensor has taken the window. Here it refuses 640 x
  // 480, so the count stays at 101376 and the meter keeps the scale of the last accepted format.
  rig.sensor->windowOk = false;
  rig.engine.bridge->SetWindow(640, 480, 0, 0, 0);
  EXPECT_FALSE(rig.engine.SetFormat(640, 480, 0, 0, 0, 0));
  EXPECT_EQ(rig.engine.exposure.pixelCount, 352 * 288);
}

// ------------------------------------------------------------------ stream configuration, banks
TEST(ImageControlStream, FirstConfigurationLoadsBothTablesIntoBankZero) {
  EngineRig rig;
  ImageControl& e = rig.engine;
  ASSERT_TRUE(e.ConfigureStream());
  EXPECT_EQ(rig.file.WritesTo(0x100), 1);
  EXPECT_EQ(rig.file.WritesTo(0x140), 1);
  EXPECT_EQ(e.banks.currentBank, 0u);
  EXPECT_EQ(e.banks.bankLevel[0], 7);
  EXPECT_EQ(e.banks.bankLevel[1], kNoQualityStep);
  // Entries 0 and 2 are the two tables of bank 0, and both point at step 7, the step just written
  // to the chip.
  EXPECT_EQ(e.banks.tablePointers[0], e.quantLevels[0][7]);
  EXPECT_EQ(e.banks.tablePointers[2], e.quantLevels[1][7]);
  // Writing a table does not put it in effect: the flag stays false until a frame's status reports
  // the bank, as ProcessFrameFollowsTheRateControl shows.
  EXPECT_FALSE(e.banks.tablesInEffect);
  EXPECT_EQ(rig.file.registers[0x18] & 0x40, 0);
  EXPECT_EQ(rig.file.registers[0x100], e.quantLevels[0][7][0]);
  // The exposure loop starts at the cycle's last phase with the sensor's default exposure.
  EXPECT_EQ(e.phase, 4);
  // The ring is only flagged here; the first processed frame refills it.
  EXPECT_TRUE(e.rate.ringReset);
  const auto exposures = rig.sensor->Calls(SensorCall::Exposure);
  ASSERT_FALSE(exposures.empty());
  EXPECT_EQ(exposures.back().a, 200000);
  const auto colours = rig.sensor->Calls(SensorCall::ColorGains);
  ASSERT_FALSE(colours.empty());
  EXPECT_EQ(colours.back().a, 1.0);
  EXPECT_FALSE(e.firstConfig);
  EXPECT_DOUBLE_EQ(e.wb.whiteRef[0], 1.0);
  // Detection windows from the colour settings.
  EXPECT_EQ(rig.file.registers[0xC0], 45);  // sin 45 deg x 64
  EXPECT_EQ(rig.file.registers[0xC2], 56);  // 224 / 4
  EXPECT_EQ(rig.file.registers[0xCA], 24);
  // Negative edges are stored as two's complement bytes: 256 - 24 = 232 = 0xE8.
  EXPECT_EQ(rig.file.registers[0xCB], 0xE8);  // -24
}

TEST(ImageControlStream, LaterConfigurationsKeepTheLoopsValues) {
  EngineRig rig;
  ImageControl& e = rig.engine;
  ASSERT_TRUE(e.ConfigureStream());
  // 123456 and 1.4 differ from the 200000 and 1.0 of a first configuration, so a fall back to the
  // defaults would show below.
  e.parameters.currentExposure = 123456;
  e.parameters.currentGain = 2.5;
  e.wb.whiteRef[0] = 1.4;
  // Emptied so that the exposure and gain checked next can only come from the second
  // configuration.
  rig.sensor->calls.clear();
  ASSERT_TRUE(e.ConfigureStream());
  EXPECT_EQ(rig.sensor->Calls(SensorCall::Exposure).back().a, 123456);
  EXPECT_EQ(rig.sensor->Calls(SensorCall::Gain).back().a, 2.5);
  EXPECT_DOUBLE_EQ(e.wb.whiteRef[0], 1.4);
  // Bank 1 was empty: step 7 goes there now.
  EXPECT_EQ(e.banks.currentBank, 0u);
}

TEST(ImageControlStream, LoadedStepOnlyCorrectsTheBankBit) {
  EngineRig rig;
  ImageControl& e = rig.engine;
  ASSERT_TRUE(e.ConfigureStream());
  // Bank 0 holds step 7, but bit 0x40 of register 0x18 now selects bank 1. Asking for step 7 again
  // needs no table load, just one write that clears the bit; once the bit is right, the same call
  // writes nothing.
  e.bridge->WriteField(kFieldQuantBank, 1);  // the bit disagrees with the bank in use
  rig.file.writes.clear();
  e.SetCompression(7);
  ASSERT_EQ(rig.file.writes.size(), 1u);
  EXPECT_EQ(rig.file.writes[0].first, 0x18);
  EXPECT_EQ(rig.file.registers[0x18] & 0x40, 0);
  rig.file.writes.clear();
  e.SetCompression(7);
  EXPECT_TRUE(rig.file.writes.empty());
  // Step 40 is clamped to 29, which neither bank holds, so it is loaded into the bank not in use
  // and the select bit follows.
  e.SetCompression(40);  // beyond the coarsest step
  EXPECT_EQ(e.banks.bankLevel[e.banks.currentBank], 29);
  EXPECT_EQ(e.banks.currentBank, 1u);
  EXPECT_EQ(rig.file.registers[0x18] & 0x40, 0x40);
}

TEST(ImageControlStream, ProcessFrameFollowsTheRateControl) {
  EngineRig rig;
  ImageControl& e = rig.engine;
  // The setting has to be chosen before ConfigureStream because it fixes the budget: 256-byte
  // packets at 30 fps give 256000 / 30 = 8533.
  e.bridge->SetAlternateSetting(2);
  ASSERT_TRUE(e.ConfigureStream());  // 30 fps: 8533 bytes a frame
  rig.status.values[FrameStatus::quantSelect] = 0;
  e.ProcessFrame(1000);  // refills the ring; the bridge reports bank 0: tables in effect
  EXPECT_TRUE(e.banks.tablesInEffect);
  // 9000 exceeds 8533, so the step goes from 7 to 8, the coarser direction, and lands in the other
  // bank.
  e.ProcessFrame(9000);  // over budget
  EXPECT_EQ(e.banks.bankLevel[e.banks.currentBank], 8);
  EXPECT_EQ(e.banks.currentBank, 1u);
}

// ------------------------------------------------------------------ detection windows
TEST(ImageControlWindows, RefusedArgumentsWriteNothing) {
  EngineRig rig;
  ImageControl& e = rig.engine;
  rig.file.writes.clear();
  // The accepted call further down marks the edges: 252 passes where 253 fails, and 124 where 125
  // fails. The registers hold a quarter of these values, 63 and 31. Angles of 0 and 90 degrees are
  // both excluded.
  EXPECT_FALSE(e.SetHueWindow(90, 224, 32, 32, 128));
  EXPECT_FALSE(e.SetHueWindow(0, 224, 32, 32, 128));
  EXPECT_FALSE(e.SetHueWindow(45, 253, 32, 32, 128));
  EXPECT_FALSE(e.SetHueWindow(45, 32, 32, 32, 128));  // b must be below a
  EXPECT_FALSE(e.SetHueWindow(45, 224, 32, 125, 128));
  // Each pair is an upper edge followed by a lower one, and an upper edge below its lower one is
  // refused: 5 under 6, 0 under 1. An edge must also fit a signed byte, so 128 and -129 fail while
  // 127 and -128 pass.
  EXPECT_FALSE(e.SetWindowA(5, 6, 0, 0));
  EXPECT_FALSE(e.SetWindowA(0, 0, 0, 1));
  EXPECT_FALSE(e.SetWindowB(128, 0, 0, 0));
  EXPECT_FALSE(e.SetWindowB(0, -129, 0, -1));
  EXPECT_TRUE(rig.file.writes.empty());
  // The checks run before anything is stored, so a refused call leaves the engine's own angle and
  // window as they were, not just the registers.
  EXPECT_DOUBLE_EQ(e.wb.hueAngle, 45.0);
  EXPECT_EQ(e.wb.windowA[0], 24);

  EXPECT_TRUE(e.SetWindowB(127, -128, 0, 0));
  ASSERT_EQ(rig.file.writes.size(), 1u);
  EXPECT_EQ(rig.file.writes[0].first, 0xCE);
  EXPECT_EQ(rig.file.writes[0].bytes, (std::vector<uint8_t>{0x7F, 0x80, 0x00, 0x00}));
  EXPECT_TRUE(e.SetHueWindow(30, 252, 0, 124, 252));
  EXPECT_EQ(rig.file.registers[0xC0], 31);  // int(0.5 x 64) just below 32
  EXPECT_EQ(rig.file.registers[0xC1], 55);  // int(0.866 x 64)
  EXPECT_EQ(rig.file.registers[0xC4], 31);
}

// ------------------------------------------------------------------ auxiliary line
TEST(ImageControlAuxLine, ForcedModesAndPairChoice) {
  EngineRig rig;
  ImageControl& e = rig.engine;
  e.auxPairIndex = 3;  // line 2: level 0x02 bit 2, enable bit 6
  e.SetAuxLineMode(kAuxForcedOn);
  e.ProcessFrame(0);
  EXPECT_EQ(rig.file.registers[0x02] & 0x44, 0x44);
  // Forcing the line off clears its level bit but keeps the enable bit, hence 0x40 and not 0.
  e.SetAuxLineMode(kAuxForcedOff);
  e.ProcessFrame(0);
  EXPECT_EQ(rig.file.registers[0x02] & 0x44, 0x40);
  // The QX25 takes its own pair.
  e.bridge->SetVariant(3);
  e.auxPairIndexQx25 = 2;
  e.SetAuxLineMode(kAuxForcedOn);
  e.ProcessFrame(0);
  EXPECT_EQ(rig.file.registers[0x02] & 0x22, 0x22);
}

TEST(ImageControlAuxLine, PairIndexOutsideTheTableIsIgnored) {
  EngineRig rig;
  ImageControl& e = rig.engine;
  e.auxPairIndex = 4;
  e.SetAuxLineMode(kAuxForcedOn);
  // Cleared after the mode is set, so the check covers what ProcessFrame and ConfigureStream
  // write. Both must skip the line when AuxPair returns null.
  rig.file.writes.clear();
  e.ProcessFrame(0);
  e.ConfigureStream();
  for (const RegisterWrite& w : rig.file.writes) EXPECT_NE(w.first, 0x02);
  EXPECT_EQ(e.AuxPair(), nullptr);
}

TEST(ImageControlAuxLine, AutomaticModeFollowsDarknessWithHoldOff) {
  EngineRig rig;
  ImageControl& e = rig.engine;
  e.auxPairIndex = 1;  // line 0: 0x02 bit 0, enable bit 4
  e.SetAuxLineMode(kAuxAutomatic);
  // The hold-off is loaded with 3 when the line goes on and counts down in the same frame, leaving
  // 2. Two bright frames use these up with the line still on, and the third switches it off.
  e.holdAfterOn = 3;
  e.exposure.adjusting = false;
  e.exposure.meanBrightness = 60;         // below target x upperTol
  // Exposure counts 12,000,000 units a second. 0.5 s x gain 1 = 0.5 is above the on threshold of
  // 0.25, while the 1 ms set later gives 0.001, below the off threshold of 0.05.
  rig.sensor->exposure = 12'000'000 / 2;  // 0.5 s at gain 1: a dark scene
  e.ProcessFrame(0);
  EXPECT_EQ(rig.file.registers[0x02] & 0x11, 0x11);
  EXPECT_EQ(e.auxHoldOff, 2u);
  // Bright again: the line stays on until the hold-off has run out.
  rig.sensor->exposure = 12'000;  // 1 ms
  e.exposure.meanBrightness = 118;
  e.ProcessFrame(0);
  e.ProcessFrame(0);
  EXPECT_EQ(rig.file.registers[0x02] & 0x01, 0x01);
  e.ProcessFrame(0);
  EXPECT_EQ(rig.file.registers[0x02] & 0x01, 0x00);
}

}  // namespace
}  // namespace imaging_test

// ------------------------------------------------------------------ installation data
namespace imaging_test {
namespace {

// Tests in this file run on the rig's copies of the tuning records, so this one fails when a copy
// and the installation file drift apart.
TEST(InstallData, ShippedRecordsAreTheRigsAndAreAccepted) {
  const char* sensors[] = {"HV7131R", "MI0360", "OV7648", "OV7630", "IGT99268", "OV7660", "PAS202"};
  const auto asc = ShippedAsc();
  const auto ae = ShippedAe();
  const auto awb = ShippedAwb();
  for (const char* name : sensors) {
    const auto values = ShippedValues(name);
    // A missing file or key gives an empty map, from which Word reads 0 for every name. Stopping
    // here names the cause instead of reporting a mismatch word by word.
    ASSERT_FALSE(values.empty()) << name;
    // ASC word 1 is the requested frame rate, which differs for the IGT99268.
    for (ULONG i = 0; i < kAscWordCount; ++i) {
      if (i == 1) continue;
      EXPECT_EQ(Word(values, "ASC", i), asc[i]) << name << " ASC" << i;
    }
    // AE words 1 and 2 come from the user's settings, not the installation.
    EXPECT_EQ(values.count("AE0001"), 0u);
    EXPECT_EQ(values.count("AE0002"), 0u);
    for (ULONG i = 3; i < kAeWordCount; ++i) EXPECT_EQ(Word(values, "AE", i), ae[i]) << name << " AE" << i;
    for (ULONG i = 0; i < kAwbWordCount; ++i) EXPECT_EQ(Word(values, "AWB", i), awb[i]) << name << " AWB" << i;
  }

  // The engine takes them without falling back on a guard, and the windows are accepted.
  EngineRig rig;
  ImageControl& e = rig.engine;
  EXPECT_GE(e.aePeriod, 1);
  EXPECT_NE(e.AuxPair(), nullptr);
  // The gap between the thresholds gives hysteresis; with equal or swapped values the line could
  // toggle on a steady scene.
  EXPECT_GT(e.lineOnThreshold, e.lineOffThreshold);
  EXPECT_GT(e.exposure.minProduct, 0.0);
  EXPECT_LT(e.exposure.minProduct, e.exposure.maxProduct);
  EXPECT_LE(e.exposure.maxProduct, e.exposure.maxProductAlt);
  // The tolerances must lie on both sides of 1, or the target itself would fall outside the band:
  // 0.9 and 1.1 around 118 give 106.2 to 129.8.
  EXPECT_GT(e.exposure.upperTol, 1.0);
  EXPECT_LT(e.exposure.lowerTol, 1.0);
  // The loaded values go back through the setters because these return a verdict, so a record
  // holding a window they refuse fails here.
  EXPECT_TRUE(
      e.SetHueWindow(e.wb.hueAngle, e.wb.hueWindow[0], e.wb.hueWindow[1], e.wb.hueWindow[2], e.wb.hueWindow[3]));
  EXPECT_TRUE(e.SetWindowA(e.wb.windowA[0], e.wb.windowA[1], e.wb.windowA[2], e.wb.windowA[3]));
  EXPECT_TRUE(e.SetWindowB(e.wb.windowB[0], e.wb.windowB[1], e.wb.windowB[2], e.wb.windowB[3]));
  // The white reference bounds stay inside what the bridge's automatic gains accept (0.5 .. 2).
  EXPECT_GE(e.wb.lowerA, 0.5);
  EXPECT_LT(e.wb.upperA, 2.0);
  EXPECT_GE(e.wb.lowerB, 0.5);
  EXPECT_LT(e.wb.upperB, 2.0);
}

}  // namespace
}  // namespace imaging_test
