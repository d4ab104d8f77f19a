// The image sensors behind the bridge, modelled from the chip side: a register file on the sensor
// bus (8-bit registers, or 16-bit ones sent high byte first) with the identification values each
// chip answers, and the imaging state (frame rate, exposure, gains) its registers and the bridge's
// clock give.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "sim/sensor_bus.h"
#include "sim/sim_config.h"

namespace sim {

// One row per sensor: bus address, register width, identification and the USB IDs a camera with
// that sensor reports by default. The default IDs must be ones the installation data lists for the
// sensor; the second pair lies outside the bridge identification's nine IDs (a QX40 camera).
struct SensorInfo {
  SensorKind kind;
  const char* name;           // as in device descriptions
  uint8_t address;            // 7-bit sensor-bus address
  int registerBytes;          // 1, or 2 for 16-bit registers sent high byte first
  int registerCount;          // addresses 0 .. registerCount - 1 are modelled
  std::vector<std::pair<uint16_t, uint16_t>> identification;  // read-only (register, value)
  uint16_t vendorId;
  uint16_t productId;         // one of the nine bridge IDs
  uint16_t productIdQx40;     // not one of them
};

const std::vector<SensorInfo>& SensorTable();
const SensorInfo& InfoOf(SensorKind kind);

// What the sensor does to light at a moment, as its registers say.
struct SensorImaging {
  double frameRate = 15.0;         // frames per second
  double exposureSeconds = 1.0 / 30.0;
  double rowSeconds = 1.0 / (15.0 * 500.0);  // line period, for the rolling shutter
  double gain = 1.0;               // global analogue gain
  std::array<double, 3> colourGain = {1.0, 1.0, 1.0};  // red, green, blue
  bool mirror = false;             // picture mirrored left to right
  bool flip = false;               // picture upside down
  bool standby = false;            // no light reaches the output
};

class SensorModel : public SensorBusSlave {
 public:
  explicit SensorModel(const SensorInfo& info);
  const SensorInfo& Info() const { return info_; }

  uint16_t ReadRegister(uint16_t reg) const;
  virtual void WriteRegister(uint16_t reg, uint16_t value);
  // Restores the power-on register values.
  virtual void Reset();
  // `bridgePixelClock`: the clock the bridge gives the sensor, in Hz.
  virtual SensorImaging Imaging(uint32_t bridgePixelClock) const;
  // Called after each picture the sensor delivered, with its mean luminance (0..255): a chip with
  // its own automatic exposure meters here.
  virtual void FrameCaptured(double /*meanLuminance*/) {}
  // Makes the identification registers answer wrongly (a fault for tests).
  void CorruptIdentification(bool corrupt) { corruptId_ = corrupt; }

  bool Write(const uint8_t* bytes, int count) override;
  bool Read(uint8_t* out, int count) override;
  uint16_t Pointer() const override { return pointer_; }

 protected:
  // Power-on values beyond the identification registers.
  virtual std::vector<std::pair<uint16_t, uint16_t>> PowerOnValues() const { return {}; }
  bool IsIdentification(uint16_t reg) const;
  uint16_t Reg(uint16_t reg) const { return regs_[reg % regs_.size()]; }

 private:
  const SensorInfo& info_;
  std::vector<uint16_t> regs_;
  uint16_t pointer_ = 0;
  bool corruptId_ = false;
};

std::unique_ptr<SensorModel> MakeSensorModel(SensorKind kind);

}  // namespace sim
