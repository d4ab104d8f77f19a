// HV7131R: construction, the bridge set-up, power sequences, start-up values, identification,
// window, mirror and flip, and the defect upload.
#include "driver/sensors/hv7131r_sensor.h"

#include "driver/sensors/register_bits_list.h"

namespace {

constexpr USHORT kSlaveAddress = 0x11;

// Identification: register 0x00 reads 0x02.
constexpr USHORT kDeviceHigh = 0x0;
constexpr USHORT kDeviceLow = 0x2;

constexpr LONG kArrayWidth = 640;
constexpr LONG kArrayHeight = 480;
// The bridge's window starts one row into the chip's output.
constexpr ULONG kRowLead = 1;

constexpr ULONG kStandbySettleMs = 10;


// Bridge set-up, six register-range writes. In the first, 0x01 bit 1 is the inverse of "ASIC0034"
// and 0x02 bit 2 marks the QX25 variants; both are set at run time.
constexpr RegisterBits kSetupPins[] = {
    {0x01, 0, 0, 1}, {0x01, 1, 1, 1}, {0x01, 2, 2, 0}, {0x01, 5, 5, 1}, {0x01, 6, 6, 0}, {0x01, 7, 7, 0},
    {0x02, 0, 0, 0}, {0x02, 1, 1, 0}, {0x02, 2, 2, 0}, {0x02, 4, 4, 0}, {0x02, 5, 5, 1}, {0x02, 6, 6, 1},
};
constexpr RegisterBits kSetupBus[] = {
    {0x08, 0, 0, 1}, {0x08, 7, 7, 1}, {0x09, 6, 0, kSlaveAddress},
};
constexpr RegisterBits kSetupClock[] = {
    {0x17, 5, 5, 0}, {0x17, 6, 6, 1}, {0x18, 0, 0, 0}, {0x18, 1, 1, 1}, {0x18, 2, 2, 0}, {0x18, 3, 3, 1},
    {0x18, 6, 6, 0}, {0x19, 0, 0, 0}, {0x19, 1, 1, 0}, {0x19, 2, 2, 0}, {0x19, 3, 3, 0}, {0x19, 4, 4, 0},
    {0x19, 5, 5, 0}, {0x1A, 5, 0, 0}, {0x1B, 4, 0, 0},
};
constexpr RegisterBits kSetupImage[] = {
    {0x9A, 5, 5, 0}, {0x9B, 7, 0, 0x40}, {0x9C, 7, 0, 0x20}, {0x9D, 7, 0, 0x00}, {0x9E, 7, 0, 0}, {0x9F, 7, 0, 0x00},
};
constexpr RegisterBits kSetupWindow[] = {
    {0xD4, 6, 0, 96}, {0xD5, 6, 0, 0}, {0xD6, 6, 0, 0},
};
constexpr RegisterBits kSetupTiming[] = {
    {0x03, 5, 0, 0}, {0x04, 5, 0, 26}, {0x10, 2, 0, 3}, {0x10, 4, 4, 0}, {0x10, 5, 5, 0}, {0x10, 6, 6, 0},
    {0x11, 0, 0, 0},
};

// The bridge line this board raises once the chip is out of standby.
constexpr RegisterBits kLine1High = {0x02, 1, 1, 1};

// Start-up values, one register run per step after the read-back of the register set.
constexpr RegisterBits kStartupControl[] = {
    {0x01, 6, 4, 0}, {0x01, 3, 3, 1}, {0x01, 2, 2, 0}, {0x01, 1, 1, 0}, {0x01, 0, 0, 0}, {0x02, 6, 6, 0},
    {0x02, 5, 5, 0}, {0x02, 4, 4, 0}, {0x02, 3, 3, 0}, {0x02, 2, 2, 0}, {0x02, 1, 1, 0}, {0x02, 0, 0, 1},
    {0x03, 3, 3, 0}, {0x03, 2, 2, 0}, {0x03, 1, 1, 0}, {0x03, 0, 0, 0},
};
constexpr RegisterBits kStartupWindow[] = {
    {0x10, 0, 0, 0}, {0x11, 7, 0, 0x00}, {0x12, 1, 0, 0}, {0x13, 7, 0, 0x00}, {0x14, 0, 0, 1}, {0x15, 7, 0, 0xE2},
    {0x16, 1, 0, 2}, {0x17, 7, 0, 0x82},
};
constexpr RegisterBits kStartupReference[] = {
    {0x34, 6, 4, 1}, {0x34, 3, 0, 7}, {0x35, 7, 4, 7}, {0x35, 3, 0, 15},
};
constexpr RegisterBits kStartupOutput[] = {
    {0x40, 7, 0, 0xFF}, {0x41, 7, 0, 0x7F}, {0x42, 7, 0, 0x7F}, {0x43, 7, 0, 0x7F},
};

// The chip's registers are read back in runs of 32 before the start-up values go out; the third
// run reaches past the registers the driver models and is refused without a transfer.
constexpr ULONG kReadRun = 32;
constexpr ULONG kReadRuns = 3;

}  // namespace

