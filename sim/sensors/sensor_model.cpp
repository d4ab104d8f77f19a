/*
 * Holds the table of known sensors and the register file they share, and builds the model for a
 * given kind. Bus transfers set a register pointer and then go through WriteRegister or
 * ReadRegister, so chip-specific overrides see bus writes too. The subclasses read the stored
 * values to compute their imaging state.
 */
#include "sim/sensors/sensor_model.h"

#include "sim/sensors/hv7131r_model.h"
#include "sim/sensors/igt99268_model.h"
#include "sim/sensors/mi0360_model.h"
#include "sim/sensors/ov7630_model.h"
#include "sim/sensors/ov7648_model.h"
#include "sim/sensors/ov7660_model.h"
#include "sim/sensors/pas202_model.h"

namespace sim {

// The rows must stay in the numeric order of SensorKind, because InfoOf uses the kind as an index.
// The table is a function-local static, so references to its rows stay valid for the models that
// keep them.
const std::vector<SensorInfo>& SensorTable() {
  // clang-format off
  static const std::vector<SensorInfo> table = {
    // kind               name        addr  width regs   identification                                   VID     PID     PID (QX40)
    {SensorKind::Hv7131r,  "hv7131r",  0x11, 1, 0x44,  {{0x00, 0x02}},                                    0x0C45, 0x6122, 0x6130},
    {SensorKind::Mi0360,   "mi0360",   0x5D, 2, 0x65,  {{0x00, 0x8221}},                                  0x0C45, 0x6123, 0x6131},
    {SensorKind::Ov7648,   "ov7648",   0x21, 1, 0x81,  {{0x0A, 0x76}, {0x0B, 0x48}, {0x1C, 0x7F}, {0x1D, 0xA2}}, 0x0C45, 0x612A, 0x6132},
    {SensorKind::Ov7630,   "ov7630",   0x21, 1, 0x81,  {{0x0A, 0x76}, {0x0B, 0x31}, {0x1C, 0x7F}, {0x1D, 0xA2}}, 0x0C45, 0x6120, 0x6133},
    {SensorKind::Igt99268, "igt99268", 0x3C, 1, 0x100, {{0x01, 0x06}, {0x02, 0x05}},                      0x0C45, 0x6128, 0x6134},
    {SensorKind::Ov7660,   "ov7660",   0x21, 1, 0x100, {{0x0A, 0x76}, {0x0B, 0x60}, {0x1C, 0x7F}, {0x1D, 0xA2}}, 0x0C45, 0x612C, 0x6135},
    {SensorKind::Pas202,   "pas202",   0x40, 1, 0x19,  {{0x00, 0x01}, {0x01, 0x70}},                      0x0C45, 0x612F, 0x6136},
  };
  // clang-format on
  return table;
}

const SensorInfo& InfoOf(SensorKind kind) { return SensorTable()[static_cast<int>(kind)]; }

// Leaves the registers at zero: a virtual call from here would not reach a subclass's
// PowerOnValues. MakeSensorModel calls Reset once the object is complete.
SensorModel::SensorModel(const SensorInfo& info) : info_(info), regs_(256, 0) {}

// Stores directly, since WriteRegister refuses identification registers. These come last so that
// they win over a power-on entry for the same register. The bus pointer is left alone.
void SensorModel::Reset() {
  std::fill(regs_.begin(), regs_.end(), 0);
  for (const auto& [reg, value] : PowerOnValues()) regs_[reg % regs_.size()] = value;
  for (const auto& [reg, value] : info_.identification) regs_[reg % regs_.size()] = value;
}

bool SensorModel::IsIdentification(uint16_t reg) const {
  for (const auto& id : info_.identification) {
    if (id.first == reg) return true;
  }
  return false;
}

uint16_t SensorModel::ReadRegister(uint16_t reg) const {
  uint16_t v = regs_[reg % regs_.size()];
  // Flips the lowest bit on the way out, so 0x76 reads as 0x77 while the stored value stays intact
  // and returns when the fault is switched off.
  if (corruptId_ && IsIdentification(reg)) v ^= 0x01;
  return v;
}

void SensorModel::WriteRegister(uint16_t reg, uint16_t value) {
  if (IsIdentification(reg)) return;  // read-only on every chip
  if (info_.registerBytes == 1) value &= 0xFF;
  regs_[reg % regs_.size()] = value;
}

SensorImaging SensorModel::Imaging(uint32_t) const {
  // Sensors without a timing model yet run at a fixed rate with a fixed exposure.
  return SensorImaging{};
}

// The first byte selects the register, so the caller must pass at least one. A one-byte write
// merely sets the pointer, which is how a later Read is aimed. The pointer advances per register
// and wraps from 0xFF to 0.
bool SensorModel::Write(const uint8_t* bytes, int count) {
  pointer_ = bytes[0];
  if (info_.registerBytes == 1) {
    for (int i = 1; i < count; ++i) WriteRegister(pointer_++ & 0xFF, bytes[i]);
    pointer_ &= 0xFF;
    return true;
  }
  // 16-bit registers: high byte, then low byte; an unpaired last byte is not latched.
  for (int i = 1; i + 1 < count; i += 2) {
    WriteRegister(pointer_, static_cast<uint16_t>(bytes[i] << 8 | bytes[i + 1]));
    pointer_ = (pointer_ + 1) & 0xFF;
  }
  return true;
}

bool SensorModel::Read(uint8_t* out, int count) {
  if (info_.registerBytes == 1) {
    for (int i = 0; i < count; ++i) {
      out[i] = static_cast<uint8_t>(ReadRegister(pointer_));
      pointer_ = (pointer_ + 1) & 0xFF;
    }
    return true;
  }
  for (int i = 0; i < count; ++i) {
    const uint16_t v = ReadRegister((pointer_ + i / 2) & 0xFF);
    out[i] = static_cast<uint8_t>((i % 2 == 0) ? v >> 8 : v & 0xFF);
  }
  // An odd count leaves the last register half read and does not step past it: 3 bytes from
  // register 5 return all of 5 and the high byte of 6, and the next read starts at 6 again.
  pointer_ = (pointer_ + count / 2) & 0xFF;
  return true;
}

namespace {
class PlainSensor : public SensorModel {
 public:
  using SensorModel::SensorModel;
};
}  // namespace

// The model refers to its table row instead of copying it, and the caller owns the model.
std::unique_ptr<SensorModel> MakeSensorModel(SensorKind kind) {
  std::unique_ptr<SensorModel> model;
  if (kind == SensorKind::Ov7630) {
    model = std::make_unique<Ov7630Model>(InfoOf(kind));
  } else if (kind == SensorKind::Ov7648) {
    model = std::make_unique<Ov7648Model>(InfoOf(kind));
  } else if (kind == SensorKind::Ov7660) {
    model = std::make_unique<Ov7660Model>(InfoOf(kind));
  } else if (kind == SensorKind::Hv7131r) {
    model = std::make_unique<Hv7131rModel>(InfoOf(kind));
  } else if (kind == SensorKind::Mi0360) {
    model = std::make_unique<Mi0360Model>(InfoOf(kind));
  } else if (kind == SensorKind::Pas202) {
    model = std::make_unique<Pas202Model>(InfoOf(kind));
  } else if (kind == SensorKind::Igt99268) {
    model = std::make_unique<Igt99268Model>(InfoOf(kind));
  } else {
    model = std::make_unique<PlainSensor>(InfoOf(kind));
  }
  // Done here because the virtual calls now reach the subclass, whose power-on values and latched
  // state are filled in by this call.
  model->Reset();
  return model;
}

}  // namespace sim
