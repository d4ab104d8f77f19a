// Processor time of a 30 fps 640 x 480 RGB24 capture through the whole stack: the simulated camera
// on the host's bus, the driver in the host's stream class, read after read as `orbcam capture`
// reads. The clock auto-advances, so the run takes only the processor time it costs.
//
// The process's processor time over the timed reads, less the simulated camera's (its calls and
// timed work, metered by the thread's own clock with the bus completions it makes taken back out,
// since those run the driver's completion routines) and less the application's reading thread,
// is the driver's (with the host's stream class and bus, which play the system's part). Reported
// per delivered frame and as a share of the 33.3 ms frame interval.
#include <benchmark/benchmark.h>
#include <time.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "apps/orbcam/video_capture.h"
#include "driver/core/stream_class_entry.h"
#include "driver/platform/kernel.h"
#include "host/kernel/clock.h"
#include "host/kernel/pool_stats.h"
#include "host/kernel/threads.h"
#include "host/registry/install_data.h"
#include "host/registry/process_registry.h"
#include "host/registry/registry_store.h"
#include "host/stream/device_handle.h"
#include "host/stream/stream_driver.h"
#include "host/usb/bus.h"
#include "sim/sim_camera.h"

namespace {

int64_t ClockNs(clockid_t id) {
  timespec t{};
  clock_gettime(id, &t);
  return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}
int64_t ThreadCpuNs() { return ClockNs(CLOCK_THREAD_CPUTIME_ID); }
int64_t ProcessCpuNs() { return ClockNs(CLOCK_PROCESS_CPUTIME_ID); }

// The simulated camera behind a meter: every call into it and every piece of its timed work counts
// as the camera's processor time, except the completions it hands to the bus.
class MeteredDevice : public host::usb::UsbDevice, public host::usb::BusPort {
 public:
  explicit MeteredDevice(host::usb::UsbDevice& device) : device_(device) {}

  int64_t Nanoseconds() const { return total_.load(std::memory_order_relaxed); }

  void Attach(host::usb::BusPort* port) override {
    port_ = port;
    Scope s(this);
    device_.Attach(this);
  }
  void Detach() override {
    Scope s(this);
    device_.Detach();
  }
  std::vector<std::u16string> HardwareIds() override { return device_.HardwareIds(); }
  void SubmitControl(host::usb::TransferId id, const host::usb::SetupPacket& setup, uint8_t* data) override {
    Scope s(this);
    device_.SubmitControl(id, setup, data);
  }
  void SubmitIsochronousIn(host::usb::TransferId id, uint8_t endpoint, uint8_t* buffer, host::usb::IsoPacket* packets,
                           uint32_t count) override {
    Scope s(this);
    device_.SubmitIsochronousIn(id, endpoint, buffer, packets, count);
  }
  void SubmitBulkIn(host::usb::TransferId id, uint8_t endpoint, uint8_t* buffer, uint32_t length) override {
    Scope s(this);
    device_.SubmitBulkIn(id, endpoint, buffer, length);
  }
  void Cancel(host::usb::TransferId id) override {
    Scope s(this);
    device_.Cancel(id);
  }

  void Complete(host::usb::TransferId id, host::usb::TransferResult result, uint32_t actual) override {
    const bool metering = inside_;
    if (metering) Stop();
    port_->Complete(id, result, actual);
    if (metering) Start();
  }
  void CallAt(int64_t time, std::function<void()> work) override {
    port_->CallAt(time, [this, work = std::move(work)] {
      Scope s(this);
      work();
    });
  }

 private:
  // Metering is per thread and does not nest: an inner scope inside a metered stretch adds nothing.
  struct Scope {
    explicit Scope(MeteredDevice* d) : device(d), outer(!inside_) {
      if (outer) device->Start();
    }
    ~Scope() {
      if (outer) device->Stop();
    }
    MeteredDevice* device;
    bool outer;
  };
  void Start() {
    inside_ = true;
    start_ = ThreadCpuNs();
  }
  void Stop() {
    total_.fetch_add(ThreadCpuNs() - start_, std::memory_order_relaxed);
    inside_ = false;
  }

