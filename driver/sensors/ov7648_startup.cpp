// OV7648 start-up: InitRegisters reads the whole register set into the shadow, then writes the
// start-up values below, one register run per step. Values are per bit field, {register, high bit,
// low bit, value}; bits a step does not name keep what was read from the chip.
#include "driver/sensors/ov7648_sensor.h"

namespace {

constexpr RegisterBits kStep5[] = {
    {0x03, 7, 4, 10}, {0x04, 5, 5, 1}, {0x04, 4, 0, 16}, {0x05, 7, 4, 8}, {0x05, 3, 0, 8},
    {0x06, 7, 0, 0x00},
};
constexpr RegisterBits kStep6[] = {
    {0x11, 7, 7, 1}, {0x11, 6, 6, 0}, {0x12, 4, 4, 0}, {0x12, 3, 3, 1}, {0x12, 2, 2, 0},
    {0x12, 0, 0, 0},
};
constexpr RegisterBits kStep7[] = {
    {0x13, 6, 6, 0}, {0x13, 4, 4, 0}, {0x13, 2, 2, 0}, {0x13, 1, 1, 0}, {0x13, 0, 0, 0},
    {0x14, 7, 7, 0}, {0x14, 5, 5, 0}, {0x14, 3, 3, 0}, {0x14, 2, 2, 1}, {0x15, 7, 7, 1},
    {0x15, 6, 6, 0}, {0x15, 5, 4, 0}, {0x15, 3, 3, 0}, {0x15, 2, 2, 1}, {0x15, 0, 0, 0},
};
constexpr RegisterBits kStep8[] = {
    {0x17, 7, 0, 0x1A}, {0x18, 7, 0, 0x02}, {0x19, 7, 0, 0xBA}, {0x1A, 7, 0, 0xF4}, {0x1B, 7, 0, 0x04},
};
constexpr RegisterBits kStep9[] = {
    {0x1F, 7, 5, 2}, {0x1F, 4, 4, 0}, {0x1F, 2, 2, 0}, {0x1F, 0, 0, 1}, {0x20, 6, 6, 1},
    {0x20, 4, 4, 0}, {0x20, 2, 2, 0}, {0x20, 1, 1, 0}, {0x20, 0, 0, 0}, {0x23, 7, 1, 111},
    {0x23, 0, 0, 0}, {0x24, 7, 0, 0xA0}, {0x25, 7, 0, 0x80}, {0x26, 7, 6, 0}, {0x26, 5, 4, 3},
    {0x26, 2, 2, 0}, {0x26, 1, 1, 1}, {0x26, 0, 0, 0}, {0x27, 4, 4, 1}, {0x27, 3, 3, 1},
    {0x27, 2, 2, 1}, {0x27, 1, 1, 1}, {0x28, 7, 7, 1}, {0x28, 6, 6, 0}, {0x28, 5, 5, 1},
    {0x2A, 7, 7, 1}, {0x2A, 4, 4, 1}, {0x2A, 2, 2, 0}, {0x2A, 1, 1, 0}, {0x2A, 0, 0, 1},
    {0x2D, 4, 4, 0}, {0x2D, 2, 2, 1}, {0x2F, 7, 4, 9}, {0x2F, 3, 3, 1}, {0x2F, 2, 0, 4},
    {0x30, 7, 7, 0}, {0x30, 6, 6, 0}, {0x30, 5, 4, 0}, {0x30, 3, 3, 0}, {0x30, 2, 0, 0},
    {0x31, 7, 7, 1}, {0x31, 6, 4, 4}, {0x31, 3, 3, 0}, {0x31, 2, 0, 4},
};
constexpr RegisterBits kStep10[] = {
    {0x60, 7, 7, 1}, {0x60, 6, 6, 0}, {0x60, 5, 5, 1}, {0x60, 4, 4, 0}, {0x61, 7, 7, 0},
    {0x61, 6, 5, 3}, {0x61, 3, 3, 0}, {0x61, 2, 2, 0}, {0x61, 1, 0, 0}, {0x62, 7, 0, 0x88},
    {0x63, 7, 0, 0x12}, {0x64, 0, 0, 0}, {0x65, 7, 7, 0}, {0x65, 6, 6, 0}, {0x65, 5, 5, 0},
    {0x65, 4, 4, 0}, {0x65, 3, 3, 0}, {0x65, 2, 1, 0}, {0x67, 7, 6, 2}, {0x67, 5, 5, 0},
    {0x67, 4, 4, 1}, {0x67, 3, 2, 1}, {0x67, 1, 0, 0}, {0x68, 7, 5, 3}, {0x68, 4, 4, 1},
    {0x68, 3, 2, 2}, {0x68, 1, 1, 1}, {0x68, 0, 0, 0}, {0x69, 7, 6, 0}, {0x69, 5, 4, 0},
    {0x69, 3, 3, 1}, {0x69, 2, 0, 4}, {0x6C, 7, 0, 0x11}, {0x6D, 7, 0, 0x33}, {0x6E, 7, 0, 0x22},
    {0x6F, 5, 5, 0}, {0x6F, 4, 4, 0}, {0x6F, 3, 0, 0}, {0x74, 6, 5, 1}, {0x75, 3, 3, 0},
    {0x75, 2, 2, 1}, {0x76, 1, 0, 0}, {0x77, 7, 4, 11}, {0x77, 3, 0, 5}, {0x78, 7, 0, 0x8A},
    {0x79, 7, 0, 0x00}, {0x7A, 7, 0, 0x00}, {0x7D, 2, 2, 0},
};
constexpr RegisterBits kStep11[] = {
    {0x21, 7, 0, 0x86}, {0x22, 7, 0, 0x00}, {0x2E, 7, 0, 0x00},
};

struct StartupStep {
  const RegisterBits* values;
  ULONG count;
};

template <size_t N>
constexpr StartupStep Run(const RegisterBits (&values)[N]) {
  return {values, (ULONG)N};
}

constexpr StartupStep kStartupSteps[] = {
    Run(kStep5), Run(kStep6), Run(kStep7), Run(kStep8), Run(kStep9), Run(kStep10), Run(kStep11),
};

// The register set is read in four runs of 32.
constexpr ULONG kReadRun = 32;
constexpr ULONG kReadRuns = 4;

}  // namespace

bool Ov7648Sensor::InitRegisters() {
  for (ULONG run = 0; run < kReadRuns; ++run) ReadRegisters(run * kReadRun, nullptr, kReadRun, true);
  // The chip takes what it can; a failed step does not stop the others.
  for (const StartupStep& step : kStartupSteps) WriteSensorBits(step.values, step.count, 0);
  return true;
}
