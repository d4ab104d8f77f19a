// Huffman decoding with a first-level table indexed by the next HuffmanPrefixBits bits, and a small
// binary tree for the longer codes.
#pragma once

#include "driver/decode/annex_k_tables.h"
#include "driver/decode/bit_reader.h"
#include "driver/platform/types.h"

// The first-level look-up's width. Ten bits resolve every Annex K code a busy picture uses often
// (the AC tables' codes of 9 and 10 bits carry short runs of small values), in tables that still
// sit in the first-level cache together.
constexpr LONG HuffmanPrefixBits = 10;
constexpr LONG HuffmanPrefixEntries = 1 << HuffmanPrefixBits;

// first[]: 0 is no code. Otherwise bits 0-5 hold the number of bits the entry consumes, so that the
// shift that drops them needs no extraction (the decoder's critical path is look-up, shift, next
// look-up), and bits 8-15 the symbol:
// - HuffmanEntryDirect: a short code whose value bits (the symbol's low four bits) fit with it in
//   the 16 bits a look-up is made on; the count covers code and value bits together, so
//   a coefficient takes one look-up and one shift whatever its size.
//   HuffmanEntryValue (with it): code and value bits both lie within the prefix, so the entry's
//   index fixes the value; bits 16-31 hold it, sign-extended.
// - HuffmanEntryTree alone: longer codes with this prefix; bits 16-31 the tree node, the count the
//   prefix's.
// - neither flag: a short code with more value bits; the count is the code's length.
// tree[]: node n has children tree[n] (bit 0) and tree[n + 1] (bit 1); > 0 is a leaf with symbol
// entry - 1, < 0 the node ~entry, 0 no code.
struct HuffmanTable {
  LONG first[HuffmanPrefixEntries];
  LONG tree[512];
};

constexpr LONG HuffmanEntryDirect = 0x40;
constexpr LONG HuffmanEntryTree = 0x80;
constexpr LONG HuffmanEntryValue = HuffmanEntryDirect | HuffmanEntryTree;
// Bits a decoder has in hand when it looks a symbol up.
constexpr LONG HuffmanLookupBits = 16;

// Bits the entry consumes (0..16); the mask is the one a 64-bit shift applies anyway.
inline LONG HuffmanEntryBits(LONG entry) { return entry & 63; }
inline LONG HuffmanEntrySymbol(LONG entry) { return (entry >> 8) & 0xFF; }
// The value bits and the zero run of an AC symbol.
inline LONG HuffmanEntrySize(LONG entry) { return (entry >> 8) & 15; }
inline LONG HuffmanEntryRun(LONG entry) { return (entry >> 12) & 15; }
inline LONG HuffmanEntryNode(LONG entry) { return static_cast<LONG>(static_cast<ULONG>(entry) >> 16); }
inline bool HuffmanEntryIsTree(LONG entry) { return (entry & HuffmanEntryValue) == HuffmanEntryTree; }
inline bool HuffmanEntryHasValue(LONG entry) { return (entry & HuffmanEntryValue) == HuffmanEntryValue; }
// The value a HuffmanEntryValue entry carries.
inline LONG HuffmanEntryValueOf(LONG entry) { return entry >> 16; }

// The sign-extended value (T.81 F.2.2.1) of a direct entry looked up on `bits` (the reader's buffer
// before the entry's bits were dropped); 0 for a symbol without value bits. Branch-free: the sign of
// a coefficient is unpredictable.
inline LONG HuffmanDirectValue(ULONGLONG bits, LONG entry) {
  const LONG size = HuffmanEntrySize(entry);
  const LONG mask = (1 << size) - 1;
  const LONG raw = static_cast<LONG>(bits >> (64 - HuffmanEntryBits(entry))) & mask;
  const LONG negative = (raw - ((1 << size) >> 1)) >> 31;  // all ones when below half
  return raw - (negative & mask);
}

// Builds the lookup for a canonical code (T.81 Annex C). False for a table that is not a prefix code
// or does not fit the tree.
bool BuildHuffmanTable(HuffmanTable* table, const HuffmanSpec& spec);

// Walks the tree below a prefix whose entry is a HuffmanEntryTree one (the prefix already consumed):
// the symbol, or -1 for a bit pattern that is no code. Needs 16 - HuffmanPrefixBits bits in the
// reader.
inline LONG DecodeHuffmanTree(BitReader* reader, const HuffmanTable* table, LONG entry) {
  LONG node = HuffmanEntryNode(entry);
  for (;;) {
    const ULONG bit = BitReaderPeek(reader, 1);
    BitReaderSkip(reader, 1);
    const LONG child = table->tree[node + bit];
    if (child > 0) return child - 1;
    if (child == 0) return -1;
    node = ~child;
  }
}

// The next symbol, or -1 for a bit pattern that is no code of the table.
inline LONG DecodeHuffmanSymbol(BitReader* reader, const HuffmanTable* table) {
  BitReaderEnsure(reader, HuffmanLookupBits);
  const LONG entry = table->first[BitReaderPeek(reader, HuffmanPrefixBits)];
  if (entry == 0) return -1;
  if (entry & HuffmanEntryDirect) {
    // The symbol alone: its code is the entry's count less the value bits.
    BitReaderSkip(reader, HuffmanEntryBits(entry) - HuffmanEntrySize(entry));
    return HuffmanEntrySymbol(entry);
  }
  BitReaderSkip(reader, HuffmanEntryBits(entry));
  if (HuffmanEntryIsTree(entry)) return DecodeHuffmanTree(reader, table, entry);
  return HuffmanEntrySymbol(entry);
}
