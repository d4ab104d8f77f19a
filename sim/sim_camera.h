// The simulated camera: a device backend of the host's USB bus. It answers the standard requests,
// the bridge's vendor register requests (with the sensor bus and configuration memory behind them)
// and streams video on the isochronous or bulk pipe while capture is enabled. All timing follows
// the host clock through the bus port's timed work; the camera has no thread of its own.
//
// Thread safety: every public operation may be called from any thread; one lock guards the state.
// Completions and timed work are handed to the bus port after the lock is released.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/usb/usb_device.h"
#include "sim/config_memory.h"
#include "sim/faults.h"
#include "sim/scene.h"
#include "sim/sensor_bus.h"
#include "sim/sim_config.h"
#include "sim/video_stream.h"

namespace sim {

// One control transfer as the device saw it.
struct ControlRecord {
  int64_t time = 0;
  uint8_t bmRequestType = 0;
  uint8_t bRequest = 0;
  uint16_t wValue = 0;  // the first register of a vendor register request
  uint16_t wIndex = 0;
  uint16_t wLength = 0;
  std::vector<uint8_t> data;  // bytes written (OUT) or returned (IN)
  host::usb::TransferResult result = host::usb::TransferResult::Ok;
  bool completed = true;      // false for a request that was left hanging
  bool IsIn() const { return (bmRequestType & 0x80) != 0; }
};

// What the last captured picture really was, for closed-loop tests.
struct SceneTruth {
  uint64_t frameNumber = 0;   // 0: no picture yet
  int64_t captureTime = 0;
  double meanLuminance = 0;   // mean Y of the picture, 0..255
  std::array<double, 3> meanRgb{};
  SensorImaging imaging;      // exposure, gains and frame rate in effect
};

class SimCamera : public host::usb::UsbDevice {
 public:
  // Null with a message when the configuration cannot be built (e.g. an unreadable scene file).
  static std::unique_ptr<SimCamera> Create(const SimConfig& config, std::string* error);
  // From a device description such as "sim:sensor=ov7630,light=0.5" (see device_description.h).
  static std::unique_ptr<SimCamera> FromDescription(const std::string& description, std::string* error);
  ~SimCamera() override;

  // host::usb::UsbDevice
  void Attach(host::usb::BusPort* port) override;
  void Detach() override;
  std::vector<std::u16string> HardwareIds() override;
  void SubmitControl(host::usb::TransferId id, const host::usb::SetupPacket& setup, uint8_t* data) override;
  void SubmitIsochronousIn(host::usb::TransferId id, uint8_t endpoint, uint8_t* buffer,
                           host::usb::IsoPacket* packets, uint32_t packetCount) override;
  void SubmitBulkIn(host::usb::TransferId id, uint8_t endpoint, uint8_t* buffer, uint32_t length) override;
  void Cancel(host::usb::TransferId id) override;

  // The world around the camera.
  void PressButton();
  void SetLight(double light);
  void SetMainsFrequency(int hz);  // 0, 50 or 60
  void SetColourCast(const std::array<double, 3>& cast);

  // Faults.
  void FailTransfers(Pipe pipe, int count,
                     host::usb::TransferResult result = host::usb::TransferResult::Error);
  void HangTransfers(Pipe pipe, int count);  // never complete until cancelled
  void StallPipe(Pipe pipe);
  void FailIsoPackets(int count);
  // The next `count` isochronous packets, one in every `spacing`, fail with junk in them; the video
  // bytes they would have carried come in the packets after.
  void GarbleIsoPackets(int count, int spacing = 1);
  // Every video read fails until `duration` (host units) has passed; then the device heals.
  void FailVideoReadsFor(int64_t duration);
  void Disconnect();  // every pending request fails, later ones too
  bool Unplugged() const;  // Disconnect() has happened (by a test or a device fault)
  void CorruptFrames(Corruption kind, int frames);
  void InjectGarbage(size_t bytes);
  void SetBridgeChipId(std::optional<uint8_t> id);
  void CorruptSensorIdentification(bool corrupt);

  // Observation.
  std::vector<ControlRecord> ControlLog() const;
  std::vector<BusTransaction> SensorBusLog() const;
  void ClearLogs();
  SceneTruth Truth() const;
  // A recently captured picture by number (the last few are kept).
  std::optional<RenderedFrame> RecentFrame(uint64_t number) const;
  // Whether a device fault may have changed what the host received of a recent picture (its
  // payload, or the header after it that describes it): a corruption or junk it went out with, or
  // a failed, lost, hung or stalled video read while its bytes were on the way. Every picture up to
  // the last one a fault met counts as touched, whether or not it is still kept; so does a picture
  // not yet captured.
  bool FaultTouched(uint64_t number) const;
  VideoCounters Counters() const;
  // Keeps the last `frames` frames the bridge sends, for comparison with what the host assembled.
  void KeepSentFrames(size_t frames);
  std::vector<SentFrame> SentFrames() const;
  int AlternateSetting() const;
  uint8_t BridgeRegister(uint16_t reg) const;
  uint16_t SensorRegister(uint16_t reg) const;
  std::vector<DefectPosition> Defects() const;
  const SimConfig& Config() const;

  struct Core;

 private:
  explicit SimCamera(std::shared_ptr<Core> core);
  std::shared_ptr<Core> core_;
};

}  // namespace sim
