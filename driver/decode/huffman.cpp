#include "driver/decode/huffman.h"

bool BuildHuffmanTable(HuffmanTable* table, const HuffmanSpec& spec) {
  for (LONG& e : table->first) e = 0;
  for (LONG& e : table->tree) e = 0;
  LONG nextNode = 0;
  const LONG treeSize = static_cast<LONG>(sizeof(table->tree) / sizeof(table->tree[0]));
  ULONG code = 0;
  int k = 0;
  for (int length = 1; length <= 16; ++length) {
    for (int i = 0; i < spec.bits[length - 1]; ++i) {
      if (k >= spec.count || code >= (1u << length)) return false;
      const UCHAR symbol = spec.values[k++];
      if (length <= 8) {
        const ULONG base = code << (8 - length);
        const int valueBits = symbol & 15;
        for (ULONG j = 0; j < (1u << (8 - length)); ++j) {
          if (table->first[base + j] != 0) return false;
          LONG entry = (length << 8) | symbol;
          if (valueBits != 0 && length + valueBits <= 8) {
            // The value bits follow the code inside the looked-at byte (T.81 F.2.2.1 extension).
            const LONG raw = static_cast<LONG>(j >> (8 - length - valueBits));
            const LONG value = raw < (1 << (valueBits - 1)) ? raw - ((1 << valueBits) - 1) : raw;
            entry |= ((length + valueBits) << 12) | ((value + HuffmanValueBias) << 16);
          }
          table->first[base + j] = entry;
        }
      } else {
        LONG* link = &table->first[code >> (length - 8)];
        // Walk bits length-9 .. 0 below the 8-bit prefix, creating nodes as needed.
        for (int bitPos = length - 9; bitPos >= 0; --bitPos) {
          if (*link > 0) return false;
          if (*link == 0) {
            if (nextNode + 2 > treeSize) return false;
            *link = ~nextNode;
            nextNode += 2;
          }
          link = &table->tree[~*link + ((code >> bitPos) & 1)];
        }
        if (*link != 0) return false;
        *link = symbol + 1;
      }
      ++code;
    }
    code <<= 1;
  }
  return k == spec.count;
}
