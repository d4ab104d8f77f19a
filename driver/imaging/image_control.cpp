#include "driver/imaging/image_control.h"

#include "driver/imaging/exposure_routine.h"
#include "driver/imaging/imaging_math.h"
#include "driver/imaging/sensor_factory.h"
#include "driver/platform/kernel.h"
#include "driver/platform/kmath.h"

using namespace imaging;

namespace {

constexpr double kUnit = 10000.0;

// The auxiliary line pairs of the bridge, (level field, enable field). Pair 0 is the power-down
// bit of register 0x01 with the read-only register 0x00 as its "enable"; pairs 1..3 are the
// general-purpose lines 0..2 of register 0x02 (level bits 0-2, enable bits 4-6).
constexpr AuxLinePair kAuxPairs[kAuxPairCount] = {
    {kFieldPowerDown, kFieldChipId},  // 0x01 bit 3, 0x00
    {9, 12},                          // 0x02 bit 0, bit 4
    {10, 13},                         // 0x02 bit 1, bit 5
    {11, 14},                         // 0x02 bit 2, bit 6
};
// General-purpose lines 0 and 1 of register 0x02: level fields, then enable fields.
constexpr ULONG kLine0Level = 9, kLine1Level = 10, kLine0Enable = 12, kLine1Enable = 13;

// Bridge fields of the colour detection windows.
constexpr ULONG kFieldHueSin = 182;   // 0xC0
constexpr ULONG kFieldHueCos = 183;   // 0xC1
constexpr ULONG kFieldHueA = 184;     // 0xC2..0xC5: a, b, c, d / 4
constexpr ULONG kFieldWindowA = 192;  // 0xCA..0xCD
constexpr ULONG kFieldWindowB = 196;  // 0xCE..0xD1

// Bridge variants with the QX25's wiring of the auxiliary line.
constexpr LONG kVariantQx25Default = 1, kVariantQx25 = 3;

// The MI0360's register 0x07 bit 0 (sensor field 7) holds its register updates while set.
constexpr ULONG kMi0360UpdateHold = 7;

// Packet size of each USB alternate setting of the video interface, bytes per 1 ms frame.
constexpr ULONG kPacketSizes[] = {1023, 128, 256, 384, 512, 680, 800, 900, 1023};
constexpr ULONG kPacketSizeCount = sizeof(kPacketSizes) / sizeof(kPacketSizes[0]);

// The bridge's compressed frame is at least about 3/70 byte per output pixel.
constexpr ULONG kMinFrameNumerator = 3, kMinFrameDenominator = 70;

constexpr double kLowestFrameRate = 5.0, kHighestFrameRate = 30.0;
// The quality step each stream starts from.
constexpr LONG kStartQualityStep = 7;

constexpr double kPi = 3.1415926;
constexpr double kHueScale = 64.0;

}  // namespace

ImageControl::ImageControl(RegisterChannel* camera, LONG index, FrameStatus* frameStatus) {
  wb.Initialize(frameStatus);
  exposure.Initialize(frameStatus);
  sensorIndex = index;
  status = frameStatus;
  bridge = PoolNew<BridgeIo>(camera);
  eeprom = bridge != nullptr ? PoolNew<ConfigEeprom>(bridge) : nullptr;
  sensor = CreateSensor(index, bridge, eeprom);

  aePeriod = 1;
  frameRate = 0.0;
  minRateFraction = 0.0;
  auxMode = kAuxOff;
  auxPairIndex = 0;
  auxPairIndexQx25 = 0;
  lineOffThreshold = 0.0;
  lineOnThreshold = 0.0;
  holdAfterOff = 0;
  holdAfterOn = 0;
  phase = 0;

  BuildQualitySteps(quantLevels[0], quantLevels[1]);
  banks = QuantBanks{};
  banks.bankLevel[0] = banks.bankLevel[1] = kNoQualityStep;
  rate = RateControl{};
  exposureChanged = false;
  for (LONG i = 0; i < kBrightnessHistory; ++i) brightnessHistory[i] = 0.0;
  firstConfig = true;
  for (LONG i = 0; i < kAuxPairCount; ++i) auxPairs[i] = kAuxPairs[i];
  auxLatch = false;
  auxHoldOff = 0;
  parameters = FrameParameters{};
  parameters.tables = banks.tablePointers;
}

ImageControl::~ImageControl() {
  PoolDelete(sensor);
  PoolDelete(eeprom);
  PoolDelete(bridge);
}

