/*
 * Turns field and register accesses into byte transfers over one shared buffer, keeping three
 * copies in step: the value in each field row, the register shadow and the device. A write first
 * changes row and shadow, then sends whole registers built from the shadow; a refreshing read goes
 * the other way, from the buffer into rows and shadow. Calls without refresh answer from memory
 * alone. The power, capture and clock functions are built on the named fields. A failed write
 * leaves the new value in row and shadow.
 */
#include "driver/bridge/bridge_io.h"

namespace {

// Register request operations: bit 0 alone tells the direction.
constexpr ULONG kOperationRead = 0;
constexpr ULONG kOperationWrite = 1;

// The sensor clock: 48 MHz, halved when register 0x01 bit 6 selects 24 MHz, then divided.
constexpr ULONG kClock48MHz = 48000000;
constexpr ULONG kClock24MHz = 24000000;

// Subtracting instead of adding first and count keeps a huge count from wrapping past the check.
// With size 384, first 383 and count 2 fail because 2 > 1.
bool RangeFits(ULONG first, ULONG count, ULONG size) { return first <= size && count <= size - first; }

}  // namespace

BridgeIo::BridgeIo(RegisterChannel* camera)
    : camera(camera), variant(2), fieldCount(kFieldCount), registerCount(kRegisterCount), image{} {
  const RegisterField* rows = BridgeFieldTemplate();
  for (ULONG i = 0; i < kFieldCount; ++i) fields[i] = rows[i];
  for (ULONG i = 0; i < kRegisterCount; ++i) {
    shadow[i] = 0;
    transfer[i] = 0;
  }
  // Seeds the shadow from the template values, since later single-field writes send the
  // neighbouring bits from it.
  for (ULONG i = 0; i < fieldCount; ++i) SetFieldValue(fields[i], shadow, registerCount, fields[i].value);
}

BridgeIo::~BridgeIo() = default;

bool BridgeIo::BeforePowerUp(ULONG) { return true; }

bool BridgeIo::AfterPowerDown() { return true; }

bool BridgeIo::Transfer(bool write, ULONG first, ULONG count) {
  if (camera == nullptr) return false;
  // The length passed is one more than the number of registers moved.
  return camera->AccessRegister(write ? kOperationWrite : kOperationRead, count + 1, (USHORT)first, transfer);
}

bool BridgeIo::WriteRegister(ULONG address) {
  transfer[0] = (UCHAR)(shadow[address] & 0xFF);
  return Transfer(true, address, 1);
}

bool BridgeIo::ReadField(ULONG field, USHORT* value, bool refresh) {
  if (field >= fieldCount) return false;
  RegisterField& row = fields[field];
  if (refresh) {
    if (!Transfer(false, row.registerAddress, 1)) return false;
    // Only the named field is updated; others in the same register keep their cached values. A
    // field that cannot be read still costs the transfer and returns its cached value.
    if (FieldIsReadable(row)) TakeFieldFromByte(row, shadow, registerCount, transfer[0]);
  }
  if (value != nullptr) *value = row.value;
  return true;
}

bool BridgeIo::ReadRegisters(ULONG first, USHORT* values, ULONG count, bool refresh) {
  if (!RangeFits(first, count, registerCount)) return false;
  if (refresh) {
    if (!Transfer(false, first, count)) return false;
    for (ULONG i = 0; i < fieldCount; ++i) {
      RegisterField& row = fields[i];
      if (!FieldIsReadable(row) || row.registerAddress < first || row.registerAddress >= first + count) continue;
      TakeFieldFromByte(row, shadow, registerCount, transfer[row.registerAddress - first]);
    }
  }
  if (values != nullptr)
    for (ULONG i = 0; i < count; ++i) values[i] = shadow[first + i];
  return true;
}

