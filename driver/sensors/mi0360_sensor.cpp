// MI0360: construction, the bridge set-up, power sequences, start-up values, identification,
// window, mirror and flip, and the defect upload.
#include "driver/sensors/mi0360_sensor.h"

#include "driver/sensors/register_bits_list.h"

namespace {

// Drives the chip through the bridge: constant bit lists are handed to base-class helpers, and
// single controls go out as field writes by number. ConfigureBridge sets up the bridge, PowerUp
// makes the chip reachable, and Identify and InitRegisters then talk to it over the sensor bus.
// SetWindow and GetBridgeWindow work on the bridge's window and share one row offset, while
// LoadDefectTable uses the chip's own window start.
constexpr USHORT kSlaveAddress = 0x5D;

// Chip versions register 0x00 reports.
constexpr USHORT kVersionA = 0x8221;
constexpr USHORT kVersionB = 0x8232;

constexpr LONG kArrayWidth = 640;
constexpr LONG kArrayHeight = 480;
// The bridge's window starts two rows into the chip's output.
constexpr ULONG kRowLead = 2;

// PowerUp holds the reset bit at 1 for this long.
constexpr ULONG kResetPulseMs = 20;


// Bridge set-up, six register-range writes. In the first, 0x01 bit 1 follows "ASIC0034" and 0x02
// bit 2 marks the QX25 variants; both are set at run time.
constexpr RegisterBits kSetupPins[] = {
    {0x01, 0, 0, 1}, {0x01, 1, 1, 0}, {0x01, 2, 2, 0}, {0x01, 5, 5, 1}, {0x01, 6, 6, 1}, {0x01, 7, 7, 0},
    {0x02, 0, 0, 0}, {0x02, 1, 1, 0}, {0x02, 2, 2, 0}, {0x02, 4, 4, 0}, {0x02, 5, 5, 0}, {0x02, 6, 6, 1},
};
// The slave address fills bits 6-0 of bridge register 0x09, so it must stay below 0x80.
constexpr RegisterBits kSetupBus[] = {
    {0x08, 0, 0, 1}, {0x08, 7, 7, 1}, {0x09, 6, 0, kSlaveAddress},
};
// Bits missing from a list get no value here: for 0x17 only bits 7-5 are given, as 010, which is
// 0x40 within that part.
constexpr RegisterBits kSetupClock[] = {
    {0x17, 5, 5, 0}, {0x17, 6, 6, 1}, {0x17, 7, 7, 0}, {0x18, 0, 0, 0}, {0x18, 1, 1, 1}, {0x18, 2, 2, 1},
    {0x18, 3, 3, 0}, {0x18, 6, 6, 0}, {0x19, 0, 0, 0}, {0x19, 1, 1, 0}, {0x19, 2, 2, 0}, {0x19, 3, 3, 0},
    {0x19, 4, 4, 0}, {0x19, 5, 5, 0}, {0x1A, 5, 0, 0}, {0x1B, 4, 0, 0},
};
constexpr RegisterBits kSetupImage[] = {
    {0x9A, 5, 5, 0}, {0x9B, 7, 0, 0x40}, {0x9C, 7, 0, 0x20}, {0x9D, 7, 0, 0x10}, {0x9E, 7, 0, 8}, {0x9F, 7, 0, 0x04},
};
constexpr RegisterBits kSetupWindow[] = {
    {0xD4, 6, 0, 96}, {0xD5, 6, 0, 0}, {0xD6, 6, 0, 0},
};
constexpr RegisterBits kSetupTiming[] = {
    {0x03, 5, 0, 0}, {0x04, 5, 0, 26}, {0x10, 2, 0, 3}, {0x10, 4, 4, 0}, {0x10, 5, 5, 0}, {0x10, 6, 6, 0},
    {0x11, 0, 0, 0},
};


// Start-up values; the chip is not read back first. Step 5 is a single register.
constexpr RegisterBits kStartupWindow[] = {
    {0x01, 8, 0, 8}, {0x02, 9, 0, 22}, {0x03, 8, 0, 482}, {0x04, 9, 0, 642}, {0x07, 0, 0, 0}, {0x07, 1, 1, 1},
    {0x07, 4, 4, 0}, {0x07, 5, 5, 0}, {0x07, 6, 6, 0}, {0x07, 11, 8, 0}, {0x07, 15, 15, 0},
};
// Divider code 0 in 0x0A means the bridge's sensor clock divided by 2. The 0 in 0x0D bit 0 keeps
// the chip out of reset.
constexpr RegisterBits kStartupShutter[] = {
    {0x0A, 4, 0, 0}, {0x0B, 0, 0, 0}, {0x0C, 9, 0, 0}, {0x0D, 0, 0, 0}, {0x1E, 0, 0, 0}, {0x1E, 1, 1, 0},
    {0x1E, 8, 8, 0}, {0x1E, 9, 9, 0}, {0x1E, 10, 10, 0},
};
// Bits 14 and 15 of 0x20 are left out because they belong to SetMirror and SetFlip.
constexpr RegisterBits kStartupReadMode[] = {
    {0x20, 0, 0, 1}, {0x20, 3, 3, 0}, {0x20, 4, 4, 0}, {0x20, 5, 5, 0}, {0x20, 7, 7, 0}, {0x20, 8, 8, 1},
    {0x20, 9, 9, 0}, {0x20, 10, 10, 0}, {0x20, 11, 11, 0}, {0x20, 13, 12, 1}, {0x27, 2, 2, 1}, {0x27, 5, 5, 1},
};
// In 0x30, bit 0 set with bit 1 clear selects the 113-clock overhead in LineOverhead, which tests
// bit 1 first. Changing either bit alters the line length and so the frame rate and exposure
// times.
constexpr RegisterBits kStartupAnalog[] = {
    {0x2F, 15, 0, 0xF7B0}, {0x30, 0, 0, 1}, {0x30, 1, 1, 0}, {0x30, 2, 2, 1}, {0x30, 3, 3, 0},
    {0x31, 9, 0, 0}, {0x32, 9, 0, 0}, {0x34, 9, 0, 256},
};
constexpr RegisterBits kStartupAnalog3D = {0x3D, 11, 0, 1679};
constexpr RegisterBits kStartupCalibration[] = {
    {0x40, 11, 0, 480}, {0x41, 3, 0, 1}, {0x41, 7, 4, 13}, {0x42, 3, 0, 2}, {0x42, 7, 4, 8},
};
// The parts of 0x5F combine as 29 + (35 << 8) + (1 << 15) = 0xA31D.
constexpr RegisterBits kStartupBlackLevel[] = {
    {0x58, 5, 0, 56}, {0x58, 6, 6, 1}, {0x59, 5, 0, 3}, {0x59, 6, 6, 1}, {0x5F, 6, 0, 29}, {0x5F, 7, 7, 0},
    {0x5F, 14, 8, 35}, {0x5F, 15, 15, 1},
};
constexpr RegisterBits kStartupBlackControl[] = {
    {0x62, 0, 0, 1}, {0x62, 2, 1, 0}, {0x62, 3, 3, 0}, {0x62, 10, 4, 65}, {0x62, 11, 11, 0}, {0x62, 12, 12, 0},
    {0x62, 13, 13, 0}, {0x62, 15, 15, 0},
};

}  // namespace

