// A frame assembler on the host pool, with a frame-ready routine that records each completed frame.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "driver/usb/frame_assembly.h"
#include "tests/assembly/stream_builder.h"

namespace assembly_test {

class AssemblerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(AllocateFrameAssembler(&assembler_, &AssemblerTest::OnFrameReady, this), STATUS_SUCCESS);
    ResetFrameAssembly(&assembler_);
  }
  void TearDown() override { FreeFrameAssembler(&assembler_); }

  void Feed(const Bytes& chunk) {
    ASSERT_EQ(AssembleVideoData(&assembler_, chunk.data(), static_cast<ULONG>(chunk.size())), STATUS_SUCCESS);
  }
  void FeedAll(const std::vector<Bytes>& chunks) {
    for (const Bytes& c : chunks) Feed(c);
  }

  FrameSlot* slot(int i) { return &assembler_.ring.frameSlots[i]; }
  FrameSlot* filling() { return assembler_.ring.fillingSlot; }
  static Bytes Contents(const FrameSlot* s) { return Bytes(s->buffer, s->buffer + s->length); }

  FrameAssembler assembler_{};
  // Frames in the order they were announced, copied when announced.
  std::vector<Bytes> delivered_;
  std::vector<const FrameSlot*> deliveredSlots_;
  // Off when other threads take the slots themselves.
  bool record_ = true;
  // What the event thread and reader do with each announced frame, at once. By default they take it
  // and give it back, as fast ones would.
  std::function<void(FrameSlot*)> onReady_ = [](FrameSlot* s) {
    EXPECT_TRUE(ChangeSlotState(s, SlotComplete, SlotFree));
  };

 private:
  static VOID OnFrameReady(PVOID context) {
    auto* self = static_cast<AssemblerTest*>(context);
    if (!self->record_) return;
    // Assembly announces the frame before it moves on: the filling slot is the completed one.
    FrameSlot* done = self->assembler_.ring.fillingSlot;
    EXPECT_NE(done, nullptr);
    if (done == nullptr) return;
    EXPECT_EQ(ReadSlotState(done), SlotComplete);
    self->delivered_.push_back(Contents(done));
    self->deliveredSlots_.push_back(done);
    if (self->onReady_) self->onReady_(done);
  }
};

}  // namespace assembly_test
