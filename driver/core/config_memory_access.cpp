// Configuration-memory transactions of the service mode. The bridge runs one sensor-bus transaction
// when registers 0x08..0x0F are written as one block with the start bit in 0x0F: 0x08 gives the
// direction and the byte count, 0x09 the slave, 0x0A the memory address and 0x0B..0x0E the data. A
// read leaves its bytes right-aligned in 0x0A..0x0E. 0x08 bit 2 reports the transaction done.
#include "driver/core/config_memory_access.h"

#include "driver/platform/kernel.h"

namespace {

// Bridge registers and values, in register order.
constexpr USHORT kRegisterControl = 0x01;  // sensor-bus mode of the memory: 2 with HV7131R and OV7648, else 0
constexpr UCHAR kControlBusModeShared = 0x02;
constexpr UCHAR kControlBusModeOwn = 0x00;
constexpr USHORT kRegisterClock = 0x02;  // written 0x10 before a memory write
constexpr UCHAR kClockMemoryWrite = 0x10;
constexpr USHORT kRegisterBusControl = 0x08;  // block of eight: 0x08..0x0F
constexpr USHORT kRegisterBusData = 0x0A;     // five data registers: 0x0A..0x0E

// Register 0x08 commands.
constexpr UCHAR kBusWrite = 0x80;         // | (address byte + data bytes) << 4
constexpr UCHAR kBusSetAddress = 0x90;    // write of the address byte alone
constexpr UCHAR kBusRead = 0x82;          // | (bytes to read) << 4
constexpr UCHAR kBusDone = 0x04;          // bit 2 of 0x08, read back
constexpr UCHAR kBusNoAck = 0x08;         // bit 3 of 0x08: no slave acknowledged
constexpr UCHAR kBusStart = 0x10;         // register 0x0F: start the transaction
constexpr UCHAR kMemorySlave = 0x50;      // register 0x09

constexpr ULONG kBlockBytes = 8;       // registers 0x08..0x0F
constexpr ULONG kStartOffset = 7;      // register 0x0F within the block
constexpr ULONG kWriteChunk = 4;       // data bytes per write transaction
constexpr ULONG kReadChunk = 5;        // bytes per read transaction
constexpr ULONG kPollLimit = 1000;     // about one second of 1 ms polls
constexpr LONG kSensorHv7131r = 0;
constexpr LONG kSensorOv7648 = 2;

// operation bit 0: 1 writes, 0 reads.
constexpr ULONG kWrite = 1;
constexpr ULONG kRead = 0;

bool WriteByte(RegisterChannel* registers, USHORT registerAddress, UCHAR value) {
  return registers->AccessRegister(kWrite, 2, registerAddress, &value);
}

// Two sensors share the bus with the memory in a mode of their own.
bool SelectBusMode(RegisterChannel* registers, LONG sensorIndex) {
  const bool shared = sensorIndex == kSensorHv7131r || sensorIndex == kSensorOv7648;
  return WriteByte(registers, kRegisterControl, shared ? kControlBusModeShared : kControlBusModeOwn);
}

bool SendBlock(RegisterChannel* registers, UCHAR (&block)[kBlockBytes]) {
  return registers->AccessRegister(kWrite, kBlockBytes + 1, kRegisterBusControl, block);
}

// Waits for the done bit. A poll that cannot be read, or that never sees the bit, only ends the
// wait: the transaction's outcome shows in the next step. False when the transaction finished
// without an acknowledge: the memory is not there (its reads would be zeros, its writes lost).
bool WaitBusDone(RegisterChannel* registers) {
  for (ULONG poll = 0; poll < kPollLimit; ++poll) {
    UCHAR status = 0;
    if (!registers->AccessRegister(kRead, 2, kRegisterBusControl, &status)) return true;
    if ((status & kBusDone) != 0) return (status & kBusNoAck) == 0;
    LARGE_INTEGER interval;
    interval.QuadPart = -10'000;  // 1 ms
    KeDelayExecutionThread(KernelMode, FALSE, &interval);
  }
  return true;
}

void ClearBlock(UCHAR (&block)[kBlockBytes], UCHAR command) {
  for (UCHAR& b : block) b = 0;
  block[0] = command;
  block[1] = kMemorySlave;
  block[kStartOffset] = kBusStart;
}

}  // namespace

bool WriteMemory(RegisterChannel* registers, LONG sensorIndex, UCHAR address, const UCHAR* bytes, ULONG count) {
  if (registers == nullptr || (count > 0 && bytes == nullptr)) return false;
  if (!SelectBusMode(registers, sensorIndex)) return false;
  if (!WriteByte(registers, kRegisterClock, kClockMemoryWrite)) return false;
  ULONG done = 0;
  while (done < count) {
    const ULONG k = count - done < kWriteChunk ? count - done : kWriteChunk;
    UCHAR block[kBlockBytes];
    ClearBlock(block, static_cast<UCHAR>(kBusWrite | ((k + 1) << 4)));
    block[2] = address;
    for (ULONG i = 0; i < k; ++i) block[3 + i] = bytes[done + i];
    if (!SendBlock(registers, block) || !WaitBusDone(registers)) return false;
    address = static_cast<UCHAR>(address + k);
    done += k;
  }
  return true;
}

bool ReadMemory(RegisterChannel* registers, LONG sensorIndex, UCHAR address, UCHAR* out, ULONG count) {
  if (registers == nullptr || (count > 0 && out == nullptr)) return false;
  for (ULONG i = 0; i < count; ++i) out[i] = 0;
  if (!SelectBusMode(registers, sensorIndex)) return false;
  ULONG done = 0;
  while (done < count) {
    const ULONG k = count - done < kReadChunk ? count - done : kReadChunk;
    UCHAR block[kBlockBytes];
    ClearBlock(block, kBusSetAddress);
    block[2] = address;
    if (!SendBlock(registers, block) || !WaitBusDone(registers)) return false;
    ClearBlock(block, static_cast<UCHAR>(kBusRead | (k << 4)));
    if (!SendBlock(registers, block) || !WaitBusDone(registers)) return false;
    UCHAR data[kReadChunk] = {};
    if (!registers->AccessRegister(kRead, kReadChunk + 1, kRegisterBusData, data)) return false;
    // A short read arrives right-aligned: the chunk's bytes are the last k of the five.
    for (ULONG i = 0; i < k; ++i) out[done + i] = data[kReadChunk - k + i];
    address = static_cast<UCHAR>(address + k);
    done += k;
  }
  return true;
}
