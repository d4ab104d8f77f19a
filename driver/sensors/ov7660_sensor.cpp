// OV7660: construction, the bridge set-up, power sequences, identification, window, mirror and
// flip, and the defect upload.
#include "driver/sensors/ov7660_sensor.h"

#include "driver/sensors/register_bits_list.h"

namespace {

constexpr USHORT kSlaveAddress = 0x21;

// Identification registers 0x0A, 0x0B (product) and 0x1C, 0x1D (manufacturer).
constexpr USHORT kProductHigh = 0x76;
constexpr USHORT kProductLow = 0x60;
constexpr USHORT kMakerHigh = 0x7F;
constexpr USHORT kMakerLow = 0xA2;

// The sensor's full frame; the bridge crops its window from it.
constexpr LONG kArrayWidth = 640;
constexpr LONG kArrayHeight = 480;
// The bridge's window starts one column and one row into the chip's output.
constexpr ULONG kColumnLead = 1;
constexpr ULONG kRowLead = 1;

// Soft reset (register 0x12 bit 7), then the output format and the automatic functions the
// driver runs with: 0x12 = 0x05, 0x13 = 0xB8.
constexpr USHORT kControlReset = 0x80;
constexpr USHORT kControlStart = 0x05;
constexpr USHORT kControl2Start = 0xB8;
constexpr ULONG kResetWaitMs = 20;


// Bridge set-up for the OV7660, six register-range writes. The entry marked "set at run time"
// takes its value from the tuning.
constexpr RegisterBits kSetupPins[] = {
    {0x01, 0, 0, 1}, {0x01, 1, 1, 1} /* set at run time: "ASIC0034" zero */, {0x01, 2, 2, 0}, {0x01, 5, 5, 1},
    {0x01, 6, 6, 1}, {0x01, 7, 7, 0}, {0x02, 0, 0, 0}, {0x02, 1, 1, 0}, {0x02, 2, 2, 0},
    {0x02, 4, 4, 0}, {0x02, 5, 5, 0}, {0x02, 6, 6, 1},
};
constexpr RegisterBits kSetupBus[] = {
    {0x08, 0, 0, 1}, {0x08, 7, 7, 1}, {0x09, 6, 0, kSlaveAddress},
};
constexpr RegisterBits kSetupClock[] = {
    {0x17, 5, 5, 0}, {0x17, 6, 6, 0}, {0x18, 0, 0, 1}, {0x18, 1, 1, 1}, {0x18, 2, 2, 1}, {0x18, 3, 3, 0},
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

Ov7660Sensor::Ov7660Sensor(BridgeIo* bridgeIo, ConfigEeprom* configEeprom)
    : Sensor(kFieldCount, kRegisterCount, bridgeIo, configEeprom), maxExposure{} {
  InstallFieldTable(Ov7660FieldTemplate(), kFieldCount);
  BindMaxExposure(maxExposure, kBridgeDividers);
  RebuildShadow();
}

bool Ov7660Sensor::ConfigureBridge() {
  static constexpr BridgeSetupLists kSetup = {ListOf(kSetupPins), ListOf(kSetupBus),    ListOf(kSetupClock),
                                               ListOf(kSetupImage), ListOf(kSetupWindow), ListOf(kSetupTiming)};
  return ConfigureBridgeWith(kSetup, SetupLine::InvertsFlag, Qx25Mark::Unmarked);
}

bool Ov7660Sensor::PowerUp() {
  if (!PowerUpBridgeLines()) return false;

  // One soft reset; the chip needs the time to come back before it takes its start-up values.
  WriteField(kOv7660Control, kControlReset, 0);
  Pause(kResetWaitMs);
  WriteField(kOv7660Control, kControlStart, 0);
  WriteField(kOv7660Control2, kControl2Start, 0);
  return true;
}

bool Ov7660Sensor::PowerDown() {
  // The chip has no standby the driver uses: stopping its clock and lines is enough.
  return PowerDownBridgeLines();
}

bool Ov7660Sensor::Identify() {
  if (!ReadRegisters(0x0A, nullptr, 2, true)) return false;
  if (!ReadRegisters(0x1C, nullptr, 2, true)) return false;
  return FieldValue(kOv7660ProductHigh) == kProductHigh && FieldValue(kOv7660ProductLow) == kProductLow &&
         FieldValue(kOv7660MakerHigh) == kMakerHigh && FieldValue(kOv7660MakerLow) == kMakerLow;
}

bool Ov7660Sensor::SetWindow(LONG width, LONG height, ULONG columnOffset, ULONG rowOffset, ULONG reserved,
                             ULONG scale) {
  if (reserved != 0 || bridge == nullptr) return false;
  return bridge->SetWindow(width < kArrayWidth ? width : kArrayWidth, height < kArrayHeight ? height : kArrayHeight,
                           columnOffset + kColumnLead, rowOffset + kRowLead, scale);
}

bool Ov7660Sensor::GetBridgeWindow(ULONG* width, ULONG* height, ULONG* startColumn, ULONG* startRow, ULONG,
                                   ULONG* scale) {
  return ReadBridgeWindow(kColumnLead, kRowLead, width, height, startColumn, startRow, scale);
}

bool Ov7660Sensor::SetMirror(bool on) {
  mirror = on;
  WriteField(kOv7660Mirror, on ? 1 : 0, 0);
  return true;
}

bool Ov7660Sensor::SetFlip(bool on) {
  flip = on;
  WriteField(kOv7660Flip, on ? 1 : 0, 0);
  // Both bit pairs of register 0x03 follow the flip too; bits 1-0 are also the low bits of the
  // window's start row.
  FieldList list;
  list.Add(kOv7660FlipRow, on ? 1 : 0);
  list.Add(kOv7660FlipStart, on ? 1 : 0);
  WriteFields(list, 0);
  return true;
}

bool Ov7660Sensor::LoadDefectTable() {
  // The window start column is register 0x17 in eights plus 0x32 bits 2-0; the start row is 0x19
  // in fours plus 0x03 bits 1-0.
  const USHORT column = (USHORT)((FieldValue(kOv7660WindowColumn) << 3) | FieldValue(kOv7660WindowColumnLow));
  const USHORT row = (USHORT)((FieldValue(kOv7660WindowRow) << 2) | FieldValue(kOv7660FlipRow));
  return UploadDefects(column, row);
}
