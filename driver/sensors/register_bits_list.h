// Small helpers for the register-and-bits tables of the sensors' bridge set-up lists, power
// sequences and start-up values: the count of a table, one entry with another value, and the
// run-time value of one entry of a list copied to the stack.
#pragma once

#include <stddef.h>

#include "driver/sensors/sensor.h"

template <size_t N>
constexpr ULONG CountOf(const RegisterBits (&)[N]) {
  return (ULONG)N;
}

template <size_t N>
constexpr RegisterBitsList ListOf(const RegisterBits (&bits)[N]) {
  return RegisterBitsList{bits, (ULONG)N};
}

inline RegisterBits WithValue(RegisterBits bits, USHORT value) {
  bits.value = value;
  return bits;
}

// Gives the entry for bits highBit..lowBit of `registerAddress` the value `value`; a list without
// that entry is left as it is.
inline void SetListValue(RegisterBits* list, ULONG count, USHORT registerAddress, UCHAR highBit, UCHAR lowBit,
                         USHORT value) {
  for (ULONG i = 0; i < count; ++i) {
    if (list[i].registerAddress == registerAddress && list[i].highBit == highBit && list[i].lowBit == lowBit)
      list[i].value = value;
  }
}

// Limits v to lowest..highest; a NaN counts as the lowest value.
inline double ClampGain(double value, double lowest, double highest) {
  if (!(value >= lowest)) return lowest;
  return value > highest ? highest : value;
}

// value / divisor; an unset (zero) divisor leaves the value as it is.
inline double PerScaleOf(double value, double divisor) { return divisor > 0.0 ? value / divisor : value; }
