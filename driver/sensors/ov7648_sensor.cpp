// OV7648: construction, the bridge set-up, power sequences, identification, window, mirror and
// flip, and the defect upload.
#include "driver/sensors/ov7648_sensor.h"

namespace {

constexpr USHORT kSlaveAddress = 0x21;

// Identification registers 0x0A, 0x0B (product; both revisions 0x48 and 0x49) and 0x1C, 0x1D
// (manufacturer).
constexpr USHORT kProductHigh = 0x76;
constexpr USHORT kProductLow = 0x48;
constexpr USHORT kProductLowRevised = 0x49;
constexpr USHORT kMakerHigh = 0x7F;
constexpr USHORT kMakerLow = 0xA2;

// The sensor's full frame; the bridge crops its window from it.
constexpr LONG kArrayWidth = 640;
constexpr LONG kArrayHeight = 480;
// SetWindow starts the bridge's window one row down; the window reported back counts its start
// row from two rows further in, three while flipped (a flipped read-out starts one row later).
constexpr ULONG kRowLead = 1;
constexpr ULONG kRowLeadUpright = 2;
constexpr ULONG kRowLeadFlipped = 3;
// The chip's window start row register follows the flip: 3 flipped, 2 upright.
constexpr USHORT kWindowRowFlipped = 3;
constexpr USHORT kWindowRowUpright = 2;

constexpr ULONG kResetPulseMs = 10;

// Bridge registers read for the window (from its shadow).
constexpr ULONG kBridgeWindowColumn = 0x12;
constexpr ULONG kBridgeWindowRow = 0x13;
constexpr ULONG kBridgeOutputWidth = 0x15;
constexpr ULONG kBridgeOutputHeight = 0x16;
constexpr ULONG kBridgeUnit = 16;  // the output size counts units of 16 pixels or lines

// Bridge set-up for the OV7648, six register-range writes. Entries marked "set at run time" take
// their value from the tuning or the bridge variant.
constexpr RegisterBits kSetupPins[] = {
    {0x01, 0, 0, 1}, {0x01, 1, 1, 1} /* set at run time: "ASIC0034" zero */, {0x01, 2, 2, 0}, {0x01, 5, 5, 1},
    {0x01, 6, 6, 1}, {0x01, 7, 7, 0}, {0x02, 0, 0, 0}, {0x02, 1, 1, 0}, {0x02, 2, 2, 0} /* set at run time: variant */,
    {0x02, 4, 4, 0}, {0x02, 5, 5, 0}, {0x02, 6, 6, 1},
};
constexpr ULONG kSetupInvertBit = 1;   // index of 0x01 bit 1 in kSetupPins
constexpr ULONG kSetupVariantBit = 8;  // index of 0x02 bit 2 in kSetupPins
constexpr RegisterBits kSetupBus[] = {
    {0x08, 0, 0, 1}, {0x08, 7, 7, 1}, {0x09, 6, 0, kSlaveAddress},
};
constexpr RegisterBits kSetupClock[] = {
    {0x17, 5, 5, 0}, {0x17, 6, 6, 0}, {0x18, 0, 0, 1}, {0x18, 1, 1, 1}, {0x18, 2, 2, 0}, {0x18, 3, 3, 1},
    {0x18, 6, 6, 0}, {0x19, 0, 0, 0}, {0x19, 1, 1, 0}, {0x19, 2, 2, 0}, {0x19, 3, 3, 0}, {0x19, 4, 4, 0},
    {0x19, 5, 5, 0}, {0x1A, 5, 0, 0}, {0x1B, 4, 0, 0},
};
constexpr RegisterBits kSetupImage[] = {
    {0x9A, 5, 5, 0}, {0x9B, 7, 0, 0x40}, {0x9C, 7, 0, 0x20}, {0x9D, 7, 0, 0x00}, {0x9E, 7, 0, 0x00}, {0x9F, 7, 0, 0x00},
};
constexpr RegisterBits kSetupWindow[] = {
    {0xD4, 6, 0, 96}, {0xD5, 6, 0, 0}, {0xD6, 6, 0, 0},
};
constexpr RegisterBits kSetupTiming[] = {
    {0x03, 5, 0, 0}, {0x04, 5, 0, 26}, {0x10, 2, 0, 3}, {0x10, 4, 4, 0}, {0x10, 5, 5, 0}, {0x10, 6, 6, 0},
    {0x11, 0, 0, 0},
};

// Bridge bits of the power sequences.
constexpr RegisterBits kClockSelect48 = {0x01, 6, 6, 0};  // value set at run time
constexpr RegisterBits kClockOutputOn = {0x17, 5, 5, 1};
constexpr RegisterBits kPin0Low = {0x01, 0, 0, 0};
constexpr RegisterBits kPin5Low = {0x01, 5, 5, 0};

template <size_t N>
constexpr ULONG CountOf(const RegisterBits (&)[N]) {
  return (ULONG)N;
}

RegisterBits WithValue(RegisterBits bits, USHORT value) {
  bits.value = value;
  return bits;
}

}  // namespace

Ov7648Sensor::Ov7648Sensor(BridgeIo* bridgeIo, ConfigEeprom* configEeprom)
    : Sensor(kFieldCount, kRegisterCount, bridgeIo, configEeprom), maxExposure{} {
  InstallFieldTable(Ov7648FieldTemplate(), kFieldCount);
  BindMaxExposure(maxExposure, kPrescalers);
  RebuildShadow();
}

