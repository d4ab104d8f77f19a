// OV7630 start-up: InitRegisters reads the whole register set into the shadow, then writes the
// start-up values below, one register run per step (steps 11 to 13 are single registers). Values
// are per bit field, {register, high bit, low bit, value}; bits a step does not name keep what was
// read from the chip. The window registers 0x17..0x1B are written both first and last.
#include "driver/sensors/ov7630_sensor.h"

namespace {

// Brings the chip's registers to a known state after power-up. The arrays hold the values, the
// step table puts them in sending order, and InitRegisters walks that table once the shadow has
// been filled from the chip. The read has to come first, because many entries set only some bits
// of a register and the rest must come from the shadow. Gain, exposure, prescaler and dummy pixels
// are left to the setters that own them.
constexpr RegisterBits kStep5[] = {
    {0x03, 7, 4, 8}, {0x04, 5, 5, 0}, {0x04, 4, 0, 16}, {0x05, 5, 5, 1}, {0x05, 4, 0, 0},
    {0x06, 7, 0, 0x80},
};
constexpr RegisterBits kStep6[] = {
    {0x0C, 5, 0, 32}, {0x0D, 5, 0, 32},
};
// The gaps are deliberate boundaries: 0x11 bits 5-0 belong to SetFrameRate, and 0x12 bits 7 and 6
// to PowerUp and SetMirror. Clearing 0x14 bit 5 selects the full frame, so GetFrameLength gives
// 525.
constexpr RegisterBits kStep7[] = {
    {0x11, 7, 7, 0}, {0x11, 6, 6, 0}, {0x12, 5, 5, 0}, {0x12, 4, 4, 0}, {0x12, 3, 3, 1},
    {0x12, 2, 2, 0}, {0x12, 1, 1, 0}, {0x12, 0, 0, 0}, {0x13, 7, 7, 1}, {0x13, 6, 6, 1},
    {0x13, 5, 5, 0}, {0x13, 4, 4, 0}, {0x13, 3, 3, 0}, {0x13, 2, 2, 0}, {0x13, 1, 1, 0},
    {0x13, 0, 0, 0}, {0x14, 7, 7, 0}, {0x14, 5, 5, 0}, {0x14, 4, 4, 0}, {0x14, 3, 3, 0},
    {0x14, 2, 2, 0}, {0x15, 7, 7, 1}, {0x15, 6, 6, 0}, {0x15, 5, 4, 0}, {0x15, 3, 3, 0},
    {0x15, 2, 2, 0}, {0x15, 0, 0, 0}, {0x16, 7, 2, 0}, {0x16, 1, 0, 3},
};
// LoadDefectTable scales two of these back to pixels: 0x17 holds 0x1B = 27, giving column 27 x 4 =
// 108, and 0x19 holds 5, giving row 5 x 2 = 10.
constexpr RegisterBits kStep8[] = {
    {0x17, 7, 0, 0x1B}, {0x18, 7, 0, 0xBD}, {0x19, 7, 0, 0x05}, {0x1A, 7, 0, 0xF6}, {0x1B, 7, 0, 0x04},
};
constexpr RegisterBits kStep9[] = {
    {0x1F, 7, 7, 0}, {0x1F, 6, 6, 0}, {0x1F, 5, 5, 0}, {0x1F, 0, 0, 0}, {0x20, 6, 6, 0},
    {0x20, 4, 4, 0}, {0x20, 3, 3, 0}, {0x20, 2, 2, 0}, {0x20, 1, 1, 0}, {0x20, 0, 0, 0},
    {0x23, 7, 6, 3}, {0x23, 5, 5, 0}, {0x23, 4, 4, 1}, {0x23, 1, 1, 1}, {0x23, 0, 0, 0},
    {0x24, 7, 0, 0x10}, {0x25, 7, 0, 0x8A}, {0x26, 7, 6, 2}, {0x26, 5, 4, 2}, {0x26, 2, 2, 0},
    {0x26, 1, 1, 0}, {0x26, 0, 0, 0}, {0x27, 6, 6, 1}, {0x27, 4, 4, 0}, {0x27, 3, 3, 1},
    {0x27, 2, 2, 0}, {0x27, 1, 1, 1}, {0x28, 7, 7, 1}, {0x28, 6, 6, 0}, {0x28, 5, 5, 1},
    {0x28, 4, 4, 0}, {0x28, 1, 1, 1}, {0x29, 6, 6, 1}, {0x29, 3, 3, 0},
};
// 0x2A bits 6-5 and register 0x2B are not named, since SetFrameRate keeps the dummy pixel count
// there.
constexpr RegisterBits kStep10[] = {
    {0x2A, 7, 7, 1}, {0x2A, 4, 4, 0}, {0x2A, 3, 3, 1}, {0x2A, 1, 1, 0}, {0x2A, 0, 0, 0},
    {0x2D, 7, 7, 0}, {0x2D, 6, 6, 0}, {0x2D, 4, 4, 0}, {0x2D, 2, 2, 0}, {0x2F, 7, 7, 0},
    {0x2F, 6, 0, 0}, {0x30, 7, 0, 0x18},
};
constexpr RegisterBits kStep11[] = {
    {0x21, 7, 0, 0x08},
};
constexpr RegisterBits kStep12[] = {
    {0x22, 7, 0, 0x00},
};
constexpr RegisterBits kStep13[] = {
    {0x2E, 7, 0, 0x00},
};
constexpr RegisterBits kStep14[] = {
    {0x32, 7, 4, 12}, {0x32, 3, 0, 2}, {0x33, 7, 7, 0}, {0x33, 6, 0, 8},
};
constexpr RegisterBits kStep15[] = {
    {0x4C, 7, 7, 0}, {0x4C, 5, 5, 0}, {0x4C, 4, 4, 0}, {0x4C, 2, 0, 0}, {0x4D, 3, 2, 0},
};
constexpr RegisterBits kStep16[] = {
    {0x60, 7, 7, 0}, {0x60, 6, 6, 0}, {0x60, 5, 5, 0}, {0x60, 4, 4, 0}, {0x60, 3, 2, 1},
    {0x60, 1, 0, 1}, {0x61, 7, 7, 0}, {0x61, 6, 4, 4}, {0x61, 3, 3, 0}, {0x61, 2, 2, 0},
    {0x61, 1, 0, 0}, {0x62, 7, 0, 0x12}, {0x63, 7, 0, 0x57}, {0x64, 7, 0, 0x73},
};
constexpr RegisterBits kStep17[] = {
    {0x65, 7, 0, 0x00}, {0x66, 7, 6, 1}, {0x66, 5, 4, 1}, {0x66, 3, 2, 1}, {0x66, 1, 0, 1},
    {0x67, 7, 6, 0}, {0x67, 4, 4, 0}, {0x67, 3, 2, 0}, {0x68, 7, 5, 5}, {0x69, 7, 4, 3},
    {0x69, 3, 3, 1}, {0x69, 2, 0, 0},
};
// 0x75 bit 7 is left to SetFlip. 0x76 bit 5 is written as 0, which agrees with PowerUp having
// taken the chip out of standby.
constexpr RegisterBits kStep18[] = {
    {0x6F, 7, 7, 0}, {0x6F, 4, 0, 31}, {0x70, 7, 7, 0}, {0x70, 6, 6, 0}, {0x70, 5, 5, 0},
    {0x70, 2, 2, 0}, {0x70, 1, 1, 0}, {0x71, 7, 7, 0}, {0x71, 6, 6, 0}, {0x71, 5, 5, 0},
    {0x71, 3, 2, 0}, {0x71, 1, 0, 0}, {0x72, 7, 0, 0x10}, {0x73, 7, 0, 0x50}, {0x74, 7, 7, 0},
    {0x74, 6, 5, 1}, {0x74, 3, 3, 0}, {0x74, 2, 0, 0}, {0x75, 3, 3, 0}, {0x75, 2, 2, 0},
    {0x76, 7, 7, 0}, {0x76, 5, 5, 0}, {0x76, 2, 2, 0}, {0x77, 7, 4, 15}, {0x77, 3, 0, 3},
    {0x78, 7, 0, 0x90}, {0x79, 7, 0, 0x98}, {0x7A, 7, 0, 0x98}, {0x7D, 7, 7, 1}, {0x7D, 6, 6, 1},
    {0x7D, 2, 2, 1},
};
// Must stay equal to kStep8: this step goes out last, so its values are the ones that remain.
constexpr RegisterBits kStep19[] = {
    {0x17, 7, 0, 0x1B}, {0x18, 7, 0, 0xBD}, {0x19, 7, 0, 0x05}, {0x1A, 7, 0, 0xF6}, {0x1B, 7, 0, 0x04},
};

// Points at one of the arrays above without owning it; the count travels along because the steps
// differ in length.
struct StartupStep {
  const RegisterBits* values;
  ULONG count;
  bool singleRegister;  // one WriteField instead of a WriteFields run
};

template <size_t N>
constexpr StartupStep Run(const RegisterBits (&values)[N]) {
  return {values, (ULONG)N, false};
}

// InitRegisters sends only values[0] of such a step, so a second entry would be dropped silently;
// the assertion turns that into a build error.
template <size_t N>
constexpr StartupStep Single(const RegisterBits (&values)[N]) {
  static_assert(N == 1, "a single-register step names one field");
  return {values, 1, true};
}

// Table order is bus order. A new array has no effect until it is listed here.
constexpr StartupStep kStartupSteps[] = {
    Run(kStep5),  Run(kStep6),  Run(kStep7),  Run(kStep8),     Run(kStep9),     Run(kStep10),    Single(kStep11),
    Single(kStep12), Single(kStep13), Run(kStep14), Run(kStep15), Run(kStep16), Run(kStep17), Run(kStep18), Run(kStep19),
};

// The register set is read in four runs of 32.
constexpr ULONG kReadRun = 32;
// 4 x 32 = 128 registers, 0x00 to 0x7F.
constexpr ULONG kReadRuns = 4;

}  // namespace

bool Ov7630Sensor::InitRegisters() {
  for (ULONG run = 0; run < kReadRuns; ++run) ReadRegisters(run * kReadRun, nullptr, kReadRun, true);
  // The chip takes what it can; a failed step does not stop the others.
  for (const StartupStep& step : kStartupSteps) {
    if (step.singleRegister)
      WriteSensorBit(step.values[0], 0);
    else
      WriteSensorBits(step.values, step.count, 0);
  }
  // Results of the reads and writes are not collected, so true does not tell the caller that every
  // step arrived.
  return true;
}
