// What the camera itself sends is outside input too: the byte on the snapshot button's interrupt
// pipe and the status header after each start marker in the video stream. A device between the
// bus and the simulated camera hands the driver the input's bytes there: button reads it holds
// complete with them, and the status headers of the video it passes on are overwritten with them.
// The stream must go on delivering frames or the black frame, and every read must complete.
//
// Input: a byte choosing the sensor and the format, the header bytes' length and bytes, then
// steps: a read, or a button read completing with a few bytes.
#include <string.h>

#include <map>
#include <mutex>

#include "fuzz/hosted_device.h"
#include "host/kernel/clock.h"
#include "sim/usb_descriptors.h"

namespace {

constexpr uint8_t kStartMarker[6] = {0xFF, 0xFF, 0x00, 0xC4, 0xC4, 0x96};
constexpr size_t kHeaderBytes = 56;

class Interposer : public host::usb::UsbDevice, public host::usb::BusPort {
 public:
  explicit Interposer(sim::SimCamera& camera) : camera_(camera) {}

  // The header bytes of the frames to come (taken 56 at a time; past them headers pass unchanged).
  void FeedHeaders(std::vector<uint8_t> bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    headers_ = std::move(bytes);
    headerAt_ = 0;
  }
  // Completes the button read the interposer holds (if any) with `bytes`.
  bool SendButton(std::vector<uint8_t> bytes) {
    host::usb::TransferId id;
    Held read;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (button_.empty()) return false;
      const auto held = button_.begin();
      id = held->first;
      read = held->second;
      button_.erase(held);
    }
    const uint32_t moved = static_cast<uint32_t>(bytes.size() < read.length ? bytes.size() : read.length);
    if (moved != 0) memcpy(read.buffer, bytes.data(), moved);
    port_->Complete(id, host::usb::TransferResult::Ok, moved);
    return true;
  }

  void Attach(host::usb::BusPort* port) override {
    port_ = port;
    camera_.Attach(this);
  }
  void Detach() override { camera_.Detach(); }
  std::vector<std::u16string> HardwareIds() override { return camera_.HardwareIds(); }
  void SubmitControl(host::usb::TransferId id, const host::usb::SetupPacket& setup, uint8_t* data) override {
    camera_.SubmitControl(id, setup, data);
  }
  void SubmitIsochronousIn(host::usb::TransferId id, uint8_t endpoint, uint8_t* buffer, host::usb::IsoPacket* packets,
                           uint32_t packetCount) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      video_[id] = Video{buffer, packets, packetCount, 0};
    }
    camera_.SubmitIsochronousIn(id, endpoint, buffer, packets, packetCount);
  }
  void SubmitBulkIn(host::usb::TransferId id, uint8_t endpoint, uint8_t* buffer, uint32_t length) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (endpoint == sim::kInterruptEndpoint) {
        button_[id] = Held{buffer, length};
        return;
      }
      video_[id] = Video{buffer, nullptr, 0, length};
    }
    camera_.SubmitBulkIn(id, endpoint, buffer, length);
  }
  void Cancel(host::usb::TransferId id) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (button_.erase(id) != 0) return;
      video_.erase(id);
    }
    camera_.Cancel(id);
  }

  // The camera's side.
  void Complete(host::usb::TransferId id, host::usb::TransferResult result, uint32_t actualLength) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const auto it = video_.find(id);
      if (it != video_.end()) {
        const Video& v = it->second;
        if (v.packets == nullptr) {
          Patch(v.buffer, actualLength < v.length ? actualLength : v.length);
        } else {
          for (uint32_t i = 0; i < v.packetCount; ++i)
            Patch(v.buffer + v.packets[i].offset, v.packets[i].actualLength);
        }
        video_.erase(it);
      }
    }
    port_->Complete(id, result, actualLength);
  }
  void CallAt(int64_t time, std::function<void()> work) override { port_->CallAt(time, std::move(work)); }

 private:
  struct Held {
    uint8_t* buffer;
    uint32_t length;
  };
  struct Video {
    uint8_t* buffer;
    host::usb::IsoPacket* packets;
    uint32_t packetCount;
    uint32_t length;
  };

  // Overwrites the header after each start marker lying whole in the chunk.
  void Patch(uint8_t* chunk, uint32_t length) {
    for (uint32_t at = 0; at + sizeof kStartMarker <= length; ++at) {
      if (memcmp(chunk + at, kStartMarker, sizeof kStartMarker) != 0) continue;
      if (headerAt_ >= headers_.size()) return;
      uint8_t* header = chunk + at + sizeof kStartMarker;
      const size_t room = length - at - sizeof kStartMarker;
      for (size_t i = 0; i < kHeaderBytes && i < room && headerAt_ < headers_.size(); ++i) header[i] = headers_[headerAt_++];
      at += sizeof kStartMarker - 1;
    }
  }

  sim::SimCamera& camera_;
  host::usb::BusPort* port_ = nullptr;
  std::mutex mutex_;
  std::map<host::usb::TransferId, Held> button_;
  std::map<host::usb::TransferId, Video> video_;
  std::vector<uint8_t> headers_;
  size_t headerAt_ = 0;
};