void ImageControl::AdoptSensor(Sensor* replacement) {
  if (replacement == sensor) return;
  PoolDelete(sensor);
  sensor = replacement;
}

void ImageControl::LoadExposureSettings(const ULONG* w) {
  if (w == nullptr) return;
  // The phase counts modulo the period: a 0 from a damaged installation would divide by zero.
  aePeriod = (LONG)w[0] >= 1 ? (LONG)w[0] : 1;
  frameRate = w[1] / kUnit;
  minRateFraction = w[2] / kUnit;
  auxMode = w[3];
  auxPairIndex = w[4];
  // 10000 / w; a 0 word keeps the previous threshold.
  if (w[5] != 0) lineOffThreshold = kUnit / w[5];
  if (w[6] != 0) lineOnThreshold = kUnit / w[6];
  holdAfterOff = w[7];
  holdAfterOn = w[8];
  auxPairIndexQx25 = w[9];
}

void ImageControl::LoadColorSettings(const ULONG* awbWords) { wb.Load(awbWords); }

const AuxLinePair* ImageControl::AuxPair() const {
  if (bridge == nullptr) return nullptr;
  const LONG variant = bridge->GetVariant();
  const ULONG index = (variant == kVariantQx25Default || variant == kVariantQx25) ? auxPairIndexQx25 : auxPairIndex;
  // A pair index from a damaged installation names no line: the line is left alone.
  return index < (ULONG)kAuxPairCount ? &auxPairs[index] : nullptr;
}

void ImageControl::EnableAuxLine() {
  if (auxMode == kAuxOff) return;
  const AuxLinePair* pair = AuxPair();
  if (pair != nullptr) {
    bridge->WriteField(pair->enableField, 1);
    bridge->WriteField(pair->levelField, 0);
  }
  auxLatch = false;
  auxHoldOff = 0;
}

bool ImageControl::WriteLinePattern(USHORT line0Level, USHORT line1Level) {
  FieldList list;
  list.Add(kLine0Level, line0Level);
  list.Add(kLine1Level, line1Level);
  list.Add(kLine0Enable, 1);
  list.Add(kLine1Enable, 1);
  return bridge->ApplyFieldList(list);
}

bool ImageControl::PowerUp(bool* bridgeOk, ULONG argument) {
  if (bridgeOk != nullptr) *bridgeOk = false;
  if (bridge == nullptr || sensor == nullptr) return false;
  const bool ok = bridge->PowerUp(argument);
  if (bridgeOk != nullptr) *bridgeOk = ok;
  if (!sensor->ConfigureBridge()) return false;
  sensor->PowerUp();
  if (!sensor->InitRegisters()) return false;
  EnableAuxLine();
  // Lines 0 and 1 as outputs, line 0 low and line 1 high while streaming.
  WriteLinePattern(0, 1);
  return true;
}

bool ImageControl::PowerDown(ULONG flag) {
  if (bridge == nullptr) return false;
  EnableAuxLine();
  WriteLinePattern(1, 0);
  if (sensor != nullptr) sensor->PowerDown();
  return bridge->PowerDown(flag);
}

void ImageControl::LoadDefects() {
  if (eeprom != nullptr) eeprom->LoadDefects();
}

bool ImageControl::SetFormat(LONG width, LONG height, ULONG columnOffset, ULONG rowOffset, ULONG reserved,
                             ULONG scale) {
  if (sensor == nullptr || bridge == nullptr) return false;
  if (!sensor->SetWindow(width, height, columnOffset, rowOffset, reserved, scale)) return false;
  const LONG w = bridge->CachedField(kFieldOutputWidth);
  const LONG h = bridge->CachedField(kFieldOutputHeight);
  exposure.pixelCount = w * 16 * h * 16;
  return true;
}

void ImageControl::SetMirrorRegister(bool flag) {
  if (bridge != nullptr) bridge->SetRegister18Bit7(flag);
}

