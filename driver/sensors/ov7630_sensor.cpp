// OV7630: construction, the bridge set-up, power sequences, identification, window, mirror and
// flip, and the defect upload.
#include "driver/sensors/ov7630_sensor.h"

#include "driver/sensors/register_bits_list.h"

namespace {

constexpr USHORT kSlaveAddress = 0x21;

// Identification registers 0x0A, 0x0B (product) and 0x1C, 0x1D (manufacturer).
constexpr USHORT kProductHigh = 0x76;
constexpr USHORT kProductLow = 0x31;
constexpr USHORT kMakerHigh = 0x7F;
constexpr USHORT kMakerLow = 0xA2;

// The sensor's full frame; the bridge crops its window from it.
constexpr LONG kArrayWidth = 640;
constexpr LONG kArrayHeight = 480;
// The bridge's window starts this far into the chip's output: 4 columns, 5 while the chip's own
// mirror bit (register 0x12 bit 6) is set, and 1 row.
constexpr ULONG kColumnLead = 4;
constexpr ULONG kColumnLeadMirrored = 5;
constexpr ULONG kRowLead = 1;

constexpr ULONG kResetPulseMs = 20;


// Bridge set-up for the OV7630, six register-range writes. Entries marked "set at run time" take
// their value from the tuning or the bridge variant.
constexpr RegisterBits kSetupPins[] = {
    {0x01, 0, 0, 1}, {0x01, 1, 1, 0} /* set at run time: "ASIC0034" */, {0x01, 2, 2, 0}, {0x01, 5, 5, 1},
    {0x01, 7, 7, 0}, {0x02, 0, 0, 0}, {0x02, 1, 1, 0}, {0x02, 2, 2, 0} /* set at run time: variant */,
    {0x02, 4, 4, 0}, {0x02, 5, 5, 0}, {0x02, 6, 6, 1},
};
constexpr RegisterBits kSetupBus[] = {
    {0x08, 0, 0, 1}, {0x08, 7, 7, 1}, {0x09, 6, 0, kSlaveAddress},
};
constexpr RegisterBits kSetupClock[] = {
    {0x17, 5, 5, 0}, {0x17, 6, 6, 1}, {0x18, 0, 0, 1}, {0x18, 1, 1, 1}, {0x18, 3, 3, 1}, {0x18, 2, 2, 0},
    {0x18, 6, 6, 0}, {0x19, 0, 0, 0}, {0x19, 1, 1, 0}, {0x19, 2, 2, 0}, {0x19, 3, 3, 0}, {0x19, 4, 4, 0},
    {0x19, 5, 5, 0},
};
constexpr RegisterBits kSetupImage[] = {
    {0x9A, 5, 5, 0}, {0x9B, 7, 0, 0x40}, {0x9C, 7, 0, 0x20}, {0x9D, 7, 0, 0x00}, {0x9E, 7, 0, 0x00}, {0x9F, 7, 0, 0x00},
};
constexpr RegisterBits kSetupWindow[] = {
    {0xD4, 6, 0, 0x60}, {0xD5, 6, 0, 0}, {0xD6, 6, 0, 0},
};
constexpr RegisterBits kSetupTiming[] = {
    {0x03, 5, 0, 0}, {0x04, 5, 0, 0x1A}, {0x10, 2, 0, 3}, {0x10, 4, 4, 0}, {0x10, 5, 5, 0}, {0x10, 6, 6, 0},
    {0x11, 0, 0, 0},
};

}  // namespace

Ov7630Sensor::Ov7630Sensor(BridgeIo* bridgeIo, ConfigEeprom* configEeprom)
    : Sensor(kFieldCount, kRegisterCount, bridgeIo, configEeprom), lineLengthCache(0), maxExposure{},
      windowStartColumn(0) {
  InstallFieldTable(Ov7630FieldTemplate(), kFieldCount);
  BindMaxExposure(maxExposure, kPrescalers);
  RebuildShadow();
}