Mi0360Sensor::Mi0360Sensor(BridgeIo* bridgeIo, ConfigEeprom* configEeprom)
    : Sensor(kFieldCount, kRegisterCount, bridgeIo, configEeprom), maxExposure{} {
  // The field table goes in first, as the shadow is rebuilt from it.
  InstallFieldTable(Mi0360FieldTemplate(), kFieldCount);
  // The array starts at zero; SetFrameRate fills it from the divider it picks up to the last of
  // the 16 entries.
  BindMaxExposure(maxExposure, kClockDividers);
  RebuildShadow();
}

bool Mi0360Sensor::ConfigureBridge() {
  // The initialiser is positional, so the lists must keep the order of the members of
  // BridgeSetupLists.
  static constexpr BridgeSetupLists kSetup = {ListOf(kSetupPins), ListOf(kSetupBus),    ListOf(kSetupClock),
                                               ListOf(kSetupImage), ListOf(kSetupWindow), ListOf(kSetupTiming)};
  return ConfigureBridgeWith(kSetup, SetupLine::FollowsFlag, Qx25Mark::Marked);
}

bool Mi0360Sensor::PowerUp() {
  // The chip's registers are reached through the bridge, so its lines come first; if they fail,
  // nothing is sent to the chip.
  if (!PowerUpBridgeLines()) return false;
  // Enable the chip, then one reset pulse long enough for it to settle.
  WriteField(kMi0360ChipEnable, 1, 0);
  WriteField(kMi0360Reset, 1, 0);
  Pause(kResetPulseMs);
  // Ends the pulse; a reset bit left at 1 would hold the chip in reset.
  WriteField(kMi0360Reset, 0, 0);
  return true;
}

