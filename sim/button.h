// The snapshot button: a press sends one event byte (1) on the interrupt pipe and holds bridge
// register 0x01 bit 4 high for a while.
#pragma once

#include <cstdint>

namespace sim {

constexpr int64_t kButtonHoldTime = 3'000'000;  // 300 ms in host units
constexpr uint8_t kButtonEventByte = 1;

class Button {
 public:
  void Press(int64_t now) {
    releaseAt_ = now + kButtonHoldTime;
    ++pendingEvents_;
  }
  bool Level(int64_t now) const { return now < releaseAt_; }
  // One event for the interrupt pipe, if a press has not been reported yet.
  bool TakeEvent() {
    if (pendingEvents_ == 0) return false;
    --pendingEvents_;
    return true;
  }
  int PendingEvents() const { return pendingEvents_; }

 private:
  int64_t releaseAt_ = INT64_MIN;
  int pendingEvents_ = 0;
};

}  // namespace sim
