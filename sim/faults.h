// Faults a test can inject into the camera's USB behaviour.
#pragma once

#include <array>

#include "host/usb/usb_device.h"

namespace sim {

enum class Pipe { Control = 0, Isochronous = 1, Bulk = 2, Interrupt = 3 };

// How the next transfer on a pipe ends.
enum class Fate {
  Normal,
  Fail,   // completes with the configured error, no effect on the device
  Hang,   // never completes; only a cancel removes it
  Stall,  // completes with STALL
  Gone,   // the device is unplugged
};

class FaultPlan {
 public:
  void FailNext(Pipe pipe, int count, host::usb::TransferResult result) {
    auto& p = pipes_[Index(pipe)];
    p.fail += count;
    p.failResult = result;
  }
  void HangNext(Pipe pipe, int count) { pipes_[Index(pipe)].hang += count; }
  // Data pipes halt until CLEAR_FEATURE(ENDPOINT_HALT); the control pipe stalls its next request.
  void Stall(Pipe pipe) {
    if (pipe == Pipe::Control) {
      ++pipes_[Index(pipe)].stallOnce;
    } else {
      pipes_[Index(pipe)].halted = true;
    }
  }
  void ClearHalt(Pipe pipe) { pipes_[Index(pipe)].halted = false; }
  bool Halted(Pipe pipe) const { return pipes_[Index(pipe)].halted; }
  void Disconnect() { disconnected_ = true; }
  bool Disconnected() const { return disconnected_; }
  void FailIsoPackets(int count) { isoPacketErrors_ += count; }
  bool TakeIsoPacketError() {
    if (isoPacketErrors_ == 0) return false;
    --isoPacketErrors_;
    return true;
  }
  // The next `count` isochronous packets, one in every `spacing`, arrive damaged: error status and
  // junk in the buffer, while the bridge keeps the bytes it meant to send for the next packet.
  void GarbleIsoPackets(int count, int spacing) {
    garbledPackets_ += count;
    garbleSpacing_ = spacing > 1 ? spacing : 1;
    garbleGap_ = 0;
  }
  bool TakeIsoPacketGarble() {
    if (garbledPackets_ == 0) return false;
    if (garbleGap_ > 0) {
      --garbleGap_;
      return false;
    }
    --garbledPackets_;
    garbleGap_ = garbleSpacing_ - 1;
    return true;
  }

  Fate Next(Pipe pipe, host::usb::TransferResult* failResult) {
    if (disconnected_) return Fate::Gone;
    auto& p = pipes_[Index(pipe)];
    if (p.halted) return Fate::Stall;
    if (p.stallOnce > 0) {
      --p.stallOnce;
      return Fate::Stall;
    }
    if (p.hang > 0) {
      --p.hang;
      return Fate::Hang;
    }
    if (p.fail > 0) {
      --p.fail;
      *failResult = p.failResult;
      return Fate::Fail;
    }
    return Fate::Normal;
  }

 private:
  struct PipeFaults {
    int fail = 0;
    host::usb::TransferResult failResult = host::usb::TransferResult::Error;
    int hang = 0;
    int stallOnce = 0;
    bool halted = false;
  };
  static int Index(Pipe p) { return static_cast<int>(p); }
  std::array<PipeFaults, 4> pipes_{};
  int isoPacketErrors_ = 0;
  int garbledPackets_ = 0;
  int garbleSpacing_ = 1;
  int garbleGap_ = 0;
  bool disconnected_ = false;
};

}  // namespace sim
