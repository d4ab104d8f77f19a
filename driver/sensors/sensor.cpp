// Construction, tuning and the base behaviour of the virtual operations.
#include "driver/sensors/sensor.h"

#include "driver/platform/kernel.h"

namespace {

// Gives null both when the pool is exhausted and when the count is zero or negative, so a sensor
// built with an empty table also fails IsAllocated. The memory arrives uninitialised; the
// constructor has to fill what is read before it is written.
template <class T>
T* AllocateArray(LONG count) {
  if (count <= 0) return nullptr;
  return static_cast<T*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(T) * (SIZE_T)count, ORB_POOL_TAG));
}

// Takes the pointer by reference and clears it, so a second call on the same member does nothing.
// The destructor relies on this after a failed construction.
template <class T>
void FreeArray(T*& array) {
  if (array != nullptr) ExFreePool(array);
  array = nullptr;
}

}  // namespace

Sensor::Sensor(LONG rowCount, LONG addressCount, BridgeIo* bridgeIo, ConfigEeprom* configEeprom)
    : fields(AllocateArray<RegisterField>(rowCount)),
      fieldCount(rowCount),
      applyingTuning(0),
      shadow(AllocateArray<USHORT>(addressCount)),
      readBuffer(AllocateArray<USHORT>(addressCount)),
      registerCount(addressCount),
      bridge(bridgeIo),
      eeprom(configEeprom),
      writeScratch(AllocateArray<USHORT>(addressCount)),
      redMin(0), redMax(0), redScale(0),
      greenMin(0), greenMax(0), greenScale(0),
      blueMin(0), blueMax(0), blueScale(0),
      gainScale(0), gainMax(0),
      exposureDefault(0),
      mirror(0), flip(0),
      redGain(0), redGainTotal(0),
      greenGain(0), greenGainTotal(0),
      blueGain(0), blueGainTotal(0),
      frameLength(0), exposure(0), gain(0),
      firstDividerIndex(0), divider(0),
      maxExposureTable(nullptr), maxExposureEntries(0) {
  if (!IsAllocated()) {
    // Keep the object consistent for its destructor, and make every count-guarded operation refuse.
    FreeArray(fields);
    FreeArray(shadow);
    FreeArray(readBuffer);
    FreeArray(writeScratch);
    fieldCount = 0;
    registerCount = 0;
    return;
  }
  // Rows start out naming no register, so FieldValue returns 0 for them until InstallFieldTable
  // replaces them.
  for (LONG i = 0; i < fieldCount; ++i) fields[i] = RegisterField{kNoRegister, 0, 0, 0, FieldAccess::ReadOnly};
  for (LONG i = 0; i < registerCount; ++i) {
    shadow[i] = 0;
    readBuffer[i] = 0;
  }
}

// The bound maxExposure table is left alone: it belongs to the subclass, whose members are already
// destroyed when this body runs.
Sensor::~Sensor() {
  FreeArray(fields);
  FreeArray(shadow);
  FreeArray(readBuffer);
  FreeArray(writeScratch);
}

// Copies up to the smaller of the two counts; rows past the template's end keep their unused mark.
// The shadow is not touched here; RebuildShadow derives it from the rows.
void Sensor::InstallFieldTable(const RegisterField* rows, LONG count) {
  if (fields == nullptr || rows == nullptr) return;
  for (LONG i = 0; i < fieldCount && i < count; ++i) {
    fields[i] = rows[i];
    fields[i].value = 0;
  }
}

// Keeps the pointer rather than a copy, so the table must live as long as the sensor uses it. A
// null table or a count below 1 leaves no entries, and MaxExposure then returns 0 for any index.
void Sensor::BindMaxExposure(double* table, LONG entries) {
  maxExposureTable = table;
  maxExposureEntries = table != nullptr && entries > 0 ? entries : 0;
  for (LONG i = 0; i < maxExposureEntries; ++i) maxExposureTable[i] = 0.0;
}

double Sensor::MaxExposure(LONG index) const {
  if (index < 0 || index >= maxExposureEntries) return 0.0;
  return maxExposureTable[index];
}

// Gains are stored as words in units of 1/kTuningUnit, while the exposure is taken as it stands.
// No range is checked here; the values reach the setters through ApplyTuning.
void Sensor::LoadTuning(const SensorTuning* tuning) {
  if (tuning == nullptr) return;
  const ULONG* w = tuning->words;
  redMin = w[kTuningRedMin] / kTuningUnit;
  redMax = w[kTuningRedMax] / kTuningUnit;
  redScale = w[kTuningRedScale] / kTuningUnit;
  greenMin = w[kTuningGreenMin] / kTuningUnit;
  greenMax = w[kTuningGreenMax] / kTuningUnit;
  greenScale = w[kTuningGreenScale] / kTuningUnit;
  blueMin = w[kTuningBlueMin] / kTuningUnit;
  blueMax = w[kTuningBlueMax] / kTuningUnit;
  blueScale = w[kTuningBlueScale] / kTuningUnit;
  gainScale = w[kTuningGainScale] / kTuningUnit;
  gainMax = w[kTuningGainMax] / kTuningUnit;
  exposureDefault = w[kTuningExposureDefault];
  mirror = w[kTuningMirror] != 0;
  flip = w[kTuningFlip] != 0;
}

