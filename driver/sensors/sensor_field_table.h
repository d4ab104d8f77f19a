// Sensor register maps are written the way the chip's documentation lists them: register by
// register, each bit field with its field number. The table the driver works with is indexed by
// field number; it is built from that listing at compile time, and the listing is checked there
// too, so a typing slip in a map fails the build instead of reaching the chip.
#pragma once

#include <stddef.h>

#include "driver/bridge/register_field.h"
#include "driver/platform/types.h"

// One documented bit field: field number, register, bits highBit..lowBit, access.
struct SensorFieldSpec {
  USHORT field;
  USHORT registerAddress;
  UCHAR highBit;
  UCHAR lowBit;
  FieldAccess access;
};

// The rows of a sensor's field table in field-number order, every value 0. Numbers the listing
// does not name stay unused (register kNoRegister).
template <ULONG N, size_t S>
constexpr FieldTable<N> BuildSensorFieldTable(const SensorFieldSpec (&specs)[S]) {
  FieldTable<N> table{};
  for (ULONG i = 0; i < N; ++i) table.rows[i] = RegisterField{kNoRegister, 0, 0, 0, FieldAccess::ReadOnly};
  for (size_t s = 0; s < S; ++s) {
    const SensorFieldSpec& spec = specs[s];
    if (spec.field < N)
      table.rows[spec.field] = RegisterField{spec.registerAddress, spec.lowBit,
                                             (UCHAR)(spec.highBit - spec.lowBit + 1), 0, spec.access};
  }
  return table;
}

// True when the listing names every field number below N exactly once except `unusedCount` of
// them, every field lies in a register of registerBits bits below registerCount, the listing runs in
// register order, and no two fields of a register share a bit.
template <ULONG N, size_t S>
constexpr bool SensorFieldTableIsSound(const SensorFieldSpec (&specs)[S], ULONG registerCount, ULONG registerBits,
                                       ULONG unusedCount) {
  bool named[N] = {};
  ULONG count = 0;
  for (size_t s = 0; s < S; ++s) {
    const SensorFieldSpec& spec = specs[s];
    if (spec.field >= N || named[spec.field]) return false;
    named[spec.field] = true;
    ++count;
    if (spec.registerAddress >= registerCount) return false;
    if (spec.highBit < spec.lowBit || spec.highBit >= registerBits) return false;
    if (s > 0 && spec.registerAddress < specs[s - 1].registerAddress) return false;
    for (size_t t = 0; t < s; ++t) {
      const SensorFieldSpec& other = specs[t];
      if (other.registerAddress != spec.registerAddress) continue;
      if (spec.lowBit <= other.highBit && other.lowBit <= spec.highBit) return false;
    }
  }
  return count + unusedCount == N;
}
