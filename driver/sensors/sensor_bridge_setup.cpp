// The bridge side that every sensor board shares: applying the board's set-up lists, the power
// lines around the sensor's own power sequence, and reading back the bridge's window.
#include "driver/bridge/bridge_io.h"
#include "driver/sensors/register_bits_list.h"
#include "driver/sensors/sensor.h"

namespace {

// Bridge lines of the power sequences, as written at power-up (power-down writes the opposite).
constexpr RegisterBits kClockSelect48 = {0x01, 6, 6, 0};  // 1 at power-up when the clock mode asks for 48 MHz
constexpr RegisterBits kClockOutputOn = {0x17, 5, 5, 1};
constexpr RegisterBits kPin0Low = {0x01, 0, 0, 0};
constexpr RegisterBits kPin5Low = {0x01, 5, 5, 0};

// Run-time entries of the pins list.
constexpr RegisterBits kSetupLineBit = {0x01, 1, 1, 0};
constexpr RegisterBits kQx25MarkBit = {0x02, 2, 2, 0};
constexpr ULONG kMaxPins = 16;

// Subtracts a board's lead, stopping at 0.
ULONG LessLead(ULONG start, ULONG lead) { return start > lead ? start - lead : 0; }

}  // namespace

bool Sensor::ConfigureBridgeWith(const BridgeSetupLists& lists, SetupLine line, Qx25Mark qx25) {
  if (bridge == nullptr || lists.pins.count > kMaxPins) return false;
  // The chip-identification and status registers are read first; their values are not needed.
  bridge->ReadRegisters(0x00, nullptr, 2, true);

  RegisterBits pins[kMaxPins];
  for (ULONG i = 0; i < lists.pins.count; ++i) pins[i] = lists.pins.bits[i];
  const bool flag = bridge->GetImageParameters().setupFlag != 0;
  const bool lineHigh = line == SetupLine::FollowsFlag ? flag : !flag;
  SetListValue(pins, lists.pins.count, kSetupLineBit.registerAddress, kSetupLineBit.highBit, kSetupLineBit.lowBit,
               lineHigh ? 1 : 0);
  if (qx25 == Qx25Mark::Marked) {
    const LONG variant = bridge->GetVariant();
    SetListValue(pins, lists.pins.count, kQx25MarkBit.registerAddress, kQx25MarkBit.highBit, kQx25MarkBit.lowBit,
                 (variant == 1 || variant == 3) ? 1 : 0);
  }

  ApplyBridgeBits(pins, lists.pins.count);
  ApplyBridgeBits(lists.bus.bits, lists.bus.count);
  ApplyBridgeBits(lists.clock.bits, lists.clock.count);
  ApplyBridgeBits(lists.image.bits, lists.image.count);
  ApplyBridgeBits(lists.window.bits, lists.window.count);
  ApplyBridgeBits(lists.timing.bits, lists.timing.count);
  return true;
}

bool Sensor::PowerUpBridgeLines() {
  if (bridge == nullptr) return false;
  const USHORT select48 = bridge->GetImageParameters().clockMode != 0 ? 1 : 0;
  return WriteBridgeBit(WithValue(kClockSelect48, select48)) && WriteBridgeBit(kClockOutputOn) &&
         WriteBridgeBit(kPin0Low) && WriteBridgeBit(kPin5Low);
}

bool Sensor::PowerDownBridgeLines() {
  return WriteBridgeBit(WithValue(kPin5Low, 1)) && WriteBridgeBit(WithValue(kPin0Low, 1)) &&
         WriteBridgeBit(WithValue(kClockOutputOn, 0)) && WriteBridgeBit(WithValue(kClockSelect48, 0));
}

bool Sensor::ReadBridgeWindow(ULONG columnLead, ULONG rowLead, ULONG* width, ULONG* height, ULONG* startColumn,
                              ULONG* startRow, ULONG* scale) {
  if (bridge == nullptr) return false;
  ULONG column = 0;
  ULONG row = 0;
  bridge->GetWindow(&column, &row, width, height, scale);
  if (startColumn != nullptr) *startColumn = LessLead(column, columnLead);
  if (startRow != nullptr) *startRow = LessLead(row, rowLead);
  return true;
}