void Sensor::RebuildShadow() {
  if (!IsAllocated()) return;
  // Clearing comes first because the fields are ORed in, and old bits would otherwise survive.
  for (LONG i = 0; i < registerCount; ++i) shadow[i] = 0;
  for (LONG i = 0; i < fieldCount; ++i) {
    const RegisterField& row = fields[i];
    if (row.registerAddress >= (ULONG)registerCount) continue;
    // Merges fields that share a register: value 5 at shift 4 and value 3 at shift 0 give 0x53.
    // Values are not masked to their width, so they must already fit. The 0x1F keeps the shift
    // below 32, past which it would be undefined.
    shadow[row.registerAddress] = (USHORT)(shadow[row.registerAddress] | ((ULONG)row.value << (row.shift & 0x1F)));
  }
}

USHORT Sensor::FieldValue(ULONG field) const {
  // The -1 that FieldAt returns for no match becomes a huge ULONG here and is refused by the bound
  // check.
  if (field >= (ULONG)fieldCount || fields[field].registerAddress == kNoRegister) return 0;
  return fields[field].value;
}

USHORT Sensor::ShadowRegister(ULONG address) const {
  return address < (ULONG)registerCount ? shadow[address] : 0;
}

// Matches the exact bit range only: bits 5-0 look for shift 0 and width 6, and a wider field
// containing them does not count.
LONG Sensor::FieldAt(USHORT registerAddress, UCHAR highBit, UCHAR lowBit) const {
  if (highBit < lowBit) return -1;
  const UCHAR width = (UCHAR)(highBit - lowBit + 1);
  for (LONG i = 0; i < fieldCount; ++i) {
    const RegisterField& row = fields[i];
    if (row.registerAddress == registerAddress && row.shift == lowBit && row.width == width) return i;
  }
  return -1;
}

// Flag bit 2 alone gives 0x5, bit 1 alone 0x6, bit 0 alone 0x8, and all three 0xF; no flags give
// 0.
ULONG Sensor::BusOptions(ULONG busFlags) {
  // Option bit 0 from flag bit 2, bit 1 from flag bit 1, bit 2 from either, bit 3 from flag bit 0.
  ULONG options = 0;
  if (busFlags & kBusFlagBit2) options |= 1u << 0;
  if (busFlags & kBusFlagBit1) options |= 1u << 1;
  if (busFlags & (kBusFlagBit1 | kBusFlagBit2)) options |= 1u << 2;
  if (busFlags & kBusFlagBit0) options |= 1u << 3;
  return options;
}

// ---------------------------------------------------------------- slot 1
bool Sensor::ApplyTuning() {
  // A value a sensor refuses keeps the previous one; the setters' results do not stop the sequence.
  SetColorGainScale(redScale, greenScale, blueScale);
  SetColorGainLimits(redMax, redMin, greenMax, greenMin, blueMax, blueMin);
  SetGainRange(gainScale, gainMax);
  SetExposureDefault(exposureDefault);
  SetMirror(mirror != 0);
  SetFlip(flip != 0);
  // Raised only around the three writes below, so that they reach the chip even when the values
  // equal the cached ones.
  applyingTuning = 1;
  SetExposure(exposureDefault, 0);
  SetGain(1.0, 0);
  SetColorGains(1.0, 1.0, 1.0, 0);
  applyingTuning = 0;
  // The defect table alone decides the result: with the base LoadDefectTable it is false, although
  // the steps above have run.
  return LoadDefectTable();
}

// ---------------------------------------------------------------- sensor-specific slots
bool Sensor::ConfigureBridge() { return false; }
bool Sensor::PowerUp() { return false; }
bool Sensor::PowerDown() { return false; }
bool Sensor::InitRegisters() { return false; }
bool Sensor::LoadDefectTable() { return false; }
bool Sensor::Identify() { return false; }
// Leaves the output arguments unwritten, so a caller must check the result before using them.
bool Sensor::GetBridgeWindow(ULONG*, ULONG*, ULONG*, ULONG*, ULONG, ULONG*) { return false; }
bool Sensor::SetWindow(LONG, LONG, ULONG, ULONG, ULONG, ULONG) { return false; }
bool Sensor::SetMirror(bool) { return false; }
bool Sensor::SetFlip(bool) { return false; }
bool Sensor::SetExposureDefault(ULONG) { return false; }
bool Sensor::SetExposure(ULONG, ULONG) { return false; }
bool Sensor::SetGainRange(double, double) { return false; }
bool Sensor::SetGain(double, ULONG) { return false; }
bool Sensor::SetColorGainScale(double, double, double) { return false; }
bool Sensor::SetColorGainLimits(double, double, double, double, double, double) { return false; }
bool Sensor::SetColorGains(double, double, double, ULONG) { return false; }
ULONG Sensor::GetPixelClock() { return 0; }
ULONG Sensor::GetLineLength() { return 0; }
ULONG Sensor::GetFrameLength() { return 0; }
double Sensor::GetExposureTime() { return -1.0; }
// Calls the subclass's GetExposureTime through the virtual slot. A failed time of -1.0 is
// multiplied too: with gain 2.0 the result is -2.0, so failure shows as a negative value, not as
// exactly -1.0.
double Sensor::GetExposureProduct() { return GetExposureTime() * gain; }
double Sensor::FrameRateForExposure(ULONG, LONG) { return -1.0; }
double Sensor::SetFrameRate(double) { return -1.0; }
double Sensor::GetFrameRate() { return -1.0; }
