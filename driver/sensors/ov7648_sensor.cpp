// OV7648: construction, the bridge set-up, power sequences, identification, window, mirror and
// flip, and the defect upload.
#include "driver/sensors/ov7648_sensor.h"

#include "driver/sensors/register_bits_list.h"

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


// Bridge set-up for the OV7648, six register-range writes. Entries marked "set at run time" take
// their value from the tuning or the bridge variant.
constexpr RegisterBits kSetupPins[] = {
    {0x01, 0, 0, 1}, {0x01, 1, 1, 1} /* set at run time: "ASIC0034" zero */, {0x01, 2, 2, 0}, {0x01, 5, 5, 1},
    {0x01, 6, 6, 1}, {0x01, 7, 7, 0}, {0x02, 0, 0, 0}, {0x02, 1, 1, 0}, {0x02, 2, 2, 0} /* set at run time: variant */,
    {0x02, 4, 4, 0}, {0x02, 5, 5, 0}, {0x02, 6, 6, 1},
};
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

}  // namespace

Ov7648Sensor::Ov7648Sensor(BridgeIo* bridgeIo, ConfigEeprom* configEeprom)
    : Sensor(kFieldCount, kRegisterCount, bridgeIo, configEeprom), maxExposure{} {
  InstallFieldTable(Ov7648FieldTemplate(), kFieldCount);
  BindMaxExposure(maxExposure, kPrescalers);
  RebuildShadow();
}

bool Ov7648Sensor::ConfigureBridge() {
  static constexpr BridgeSetupLists kSetup = {ListOf(kSetupPins), ListOf(kSetupBus),    ListOf(kSetupClock),
                                               ListOf(kSetupImage), ListOf(kSetupWindow), ListOf(kSetupTiming)};
  return ConfigureBridgeWith(kSetup, SetupLine::InvertsFlag, Qx25Mark::Marked);
}

bool Ov7648Sensor::PowerUp() {
  if (!PowerUpBridgeLines()) return false;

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
  return PowerDownBridgeLines();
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
  const ULONG rowLead = FieldValue(kOv7648Flip) != 0 ? kRowLeadFlipped : kRowLeadUpright;
  return ReadBridgeWindow(0, rowLead, width, height, startColumn, startRow, scale);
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
