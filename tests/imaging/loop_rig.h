// The image control engine in a closed loop with the simulated camera: the engine's register
// traffic and the video stream share one simulated clock. The rig starts a stream the way stream
// start does (power-up, alternate setting, format, stream configuration, capture), reads the
// isochronous video, cuts it into frames at the start markers and hands each frame's status and
// byte count to ImageControl::ProcessFrame, as the event thread does.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "driver/bridge/register_channel.h"
#include "driver/imaging/image_control.h"
#include "driver/usb/frame_status.h"
#include "host/usb/usb_device.h"
#include "sim/sim_camera.h"

namespace imaging_test {

// One processed frame as the loop saw it.
struct LoopFrame {
  uint64_t index = 0;          // frames processed before this one
  ULONG bytes = 0;             // payload bytes
  bool skipped = false;        // the bridge withheld the picture
  double meanBrightness = 0;   // the engine's meter for this frame
  double exposureSeconds = 0;  // what the simulated sensor exposed the latest picture with
  double gain = 0;
  double truthLuminance = 0;  // mean Y of the latest captured picture
  std::array<double, 3> truthRgb{};
  double rowSpread = 0;  // standard deviation of the row means of that picture / their mean
  LONG qualityStep = 0;  // step of the bank in use after the frame
  LONG frameBudget = 0;
  LONG slowDownSteps = 0;
};

class LoopRig : public RegisterChannel, public host::usb::BusPort {
 public:
  // Tuning words of the OV7630 as the installation ships them (ASC, AE, AWB, ASIC, Sensor).
  struct Tuning {
    std::array<ULONG, kAscWordCount> asc{};
    std::array<ULONG, kAeWordCount> ae{};
    std::array<ULONG, kAwbWordCount> awb{};
    std::array<ULONG, kAsicWordCount> asic{};
    std::array<ULONG, kSensorTuningWords> sensor{};
  };
  static Tuning ShippedOv7630Tuning();

  LoopRig(sim::SimConfig config, const Tuning& tuning);
  ~LoopRig() override;

  // Power-up, alternate setting, format, stream configuration and capture. False with a message.
  bool Start(int alternateSetting, LONG width, LONG height, std::string* error);
  // Streams until `frames` more frames are processed (or a minute of simulated time passes).
  std::vector<LoopFrame> Run(int frames);

  ImageControl& Engine() { return *engine_; }
  sim::SimCamera& Camera() { return *camera_; }
  int64_t Now() const { return now_; }

  bool AccessRegister(ULONG operation, ULONG lengthPlusOne, USHORT registerAddress, PUCHAR buffer) override;
  void Complete(host::usb::TransferId id, host::usb::TransferResult result, uint32_t actualLength) override;
  void CallAt(int64_t time, std::function<void()> work) override;

 private:
  struct IsoTransfer {
    host::usb::TransferId id = 0;
    std::vector<uint8_t> buffer;
    std::vector<host::usb::IsoPacket> packets;
  };
  bool Control(const host::usb::SetupPacket& setup, uint8_t* data);
  void RunTimersUntil(int64_t until);
  void Submit();
  void TakeFrames(std::vector<LoopFrame>* out, int limit);

  Tuning tuning_;
  int64_t now_ = 1'000'000;
  std::multimap<int64_t, std::function<void()>> timers_;
  std::map<host::usb::TransferId, host::usb::TransferResult> done_;
  host::usb::TransferId nextId_ = 1;
  std::unique_ptr<sim::SimCamera> camera_;
  FrameStatus status_{};
  std::unique_ptr<ImageControl> engine_;
  uint16_t packetSize_ = 0;
  std::vector<std::unique_ptr<IsoTransfer>> inFlight_;
  std::vector<uint8_t> stream_;  // bytes received and not yet cut into frames
  uint64_t processed_ = 0;
};

// The first frame from which the exposure loop has settled, or -1: the engine's brightness is inside
// the tolerance band (`lower`..`upper` times `target`, where an adjustment ends) and from then on stays
// inside the band twice as wide, outside which the engine starts a new adjustment. A loop that stops
// just inside the band may see later frames dip just below it; the engine rightly leaves those alone.
int SettledFrom(const std::vector<LoopFrame>& frames, double target, double lower, double upper);

}  // namespace imaging_test
