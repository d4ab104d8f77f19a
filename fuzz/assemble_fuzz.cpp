// Frame assembly on arbitrary video bytes cut at arbitrary points, with the event thread and reader
// taking or leaving the finished frames. Input: one byte choosing what happens to finished frames,
// then chunks, each as a 2-byte little-endian word and that many bytes (the word's low 13 bits plus
// one; its top bit resets the ring first, as a stream start or transfer recovery does).
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "driver/usb/frame_assembly.h"

namespace {

struct Harness {
  FrameAssembler assembler{};
  uint8_t takeMode = 0;  // 0: take and free at once, 1: leave complete, 2: hold in the event thread
  Harness() {
    if (!NT_SUCCESS(AllocateFrameAssembler(&assembler, &Harness::OnFrameReady, this))) __builtin_trap();
  }
  static VOID OnFrameReady(PVOID context) {
    auto* self = static_cast<Harness*>(context);
    FrameSlot* done = self->assembler.ring.fillingSlot;
    if (done == nullptr || ReadSlotState(done) != SlotComplete) __builtin_trap();
    // A finished frame holds two headers and fits its slot.
    if (done->length < 2 * FrameHeaderSize || done->length > FrameBufferSize) __builtin_trap();
    FrameStatus status;
    ParseFrameStatus(&status, done->buffer + done->length - FrameHeaderSize);
    switch (self->takeMode % 3) {
      case 0:
        ChangeSlotState(done, SlotComplete, SlotFree);
        break;
      case 1:
        break;
      default:
        // The event thread takes it and gives back whatever it held before.
        for (FrameSlot& s : self->assembler.ring.frameSlots) ChangeSlotState(&s, SlotProcessing, SlotReady);
        ChangeSlotState(done, SlotComplete, SlotProcessing);
        break;
    }
  }
  void Check() const {
    if (assembler.carryLength >= VideoStreamFormat::kScanWindow) __builtin_trap();
    const FrameSlot* filling = assembler.ring.fillingSlot;
    if (filling == nullptr) return;
    if (ReadSlotState(filling) != SlotFilling) __builtin_trap();
    if (filling->length > FrameBufferSize) __builtin_trap();
    if (filling->length != 0 && filling->length < FrameHeaderSize) __builtin_trap();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Harness harness;
  if (size == 0) return 0;
  harness.takeMode = data[0];
  ResetFrameAssembly(&harness.assembler);
  size_t at = 1;
  while (at + 2 <= size) {
    const unsigned word = data[at] | (data[at + 1] << 8);
    at += 2;
    if (word & 0x8000) ResetFrameAssembly(&harness.assembler);
    size_t n = (word & 0x1FFF) + 1;
    if (n > size - at) n = size - at;
    if (n == 0) break;
    // A buffer of exactly the chunk's size, so that any read past it is caught.
    const std::vector<uint8_t> chunk(data + at, data + at + n);
    if (AssembleVideoData(&harness.assembler, chunk.data(), static_cast<ULONG>(n)) != STATUS_SUCCESS)
      __builtin_trap();
    harness.Check();
    at += n;
  }
  return 0;
}
