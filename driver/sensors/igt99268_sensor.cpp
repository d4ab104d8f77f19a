// IGT99268: construction, the bridge set-up, power sequences, start-up values, identification,
// window and mirror. Exposure, gain and colour-gain scaling are the chip's own business (its
// automatic modes); those slots accept every value and send nothing.
#include "driver/sensors/igt99268_sensor.h"

#include "driver/sensors/register_bits_list.h"

namespace {

// A 7-bit address without the read/write bit; kSetupBus puts it into bits 6-0 of the bridge's
// register 0x09.
constexpr USHORT kSlaveAddress = 0x3C;

// Identification: registers 0x01 and 0x02 read 6 and 5.
constexpr USHORT kProductHigh = 6;
constexpr USHORT kProductLow = 5;

constexpr LONG kArrayWidth = 640;
// Upper bounds only: SetWindow cuts a larger request down to them and passes a smaller one on as
// it is.
constexpr LONG kArrayHeight = 480;
// The chip's picture starts one column and one row into its output.
constexpr ULONG kColumnLead = 1;
// SetWindow and GetBridgeWindow must use the same two leads, or a window read back would be
// reckoned from another origin than the one set.
constexpr ULONG kRowLead = 1;

// Serves both pulses of PowerUp, the reset and the enable.
constexpr ULONG kResetPulseMs = 1;


// Bridge set-up, six register-range writes. In the first, 0x01 bit 1 follows "ASIC0034" and 0x02
// bit 2 marks the QX25 variants; both are set at run time. The bus runs in the chip's mode (0x08
// bit 0 = 0) and the third list also places the bridge's window.
constexpr RegisterBits kSetupPins[] = {
    {0x01, 0, 0, 1}, {0x01, 1, 1, 0}, {0x01, 2, 2, 0}, {0x01, 5, 5, 1}, {0x01, 6, 6, 0}, {0x01, 7, 7, 0},
    {0x02, 0, 0, 0}, {0x02, 1, 1, 0}, {0x02, 2, 2, 0}, {0x02, 4, 4, 0}, {0x02, 5, 5, 0}, {0x02, 6, 6, 1},
};
// Each row gives register, high bit, low bit and value, so the last one fills bits 6-0 of 0x09
// with 0x3C. These six lists address the bridge's registers; the power-up and start-up tables
// below address the chip's, and the same number (0x04, 0x9A, 0xD4) means a different register
// there.
constexpr RegisterBits kSetupBus[] = {
    {0x08, 0, 0, 0}, {0x08, 7, 7, 1}, {0x09, 6, 0, kSlaveAddress},
};
// A register may be spread over several rows. For 0x17 the rows give 1 in bits 4-0, 0 in bit 5 and
// 1 in bit 6, together 0x41.
constexpr RegisterBits kSetupClock[] = {
    {0x12, 7, 0, 0x00}, {0x13, 7, 0, 0x00}, {0x15, 5, 0, 40}, {0x16, 4, 0, 30}, {0x17, 4, 0, 1}, {0x17, 5, 5, 0},
    {0x17, 6, 6, 1}, {0x18, 0, 0, 0}, {0x18, 1, 1, 1}, {0x18, 2, 2, 1}, {0x18, 3, 3, 0}, {0x18, 6, 6, 0},
    {0x19, 0, 0, 0}, {0x19, 1, 1, 0}, {0x19, 2, 2, 0}, {0x19, 3, 3, 0}, {0x19, 4, 4, 0}, {0x19, 5, 5, 0},
    {0x1A, 5, 0, 29}, {0x1B, 4, 0, 16},
};
constexpr RegisterBits kSetupImage[] = {
    {0x9A, 5, 5, 0}, {0x9B, 7, 0, 0x40}, {0x9C, 7, 0, 0x20}, {0x9D, 7, 0, 0x00}, {0x9E, 7, 0, 0}, {0x9F, 7, 0, 0x00},
};
constexpr RegisterBits kSetupWindow[] = {
    {0xD4, 6, 0, 96}, {0xD5, 6, 0, 0}, {0xD6, 6, 0, 0},
};
constexpr RegisterBits kSetupTiming[] = {
    {0x03, 5, 0, 0}, {0x04, 5, 0, 26}, {0x10, 2, 0, 3}, {0x10, 4, 4, 0}, {0x10, 5, 5, 0}, {0x10, 6, 6, 0},
    {0x11, 0, 0, 0},
};


// After the reset and enable pulses (register 0x00 bit 0, register 0x04 bit 0), single writes.
constexpr RegisterBits kPowerUpValues[] = {
    {0xD1, 2, 0, 7}, {0x0B, 6, 0, 99}, {0x0C, 4, 0, 0}, {0x0E, 7, 0, 0x04}, {0x11, 2, 0, 2}, {0x12, 3, 0, 0},
    {0x13, 0, 0, 1}, {0xCE, 7, 0, 0xA5},
};
// The counterpart of the first row of kPowerUpValues, which sets the same three bits to 7 for
// running.
constexpr RegisterBits kPowerDownMode = {0xD1, 2, 0, 1};

// Start-up values: 120 single-register writes in this order (the step number follows each).
constexpr RegisterBits kStartupValues[] = {
    {0x18, 7, 0, 0x00},  // 1
    {0x19, 7, 0, 0xB0},  // 2
    {0x20, 7, 0, 0x19},  // 3
    {0x21, 7, 0, 0x30},  // 4
    {0x24, 0, 0, 0},  // 5
    {0x25, 7, 0, 0x87},  // 6
    {0x29, 5, 0, 3},  // 7
    {0x2A, 7, 0, 0x3D},  // 8
    {0x2B, 1, 0, 0},  // 9
    {0x2C, 7, 0, 0xBF},  // 10
    {0x2D, 1, 0, 2},  // 11
    {0x2E, 7, 0, 0x14},  // 12
    {0x2F, 3, 0, 0},  // 13
    {0x30, 7, 0, 0xFA},  // 14
    {0x31, 3, 0, 1},  // 15
    {0x32, 7, 0, 0x31},  // 16
    {0x33, 1, 0, 0},  // 17
    {0x34, 7, 0, 0xFF},  // 18
    {0x35, 1, 0, 2},  // 19
    {0x36, 5, 0, 34},  // 20
    {0x3D, 4, 0, 27},  // 21
    {0x3E, 7, 0, 0xC3},  // 22
    {0x3F, 4, 0, 1},  // 23
    {0x40, 5, 0, 4},  // 24
    {0x41, 6, 0, 22},  // 25
    {0x42, 6, 0, 30},  // 26
    {0x43, 6, 0, 50},  // 27
    {0x44, 6, 0, 127},  // 28
    {0x45, 6, 0, 82},  // 29
    {0x47, 5, 0, 4},  // 30
    {0x48, 5, 0, 4},  // 31
    {0x49, 3, 0, 7},  // 32
    {0x4A, 3, 0, 4},  // 33
    {0x4B, 6, 0, 63},  // 34
    {0x4C, 7, 0, 0xA4},  // 35
    {0x4D, 7, 0, 0x85},  // 36
    {0x4E, 6, 0, 27},  // 37
    {0x4F, 7, 0, 0x20},  // 38
    {0x50, 3, 0, 15},  // 39
    {0x51, 6, 0, 20},  // 40
    {0x52, 6, 0, 47},  // 41
    {0x53, 7, 0, 0x46},  // 42
    {0x54, 7, 0, 0xB4},  // 43
    {0x55, 7, 0, 0xD7},  // 44
    {0x56, 5, 0, 27},  // 45
    {0x57, 5, 0, 34},  // 46
    {0x58, 6, 0, 34},  // 47
    {0x59, 6, 0, 36},  // 48
    {0x5A, 2, 0, 5},  // 49
    {0x64, 7, 0, 0x50},  // 50
    {0x65, 7, 0, 0x8D},  // 51
    {0x66, 7, 0, 0x00},  // 52
    {0x66, 7, 0, 0x02},  // 53
    {0x68, 7, 0, 0x01},  // 54
    {0x69, 7, 0, 0xAA},  // 55
    {0x6A, 7, 0, 0x80},  // 56
    {0x6B, 7, 0, 0x80},  // 57
    {0x6C, 7, 0, 0x40},  // 58
    {0x6D, 7, 0, 0x40},  // 59
    {0x6E, 7, 0, 0x40},  // 60
    {0x6F, 7, 0, 0x40},  // 61
    {0x70, 7, 0, 0x40},  // 62
    {0x71, 7, 0, 0x40},  // 63
    {0x72, 7, 0, 0x08},  // 64
    {0x73, 7, 0, 0x05},  // 65
    {0x74, 7, 0, 0xB8},  // 66
    {0x75, 7, 0, 0x0B},  // 67
    {0x76, 7, 0, 0x00},  // 68
    {0x78, 0, 0, 1},  // 69
    {0x7B, 7, 0, 0x02},  // 70
    {0x80, 7, 0, 0x8C},  // 71
    {0x81, 7, 0, 0xC1},  // 72
    {0x82, 7, 0, 0x86},  // 73
    {0x83, 7, 0, 0x8A},  // 74
    {0x88, 7, 0, 0x00},  // 75
    {0x8E, 7, 0, 0x3C},  // 76
    {0x8F, 7, 0, 0xDA},  // 77
    {0x90, 7, 0, 0xB4},  // 78
    {0x91, 7, 0, 0x76},  // 79
    {0x92, 7, 0, 0x6B},  // 80
    {0x93, 7, 0, 0xA7},  // 81
    {0x94, 7, 0, 0x4D},  // 82
    {0x95, 6, 0, 54},  // 83
    {0x9A, 4, 0, 0},  // 84
    {0x9D, 6, 0, 93},  // 85
    {0x9E, 6, 0, 75},  // 86
    {0xC3, 3, 0, 4},  // 87
    {0xC4, 7, 0, 0x44},  // 88
    {0xC5, 7, 0, 0x81},  // 89
    {0xC6, 7, 0, 0x81},  // 90
    {0xC7, 6, 0, 19},  // 91
    {0xC8, 5, 0, 1},  // 92
    {0xC9, 6, 0, 126},  // 93
    {0xCA, 5, 0, 10},  // 94
    {0xCB, 7, 0, 0x1A},  // 95
    {0xCC, 3, 0, 5},  // 96
    {0xCF, 7, 0, 0x81},  // 97
    {0xD0, 4, 0, 30},  // 98
    {0xD4, 7, 0, 0x4C},  // 99
    {0xD6, 7, 0, 0xFB},  // 100
    {0xD7, 7, 0, 0x86},  // 101
    {0xDB, 7, 0, 0x00},  // 102
    {0xDC, 1, 0, 3},  // 103
    {0xDD, 7, 0, 0x27},  // 104
    {0xDF, 7, 0, 0x0E},  // 105
    {0xE0, 1, 0, 0},  // 106
    {0xE2, 5, 0, 57},  // 107
    {0xE5, 7, 0, 0xBE},  // 108
    {0xE8, 7, 0, 0x00},  // 109
    {0xE9, 7, 0, 0x00},  // 110
    {0xEF, 7, 0, 0x24},  // 111
    {0xF0, 7, 0, 0x04},  // 112
    {0xF7, 0, 0, 0},  // 113
    {0xBE, 6, 0, 9},  // 114
    {0x04, 0, 0, 0},  // 115
    {0xCE, 7, 0, 0xA4},  // 116
    {0x04, 0, 0, 1},  // 117
    {0x09, 0, 0, 1},  // 118
    {0xBF, 0, 0, 1},  // 119
    {0xBA, 3, 0, 14},  // 120
};
// Catches a row lost or added while editing. It can't see a swapped order, which matters too: 0x66
// is written twice (0x00, then 0x02), and steps 115 to 117 change 0xCE while bit 0 of 0x04 is held
// low.
static_assert(sizeof(kStartupValues) / sizeof(kStartupValues[0]) == 120, "120 start-up writes");

}  // namespace