bool Ov7648Sensor::ConfigureBridge() {
  if (bridge == nullptr) return false;
  // The chip-identification and status registers are read first; their values are not needed.
  bridge->ReadRegisters(0x00, nullptr, 2, true);

  RegisterBits pins[CountOf(kSetupPins)];
  for (ULONG i = 0; i < CountOf(kSetupPins); ++i) pins[i] = kSetupPins[i];
  // This sensor's line polarity is the opposite of the OV7630's for the same set-up flag.
  pins[kSetupInvertBit].value = bridge->GetImageParameters().setupFlag == 0 ? 1 : 0;
  const LONG variant = bridge->GetVariant();
  pins[kSetupVariantBit].value = (variant == 1 || variant == 3) ? 1 : 0;  // the QX25 variants

  ApplyBridgeBits(pins, CountOf(kSetupPins));
  ApplyBridgeBits(kSetupBus, CountOf(kSetupBus));
  ApplyBridgeBits(kSetupClock, CountOf(kSetupClock));
  ApplyBridgeBits(kSetupImage, CountOf(kSetupImage));
  ApplyBridgeBits(kSetupWindow, CountOf(kSetupWindow));
  ApplyBridgeBits(kSetupTiming, CountOf(kSetupTiming));
  return true;
}

bool Ov7648Sensor::PowerUp() {
  if (bridge == nullptr) return false;
  const USHORT select48 = bridge->GetImageParameters().clockMode != 0 ? 1 : 0;
  if (!WriteBridgeBit(WithValue(kClockSelect48, select48))) return false;
  if (!WriteBridgeBit(kClockOutputOn)) return false;
  if (!WriteBridgeBit(kPin0Low)) return false;
  if (!WriteBridgeBit(kPin5Low)) return false;

  // Out of standby, then two soft-reset pulses; this chip is back after 10 ms.
  WriteField(kOv7648Standby, 0, 0);
  WriteField(kOv7648SoftReset, 1, 0);
  Pause(kResetPulseMs);
  WriteField(kOv7648SoftReset, 0, 0);
  WriteField(kOv7648SoftReset, 1, 0);
  Pause(kResetPulseMs);
  WriteField(kOv7648SoftReset, 0, 0);
  return true;
}

bool Ov7648Sensor::PowerDown() {
  if (!WriteField(kOv7648Standby, 1, 0)) return false;
  if (!WriteBridgeBit(WithValue(kPin5Low, 1))) return false;
  if (!WriteBridgeBit(WithValue(kPin0Low, 1))) return false;
  if (!WriteBridgeBit(WithValue(kClockOutputOn, 0))) return false;
  return WriteBridgeBit(WithValue(kClockSelect48, 0));
}

bool Ov7648Sensor::Identify() {
  if (!ReadRegisters(0x0A, nullptr, 2, true)) return false;
  if (!ReadRegisters(0x1C, nullptr, 2, true)) return false;
  const USHORT product = FieldValue(kOv7648ProductLow);
  return FieldValue(kOv7648ProductHigh) == kProductHigh && (product == kProductLow || product == kProductLowRevised) &&
         FieldValue(kOv7648MakerHigh) == kMakerHigh && FieldValue(kOv7648MakerLow) == kMakerLow;
}

bool Ov7648Sensor::SetWindow(LONG width, LONG height, ULONG columnOffset, ULONG rowOffset, ULONG reserved,
                             ULONG scale) {
  if (reserved != 0 || bridge == nullptr) return false;
  return bridge->SetWindow(width < kArrayWidth ? width : kArrayWidth, height < kArrayHeight ? height : kArrayHeight,
                           columnOffset, rowOffset + kRowLead, scale);
}

bool Ov7648Sensor::GetBridgeWindow(ULONG* width, ULONG* height, ULONG* startColumn, ULONG* startRow, ULONG,
                                   ULONG* scale) {
  if (bridge == nullptr) return false;
  const ULONG row = bridge->ShadowRegister(kBridgeWindowRow) & 0xFF;
  const ULONG lead = FieldValue(kOv7648Flip) != 0 ? kRowLeadFlipped : kRowLeadUpright;
  if (width != nullptr) *width = (bridge->ShadowRegister(kBridgeOutputWidth) & 0xFF) * kBridgeUnit;
  if (height != nullptr) *height = (bridge->ShadowRegister(kBridgeOutputHeight) & 0xFF) * kBridgeUnit;
  if (scale != nullptr) *scale = bridge->CachedField(kFieldScaling);
  if (startColumn != nullptr) *startColumn = bridge->ShadowRegister(kBridgeWindowColumn) & 0xFF;
  if (startRow != nullptr) *startRow = row > lead ? row - lead : 0;
  return true;
}

bool Ov7648Sensor::SetMirror(bool on) {
  mirror = on;
  WriteField(kOv7648Mirror, on ? 1 : 0, 0);
  return true;
}

bool Ov7648Sensor::SetFlip(bool on) {
  flip = on;
  WriteField(kOv7648Flip, on ? 1 : 0, 0);
  // A flipped read-out starts one row later in the chip's window.
  WriteField(kOv7648WindowRow, on ? kWindowRowFlipped : kWindowRowUpright, 0);
  return true;
}

bool Ov7648Sensor::LoadDefectTable() {
  // The window registers count the column in fours and the row in twos.
  return UploadDefects((USHORT)(FieldValue(kOv7648WindowColumn) * 4), (USHORT)(FieldValue(kOv7648WindowRow) * 2));
}
