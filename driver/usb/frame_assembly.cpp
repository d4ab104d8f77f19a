// Frame assembly, run for every chunk of video in the USB completion context: no allocation, one
// linear pass over the bytes, each payload byte copied once into its slot (bytes that have to wait in
// the carry buffer are copied once more).
#include "driver/usb/frame_assembly.h"

namespace {

using Format = VideoStreamFormat;

// Whatever sits in the carry buffer is less than one scan window; topping it up with one more window
// is enough to judge it, so the carry never holds more than two windows, whatever the device's
// packet size.
static_assert(2 * Format::kScanWindow - 1 <= Format::kCarryBufferSize);
static_assert(Format::kMarkerSize + Format::kHeaderSize <= Format::kScanWindow);

bool IsStartMarker(const UCHAR* p) {
  return p[0] == 0xFF && p[1] == 0xFF && p[2] == 0x00 && p[3] == 0xC4 && p[4] == 0xC4 && p[5] == 0x96;
}

// Offset of the first start marker that begins at one of `positions` offsets of `d` (which holds
// positions + 5 bytes), or -1.
LONG FindStartMarker(const UCHAR* d, ULONG positions) {
  const UCHAR* p = d;
  const UCHAR* const end = d + positions;
  while (p < end) {
    p = static_cast<const UCHAR*>(__builtin_memchr(p, 0xFF, static_cast<SIZE_T>(end - p)));
    if (p == nullptr) return -1;
    if (IsStartMarker(p)) return static_cast<LONG>(p - d);
    ++p;
  }
  return -1;
}

// How many of the last bytes of `d` (n >= 5) could be the beginning of a start marker.
ULONG PartialMarkerLength(const UCHAR* d, ULONG n) {
  for (ULONG c = Format::kMarkerSize - 1; c > 0; --c) {
    if (__builtin_memcmp(d + n - c, Format::kStartMarker, c) == 0) return c;
  }
  return 0;
}

void CountDropped(FrameAssembler* a, ULONG bytes) {
  if (bytes != 0) InterlockedExchangeAdd(&a->counters.bytesDropped, static_cast<LONG>(bytes));
}

// Adds payload bytes to the frame in progress. Without one (no header seen since the last reset or
// discard, or no slot to be had) the bytes are dropped; a frame that would outgrow its slot is
// discarded and the bytes up to the next header are dropped with it.
void AppendToFrame(FrameAssembler* a, const UCHAR* d, ULONG k) {
  if (k == 0) return;
  FrameSlot* slot = a->ring.fillingSlot;
  if (slot == nullptr || slot->length < Format::kHeaderSize) {
    CountDropped(a, k);
    return;
  }
  if (k > FrameBufferSize - slot->length) {
    slot->length = 0;
    InterlockedIncrement(&a->counters.framesOversized);
    CountDropped(a, k);
    return;
  }
  __builtin_memcpy(slot->buffer + slot->length, d, k);
  slot->length += k;
}

// A header has arrived: it ends the frame in progress (which keeps a copy as its trailing header)
// and opens the next one.
void BeginFrame(FrameAssembler* a, const UCHAR* header) {
  FrameRing* ring = &a->ring;
  FrameSlot* slot = ring->fillingSlot;
  if (slot == nullptr) {
    // Both slots were held when the last header came; see whether one has been given back.
    slot = AcquireFillSlot(ring);
    ring->fillingSlot = slot;
    if (slot != nullptr) slot->length = 0;
  } else if (slot->length >= Format::kHeaderSize) {
    if (slot->length + Format::kHeaderSize <= FrameBufferSize) {
      __builtin_memcpy(slot->buffer + slot->length, header, Format::kHeaderSize);
      slot->length += Format::kHeaderSize;
      FrameSlot* completed = nullptr;
      if (ChangeSlotState(slot, SlotFilling, SlotComplete)) {
        completed = slot;
        InterlockedIncrement(&a->counters.framesCompleted);
        if (a->frameReady != nullptr) a->frameReady(a->frameReadyContext);
      }
      slot = AcquireFillSlot(ring, completed);
      ring->fillingSlot = slot;
    } else {
      InterlockedIncrement(&a->counters.framesOversized);
    }
  }
  if (slot == nullptr) {
    InterlockedIncrement(&a->counters.headersWithoutSlot);
    CountDropped(a, Format::kMarkerSize + Format::kHeaderSize);
    return;
  }
  __builtin_memcpy(slot->buffer, header, Format::kHeaderSize);
  slot->length = Format::kHeaderSize;
}

// Runs the marker search over `n` contiguous bytes of the stream and returns how many trailing bytes
// could not be judged yet (fewer than one scan window); they must be offered again, followed by the
// next bytes of the stream.
ULONG ScanStream(FrameAssembler* a, const UCHAR* d, ULONG n) {
  while (n >= Format::kScanWindow) {
    const LONG found = FindStartMarker(d, n - Format::kMarkerSize + 1);
    if (found < 0) {
      // Keep back a tail that may turn into a marker with the next chunk.
      const ULONG keep = PartialMarkerLength(d, n);
      AppendToFrame(a, d, n - keep);
      return keep;
    }
    const ULONG p = static_cast<ULONG>(found);
    if (p > 0) {
      AppendToFrame(a, d, p);
      d += p;
      n -= p;
      continue;  // the marker waits for its whole window
    }
    // The bridge can start a marker and then start over: a second marker inside the header makes the
    // first one a false start.
    const LONG again = FindStartMarker(d + Format::kMarkerSize, Format::kHeaderSize);
    if (again >= 0) {
      const ULONG skip = Format::kMarkerSize + static_cast<ULONG>(again);
      InterlockedIncrement(&a->counters.falseStarts);
      CountDropped(a, skip);
      d += skip;
      n -= skip;
      continue;
    }
    BeginFrame(a, d + Format::kMarkerSize);
    d += Format::kMarkerSize + Format::kHeaderSize;
    n -= Format::kMarkerSize + Format::kHeaderSize;
  }
  return n;
}

}  // namespace