// Line and frame length start at 0, so GetLineLength and GetFrameLength return 0 until
// SetFrameRate has run.
Igt99268Sensor::Igt99268Sensor(BridgeIo* bridgeIo, ConfigEeprom* configEeprom)
    : Sensor(kFieldCount, kRegisterCount, bridgeIo, configEeprom), frameLines(0), lineLength(0), modes{} {
  // The Igt99268Field numbers index this table, so its row order and the enum must change
  // together.
  InstallFieldTable(Igt99268FieldTemplate(), kFieldCount);
  // Comes after the table is in place, as the shadow has to match this chip's rows.
  RebuildShadow();
}

bool Igt99268Sensor::ConfigureBridge() {
  // The lists are matched by position: pins, bus, clock, image, window, timing.
  static constexpr BridgeSetupLists kSetup = {ListOf(kSetupPins), ListOf(kSetupBus),    ListOf(kSetupClock),
                                               ListOf(kSetupImage), ListOf(kSetupWindow), ListOf(kSetupTiming)};
  // The two last arguments choose the run-time bits, 0x01 bit 1 and 0x02 bit 2, for which
  // kSetupPins only holds 0.
  return ConfigureBridgeWith(kSetup, SetupLine::FollowsFlag, Qx25Mark::Marked);
}

