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
      if (length <= HuffmanPrefixBits) {
        const ULONG base = code << (HuffmanPrefixBits - length);
        for (ULONG j = 0; j < (1u << (HuffmanPrefixBits - length)); ++j) {
          if (table->first[base + j] != 0) return false;
          // When the value bits fit in the look-up's bits as well they are consumed with the code;
          // when they fit in the prefix, the index fixes the value.
          const int valueBits = symbol & 15;
          const bool direct = length + valueBits <= HuffmanLookupBits;
          LONG entry = (static_cast<LONG>(symbol) << 8) | (direct ? HuffmanEntryDirect | (length + valueBits) : length);
          if (length + valueBits <= HuffmanPrefixBits) {
            const ULONG index = base + j;
            const ULONG raw = (index >> (HuffmanPrefixBits - length - valueBits)) & ((1u << valueBits) - 1);
            // T.81 F.2.2.1: a value below 2^(size-1) stands for value - (2^size - 1).
            const LONG value = valueBits == 0 || raw >= (1u << (valueBits - 1))
                                   ? static_cast<LONG>(raw)
                                   : static_cast<LONG>(raw) - ((1 << valueBits) - 1);
            entry |= HuffmanEntryValue | static_cast<LONG>(static_cast<ULONG>(value) << 16);
          }
          table->first[base + j] = entry;
        }
      } else {
        LONG* link = &table->first[code >> (length - HuffmanPrefixBits)];
        // Walk the bits below the prefix, from bit length - HuffmanPrefixBits - 1 to 0, creating
        // nodes as needed.
        for (int bitPos = length - HuffmanPrefixBits - 1; bitPos >= 0; --bitPos) {
          const bool inFirst = link >= table->first && link < table->first + HuffmanPrefixEntries;
          // A shorter code already ends here.
          if (inFirst ? (*link != 0 && !HuffmanEntryIsTree(*link)) : *link > 0) return false;
          if (*link == 0) {
            if (nextNode + 2 > treeSize) return false;
            *link = inFirst ? (nextNode << 16) | HuffmanEntryTree | HuffmanPrefixBits : ~nextNode;
            nextNode += 2;
          }
          const LONG node = inFirst ? HuffmanEntryNode(*link) : ~*link;
          link = &table->tree[node + ((code >> bitPos) & 1)];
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
