/*
 * Models the bridge chip as a byte array with special cases on top: computed reads, masked writes
 * and two table banks kept outside the array. Host writes arrive through Write, which may end in a
 * sensor-bus transaction whose result and status go back into the same registers for a later Read.
 * The remaining methods decode the raw codes into clock, gains, window size and pipeline
 * parameters on each call, so they reflect the latest writes.
 */
#include "sim/bridge_registers.h"

#include <algorithm>

namespace sim {

namespace {
constexpr uint8_t kCaptureBit = 0x04;
constexpr uint8_t kButtonBit = 0x10;
constexpr uint8_t kClock48MHzBit = 0x40;
constexpr uint8_t kBusReadBit = 0x02;
constexpr uint8_t kBusDoneBit = 0x04;
constexpr uint8_t kBusNoAckBit = 0x08;
constexpr uint8_t kBusStartBit = 0x10;
constexpr uint8_t kBusReadOnlyBits = kBusDoneBit | kBusNoAckBit;
constexpr int kBusDataCount = 5;
constexpr uint8_t kChipQx20 = 0x11;
constexpr uint8_t kChipQx30 = 0x12;
constexpr uint8_t kUnityChannelGain = 0x20;
}  // namespace

const QuantTable& AnnexKLumaTable() {
  static const QuantTable t = {16, 11, 12, 14, 12, 10, 16, 14, 13, 14, 18, 17, 16, 19, 24, 40,
                               26, 24, 22, 22, 24, 49, 35, 37, 29, 40, 58, 51, 61, 60, 57, 51,
                               56, 55, 64, 72, 92, 78, 64, 68, 87, 69, 55, 56, 80, 109, 81, 87,
                               95, 98, 103, 104, 103, 62, 77, 113, 121, 112, 100, 120, 92, 101, 103, 99};
  return t;
}

const QuantTable& AnnexKChromaTable() {
  static const QuantTable t = {17, 18, 18, 24, 21, 24, 47, 26, 26, 47, 99, 66, 56, 66, 99, 99,
                               99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                               99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                               99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
  return t;
}

// The bus is borrowed, must outlive this object and is used without a null check once a
// transaction starts. Both banks get the same tables, so switching banks before loading one
// changes nothing.
BridgeRegisters::BridgeRegisters(int variant, SensorBus* bus) : variant_(variant), bus_(bus) {
  regs_[BridgeReg::kRedGain] = kUnityChannelGain;
  regs_[BridgeReg::kBlueGain] = kUnityChannelGain;
  regs_[BridgeReg::kGreenGain] = kUnityChannelGain;
  SetPowerOnImaging();
  luma_ = {AnnexKLumaTable(), AnnexKLumaTable()};
  chroma_ = {AnnexKChromaTable(), AnnexKChromaTable()};
}

uint8_t BridgeRegisters::ChipId() const {
  if (chipIdOverride_) return *chipIdOverride_;
  // lastPowerWrite_ starts at zero, so variants 2 and 3 answer before register 0xF1 is first
  // written.
  const bool powerBitClear = (lastPowerWrite_ & 0x01) == 0;
  switch (variant_) {
    case 0:
    case 1:
      return kChipQx20;  // answers whatever 0xF1 holds
    case 2:
    case 3:
      return powerBitClear ? kChipQx20 : 0x00;  // answers only with 0xF1 bit 0 clear
    default:
      return kChipQx30;
  }
}

uint8_t BridgeRegisters::ReadOne(uint16_t reg) const {
  if (reg >= BridgeReg::kEnd) return 0;
  if (reg == BridgeReg::kChipId) return ChipId();
  if (reg == BridgeReg::kControl) {
    return static_cast<uint8_t>((regs_[reg] & ~kButtonBit) | (button_ ? kButtonBit : 0));
  }
  // The table port reads back the bank that writes load (the one not in use).
  const int idle = SelectedBank() ^ 1;
  // The chroma range lies above the luma range, so it must be tested first; the luma test alone
  // would also accept its addresses and index past 64 entries.
  if (reg >= BridgeReg::kChromaTable) return chroma_[idle][reg - BridgeReg::kChromaTable];
  if (reg >= BridgeReg::kLumaTable) return luma_[idle][reg - BridgeReg::kLumaTable];
  return regs_[reg];
}

void BridgeRegisters::Read(uint16_t first, uint8_t* data, size_t count) const {
  for (size_t i = 0; i < count; ++i) data[i] = ReadOne(static_cast<uint16_t>(first + i));
}

void BridgeRegisters::Write(uint16_t first, const uint8_t* data, size_t count, int64_t now) {
  bool startSeen = false;
  for (size_t i = 0; i < count; ++i) {
    // Held in 32 bits so that a run past 0xFFFF stops at the kEnd test and does not wrap round to
    // register 0.
    const uint32_t reg = first + static_cast<uint32_t>(i);
    const uint8_t v = data[i];
    if (reg >= BridgeReg::kEnd) break;
    // Worked out again for each byte, because a long write can pass through kCompression and swap
    // the banks before it reaches the tables.
    const int idle = SelectedBank() ^ 1;
    if (reg >= BridgeReg::kChromaTable) {
      chroma_[idle][reg - BridgeReg::kChromaTable] = v;
    } else if (reg >= BridgeReg::kLumaTable) {
      luma_[idle][reg - BridgeReg::kLumaTable] = v;
    } else if (reg == BridgeReg::kChipId) {
      // read-only
    } else if (reg == BridgeReg::kControl) {
      regs_[reg] = static_cast<uint8_t>(v & ~kButtonBit);
    } else if (reg == BridgeReg::kBusControl) {
      // The host cannot set or clear the done and no-ack bits; they keep what the last transaction
      // left.
      regs_[reg] = static_cast<uint8_t>((v & ~kBusReadOnlyBits) | (regs_[reg] & kBusReadOnlyBits));
    } else if (reg == BridgeReg::kBusStart) {
      regs_[reg] = static_cast<uint8_t>(v & 0x1F);
      startSeen = (v & kBusStartBit) != 0;
    } else {
      if (reg == BridgeReg::kPower) lastPowerWrite_ = v;
      regs_[reg] = v;
    }
  }
  // Run after the loop, so the transaction sees every register this write has loaded. One write to
  // 0x08..0x0F can therefore set up and start a transfer.
  if (startSeen) RunBusTransaction(now);
}

// Completes the whole transfer within the call: by the time Write returns, done is set and the
// start bit is clear. With control 0x32, bit 1 selects a read and bits 4 to 6 give 3 bytes, which
// land in 0x0C..0x0E.
void BridgeRegisters::RunBusTransaction(int64_t now) {
  uint8_t& control = regs_[BridgeReg::kBusControl];
  const bool read = (control & kBusReadBit) != 0;
  // The field can hold up to 7 but there are five data registers, so 6 and 7 are cut to 5.
  const int count = std::min((control >> 4) & 7, kBusDataCount);
  const uint8_t slave = regs_[BridgeReg::kBusSlave] & 0x7F;
  const uint8_t timing = regs_[BridgeReg::kBusStart] & 0x0F;
  control &= static_cast<uint8_t>(~kBusReadOnlyBits);
  bool ack = true;
  if (read) {
    uint8_t buffer[kBusDataCount] = {};
    ack = bus_->Read(now, slave, buffer, count, timing);
    // Bytes read arrive right-aligned: the last one in 0x0E.
    if (ack) {
      std::copy(buffer, buffer + count, regs_.begin() + BridgeReg::kBusData + kBusDataCount - count);
    }
  } else {
    // Unlike bytes read, bytes to send are left-aligned and start at 0x0A.
    ack = bus_->Write(now, slave, &regs_[BridgeReg::kBusData], count, timing);
  }
  // Done is set on failure as well; only the no-ack bit tells the two apart. A failed read leaves
  // the data registers as they were.
  control |= kBusDoneBit;
  if (!ack) control |= kBusNoAckBit;
  regs_[BridgeReg::kBusStart] &= static_cast<uint8_t>(~kBusStartBit);
}

uint32_t BridgeRegisters::PixelClockHz() const {
  const uint32_t divider = regs_[BridgeReg::kClockDivider] & 0x1F;
  // Divider 0 gives 48 MHz whatever the clock bit says, and avoids a division by zero.
  if (divider == 0) return 48'000'000;
  const uint32_t master = (regs_[BridgeReg::kControl] & kClock48MHzBit) ? 48'000'000 : 24'000'000;
  return master / divider;
}

std::array<double, 3> BridgeRegisters::ChannelGains() const {
  // Codes 0 to 127 give gains from 0.5 to about 2.48; the power-on code 0x20 gives 32 / 64 + 0.5 =
  // 1.0.
  auto gain = [this](uint16_t reg) { return (regs_[reg] & 0x7F) / 64.0 + 0.5; };
  return {gain(BridgeReg::kRedGain), gain(BridgeReg::kGreenGain), gain(BridgeReg::kBlueGain)};
}

// The pipeline's registers at power-on: a straight tone curve, the plain RGB to YCbCr matrix, no
// edge enhancement and colour detection over every pixel.
void BridgeRegisters::SetPowerOnImaging() {
  const BridgeImaging on;
  for (int k = 0; k < 17; ++k) regs_[BridgeReg::kToneCurve + k] = on.tonePoints[k];
  for (int k = 0; k < 9; ++k) {
    // Negative coefficients are kept as 12-bit two's complement: -11 becomes 0xFF5, stored as 0xF5
    // then 0x0F. Imaging reverses this.
    const uint16_t code = static_cast<uint16_t>(on.matrix[k]) & 0x0FFF;
    regs_[BridgeReg::kMatrix + 2 * k] = static_cast<uint8_t>(code & 0xFF);
    regs_[BridgeReg::kMatrix + 2 * k + 1] = static_cast<uint8_t>(code >> 8);
  }
  regs_[BridgeReg::kLumaHigh] = 0x3F;
  regs_[BridgeReg::kLumaLow] = 0x00;
  for (uint16_t first : {BridgeReg::kWindowA, BridgeReg::kWindowB}) {
    regs_[first] = 0x7F;
    regs_[first + 1] = 0x80;
    regs_[first + 2] = 0x7F;
    regs_[first + 3] = 0x80;
  }
}

BridgeImaging BridgeRegisters::Imaging() const {
  BridgeImaging im;
  im.channelGains = ChannelGains();
  for (int k = 0; k < 17; ++k) im.tonePoints[k] = regs_[BridgeReg::kToneCurve + k];
  for (int k = 0; k < 9; ++k) {
    const int code = regs_[BridgeReg::kMatrix + 2 * k] | ((regs_[BridgeReg::kMatrix + 2 * k + 1] & 0x0F) << 8);
    // Sign extension from 12 bits: 0xFF5 is 4085, and 4085 - 4096 = -11.
    im.matrix[k] = code >= 0x800 ? code - 0x1000 : code;
  }
  for (int k = 0; k < 3; ++k) {
    const int code = regs_[BridgeReg::kOffsets + k] & 0x3F;
    // The same with 6 bits: 0x3E is 62, giving -2.
    im.offsets[k] = code >= 0x20 ? code - 0x40 : code;
  }
  im.sharpness = regs_[BridgeReg::kSharpness];
  // The upper bound takes in the whole step of four levels: code 0x10 gives 67 here but 64 as a
  // lower bound, and 0x3F reaches 255.
  im.lumaHigh = (regs_[BridgeReg::kLumaHigh] & 0x3F) * 4 + 3;
  im.lumaLow = (regs_[BridgeReg::kLumaLow] & 0x3F) * 4;
  const uint16_t firsts[2] = {BridgeReg::kWindowA, BridgeReg::kWindowB};
  for (int w = 0; w < 2; ++w) {
    auto signedAt = [this](uint16_t reg) { return static_cast<int>(static_cast<int8_t>(regs_[reg])); };
    im.windows[w] = {signedAt(firsts[w]), signedAt(firsts[w] + 1), signedAt(firsts[w] + 2), signedAt(firsts[w] + 3)};
  }
  return im;
}

uint32_t BridgeRegisters::WindowPixels() const {
  const uint32_t w = (regs_[BridgeReg::kWidth] & 0x3F) * 16u;
  const uint32_t h = (regs_[BridgeReg::kHeight] & 0x1F) * 16u;
  // Either size at zero selects the full picture. Codes 0x28 and 0x1E give the same 640 by 480.
  return (w == 0 || h == 0) ? 640u * 480u : w * h;
}

}  // namespace sim
