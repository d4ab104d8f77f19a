/*
 * Turns fuzz input into choices and runs simulated cameras under the hosted stream class, calling
 * abort when setup fails or the driver's pool count does not return to its start. A HostedDevice
 * stacks a camera, a bus and a device handle. Shared keeps one started per sensor over
 * SharedRegistry, which has to exist before the driver starts. Visit borrows such a camera for one
 * input and compares the pool count on entry and exit.
 */
#include "fuzz/hosted_device.h"

#include <stdlib.h>

#include "driver/core/settings_store.h"
#include "driver/platform/kernel.h"
#include "host/kernel/clock.h"
#include "host/kernel/pool_stats.h"
#include "host/kernel/threads.h"
#include "host/registry/install_data.h"
#include "host/registry/process_registry.h"

namespace fuzzhost {

std::vector<uint8_t> Input::Bytes(size_t count) {
  std::vector<uint8_t> bytes;
  while (count-- > 0 && !Empty()) bytes.push_back(Byte());
  return bytes;
}

uint32_t Input::Size() {
  // The top two bits choose the range: 0x45 gives 69 directly, 0x80 followed by 34 12 gives 0x234,
  // and 0xC0 with the same bytes gives 0x1234. An exhausted input yields 0.
  const uint8_t pick = Byte();
  switch (pick >> 6) {
    case 0:
    case 1:
      return pick & 0x7F;
    case 2:
      return Word() & 0x0FFF;
    default:
      return Word();
  }
}

const char kProductKey[] =
    "\\Registry\\MACHINE\\System\\CurrentControlSet\\Hardware Profiles\\Current\\Software\\KESTREL\\ORB700";

std::string SensorKey(sim::SensorKind sensor) {
  std::string key = std::string(kProductKey) + "\\DefaultSettings\\";
  // Narrowing keeps ASCII names intact; a null name leaves the key ending in its backslash.
  for (PCWSTR c = SensorKeyName(static_cast<LONG>(sensor)); c != nullptr && *c != 0; ++c)
    key.push_back(static_cast<char>(*c));
  return key;
}

namespace {
constexpr char kClassKey[] =
    "\\Registry\\MACHINE\\System\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}";
constexpr char kDriverKeyPrefix[] = "{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\00";

std::string Instance(int device) {
  // Always two digits: 7 gives "07", and 107 would give "07" too, hence the limit of 99.
  return {static_cast<char>('0' + device / 10 % 10), static_cast<char>('0' + device % 10)};
}
}  // namespace

std::string DeviceSettingsKey(int device) { return std::string(kClassKey) + "\\00" + Instance(device) + "\\Settings"; }

// The digits must match those in DeviceSettingsKey, so that both name the same instance: device 7
// is 0007 in each.
std::u16string DriverKeyName(int device) {
  std::u16string name;
  for (char c : std::string(kDriverKeyPrefix) + Instance(device)) name.push_back(static_cast<char16_t>(c));
  return name;
}

Registry::Registry() {
  host::SetClockMode(host::ClockMode::AutoAdvance);
  std::string message;
  if (!NT_SUCCESS(host::OpenInstalledStore(host::RegistryStore::kInMemory, &store_, &message))) abort();
  host::SetProcessRegistry(store_.get());
}

Registry::~Registry() {
  // The process registry holds a plain pointer into store_, so it is cleared before the store
  // goes.
  host::SetProcessRegistry(nullptr);
  store_.reset();
}

sim::SimConfig CameraOf(sim::SensorKind sensor) {
  // Per sensor: the product identifier of its default camera in the installation data.
  constexpr uint16_t kProducts[7] = {0x6122, 0x6123, 0x612A, 0x6120, 0x6128, 0x612C, 0x612F};
  sim::SimConfig config;
  config.sensor = sensor;
  config.vendorId = 0x0C45;
  // The sensor's value is the index and must be 0 to 6.
  config.productId = kProducts[static_cast<int>(sensor)];
  return config;
}

host::stream::StreamDriver& Driver() {
  static host::stream::StreamDriver driver(::DriverEntry);
  return driver;
}

HostedDevice::HostedDevice(const sim::SimConfig& config, int deviceNumber) {
  // Taken before anything is built, so that blocks from hosting and starting count against the
  // destructor's check.
  poolBaseline_ = host::GetPoolCounts(ORB_POOL_TAG).outstandingBlocks;
  std::string error;
  sim = sim::SimCamera::Create(config, &error);
  if (!sim) abort();
  host::usb::BusOptions options;
  options.driverKeyName = DriverKeyName(deviceNumber);
  bus = std::make_unique<host::usb::Bus>(*sim, options);
  device = std::make_unique<host::stream::DeviceHandle>(
      Driver(), host::stream::DeviceStack{bus->LowerDeviceObject(), bus->PhysicalDeviceObject()});
}

HostedDevice::~HostedDevice() {
  // Start sets started_ before its call, so a failed start is uninitialized too.
  if (started_) device->Uninitialize();
  // Every request the driver took was answered exactly once.
  if (device->ProtocolErrors() != 0) abort();
  // Reverse of construction: the handle uses the bus's device objects, and the bus refers to the
  // camera.
  device.reset();
  bus.reset();
  sim.reset();
  // A driver thread still running could hold pool blocks, so the count waits for them to end.
  host::WaitForSystemThreads();
  if (host::GetPoolCounts(ORB_POOL_TAG).outstandingBlocks != poolBaseline_) abort();  // driver pool blocks leaked
}

}  // namespace fuzzhost