struct Rig {
  std::unique_ptr<sim::SimCamera> sim;
  std::unique_ptr<Interposer> interposer;
  std::unique_ptr<host::usb::Bus> bus;
  std::unique_ptr<host::stream::DeviceHandle> device;
};

Rig& RigFor(sim::SensorKind sensor) {
  static Rig* rigs[7] = {};
  fuzzhost::SharedRegistry();
  Rig*& rig = rigs[static_cast<int>(sensor)];
  if (rig == nullptr) {
    rig = new Rig;
    std::string error;
    rig->sim = sim::SimCamera::Create(fuzzhost::CameraOf(sensor), &error);
    if (!rig->sim) abort();
    rig->interposer = std::make_unique<Interposer>(*rig->sim);
    host::usb::BusOptions options;
    options.driverKeyName = fuzzhost::DriverKeyName(10 + static_cast<int>(sensor));
    rig->bus = std::make_unique<host::usb::Bus>(*rig->interposer, options);
    rig->device = std::make_unique<host::stream::DeviceHandle>(
        fuzzhost::Driver(), host::stream::DeviceStack{rig->bus->LowerDeviceObject(), rig->bus->PhysicalDeviceObject()});
    if (!NT_SUCCESS(rig->device->Start())) abort();
  }
  return *rig;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzhost::Input in(data, size);
  const uint8_t setup = in.Byte();
  Rig& rig = RigFor(static_cast<sim::SensorKind>(setup % 7));
  host::stream::DeviceHandle& device = *rig.device;
  rig.interposer->FeedHeaders(in.Bytes(in.Size()));
  const KS_DATAFORMAT_VIDEOINFOHEADER format = fuzzhost::FormatOf(in.Byte());
  host::stream::Stream* stream = nullptr;
  if (!NT_SUCCESS(device.OpenStream(0, &format, sizeof format, &stream))) abort();
  for (KSSTATE state : {KSSTATE_ACQUIRE, KSSTATE_PAUSE, KSSTATE_RUN}) device.SetState(stream, state);
  for (int step = 0; step < 8 && !in.Empty(); ++step) {
    const uint8_t kind = in.Byte();
    if (kind & 1) {
      rig.interposer->SendButton(in.Bytes(kind >> 5));
      continue;
    }
    const ULONG extent = format.VideoInfoHeader.bmiHeader.biSizeImage;
    host::stream::RequestPtr read = device.NewRead(stream, extent, 1);
    const host::stream::Result result = device.Read(stream, read, 2 * host::kSecond);
    if (!read->Done()) abort();
    if (NT_SUCCESS(result.status) && read->Header(0)->DataUsed > extent) abort();
  }
  device.CloseStream(stream);
  rig.interposer->FeedHeaders({});
  return 0;
}
