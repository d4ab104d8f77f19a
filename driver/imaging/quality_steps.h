// The bridge compressor's quality steps and the two quantization-table banks it switches between.
#pragma once

#include "driver/platform/types.h"

// Steps 0..29; each step quantizes about 10 % more coarsely than the one before.
constexpr LONG kQualitySteps = 30;
constexpr LONG kLastQualityStep = kQualitySteps - 1;
constexpr ULONG kQuantTableSize = 64;
// A bank that has not been loaded yet.
constexpr LONG kNoQualityStep = -1;

// Builds the luminance and chrominance tables of every step from the bridge's base tables.
void BuildQualitySteps(UCHAR (*luminance)[kQuantTableSize], UCHAR (*chrominance)[kQuantTableSize]);

// The tables of the two banks (register 0x18 bit 6 selects the one the compressor uses). The
// decoder copies six pointers from tablePointers: bank 0 and bank 1 luminance, bank 0 and bank 1
// chrominance, and two it does not read (kept null here, so the copy reads real pointers).
struct QuantBanks {
  const UCHAR* tablePointers[6];
  LONG bankLevel[2];     // step loaded into bank 0 and bank 1, or kNoQualityStep
  ULONG currentBank;     // bank selected by register 0x18 bit 6
  UCHAR tablesInEffect;  // the frames report the selected bank
};