#include "driver/core/stream_catalogue.h"

namespace fuzzhost {

KS_DATAFORMAT_VIDEOINFOHEADER FormatOf(ULONG entry) {
  const KS_DATARANGE_VIDEO& range = DataRangeTable[entry % kDataRangeCount];
  KS_DATAFORMAT_VIDEOINFOHEADER format{};
  format.DataFormat = range.DataRange;
  // The copied range header brings its own FormatSize, which must become that of the whole format
  // block.
  format.DataFormat.FormatSize = sizeof(KS_DATAFORMAT_VIDEOINFOHEADER);
  format.VideoInfoHeader = range.VideoInfoHeader;
  return format;
}

}  // namespace fuzzhost

namespace fuzzhost {

// RGB 320x240, which every sensor runs.
constexpr ULONG kWarmUpEntry = 3;

host::RegistryStore& SharedRegistry() {
  // Never deleted, so no destructor at exit takes the registry away from the shared cameras, which
  // also stay allocated.
  static Registry* registry = new Registry;
  return registry->Store();
}

HostedDevice& Shared(sim::SensorKind sensor) {
  SharedRegistry();
  static HostedDevice* devices[7] = {};
  // A reference to the table slot, so the assignment below is what later calls find.
  HostedDevice*& device = devices[static_cast<int>(sensor) % 7];
  if (device == nullptr) {
    // Using the sensor's index as device number gives each shared camera its own Settings key.
    device = new HostedDevice(CameraOf(sensor), static_cast<int>(sensor));
    if (!NT_SUCCESS(device->Start())) abort();
    // The driver makes its picture buffers at a stream's first run and keeps them for the device's
    // life: run once now, so that every input finds them made and leaves the pool as it found it.
    const KS_DATAFORMAT_VIDEOINFOHEADER format = FormatOf(kWarmUpEntry);
    host::stream::Stream* stream = nullptr;
    if (!NT_SUCCESS(device->device->OpenStream(0, &format, sizeof format, &stream))) abort();
    for (KSSTATE state : {KSSTATE_ACQUIRE, KSSTATE_PAUSE, KSSTATE_RUN})
      if (!NT_SUCCESS(device->device->SetState(stream, state))) abort();
    host::stream::RequestPtr read = device->device->NewRead(stream, format.VideoInfoHeader.bmiHeader.biSizeImage, 1);
    device->device->Read(stream, read, 2 * host::kSecond);
    device->device->SetState(stream, KSSTATE_STOP);
    device->device->CloseStream(stream);
    device->sim->ClearLogs();
  }
  return *device;
}

}  // namespace fuzzhost

namespace fuzzhost {

// Members initialize in declaration order, so Shared runs before the pool is counted; a first
// visit's start and warm-up blocks are therefore not taken for a leak. Setup 0x85 is 133, a
// multiple of 7, and picks sensor 0.
Visit::Visit(uint8_t setup)
    : setup_(setup),
      hosted_(Shared(static_cast<sim::SensorKind>(setup % 7))),
      poolBefore_(host::GetPoolCounts(ORB_POOL_TAG).outstandingBlocks) {}

Visit::~Visit() {
  // An open stream may hold pool blocks, so it closes before the count.
  Close();
  hosted_.sim->ClearLogs();
  if (host::GetPoolCounts(ORB_POOL_TAG).outstandingBlocks != poolBefore_) abort();  // driver pool blocks leaked
}

host::stream::Stream* Visit::Open(ULONG number, const void* format, ULONG size) {
  Close();
  // Resetting stream_ on refusal keeps a later Close from acting on a stream that never opened.
  if (!NT_SUCCESS(Device().OpenStream(number, format, size, &stream_))) stream_ = nullptr;
  return stream_;
}

void Visit::Close() {
  // Makes repeated calls harmless: targets, Open and the destructor may each call this.
  if (stream_ == nullptr) return;
  Device().CloseStream(stream_);
  stream_ = nullptr;
}

}  // namespace fuzzhost
