// The bridge's register request, as the USB device object offers it: one vendor control transfer
// that moves a run of bridge registers. BridgeIo sends every register access through it.
#pragma once

#include "driver/platform/types.h"

class RegisterChannel {
 public:
  // operation: bit 0 alone counts, odd = write (buffer to device), even = read (device to buffer).
  // lengthPlusOne: one more than the number of bytes to move (2 moves one byte, 9 moves eight).
  // registerAddress: the first bridge register, sent as the request's value field.
  // Returns true when the request succeeded. An access to register 0x08 pauses 1 ms before it
  // returns: that pause paces the sensor-bus transactions.
  virtual bool AccessRegister(ULONG operation, ULONG lengthPlusOne, USHORT registerAddress, PUCHAR buffer) = 0;

 protected:
  ~RegisterChannel() = default;
};