  host::usb::UsbDevice& device_;
  host::usb::BusPort* port_ = nullptr;
  std::atomic<int64_t> total_{0};
  static thread_local bool inside_;
  static thread_local int64_t start_;
};
thread_local bool MeteredDevice::inside_ = false;
thread_local int64_t MeteredDevice::start_ = 0;

constexpr double kFrameIntervalNs = 1e9 / 30;
constexpr int kWarmUpReads = 8;

void StreamingCpu(benchmark::State& state) {
  host::SetClockMode(host::ClockMode::AutoAdvance);
  char pattern[] = "/tmp/orbcam_bench_XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    state.SkipWithError("no temporary folder");
    host::SetClockMode(host::ClockMode::RealTime);
    return;
  }
  const std::string folder = pattern;
  std::unique_ptr<host::RegistryStore> store;
  std::string message;
  if (!NT_SUCCESS(host::OpenInstalledStore(folder + "/registry.db", &store, &message))) {
    state.SkipWithError(("no registry store: " + message).c_str());
  } else {
    host::SetProcessRegistry(store.get());
    {
      host::stream::StreamDriver driver(DriverEntry);
      sim::SimConfig config;
      config.sensor = sim::SensorKind::Ov7630;
      config.vendorId = 0x0C45;
      config.productId = 0x6120;
      std::string error;
      std::unique_ptr<sim::SimCamera> camera = sim::SimCamera::Create(config, &error);
      MeteredDevice metered(*camera);
      auto bus = std::make_unique<host::usb::Bus>(metered);
      auto device = std::make_unique<host::stream::DeviceHandle>(
          driver, host::stream::DeviceStack{bus->LowerDeviceObject(), bus->PhysicalDeviceObject()});
      const orbcam::OfferedFormat* chosen = nullptr;
      std::vector<orbcam::OfferedFormat> offer;
      if (NT_SUCCESS(device->Start())) {
        offer = orbcam::OfferedFormats(*device);
        for (const orbcam::OfferedFormat& f : offer)
          if (f.width == 640 && f.height == 480 && f.subformat == "RGB24") chosen = &f;
      }
      if (chosen == nullptr) {
        state.SkipWithError("the camera offers no 640x480 RGB24 stream");
      } else {
        orbcam::VideoCapture capture(*device);
        bool ok = NT_SUCCESS(capture.Open(*chosen, 333'333)) && NT_SUCCESS(capture.Run());
        orbcam::CapturedFrame frame;
        for (int i = 0; i < kWarmUpReads && ok; ++i) ok = NT_SUCCESS(capture.Read(&frame));
        const int64_t pool = host::GetPoolCounts(ORB_POOL_TAG).totalAllocations;
        const int64_t process0 = ProcessCpuNs(), sim0 = metered.Nanoseconds(), reader0 = ThreadCpuNs();
        int64_t frames = 0;
        for (auto _ : state) {
          if (!ok || !NT_SUCCESS(capture.Read(&frame))) {
            ok = false;
            break;
          }
          ++frames;
        }
        const int64_t process = ProcessCpuNs() - process0;
        const int64_t simNs = metered.Nanoseconds() - sim0;
        const int64_t reader = ThreadCpuNs() - reader0;
        const int64_t allocations = host::GetPoolCounts(ORB_POOL_TAG).totalAllocations - pool;
        capture.Close();
        if (!ok || frames == 0) {
          state.SkipWithError("a read failed");
        } else {
          const double driverNs = static_cast<double>(process - simNs - reader) / frames;
          state.counters["driver_us/frame"] = driverNs / 1e3;
          state.counters["share_%"] = 100.0 * driverNs / kFrameIntervalNs;
          state.counters["camera_us/frame"] = static_cast<double>(simNs) / frames / 1e3;
          state.counters["reader_us/frame"] = static_cast<double>(reader) / frames / 1e3;
          state.counters["poolAllocs/frame"] = static_cast<double>(allocations) / frames;
        }
      }
      device.reset();
      bus.reset();
      camera.reset();
    }
    host::WaitForSystemThreads();
    host::SetProcessRegistry(nullptr);
    store.reset();
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  host::SetClockMode(host::ClockMode::RealTime);
}

}  // namespace

// One stream per repetition: 60 reads (two seconds of video) after the warm-up.
BENCHMARK(StreamingCpu)->Name("FramePath/Streaming/Rgb24/640x480/30fps")->Iterations(60)->Unit(benchmark::kMillisecond);
