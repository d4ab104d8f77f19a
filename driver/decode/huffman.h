// Huffman decoding with a 256-entry first-level table indexed by the next 8 bits, and a small
// binary tree for the codes longer than 8 bits.
#pragma once

#include "driver/decode/annex_k_tables.h"
#include "driver/decode/bit_reader.h"
#include "driver/platform/types.h"

// first[]: > 0 is a code of at most 8 bits: bits 0-7 the symbol, bits 8-11 the code length. When the
// symbol's value bits (its low four bits) also fit in the 8 looked-at bits, bits 12-15 hold the length
// of code and value together and bits 16-26 the sign-extended value + 1024, so the common short
// coefficients take a single lookup. < 0 is the tree node ~entry for codes longer than 8 bits with
// this prefix; 0 is no code. tree[]: node n has children tree[n] (bit 0) and tree[n + 1] (bit 1);
// > 0 is a leaf with symbol entry - 1, < 0 the node ~entry, 0 no code.
struct HuffmanTable {
  LONG first[256];
  LONG tree[512];
};

constexpr LONG HuffmanValueBias = 1024;

inline LONG HuffmanCodeLength(LONG entry) { return (entry >> 8) & 15; }
// Length of code and value bits together, or 0 when the value is not in the entry.
inline LONG HuffmanFullLength(LONG entry) { return (entry >> 12) & 15; }
inline LONG HuffmanValue(LONG entry) { return ((entry >> 16) & 0x7FF) - HuffmanValueBias; }

// Builds the lookup for a canonical code (T.81 Annex C). False for a table that is not a prefix code
// or does not fit the tree.
bool BuildHuffmanTable(HuffmanTable* table, const HuffmanSpec& spec);

// The next symbol, or -1 for a bit pattern that is no code of the table.
inline LONG DecodeHuffmanSymbol(BitReader* reader, const HuffmanTable* table) {
  BitReaderEnsure(reader, 16);
  const LONG entry = table->first[BitReaderPeek(reader, 8)];
  if (entry > 0) {
    BitReaderSkip(reader, HuffmanCodeLength(entry));
    return entry & 0xFF;
  }
  if (entry == 0) return -1;
  BitReaderSkip(reader, 8);
  LONG node = ~entry;
  for (;;) {
    const ULONG bit = BitReaderPeek(reader, 1);
    BitReaderSkip(reader, 1);
    const LONG child = table->tree[node + bit];
    if (child > 0) return child - 1;
    if (child == 0) return -1;
    node = ~child;
  }
}