bool Igt99268Sensor::PowerUp() {
  // The chip's registers are reached through the bridge, so nothing is sent to the chip if its
  // lines don't come up.
  if (!PowerUpBridgeLines()) return false;
  // A reset pulse, then an enable pulse, then the chip's clock and power set-up.
  WriteField(kIgt99268Reset, 0, 0);
  // Keeps the reset bit low for 1 ms before it is raised again.
  Pause(kResetPulseMs);
  WriteField(kIgt99268Reset, 1, 0);
  // The enable bit gets the same low, wait, high sequence, and only after the reset has been
  // released.
  WriteField(kIgt99268Enable, 0, 0);
  Pause(kResetPulseMs);
  WriteField(kIgt99268Enable, 1, 0);
  // Leaves 0xCE at 0xA5 (165, clock scale 2); InitRegisters later replaces it.
  for (const RegisterBits& value : kPowerUpValues) WriteSensorBit(value, 0);
  return true;
}

bool Igt99268Sensor::PowerDown() {
  // The mode must be sent while the bridge lines are still up. If that write fails, the lines are
  // left as they are.
  if (!WriteSensorBit(kPowerDownMode, 0)) return false;
  return PowerDownBridgeLines();
}

bool Igt99268Sensor::InitRegisters() {
  // Step 116 sets 0xCE to 0xA4 (164, clock scale 1), so a scale picked earlier by SetFrameRate is
  // lost and the rate has to be set again afterwards.
  for (const RegisterBits& value : kStartupValues) WriteSensorBit(value, 0);
  // The chip starts from these values: its automatic modes must be programmed again.
  modes = Igt99268ChipModes{};
  return true;
}