bool ImageControl::SetFrameRate(double requested) {
  if (bridge == nullptr || sensor == nullptr) return false;
  const double rateAsked = Clamp(requested, kLowestFrameRate, kHighestFrameRate);
  // The sensor's clock must not change under a running capture.
  if (bridge->CachedField(kFieldCaptureEnable) == 1) return false;
  const double achieved = sensor->SetFrameRate(rateAsked);
  // A sensor that reports no rate leaves nothing to derive a budget from.
  if (!(achieved > 0.0) || !IsFinite(achieved)) return false;
  frameRate = achieved;

  // The alternate setting comes from outside (automatic choice, -1 when none could be chosen, the
  // bandwidth control, or a device with more settings): outside the table it counts as setting 0.
  const ULONG setting = bridge->GetImageParameters().alternateSetting;
  const ULONG packet = setting < kPacketSizeCount ? kPacketSizes[setting] : kPacketSizes[0];
  parameters.frameBudget = ToLong(packet * 1000.0 / frameRate);

  const ULONG w = bridge->CachedField(kFieldOutputWidth);
  const ULONG h = bridge->CachedField(kFieldOutputHeight);
  const ULONG s = bridge->CachedField(kFieldScaling);
  const ULONG smallest = ((h * 16) >> s) * ((w * 16) >> s) * kMinFrameNumerator / kMinFrameDenominator;
  parameters.minFrameSize = MinLong((LONG)smallest, parameters.frameBudget);
  return true;
}

bool ImageControl::SetAuxLineMode(ULONG mode) {
  auxMode = mode;
  return true;
}

bool ImageControl::SetAutoWhiteBalance(bool on) {
  wb.enabled = on;
  return true;
}

bool ImageControl::SetManualGains(double red, double green, double blue) {
  wb.manualGains[0] = red;
  wb.manualGains[1] = green;
  wb.manualGains[2] = blue;
  return true;
}

bool ImageControl::ConfigureStream() {
  if (bridge == nullptr || sensor == nullptr) return false;
  bridge->ApplyImageSettings();
  sensor->ApplyTuning();
  exposure.Reset();

  SetHueWindow(wb.hueAngle, (ULONG)wb.hueWindow[0], (ULONG)wb.hueWindow[1], (ULONG)wb.hueWindow[2],
               (ULONG)wb.hueWindow[3]);
  SetWindowA(wb.windowA[0], wb.windowA[1], wb.windowA[2], wb.windowA[3]);
  SetWindowB(wb.windowB[0], wb.windowB[1], wb.windowB[2], wb.windowB[3]);
  wb.Reset();

  SetFrameRate(frameRate);

  parameters.hold = false;
  parameters.reserved = 0;
  parameters.recomputeRequest = false;
  parameters.slowDownSteps = 0;
  phase = aePeriod - 1;  // the first frame ends a cycle, the second starts one

  if (firstConfig) {
    firstConfig = false;
    parameters.currentGain = 1.0;
    parameters.currentExposure = sensor->exposureDefault;
    for (int i = 0; i < 3; ++i) parameters.appliedGains[i] = wb.manualGains[i];
  }
  sensor->SetExposure(parameters.currentExposure, 0);
  sensor->SetGain(parameters.currentGain, 0);
  sensor->SetColorGains(parameters.appliedGains[0], parameters.appliedGains[1], parameters.appliedGains[2], 0);
  if (sensorIndex == kSensorMi0360) sensor->WriteField(kMi0360UpdateHold, 0, 0);

  banks.currentBank = 1;
  bridge->SetRegister18Bit6(1);
  SetCompression(kStartQualityStep);

  rate.stableCount = 0;
  rate.pressure = 0;
  rate.ringReset = true;
  EnableAuxLine();
  return true;
}

void ImageControl::SetCompression(LONG step) {
  if (bridge == nullptr) return;
  step = ClampLong(step, 0, kLastQualityStep);
  ULONG bank = banks.currentBank & 1;
  if (bridge->CachedField(kFieldQuantBank) != bank) bridge->WriteField(kFieldQuantBank, (USHORT)bank);
  if (banks.bankLevel[bank] == step) return;
  // Load the idle bank, then switch to it: the compressor keeps the old tables until it sees the bit.
  bridge->SetQuantizationTables(quantLevels[0][step], quantLevels[1][step]);
  bank ^= 1;
  banks.currentBank = bank;
  bridge->WriteField(kFieldQuantBank, (USHORT)bank);
  banks.bankLevel[bank] = step;
  banks.tablePointers[bank] = quantLevels[0][step];
  banks.tablePointers[bank + 2] = quantLevels[1][step];
  banks.tablesInEffect = false;
}

