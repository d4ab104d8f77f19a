// PAS202: construction, the bridge set-up, power sequences, start-up values, identification and
// window. The chip has no mirror, flip, defect table or bridge-window report: those slots keep the
// base behaviour.
#include "driver/sensors/pas202_sensor.h"

#include "driver/sensors/register_bits_list.h"

namespace {

constexpr USHORT kSlaveAddress = 0x40;

// Identification: register 0x00 reads 1, register 0x01 reads 0x70.
constexpr USHORT kProductId = 1;
constexpr USHORT kVersionHigh = 7;
constexpr USHORT kVersionLow = 0;

constexpr LONG kArrayWidth = 640;
constexpr LONG kArrayHeight = 480;
// The chip's picture starts this far into its output, whatever the caller's offsets.
constexpr ULONG kColumnLead = 6;
constexpr ULONG kRowLead = 3;

// Bridge set-up, six register-range writes. In the first, 0x01 bit 1 follows "ASIC0034" and 0x02
// bit 2 marks the QX25 variants; both are set at run time.
constexpr RegisterBits kSetupPins[] = {
    {0x01, 0, 0, 1}, {0x01, 1, 1, 0}, {0x01, 2, 2, 0}, {0x01, 5, 5, 0}, {0x01, 6, 6, 1}, {0x01, 7, 7, 0},
    {0x02, 0, 0, 0}, {0x02, 1, 1, 0}, {0x02, 2, 2, 0}, {0x02, 4, 4, 0}, {0x02, 5, 5, 0}, {0x02, 6, 6, 1},
};
constexpr RegisterBits kSetupBus[] = {
    {0x08, 0, 0, 1}, {0x08, 7, 7, 1}, {0x09, 6, 0, kSlaveAddress},
};
constexpr RegisterBits kSetupClock[] = {
    {0x17, 5, 5, 0}, {0x17, 6, 6, 0}, {0x18, 0, 0, 1}, {0x18, 1, 1, 0}, {0x18, 2, 2, 0}, {0x18, 3, 3, 1},
    {0x18, 6, 6, 0}, {0x19, 0, 0, 0}, {0x19, 1, 1, 0}, {0x19, 2, 2, 0}, {0x19, 3, 3, 0}, {0x19, 4, 4, 0},
    {0x19, 5, 5, 0},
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


// Start-up values after the read-back of the register set; step 3 is the update latch.
constexpr RegisterBits kStartupTiming[] = {
    {0x0A, 5, 0, 0}, {0x0B, 0, 0, 1}, {0x0C, 7, 0, 0x08},
};
constexpr RegisterBits kStartupLatch = {0x11, 0, 0, 1};
constexpr RegisterBits kStartupProcessing[] = {
    {0x12, 2, 0, 0}, {0x13, 7, 0, 0x43}, {0x14, 7, 0, 0x00}, {0x15, 6, 0, 96}, {0x16, 7, 0, 0x50},
    {0x17, 2, 0, 0}, {0x18, 5, 0, 0},
};

}  // namespace

Pas202Sensor::Pas202Sensor(BridgeIo* bridgeIo, ConfigEeprom* configEeprom)
    : Sensor(kFieldCount, kRegisterCount, bridgeIo, configEeprom), frameLinesMinus1(0), maxExposure{} {
  InstallFieldTable(Pas202FieldTemplate(), kFieldCount);
  BindMaxExposure(maxExposure, kClockDividers);
  RebuildShadow();
}

void Pas202Sensor::Latch(ULONG busFlags) {
  if (busFlags == 0) WriteField(kPas202UpdateLatch, 1, 0);
}

bool Pas202Sensor::ConfigureBridge() {
  static constexpr BridgeSetupLists kSetup = {ListOf(kSetupPins), ListOf(kSetupBus),    ListOf(kSetupClock),
                                               ListOf(kSetupImage), ListOf(kSetupWindow), ListOf(kSetupTiming)};
  return ConfigureBridgeWith(kSetup, SetupLine::FollowsFlag, Qx25Mark::Marked);
}

bool Pas202Sensor::PowerUp() {
  return PowerUpBridgeLines();
}

bool Pas202Sensor::PowerDown() {
  return PowerDownBridgeLines();
}

bool Pas202Sensor::InitRegisters() {
  ReadRegisters(0x00, nullptr, (ULONG)kRegisterCount, true);
  WriteSensorBits(kStartupTiming, CountOf(kStartupTiming), 0);
  WriteSensorBit(kStartupLatch, 0);
  WriteSensorBits(kStartupProcessing, CountOf(kStartupProcessing), 0);
  return true;
}

bool Pas202Sensor::Identify() {
  if (!ReadRegisters(0x00, nullptr, 2, true)) return false;
  return FieldValue(kPas202ProductId) == kProductId && FieldValue(kPas202VersionHigh) == kVersionHigh &&
         FieldValue(kPas202VersionLow) == kVersionLow;
}

bool Pas202Sensor::SetWindow(LONG width, LONG height, ULONG, ULONG, ULONG reserved, ULONG scale) {
  if (reserved != 0 || bridge == nullptr) return false;
  return bridge->SetWindow(width < kArrayWidth ? width : kArrayWidth, height < kArrayHeight ? height : kArrayHeight,
                           kColumnLead, kRowLead, scale);
}