NTSTATUS AllocateFrameAssembler(FrameAssembler* assembler, FrameReadyRoutine frameReady, PVOID context) {
  if (assembler == nullptr) return STATUS_INVALID_PARAMETER;
  NTSTATUS status = AllocateFrameRing(&assembler->ring);
  assembler->carryBuffer =
      static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, Format::kCarryBufferSize, ORB_POOL_TAG));
  if (assembler->carryBuffer == nullptr) status = STATUS_INSUFFICIENT_RESOURCES;
  assembler->carryLength = 0;
  assembler->frameReady = frameReady;
  assembler->frameReadyContext = context;
  return status;
}

VOID FreeFrameAssembler(FrameAssembler* assembler) {
  if (assembler == nullptr) return;
  FreeFrameRing(&assembler->ring);
  if (assembler->carryBuffer != nullptr) ExFreePool(assembler->carryBuffer);
  assembler->carryBuffer = nullptr;
  assembler->carryLength = 0;
}

VOID ResetFrameAssembly(FrameAssembler* assembler) {
  if (assembler == nullptr) return;
  ResetFrameRing(&assembler->ring);
  assembler->carryLength = 0;
}

NTSTATUS AssembleVideoData(FrameAssembler* assembler, const UCHAR* data, ULONG count) {
  if (assembler == nullptr || data == nullptr || count == 0 || assembler->carryBuffer == nullptr)
    return STATUS_INVALID_PARAMETER;
  PUCHAR carry = assembler->carryBuffer;

  if (assembler->carryLength > 0 || count < Format::kScanWindow) {
    // Judge the held-back bytes together with the start of this chunk. One window of new bytes is
    // enough: what is left unjudged afterwards is shorter than a window and so lies wholly inside
    // those new bytes, and the rest of the chunk is scanned where it is. The device chooses its
    // packet sizes, so the carry buffer never takes more than that one window.
    const ULONG take = count < Format::kScanWindow ? count : Format::kScanWindow;
    __builtin_memcpy(carry + assembler->carryLength, data, take);
    const ULONG total = assembler->carryLength + take;
    data += take;
    count -= take;
    if (total < Format::kScanWindow) {
      assembler->carryLength = total;
      return STATUS_SUCCESS;
    }
    const ULONG rest = ScanStream(assembler, carry, total);
    assembler->carryLength = 0;
    if (count == 0) {
      __builtin_memmove(carry, carry + total - rest, rest);
      assembler->carryLength = rest;
      return STATUS_SUCCESS;
    }
    data -= rest;
    count += rest;
  }

  const ULONG rest = ScanStream(assembler, data, count);
  __builtin_memcpy(carry, data + count - rest, rest);
  assembler->carryLength = rest;
  return STATUS_SUCCESS;
}
