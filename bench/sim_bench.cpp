// Cost of the simulated camera: one 640x480 picture rendered and compressed, and one frame carried
// through the isochronous pipe end to end. Other benchmarks that stream from the simulated camera
// pay this per frame.
#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "sim/bridge_registers.h"
#include "sim/frame_encoder.h"
#include "sim/scene.h"
#include "sim/sim_camera.h"
#include "sim/usb_descriptors.h"

namespace {

void BM_SimRenderPicture(benchmark::State& state) {
  sim::Scene scene;
  std::string error;
  scene.Init(sim::SceneConfig{}, 1, &error);
  sim::SensorImaging imaging;
  imaging.exposureSeconds = 0.015;
  sim::RenderedFrame frame;
  uint64_t n = 0;
  for (auto _ : state) {
    ++n;
    scene.Render(static_cast<int64_t>(n) * 666'666, n, imaging, {1, 1, 1}, &frame);
    benchmark::DoNotOptimize(frame.picture.y.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(n));
}
BENCHMARK(BM_SimRenderPicture)->Unit(benchmark::kMillisecond);

void BM_SimEncodePicture(benchmark::State& state) {
  sim::Scene scene;
  std::string error;
  scene.Init(sim::SceneConfig{}, 1, &error);
  sim::SensorImaging imaging;
  imaging.exposureSeconds = 0.015;
  sim::RenderedFrame frame;
  scene.Render(0, 1, imaging, {1, 1, 1}, &frame);
  sim::FrameEncoder encoder;
  std::vector<uint8_t> scan;
  for (auto _ : state) {
    encoder.Encode(frame.picture, sim::AnnexKLumaTable(), sim::AnnexKChromaTable(), &scan);
    benchmark::DoNotOptimize(scan.data());
  }
  state.counters["bytes"] = static_cast<double>(scan.size());
}
BENCHMARK(BM_SimEncodePicture)->Unit(benchmark::kMillisecond);

// A bus port with its own clock that runs timed work in order.
class BenchPort : public host::usb::BusPort {
 public:
  void Complete(host::usb::TransferId id, host::usb::TransferResult, uint32_t) override { done.push_back(id); }
  void CallAt(int64_t time, std::function<void()> work) override { timers.emplace(time, std::move(work)); }
  void RunUntil(int64_t until) {
    while (!timers.empty() && timers.begin()->first <= until) {
      auto node = timers.extract(timers.begin());
      now = std::max(now, node.key());
      node.mapped()();
    }
    now = until;
  }
  int64_t now = 0;
  std::vector<host::usb::TransferId> done;
  std::multimap<int64_t, std::function<void()>> timers;
};

void Control(sim::SimCamera& cam, BenchPort& port, host::usb::SetupPacket s, uint8_t* data, uint64_t& id) {
  cam.SubmitControl(++id, s, data);
  port.RunUntil(port.now + 10'000);
}

// Pictures at 15 fps over alternate setting 8 with two 32-packet transfers in flight.
void BM_SimStreamFrame(benchmark::State& state) {
  BenchPort port;
  sim::SimConfig config;
  config.clock = [&port] { return port.now; };
  std::string error;
  auto cam = sim::SimCamera::Create(config, &error);
  cam->Attach(&port);
  uint64_t id = 0;
  uint8_t setup[8] = {0xB1, 0x21, 0x11, 0x03, 0, 0, 0, 0x10};  // sensor prescaler 3
  Control(*cam, port, {0x41, 0x08, 0x08, 0, 8}, setup, id);
  Control(*cam, port, {0x01, 11, 8, 0, 0}, nullptr, id);
  uint8_t capture = 0x04;
  Control(*cam, port, {0x41, 0x08, 0x01, 0, 1}, &capture, id);
  constexpr uint32_t kPackets = 32;
  struct Transfer {
    uint64_t id;
    std::vector<uint8_t> buffer = std::vector<uint8_t>(kPackets * 1023);
    std::vector<host::usb::IsoPacket> packets = std::vector<host::usb::IsoPacket>(kPackets);
  };
  Transfer transfers[2];
  auto submit = [&](Transfer& t) {
    t.id = ++id;
    for (uint32_t i = 0; i < kPackets; ++i) t.packets[i] = {i * 1023, 1023, 0, host::usb::TransferResult::Ok};
    cam->SubmitIsochronousIn(t.id, sim::kIsoEndpoint, t.buffer.data(), t.packets.data(), kPackets);
  };
  submit(transfers[0]);
  submit(transfers[1]);
  for (auto _ : state) {
    const uint64_t target = cam->Counters().sent + 1;
    while (cam->Counters().sent < target) {
      port.RunUntil(port.now + 10'000);
      for (auto done : port.done) {
        for (auto& t : transfers) {
          if (t.id == done) submit(t);
        }
      }
      port.done.clear();
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_SimStreamFrame)->Unit(benchmark::kMillisecond);

}  // namespace
