// Reads the bridge's entropy-coded scan most significant bit first, undoing the FF 00 byte stuffing.
// The reader never touches a byte beyond the payload: past its end it feeds zero bits and counts
// them, so a scan that needs more data than it has fails at its end-marker check (zero bits are
// never FF D9) or earlier, when the decoder sees padding consumed.
#pragma once

#include "driver/platform/types.h"

struct BitReader {
  const UCHAR* next;    // next payload byte to load
  const UCHAR* end;     // one past the payload's last byte
  ULONGLONG buffer;     // unread bits, the next one in bit 63; below the bitsLeft valid ones zeros or
                        // the true bits of the byte at `next` (loads OR the same bits over them)
  LONG bitsLeft;        // 0..63
  ULONG paddingBytes;   // zero bytes fed after the payload ran out
};

// Bits loaded per refill: six bytes keep at most 63 bits in the buffer, since a refill happens only
// when fewer than 16 bits are left.
constexpr LONG BitReaderRefillBits = 48;

// The next byte of the stuffed stream: after FF, a 00 is dropped; any other byte after FF is data
// (this is how the closing FF D9 reaches the end-marker check). Past the payload, a counted zero.
__attribute__((always_inline)) inline ULONG BitReaderNextByte(BitReader* reader) {
  if (reader->next >= reader->end) {
    ++reader->paddingBytes;
    return 0;
  }
  const ULONG byte = *reader->next++;
  if (byte == 0xFF && reader->next < reader->end && *reader->next == 0x00) ++reader->next;
  return byte;
}

// Loads six stuffed-stream bytes one at a time.
__attribute__((always_inline)) inline void BitReaderRefillCarefully(BitReader* reader) {
  ULONGLONG bits = 0;
  for (int i = 0; i < 6; ++i) bits = (bits << 8) | BitReaderNextByte(reader);
  reader->buffer |= bits << (64 - BitReaderRefillBits - reader->bitsLeft);
  reader->bitsLeft += BitReaderRefillBits;
}

__attribute__((always_inline)) inline void BitReaderRefill(BitReader* reader) {
  const ptrdiff_t remaining = reader->end - reader->next;
  if (remaining >= 6) {
    const UCHAR* p = reader->next;
    ULONGLONG bits;
    if (remaining >= 8) {
      ULONGLONG word;
      __builtin_memcpy(&word, p, 8);
      bits = __builtin_bswap64(word) >> 16;  // the six bytes, first byte highest
    } else {
      bits = (static_cast<ULONGLONG>(p[0]) << 40) | (static_cast<ULONGLONG>(p[1]) << 32) |
             (static_cast<ULONGLONG>(p[2]) << 24) | (static_cast<ULONGLONG>(p[3]) << 16) |
             (static_cast<ULONGLONG>(p[4]) << 8) | static_cast<ULONGLONG>(p[5]);
    }
    // Any FF byte among the six? (a zero byte of the complement)
    const ULONGLONG inverted = ~bits & 0xFFFFFFFFFFFFull;
    const bool hasFF = ((inverted - 0x010101010101ull) & ~inverted & 0x808080808080ull) != 0;
    if (!hasFF) {
      reader->buffer |= bits << (64 - BitReaderRefillBits - reader->bitsLeft);
      reader->bitsLeft += BitReaderRefillBits;
      reader->next = p + 6;
      return;
    }
  }
  BitReaderRefillCarefully(reader);
}

// Bits BitReaderFill guarantees: three look-ups of up to 16 bits each.
constexpr LONG BitReaderFillBits = 48;

// Tops the buffer up to BitReaderFillBits..63 bits. Where the next eight payload bytes hold no FF,
// they are loaded at once and as many whole bytes counted as fit; the bits of a byte that only
// partly fits are its true bits, which the next load ORs over again. No test of the bit count
// decides whether to load, so the decoder's loop has no hard-to-predict branch for it.
__attribute__((always_inline)) inline void BitReaderFill(BitReader* reader) {
  if (reader->end - reader->next >= 8) {
    ULONGLONG word;
    __builtin_memcpy(&word, reader->next, 8);
    word = __builtin_bswap64(word);
    const ULONGLONG inverted = ~word;
    if (((inverted - 0x0101010101010101ull) & ~inverted & 0x8080808080808080ull) == 0) {
      reader->buffer |= word >> reader->bitsLeft;
      reader->next += (63 - reader->bitsLeft) >> 3;
      reader->bitsLeft |= 56;
      return;
    }
  }
  // One byte at a time near an FF or the payload's end, with the stuffing rule of the 48-bit refill.
  while (reader->bitsLeft < BitReaderFillBits) {
    reader->buffer |= static_cast<ULONGLONG>(BitReaderNextByte(reader)) << (56 - reader->bitsLeft);
    reader->bitsLeft += 8;
  }
}

// Points the reader at a payload and primes it with the payload's first 48 bits.
inline void BitReaderStart(BitReader* reader, const UCHAR* data, SIZE_T length) {
  reader->next = data;
  reader->end = data + length;
  reader->buffer = 0;
  reader->bitsLeft = 0;
  reader->paddingBytes = 0;
  BitReaderRefill(reader);
}

// The next n bits (1 <= n <= 16) without consuming them; needs bitsLeft >= n. The buffer is kept
// left-aligned so that a look-up depends on the previous one only through one shift.
inline ULONG BitReaderPeek(const BitReader* reader, LONG n) { return static_cast<ULONG>(reader->buffer >> (64 - n)); }

// Consumes n (0 <= n <= 16) bits.
inline void BitReaderSkip(BitReader* reader, LONG n) {
  reader->buffer <<= n;
  reader->bitsLeft -= n;
}

inline void BitReaderEnsure(BitReader* reader, LONG n) {
  if (reader->bitsLeft < n) BitReaderRefill(reader);
}

// ReadBits: the next n bits (1 <= n <= 16), most significant first.
inline ULONG BitReaderRead(BitReader* reader, LONG n) {
  BitReaderEnsure(reader, n);
  const ULONG value = BitReaderPeek(reader, n);
  BitReaderSkip(reader, n);
  return value;
}

// Drops the bits up to the next byte boundary of the stream.
inline void BitReaderAlign(BitReader* reader) { BitReaderSkip(reader, reader->bitsLeft & 7); }

// True once the decoder has consumed a bit that lies beyond the payload.
inline bool BitReaderOverrun(const BitReader* reader) {
  return static_cast<ULONGLONG>(reader->bitsLeft) < static_cast<ULONGLONG>(reader->paddingBytes) * 8;
}