bool Ov7630Sensor::ConfigureBridge() {
  static constexpr BridgeSetupLists kSetup = {ListOf(kSetupPins), ListOf(kSetupBus),    ListOf(kSetupClock),
                                               ListOf(kSetupImage), ListOf(kSetupWindow), ListOf(kSetupTiming)};
  return ConfigureBridgeWith(kSetup, SetupLine::FollowsFlag, Qx25Mark::Marked);
}

bool Ov7630Sensor::PowerUp() {
  if (!PowerUpBridgeLines()) return false;

  // Out of standby, then two soft-reset pulses; the chip needs the time to come back.
  WriteField(kOv7630Standby, 0, 0);
  WriteField(kOv7630SoftReset, 1, 0);
  Pause(kResetPulseMs);
  WriteField(kOv7630SoftReset, 0, 0);
  WriteField(kOv7630SoftReset, 1, 0);
  Pause(kResetPulseMs);
  WriteField(kOv7630SoftReset, 0, 0);
  return true;
}

bool Ov7630Sensor::PowerDown() {
  if (!WriteField(kOv7630Standby, 1, 0)) return false;
  return PowerDownBridgeLines();
}

bool Ov7630Sensor::Identify() {
  if (!ReadRegisters(0x0A, nullptr, 2, true)) return false;
  if (!ReadRegisters(0x1C, nullptr, 2, true)) return false;
  return FieldValue(kOv7630ProductHigh) == kProductHigh && FieldValue(kOv7630ProductLow) == kProductLow &&
         FieldValue(kOv7630MakerHigh) == kMakerHigh && FieldValue(kOv7630MakerLow) == kMakerLow;
}

bool Ov7630Sensor::SetWindow(LONG width, LONG height, ULONG columnOffset, ULONG rowOffset, ULONG reserved,
                             ULONG scale) {
  if (reserved != 0 || bridge == nullptr) return false;
  if (!bridge->SetWindow(width < kArrayWidth ? width : kArrayWidth, height < kArrayHeight ? height : kArrayHeight,
                         columnOffset + kColumnLead, rowOffset + kRowLead, scale))
    return false;
  ULONG column = 0;
  bridge->GetWindow(&column, nullptr, nullptr, nullptr, nullptr);
  windowStartColumn = (USHORT)column;
  return true;
}

bool Ov7630Sensor::GetBridgeWindow(ULONG* width, ULONG* height, ULONG* startColumn, ULONG* startRow, ULONG,
                                   ULONG* scale) {
  // SetMirror moves the bridge's window one column in for a mirrored picture: the same column
  // comes back out of it either way.
  const ULONG columnLead = mirror != 0 ? kColumnLeadMirrored : kColumnLead;
  return ReadBridgeWindow(columnLead, kRowLead, width, height, startColumn, startRow, scale);
}

bool Ov7630Sensor::SetMirror(bool on) {
  mirror = on;
  // Mounted mirrored: the chip's own mirror bit is the inverse of the picture's.
  FieldList list;
  list.Add(kOv7630MirrorOff, on ? 0 : 1);
  list.Add(kOv7630MirrorCompanion, on ? 1 : 0);
  WriteFields(list, 0);
  // A mirrored read-out starts one column later.
  if (bridge != nullptr) bridge->WriteField(kFieldWindowHStart, (USHORT)(windowStartColumn + (on ? 1 : 0)));
  return true;
}

bool Ov7630Sensor::SetFlip(bool on) {
  flip = on;
  WriteField(kOv7630FlipOff, on ? 0 : 1, 0);
  return true;
}

bool Ov7630Sensor::LoadDefectTable() {
  // The window registers count the column in fours and the row in twos.
  return UploadDefects((USHORT)(FieldValue(kOv7630WindowColumn) * 4), (USHORT)(FieldValue(kOv7630WindowRow) * 2));
}