bool BridgeIo::WriteField(ULONG field, USHORT value) {
  if (field >= fieldCount) return false;
  RegisterField& row = fields[field];
  // A read-only field keeps its value, but its register still goes out from the shadow.
  if (FieldIsWritable(row)) SetFieldValue(row, shadow, registerCount, value);
  return WriteRegister(row.registerAddress);
}

bool BridgeIo::WriteRegisters(ULONG first, const USHORT* values, ULONG count) {
  if (!RangeFits(first, count, registerCount)) return false;
  if (values == nullptr && count > 0) return false;
  for (ULONG i = 0; i < fieldCount; ++i) {
    RegisterField& row = fields[i];
    if (!FieldIsWritable(row) || row.registerAddress < first || row.registerAddress >= first + count) continue;
    // Only bits owned by writable fields are taken from the caller, so the byte sent can differ
    // from the one given.
    TakeFieldFromByte(row, shadow, registerCount, values[row.registerAddress - first]);
  }
  for (ULONG i = 0; i < count; ++i) transfer[i] = (UCHAR)(shadow[first + i] & 0xFF);
  return Transfer(true, first, count);
}

bool BridgeIo::ApplyFieldList(const FieldList& list) {
  ULONG lowest = registerCount;
  ULONG highest = 0;
  for (ULONG i = 0; i < list.Count(); ++i) {
    const FieldListEntry& entry = list.Entry(i);
    if (entry.field >= fieldCount) return false;
    RegisterField& row = fields[entry.field];
    // Values gather in the shadow first, so the whole list needs one transfer: fields 17 and 19
    // sit at 0x05 and 0x07, giving three registers from 0x05.
    SetFieldValue(row, shadow, registerCount, entry.value);
    if (row.registerAddress < lowest) lowest = row.registerAddress;
    if (row.registerAddress > highest) highest = row.registerAddress;
  }
  // An empty list must stop here, because lowest is still 384 and highest 0, which spans no valid
  // range.
  if (list.Count() == 0) return true;
  // Registers between the named ones go out again with their shadow content.
  return WriteRegisters(lowest, shadow + lowest, highest - lowest + 1);
}

LONG BridgeIo::RegisterOfField(ULONG field) const {
  if (field >= fieldCount) return -1;
  return fields[field].registerAddress;
}

bool BridgeIo::PowerUp(ULONG argument) {
  if (!BeforePowerUp(argument)) return false;
  // The write results do not decide the power-up: the sensor set-up that follows runs over the
  // same bus and reports a dead bridge.
  WriteField(kFieldPowerIndicator, 0);
  WriteField(kFieldPowerDown, 0);
  return true;
}

bool BridgeIo::PowerDown(ULONG flag) {
  WriteField(kFieldPowerDown, 1);
  WriteField(kFieldPowerDown, 1);
  WriteField(kFieldPowerIndicator, flag != 0 ? 1 : 0);
  return AfterPowerDown();
}

bool BridgeIo::StartCapture() {
  WriteField(kFieldCaptureEnable, 1);
  return true;
}

bool BridgeIo::StopCapture() {
  WriteField(kFieldCaptureEnable, 0);
  return true;
}

bool BridgeIo::SetEepromAccess(ULONG flag) {
  image.eepromFlag = flag;
  return WriteField(kFieldEepromAccess, flag != 0 ? 1 : 0);
}

// The sense is inverted: true clears the bit, false sets it.
bool BridgeIo::SetRegister18Bit7(bool flag) { return WriteField(kFieldRegister18Bit7, flag ? 0 : 1); }

bool BridgeIo::SetRegister18Bit6(USHORT value) { return WriteField(kFieldQuantBank, value); }

ULONG BridgeIo::PixelClock() const {
  const ULONG divider = fields[kFieldClockDivider].value;
  // A zero divider yields 48 MHz whatever the clock select says, and avoids dividing by zero.
  // Otherwise, with select 0 and divider 2, the result is 12 MHz.
  if (divider == 0) return kClock48MHz;
  return (fields[kFieldClockSelect48].value != 0 ? kClock48MHz : kClock24MHz) / divider;
}