Hv7131rSensor::Hv7131rSensor(BridgeIo* bridgeIo, ConfigEeprom* configEeprom)
    : Sensor(kFieldCount, kRegisterCount, bridgeIo, configEeprom), maxExposure{} {
  InstallFieldTable(Hv7131rFieldTemplate(), kFieldCount);
  BindMaxExposure(maxExposure, kClockDividers);
  RebuildShadow();
}

bool Hv7131rSensor::ConfigureBridge() {
  static constexpr BridgeSetupLists kSetup = {ListOf(kSetupPins), ListOf(kSetupBus),    ListOf(kSetupClock),
                                               ListOf(kSetupImage), ListOf(kSetupWindow), ListOf(kSetupTiming)};
  return ConfigureBridgeWith(kSetup, SetupLine::InvertsFlag, Qx25Mark::Marked);
}

bool Hv7131rSensor::PowerUp() {
  if (!PowerUpBridgeLines()) return false;
  // Out of standby; the chip needs the time before its output line is enabled.
  WriteField(kHv7131rStandby, 0, 0);
  Pause(kStandbySettleMs);
  WriteBridgeBit(kLine1High);
  return true;
}

bool Hv7131rSensor::PowerDown() {
  if (!WriteField(kHv7131rStandby, 1, 0)) return false;
  return PowerDownBridgeLines();
}

bool Hv7131rSensor::InitRegisters() {
  for (ULONG run = 0; run < kReadRuns; ++run) ReadRegisters(run * kReadRun, nullptr, kReadRun, true);
  WriteSensorBits(kStartupControl, CountOf(kStartupControl), 0);
  WriteSensorBits(kStartupWindow, CountOf(kStartupWindow), 0);
  WriteSensorBits(kStartupReference, CountOf(kStartupReference), 0);
  WriteSensorBits(kStartupOutput, CountOf(kStartupOutput), 0);
  return true;
}

bool Hv7131rSensor::Identify() {
  if (!ReadRegisters(0x00, nullptr, 1, true)) return false;
  return FieldValue(kHv7131rDeviceHigh) == kDeviceHigh && FieldValue(kHv7131rDeviceLow) == kDeviceLow;
}

bool Hv7131rSensor::SetWindow(LONG width, LONG height, ULONG columnOffset, ULONG rowOffset, ULONG reserved,
                              ULONG scale) {
  if (reserved != 0 || bridge == nullptr) return false;
  return bridge->SetWindow(width < kArrayWidth ? width : kArrayWidth, height < kArrayHeight ? height : kArrayHeight,
                           columnOffset, rowOffset + kRowLead, scale);
}

bool Hv7131rSensor::GetBridgeWindow(ULONG* width, ULONG* height, ULONG* startColumn, ULONG* startRow, ULONG,
                                    ULONG* scale) {
  return ReadBridgeWindow(0, kRowLead, width, height, startColumn, startRow, scale);
}

bool Hv7131rSensor::SetMirror(bool on) {
  mirror = on;
  WriteField(kHv7131rMirror, on ? 1 : 0, 0);
  return true;
}

bool Hv7131rSensor::SetFlip(bool on) {
  flip = on;
  WriteField(kHv7131rFlip, on ? 1 : 0, 0);
  return true;
}

bool Hv7131rSensor::LoadDefectTable() {
  const USHORT column = (USHORT)((FieldValue(kHv7131rColumnStartHigh) << 8) | FieldValue(kHv7131rColumnStartLow));
  const USHORT row = (USHORT)((FieldValue(kHv7131rRowStartHigh) << 8) | FieldValue(kHv7131rRowStartLow));
  return UploadDefects(column, row);
}
