// Cost of the simulated camera: one 640x480 picture rendered (with the bridge at power-on, and as a
// driver programs it with settings held, changing and under flicker) and compressed, and one frame
// carried through the isochronous pipe end to end. Other benchmarks that stream from the simulated camera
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

// The bridge as a driver programs it: a gamma-like tone curve, more saturation, an offset, edge
// enhancement and colour windows narrower than the whole picture.
sim::BridgeImaging ProgrammedBridge() {
  sim::BridgeImaging bridge;
  bridge.channelGains = {1.25, 1.0, 1.4};
  bridge.tonePoints = {0, 35, 55, 72, 86, 99, 111, 122, 133, 143, 153, 162, 171, 180, 189, 197, 205};
  bridge.matrix = {19, 38, 7, -14, -27, 41, 41, -34, -7};
  bridge.offsets = {6, -2, 3};
  bridge.sharpness = 48;
  bridge.lumaLow = 20;
  bridge.lumaHigh = 235;
  bridge.windows[0] = {20, -20, 20, -20};
  bridge.windows[1] = {60, -10, 40, -60};
  return bridge;
}

// How the settings move between pictures.
enum class Settings {
  Held,      // streaming with settled exposure and gains
  Changing,  // the exposure moves every picture, as while the automatic exposure converges
  Flicker,   // held settings under a light that flickers with the mains
};

// The full picture with a programmed bridge.
void BM_SimRenderProgrammed(benchmark::State& state) {
  const auto settings = static_cast<Settings>(state.range(0));
  sim::SceneConfig config;
  if (settings == Settings::Flicker) config.mainsHz = 50;
  sim::Scene scene;
  std::string error;
  scene.Init(config, 1, &error);
  sim::SensorImaging imaging;
  imaging.exposureSeconds = 0.015;
  imaging.gain = 1.5;
  imaging.colourGain = {1.1, 1.0, 1.2};
  imaging.mirror = true;
  const sim::BridgeImaging bridge = ProgrammedBridge();
  sim::RenderedFrame frame;
  uint64_t n = 0;
  for (auto _ : state) {
    ++n;
    if (settings == Settings::Changing) imaging.exposureSeconds = 0.015 + 1e-6 * static_cast<double>(n % 1000);
    scene.Render(static_cast<int64_t>(n) * 666'666, n, imaging, bridge, &frame);
    benchmark::DoNotOptimize(frame.picture.y.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(n));
}
BENCHMARK(BM_SimRenderProgrammed)
    ->ArgName("settings")
    ->Arg(static_cast<int>(Settings::Held))
    ->Arg(static_cast<int>(Settings::Changing))
    ->Arg(static_cast<int>(Settings::Flicker))
    ->Unit(benchmark::kMillisecond);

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