void ImageControl::StepAuxLine() {
  if (bridge == nullptr) return;
  const AuxLinePair* pair = AuxPair();
  if (pair == nullptr) return;
  const USHORT level = bridge->CachedField(pair->levelField);
  switch (auxMode) {
    case kAuxForcedOff:
      if (level == 1) {
        bridge->WriteField(pair->enableField, 1);
        bridge->WriteField(pair->levelField, 0);
      }
      break;
    case kAuxForcedOn:
      if (level == 0) {
        bridge->WriteField(pair->enableField, 1);
        bridge->WriteField(pair->levelField, 1);
      }
      break;
    case kAuxAutomatic: {
      if (exposure.adjusting || sensor == nullptr) break;
      const double u = sensor->GetExposureProduct();
      const double L = exposure.meanBrightness;
      const double T = exposure.target;
      if (u >= lineOnThreshold && auxHoldOff == 0 && L < T * exposure.upperTol && level == 0) {
        bridge->WriteField(pair->enableField, 1);
        bridge->WriteField(pair->levelField, 1);
        auxHoldOff = holdAfterOn;
      } else if (u <= lineOffThreshold && auxHoldOff == 0 && L > T * exposure.lowerTol && level == 1) {
        bridge->WriteField(pair->enableField, 1);
        bridge->WriteField(pair->levelField, 0);
        auxHoldOff = holdAfterOff;
      }
      if (auxHoldOff > 0) auxHoldOff -= 1;
      break;
    }
    default:
      break;
  }
}

void ImageControl::ProcessFrame(ULONG frameBytes) {
  if (status == nullptr) return;
  const LONG step = RateControlStep(&rate, &banks, &parameters, *status, frameBytes);
  if (step != kNoQualityStep) SetCompression(step);
  const bool metered = Meter(&exposure);
  MeasureWhiteBalance(&wb);
  StepAuxLine();
  // Without an output format there is no pixel count, so nothing was metered: no exposure cycle.
  if (sensor == nullptr || bridge == nullptr || !metered) return;
  const ExposureRoutineEntry routine = ExposureRoutineFor(sensorIndex);
  if (routine != nullptr) routine(*this);
}

bool ImageControl::SetHueWindow(double angle, ULONG a, ULONG b, ULONG c, ULONG d) {
  if (!(angle > 0.0 && angle < 90.0)) return false;
  if (a > 252 || b > 252 || !(b < a) || c > 124 || d > 252) return false;
  wb.hueAngle = angle;
  wb.hueWindow[0] = (LONG)a;
  wb.hueWindow[1] = (LONG)b;
  wb.hueWindow[2] = (LONG)c;
  wb.hueWindow[3] = (LONG)d;
  if (bridge == nullptr) return true;
  const double radians = angle * kPi / 180.0;
  FieldList list;
  list.Add(kFieldHueSin, (USHORT)ToLong(OrbSin(radians) * kHueScale));
  list.Add(kFieldHueCos, (USHORT)ToLong(OrbCos(radians) * kHueScale));
  list.Add(kFieldHueA + 0, (USHORT)(a / 4));
  list.Add(kFieldHueA + 1, (USHORT)(b / 4));
  list.Add(kFieldHueA + 2, (USHORT)(c / 4));
  list.Add(kFieldHueA + 3, (USHORT)(d / 4));
  bridge->ApplyFieldList(list);
  return true;
}

namespace {

bool SignedWindowIsValid(LONG a, LONG b, LONG c, LONG d) {
  const LONG v[4] = {a, b, c, d};
  for (LONG x : v)
    if (x < -128 || x > 127) return false;
  return a >= b && c >= d;
}

// The window's values go out as their low 8 bits (two's complement).
bool WriteSignedWindow(BridgeIo* bridge, ULONG firstField, const LONG* v) {
  if (bridge == nullptr) return true;
  FieldList list;
  for (ULONG i = 0; i < 4; ++i) list.Add(firstField + i, (USHORT)(v[i] & 0xFF));
  bridge->ApplyFieldList(list);
  return true;
}

}  // namespace

bool ImageControl::SetWindowA(LONG a, LONG b, LONG c, LONG d) {
  if (!SignedWindowIsValid(a, b, c, d)) return false;
  wb.windowA[0] = a;
  wb.windowA[1] = b;
  wb.windowA[2] = c;
  wb.windowA[3] = d;
  return WriteSignedWindow(bridge, kFieldWindowA, wb.windowA);
}

bool ImageControl::SetWindowB(LONG a, LONG b, LONG c, LONG d) {
  if (!SignedWindowIsValid(a, b, c, d)) return false;
  wb.windowB[0] = a;
  wb.windowB[1] = b;
  wb.windowB[2] = c;
  wb.windowB[3] = d;
  return WriteSignedWindow(bridge, kFieldWindowB, wb.windowB);
}