// Runs in the reverse order of PowerUp: the chip must still be powered to receive the disable
// write.
bool Mi0360Sensor::PowerDown() {
  if (!WriteField(kMi0360ChipEnable, 0, 0)) return false;
  return PowerDownBridgeLines();
}

// The window list also writes 0x07 with bit 1 set, so the chip stays enabled, and bit 0 clear, so
// updates are not held back. The lists give no values for the exposure (0x09), the blanks (0x05,
// 0x06) or the colour gains (0x2B..0x2E).
bool Mi0360Sensor::InitRegisters() {
  WriteSensorBits(kStartupWindow, CountOf(kStartupWindow), 0);
  WriteSensorBits(kStartupShutter, CountOf(kStartupShutter), 0);
  WriteSensorBits(kStartupReadMode, CountOf(kStartupReadMode), 0);
  WriteSensorBits(kStartupAnalog, CountOf(kStartupAnalog), 0);
  WriteSensorBit(kStartupAnalog3D, 0);
  WriteSensorBits(kStartupCalibration, CountOf(kStartupCalibration), 0);
  WriteSensorBits(kStartupBlackLevel, CountOf(kStartupBlackLevel), 0);
  WriteSensorBits(kStartupBlackControl, CountOf(kStartupBlackControl), 0);
  return true;
}

bool Mi0360Sensor::Identify() {
  // The refresh forces a real bus read; without it the version field would still hold the
  // template's 0 and match neither version. No output buffer is needed, as the read updates the
  // field itself.
  if (!ReadRegisters(0x00, nullptr, 1, true)) return false;
  const USHORT version = FieldValue(kMi0360ChipVersion);
  return version == kVersionA || version == kVersionB;
}

bool Mi0360Sensor::SetWindow(LONG width, LONG height, ULONG columnOffset, ULONG rowOffset, ULONG reserved,
                             ULONG scale) {
  if (reserved != 0 || bridge == nullptr) return false;
  // A request for 800x600 at row offset 0 becomes 640x480 starting at row 2.
  return bridge->SetWindow(width < kArrayWidth ? width : kArrayWidth, height < kArrayHeight ? height : kArrayHeight,
                           columnOffset, rowOffset + kRowLead, scale);
}

bool Mi0360Sensor::GetBridgeWindow(ULONG* width, ULONG* height, ULONG* startColumn, ULONG* startRow, ULONG,
                                   ULONG* scale) {
  // Passes the same row lead that SetWindow adds, and no column lead; the two methods must change
  // together.
  return ReadBridgeWindow(0, kRowLead, width, height, startColumn, startRow, scale);
}

bool Mi0360Sensor::SetMirror(bool on) {
  mirror = on;
  WriteField(kMi0360Mirror, on ? 1 : 0, 0);
  return true;
}

bool Mi0360Sensor::SetFlip(bool on) {
  flip = on;
  WriteField(kMi0360Flip, on ? 1 : 0, 0);
  return true;
}

// Column comes before row in the call. With the start-up window these are 22 and 8, so the window
// registers must be set before the upload.
bool Mi0360Sensor::LoadDefectTable() {
  return UploadDefects(FieldValue(kMi0360ColumnStart), FieldValue(kMi0360RowStart));
}