bool Igt99268Sensor::Identify() {
  // Reads 0x01 and 0x02 in one go. No buffer is passed, because the values are picked up through
  // the field table below.
  if (!ReadRegisters(0x01, nullptr, 2, true)) return false;
  // Both halves must match; the table's initial zeros can't pass for a chip that was found.
  return FieldValue(kIgt99268ProductHigh) == kProductHigh && FieldValue(kIgt99268ProductLow) == kProductLow;
}

// The column and row offsets are ignored: the window starts at the fixed lead.
bool Igt99268Sensor::SetWindow(LONG width, LONG height, ULONG, ULONG, ULONG reserved, ULONG scale) {
  if (reserved != 0 || bridge == nullptr) return false;
  // Width and height are limited separately: 800 x 600 becomes 640 x 480, while 320 x 600 becomes
  // 320 x 480.
  return bridge->SetWindow(width < kArrayWidth ? width : kArrayWidth, height < kArrayHeight ? height : kArrayHeight,
                           kColumnLead, kRowLead, scale);
}

bool Igt99268Sensor::GetBridgeWindow(ULONG* width, ULONG* height, ULONG* startColumn, ULONG* startRow, ULONG,
                                     ULONG* scale) {
  return ReadBridgeWindow(kColumnLead, kRowLead, width, height, startColumn, startRow, scale);
}

bool Igt99268Sensor::SetMirror(bool on) {
  mirror = on;
  // Sets bit 0 of register 0x24; the requested state is also kept in mirror.
  WriteField(kIgt99268Mirror, on ? 1 : 0, 0);
  return true;
}

// The chip exposes, amplifies and flips by itself.
bool Igt99268Sensor::SetFlip(bool) { return true; }
// The value isn't stored either, so the exposure members don't describe what this chip is doing.
bool Igt99268Sensor::SetExposureDefault(ULONG) { return true; }
// Returns true even for a repeated value, unlike the MI0360, which returns false when nothing
// changes.
bool Igt99268Sensor::SetExposure(ULONG, ULONG) { return true; }
bool Igt99268Sensor::SetGainRange(double, double) { return true; }
// The gain member stays untouched, and SetColorGains here works from its own arguments alone.
bool Igt99268Sensor::SetGain(double, ULONG) { return true; }
// The scales are dropped: SetColorGains turns red, green and blue straight into bridge codes.
bool Igt99268Sensor::SetColorGainScale(double, double, double) { return true; }
