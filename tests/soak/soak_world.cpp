#include "tests/soak/soak_world.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstring>

#include "apps/orbcam/service_client.h"
#include "driver/core/camera_settings.h"
#include "driver/core/device_lifecycle.h"
#include "driver/core/private_property_set.h"
#include "driver/core/registry_command_channel.h"
#include "driver/core/stream_class_entry.h"
#include "driver/platform/kernel.h"
#include "driver/platform/ks.h"
#include "host/kernel/clock.h"
#include "host/kernel/pool_stats.h"
#include "host/kernel/threads.h"
#include "host/registry/install_data.h"
#include "host/registry/process_registry.h"
#include "tests/support/jpeg_frames.h"

namespace soak {
namespace {

// Every request completes within this much host time. The longest legitimate waits are a read
// that rides out a recovery and an uninitialize that waits for a hung transfer's cancel.
constexpr int64_t kRequestBound = 60 * host::kSecond;
// What a synchronous call gives the driver before cancelling (well inside the bound).
constexpr int64_t kCallWait = 10 * host::kSecond;
// A delivered picture no fault touched is the camera's own picture, up to the compression.
constexpr double kMinimumPsnr = 35.0;
// The decoder hands out each picture one read buffer late, so a delivered picture was decoded during
// this read or the one before: it is any the camera sent while that read waited (a long wait can end
// on a frame processed long before), or one from before it began, when the frames after it were lost
// on the way or went out without their pictures. This many pictures the camera sent before a read
// began are its candidates too, looked for this many frames back at most.
constexpr uint64_t kEarlierCandidates = 16;
constexpr uint64_t kEarlierFramesSearched = 48;
constexpr int64_t kHeldReadWait = 500 * host::kMillisecond;
// A service-mode client's patience: the channel looks every 200 ms.
constexpr int64_t kServicePatience = 10 * host::kSecond;
constexpr int64_t kServiceLook = 50 * host::kMillisecond;

struct ControlSpec {
  const GUID* set;
  ULONG id;
  LONG lo;
  LONG hi;
  bool readBack;  // a successful set must read back as set
};

// Controls an application sets without restarting the stream.
const ControlSpec kControls[] = {
    {&PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, 0, 63, true},
    {&PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_CONTRAST, 100, 200, true},
    {&PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_HUE, 0, 360, true},
    {&PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_SATURATION, 0, 299, true},
    {&PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_SHARPNESS, 0, 799, true},
    {&PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_GAMMA, 0, 100, true},
    {&PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_WHITEBALANCE, 50, 200, false},
    {&PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_EXPOSURE, 0, 255, false},
    {&PROPSETID_CAMERA_PRIVATE, kMirror, 0, 1, false},
    {&PROPSETID_CAMERA_PRIVATE, kVerticalFlip, 0, 1, false},
    {&PROPSETID_CAMERA_PRIVATE, kBrightness, 0, 63, false},
    {&PROPSETID_CAMERA_PRIVATE, kExposureAuto, 0, 1, false},
    {&PROPSETID_CAMERA_PRIVATE, kWhiteBalanceAuto, 0, 1, false},
    {&PROPSETID_CAMERA_PRIVATE, kRGain, 5000, 20000, false},
    {&PROPSETID_CAMERA_PRIVATE, kBGain, 5000, 20000, false},
    {&PROPSETID_CAMERA_PRIVATE, kGGain, 5000, 20000, false},
    {&PROPSETID_CAMERA_PRIVATE, kInOutDoor, 0, 1, false},
    {&PROPSETID_CAMERA_PRIVATE, kFlicker, 0, 2, false},
    {&PROPSETID_CAMERA_PRIVATE, kBackLightComp, 0, 1, false},
    {&PROPSETID_CAMERA_PRIVATE, kSnapShotImageSize, 0, 5, false},
    {&PROPSETID_CAMERA_PRIVATE, kAuxLedMode, 0, 2, false},
    {&PROPSETID_CAMERA_PRIVATE, kBwMode, 0, 1, false},
    {&PROPSETID_CAMERA_PRIVATE, kExposureCtrl, 0, 100, false},
    {&PROPSETID_CAMERA_PRIVATE, kWbCtrl, 0, 5, false},
};

// Controls whose change restarts a running stream.
const ControlSpec kRestartingControls[] = {
    {&PROPSETID_CAMERA_PRIVATE, kUsbBandWidthAuto, 0, 1, false},
    {&PROPSETID_CAMERA_PRIVATE, kUsbBandWidth, 1, 8, false},
    {&PROPSETID_CAMERA_PRIVATE, kFrameRate, 5, 30, false},
    {&PROPSETID_CAMERA_PRIVATE, kAutoCtrl, 0, 1, false},
    {&PROPSETID_CAMERA_PRIVATE, kLowLight, 0, 1, false},
    {&PROPSETID_CAMERA_PRIVATE, kReloadDefaults, 0, 0, false},
    {&PROPSETID_CAMERA_PRIVATE, kLoadSettings, 0, 0, false},
};

// Live settings as the driver keeps them in a device's Settings key.
const char* const kLiveSettings[] = {
    "Mirror",       "VerticalFlip", "Brightness",   "Contrast",     "Gamma",    "Hue",         "Saturation",
    "Sharpness",    "USBBandWidth", "ExposureAuto", "Exposure",     "RGain",    "Flicker",     "LowLight",
    "FrameRate",    "AutoCTRL",     "ExposureCTRL", "WBCtrl",       "USBBandWidthAuto",
};

template <size_t N>
const ControlSpec& PickControl(const ControlSpec (&table)[N], uint64_t draw) {
  return table[draw % N];
}

std::string Seconds(int64_t hostTime) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(hostTime) / host::kSecond);
  return text;
}

std::string Hex(NTSTATUS status) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(status));
  return text;
}

bool IsBlack(const uint8_t* data, size_t size, bool i420) {
  const size_t luminance = i420 ? 2 * size / 3 : size;
  for (size_t i = 0; i < luminance; ++i)
    if (data[i] != 0) return false;
  for (size_t i = luminance; i < size; ++i)
    if (data[i] != 0x80) return false;
  return true;
}

// Luminance of a delivered 640x480 picture: the I420 Y plane, or Y of the bottom-up B, G, R rows.
std::vector<uint8_t> LumaOf(const uint8_t* data, bool i420) {
  const size_t pixels = static_cast<size_t>(sim::kFrameWidth) * sim::kFrameHeight;
  if (i420) return std::vector<uint8_t>(data, data + pixels);
  std::vector<uint8_t> y(pixels);
  for (int row = 0; row < sim::kFrameHeight; ++row) {
    const uint8_t* bgr = data + static_cast<size_t>(sim::kFrameHeight - 1 - row) * sim::kFrameWidth * 3;
    for (int col = 0; col < sim::kFrameWidth; ++col, bgr += 3)
      y[static_cast<size_t>(row) * sim::kFrameWidth + col] =
          static_cast<uint8_t>(std::lround(0.114 * bgr[0] + 0.587 * bgr[1] + 0.299 * bgr[2]));
  }
  return y;
}

// The luminance of the camera's pixel at (row, col) as a delivered picture can carry it. I420
// carries the camera's Y as it is. RGB24 holds only the colours inside the RGB cube: where the
// camera's Y, Cb, Cr ask for a channel above 255 or below 0 (bright, strongly coloured pictures do,
// for instance under a raised colour gain before the exposure loop has settled), any conversion to
// RGB clamps that channel, and the luminance of an RGB picture is that of the clamped colour. The
// conversion is the JFIF one the camera's pictures are coded in (ITU-T T.871), the luminance the
// one LumaOf takes.
double CarriedLuma(const sim::Picture& picture, int row, int col, bool rgb) {
  const size_t pixel = static_cast<size_t>(row) * sim::kFrameWidth + col;
  const double y = picture.y[pixel];
  if (!rgb) return y;
  const size_t chroma = static_cast<size_t>(row) * (sim::kFrameWidth / 2) + col / 2;
  const double cb = picture.cb[chroma] - 128.0;
  const double cr = picture.cr[chroma] - 128.0;
  const double r = std::clamp(y + 1.402 * cr, 0.0, 255.0);
  const double g = std::clamp(y - 0.344136 * cb - 0.714136 * cr, 0.0, 255.0);
  const double b = std::clamp(y + 1.772 * cb, 0.0, 255.0);
  return 0.299 * r + 0.587 * g + 0.114 * b;
}

// Mean squared difference of `luma` against a picture's luminance as the delivered format carries
// it (CarriedLuma), with the picture mirrored and/or flipped (the decoder's orientation), over every
// `step`-th row and column.
double SquaredError(const std::vector<uint8_t>& luma, const sim::Picture& picture, bool rgb, bool mirror, bool flip,
                    int step) {
  double sum = 0;
  size_t count = 0;
  for (int row = 0; row < sim::kFrameHeight; row += step) {
    const int sourceRow = flip ? sim::kFrameHeight - 1 - row : row;
    for (int col = 0; col < sim::kFrameWidth; col += step) {
      const int sourceCol = mirror ? sim::kFrameWidth - 1 - col : col;
      const double d = static_cast<double>(luma[static_cast<size_t>(row) * sim::kFrameWidth + col]) -
                       CarriedLuma(picture, sourceRow, sourceCol, rgb);
      sum += d * d;
      ++count;
    }
  }
  return sum / static_cast<double>(count);
}

// The camera's picture as its compressor coded it: what a faithful decoder makes of the scan the
// camera sent. The compressor's quantisation is the camera's own loss, and a noisy picture (a dark
// scene, a high gain, strong edge enhancement) loses more than 13 dB to it at the bridge's usual
// tables; the delivered picture is measured against this, so the bound measures the driver alone.
// Empty (y) when the coding fails.
sim::Picture CodedPicture(const sim::RenderedFrame& frame) {
  testsupport::YccPicture source;
  source.width = sim::kFrameWidth;
  source.height = sim::kFrameHeight;
  source.y = frame.picture.y;
  source.cb = frame.picture.cb;
  source.cr = frame.picture.cr;
  testsupport::YccPicture decoded;
  const std::vector<uint8_t> jpeg = testsupport::CompleteJpeg(
      testsupport::EncodePayload(source, frame.lumaTable, frame.chromaTable), frame.lumaTable, frame.chromaTable);
  sim::Picture coded;
  if (!testsupport::ReferenceDecodeRaw(jpeg, &decoded, true) || decoded.y.size() != source.y.size() ||
      decoded.cb.size() != source.cb.size() || decoded.cr.size() != source.cr.size())
    return coded;
  coded.y = std::move(decoded.y);
  coded.cb = std::move(decoded.cb);
  coded.cr = std::move(decoded.cr);
  return coded;
}

double Psnr(double squaredError) {
  return squaredError <= 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / squaredError);
}

}  // namespace

struct World::Slot {
  int number = 0;
  std::unique_ptr<bring_up::HostedCamera> camera;
  bool removed = false;  // the class was told of a surprise removal
  bool service = false;  // the sensor's defaults turn the service mode on at the next plug
  int sensor = 3;
  host::stream::Stream* stream = nullptr;
  orbcam::OfferedFormat format;
  KSSTATE state = KSSTATE_STOP;
  std::optional<LONGLONG> lastPicture;
  bool failing = false;  // the last read of the running stream failed
  host::stream::RequestPtr previous;  // the last read's buffer, so that the next read has another
  std::vector<orbcam::OfferedFormat> formats;
  // The camera's pictures from the last read: the driver delivers what it decoded last at the
  // next read, however long after that comes, when the camera keeps none of them any more.
  PictureSpan held;
};

World::World(const std::string& folder, uint64_t seed, bool verbose, bool strictPictures)
    : folder_(folder), seed_(seed), verbose_(verbose), strictPictures_(strictPictures) {
  host::SetClockMode(host::ClockMode::AutoAdvance);
  if (host::OpenInstalledStore(folder_ + "/registry.db", &store_, &setupError_) != STATUS_SUCCESS) {
    if (setupError_.empty()) setupError_ = "the registry store does not open";
    return;
  }
  host::SetProcessRegistry(store_.get());
  ResetLifecycleCounters();
  poolBaseline_ = host::GetPoolCounts(ORB_POOL_TAG).outstandingBlocks;
  driver_ = std::make_unique<host::stream::StreamDriver>(DriverEntry);
  for (int i = 0; i < 2; ++i) {
    slots_[i] = std::make_unique<Slot>();
    slots_[i]->number = i;
  }
}

World::~World() {
  for (auto& slot : slots_)
    if (slot) slot->camera.reset();
  host::WaitForSystemThreads();
  driver_.reset();
  host::SetProcessRegistry(nullptr);
  store_.reset();
  host::SetClockMode(host::ClockMode::RealTime);
}

bool World::Ready(std::string* error) const {
  if (!setupError_.empty()) {
    *error = setupError_;
    return false;
  }
  if (!driver_ || !driver_->Loaded()) {
    *error = "the driver does not load";
    return false;
  }
  return true;
}

std::string World::CurrentRequest() const {
  std::lock_guard lock(requestMutex_);
  return request_;
}

void World::BeginRequest(const std::string& name) {
  std::lock_guard lock(requestMutex_);
  request_ = name;
  requestStart_ = host::Now();
}

bool World::EndRequest(std::string* error) {
  std::string name;
  int64_t elapsed;
  {
    std::lock_guard lock(requestMutex_);
    name = request_;
    elapsed = host::Now() - requestStart_;
    request_.clear();
  }
  if (verbose_) std::fprintf(stderr, "  %s: %s\n", name.c_str(), Seconds(elapsed).c_str());
  if (elapsed > longest_) {
    longest_ = elapsed;
    longestName_ = name;
  }
  if (elapsed > kRequestBound) {
    *error = name + " took " + Seconds(elapsed) + " of host time (bound " + Seconds(kRequestBound) + ")";
    return false;
  }
  return true;
}

bool World::Apply(const Step& step, std::string* error) {
  Slot& s = *slots_[step.slot];
  ++actions_[static_cast<size_t>(step.action)];
  switch (step.action) {
    case Action::Plug:
      if (s.camera) return true;
      return Plug(s, step, error);
    case Action::Unplug:
      if (!s.camera) return true;
      return Unplug(s, error);
    case Action::Open:
      if (!s.camera && !Plug(s, step, error)) return false;
      return Open(s, step, error);
    case Action::Close:
      return Close(s, error);
    case Action::Run:
      if (!s.stream) return EnsureRunning(s, step, error);
      return SetState(s, KSSTATE_RUN, error);
    case Action::Pause:
      return SetState(s, KSSTATE_PAUSE, error);
    case Action::Stop:
      return SetState(s, KSSTATE_STOP, error);
    case Action::SwitchFormat:
      // Stop, close, and open again on another size, format or rate; run if it ran.
      if (s.stream) {
        const bool ran = s.state == KSSTATE_RUN;
        if (!Close(s, error) || !Open(s, step, error)) return false;
        return ran ? SetState(s, KSSTATE_RUN, error) : true;
      }
      return EnsureRunning(s, step, error);
    case Action::ReadOne:
    case Action::ReadSeveral:
      if (!s.stream && !EnsureRunning(s, step, error)) return false;
      return Read(s, step.action == Action::ReadOne ? 1 : static_cast<ULONG>(step.Pick(2, 2, 4)), error);
    case Action::SetControl:
      if (!s.camera && !Plug(s, step, error)) return false;
      return SetControl(s, step, false, error);
    case Action::RestartingControl:
      if (!s.camera && !Plug(s, step, error)) return false;
      return SetControl(s, step, true, error);
    case Action::SaveLoadSettings: {
      if (!s.camera) return true;
      const ControlSpec save{&PROPSETID_CAMERA_PRIVATE, step.draw[0] % 2 == 0 ? ULONG{kSaveSettings} : ULONG{kLoadSettings},
                             0, 0, false};
      host::stream::PropertyCall call;
      call.set = *save.set;
      call.id = save.id;
      call.flags = KSPROPERTY_TYPE_SET;
      call.property.assign(sizeof(KSPROPERTY_VIDEOPROCAMP_S), 0);
      call.data.assign(sizeof(KSPROPERTY_VIDEOPROCAMP_S), 0);
      BeginRequest(save.id == kSaveSettings ? "set save-settings" : "set load-settings");
      const NTSTATUS status = s.camera->device->DeviceProperty(call).status;
      if (save.id == kLoadSettings) Restarted(s, status);
      return EndRequest(error);
    }
    case Action::Button:
      if (s.camera && !s.removed) s.camera->sim->PressButton();
      return true;
    case Action::PowerDown:
    case Action::PowerUp: {
      if (!s.camera) return true;
      const bool down = step.action == Action::PowerDown;
      BeginRequest(down ? "power D3" : "power D0");
      s.camera->device->ChangePowerState(down ? PowerDeviceD3 : PowerDeviceD0);
      return EndRequest(error);
    }
    case Action::SurpriseRemoval:
    case Action::RemovalDuringRead:
      if (!s.camera && !Plug(s, step, error)) return false;
      if (step.action == Action::RemovalDuringRead && !s.stream && !EnsureRunning(s, step, error)) return false;
      if (!SurpriseRemoval(s, step.action == Action::RemovalDuringRead, error)) return false;
      return Plug(s, step, error);  // and plugged in again
    case Action::ServiceMode:
      s.service = !s.service;
      if (s.camera && !Unplug(s, error)) return false;
      return Plug(s, step, error);
    case Action::ServiceCommand:
      return ServiceCommand(s, step, error);
    case Action::RegistryEdit:
      return RegistryEdit(s, step, error);
    case Action::Fault:
      return InjectFault(s, step, error);
    case Action::kCount:
      break;
  }
  return true;
}

bool World::Plug(Slot& s, const Step& step, std::string* error) {
  if (s.camera && !Unplug(s, error)) return false;
  s.sensor = static_cast<int>(step.Pick(0, 0, 6));
  sim::SimConfig config = bring_up::SimFor(static_cast<sim::SensorKind>(s.sensor), step.draw[1] % 4 == 0 ? 4 : 0);
  switch (step.Pick(1, 0, 2)) {
    case 0:
      config.eeprom = sim::EepromContent::Absent;  // a memory that does not answer
      break;
    case 1:
      config.eeprom = sim::EepromContent::Blank;
      break;
    default:
      config.eeprom = sim::EepromContent::Defects;
      config.defectCount = static_cast<int>(step.Pick(2, 0, 8));
      break;
  }
  config.seed = step.draw[3] | 1;
  store_->SetDword(orbcam::SensorDefaultsKey(orbcam::SensorKeyName(s.sensor)), "APInterfaceEnable", s.service ? 1 : 0);
  s.camera = std::make_unique<bring_up::HostedCamera>(*driver_, config, s.number);
  s.removed = false;
  s.stream = nullptr;
  s.state = KSSTATE_STOP;
  s.lastPicture.reset();
  s.failing = false;
  s.previous.reset();
  s.formats.clear();
  if (!s.camera->sim) {
    *error = "the simulated camera cannot be built";
    return false;
  }
  BeginRequest("start device");
  const NTSTATUS status = s.camera->Start();
  if (!EndRequest(error)) return false;
  if (!NT_SUCCESS(status)) {
    ++plugFailures_;
    if (verbose_) std::fprintf(stderr, "  start failed: %s\n", Hex(status).c_str());
    return true;
  }
  s.formats = orbcam::OfferedFormats(*s.camera->device);
  return true;
}

bool World::Unplug(Slot& s, std::string* error) {
  if (!s.camera) return true;
  host::stream::DeviceHandle& device = *s.camera->device;
  if (s.stream) {
    // The class closes the stream as it is, then uninitializes the device.
    BeginRequest("close stream before uninitialize");
    device.CloseStream(s.stream);
    if (!EndRequest(error)) return false;
    s.stream = nullptr;
  }
  s.previous.reset();
  BeginRequest("uninitialize");
  device.Uninitialize();
  if (!EndRequest(error)) return false;
  ++uninitializes_;
  if (device.OutstandingRequests() != 0) {
    *error = "the driver holds " + std::to_string(device.OutstandingRequests()) + " requests after uninitialize";
    return false;
  }
  if (device.ProtocolErrors() != 0) {
    *error = "a request was completed twice";
    return false;
  }
  if (s.camera->bus->PendingRequests() != 0) {
    *error = "the bus holds " + std::to_string(s.camera->bus->PendingRequests()) + " transfers after uninitialize";
    return false;
  }
  s.camera.reset();
  s.formats.clear();
  s.removed = false;
  s.state = KSSTATE_STOP;
  bool anyLeft = false;
  for (const auto& other : slots_) anyLeft = anyLeft || other->camera != nullptr;
  if (!anyLeft) {
    host::WaitForSystemThreads();
    const int64_t blocks = host::GetPoolCounts(ORB_POOL_TAG).outstandingBlocks - poolBaseline_;
    if (blocks != 0) {
      *error = "the pool holds " + std::to_string(blocks) + " blocks under the driver's tag with no camera left";
      return false;
    }
  }
  return true;
}

bool World::Open(Slot& s, const Step& step, std::string* error) {
  if (!s.camera || s.stream || s.formats.empty()) return true;
  host::stream::DeviceHandle& device = *s.camera->device;
  s.format = s.formats[static_cast<size_t>(step.Pick(0, 0, static_cast<int64_t>(s.formats.size()) - 1))];
  LONGLONG interval = 0;
  if (step.draw[1] % 2 == 0) {
    std::vector<LONGLONG> intervals;
    BeginRequest("frame rates");
    const NTSTATUS listed = orbcam::FrameRateIntervals(device, s.format, &intervals);
    if (!EndRequest(error)) return false;
    if (NT_SUCCESS(listed) && !intervals.empty()) interval = intervals[step.draw[2] % intervals.size()];
  }
  KS_DATAFORMAT_VIDEOINFOHEADER open{};
  open.DataFormat = s.format.range.DataRange;
  open.DataFormat.FormatSize = sizeof open;
  open.DataFormat.SampleSize = s.format.imageSize;
  open.VideoInfoHeader = s.format.range.VideoInfoHeader;
  if (interval > 0) open.VideoInfoHeader.AvgTimePerFrame = interval;
  BeginRequest("open stream " + std::to_string(s.format.width) + "x" + std::to_string(s.format.height) + " " +
               s.format.subformat);
  host::stream::Stream* stream = nullptr;
  const NTSTATUS status = device.OpenStream(0, &open, sizeof open, &stream);
  if (!EndRequest(error)) return false;
  if (!NT_SUCCESS(status)) return true;
  s.stream = stream;
  s.state = KSSTATE_STOP;
  s.lastPicture.reset();
  s.failing = false;
  BeginRequest("open master clock");
  device.SetMasterClock(stream, device.CreateMasterClock(0));
  return EndRequest(error);
}

bool World::Close(Slot& s, std::string* error) {
  if (!s.camera || !s.stream) return true;
  host::stream::DeviceHandle& device = *s.camera->device;
  if (s.state != KSSTATE_STOP) {
    BeginRequest("stop before close");
    device.SetState(s.stream, KSSTATE_STOP);
    if (!EndRequest(error)) return false;
  }
  BeginRequest("close stream");
  device.CloseStream(s.stream);
  if (!EndRequest(error)) return false;
  s.stream = nullptr;
  s.state = KSSTATE_STOP;
  s.previous.reset();
  return true;
}

bool World::SetState(Slot& s, KSSTATE state, std::string* error) {
  if (!s.camera || !s.stream) return true;
  static const char* const kNames[] = {"stop", "acquire", "pause", "run"};
  BeginRequest(std::string("set state ") + kNames[state]);
  const NTSTATUS status = s.camera->device->SetState(s.stream, state);
  if (!EndRequest(error)) return false;
  // The numbering restarts at a stop whatever the stop's result.
  if (state == KSSTATE_STOP) s.lastPicture.reset();
  if (NT_SUCCESS(status)) s.state = state;
  return true;
}

bool World::EnsureRunning(Slot& s, const Step& step, std::string* error) {
  if (!s.camera && !Plug(s, step, error)) return false;
  if (!s.stream && !Open(s, step, error)) return false;
  if (s.stream && s.state != KSSTATE_RUN) return SetState(s, KSSTATE_RUN, error);
  return true;
}

bool World::Read(Slot& s, ULONG buffers, std::string* error) {
  if (!s.camera || !s.stream) return true;
  host::stream::DeviceHandle& device = *s.camera->device;
  host::stream::RequestPtr read = device.NewRead(s.stream, s.format.imageSize, buffers);
  const uint64_t firstDuring = s.camera->sim->Truth().frameNumber;
  BeginRequest("read of " + std::to_string(buffers) + (buffers == 1 ? " frame" : " frames"));
  // Reads are held while the stream pauses; an application gives up on them soon.
  const host::stream::Result result = device.Read(s.stream, read, s.state == KSSTATE_PAUSE ? kHeldReadWait : kCallWait);
  if (!EndRequest(error)) return false;
  if (result.status == STATUS_IO_TIMEOUT || !read->Done()) {
    *error = "a read was neither completed nor cancelled by the driver";
    return false;
  }
  if (read->Completions() != 1) {
    *error = "a read was completed " + std::to_string(read->Completions()) + " times";
    return false;
  }
  if (read->CompletedByHost()) {
    *error = "the class had to complete a read the driver let go of";
    return false;
  }
  s.previous = read;
  const bool running = s.state == KSSTATE_RUN;
  PictureSpan span;
  if (running && s.format.width == sim::kFrameWidth && s.format.height == sim::kFrameHeight) {
    const uint64_t last = s.camera->sim->Truth().frameNumber;
    uint64_t earlier = 0;
    for (uint64_t n = last; n > 0 && n + kEarlierFramesSearched > firstDuring && earlier < kEarlierCandidates; --n) {
      std::optional<sim::RenderedFrame> frame = s.camera->sim->RecentFrame(n);
      if (!frame) {
        span.complete = false;
      } else if (frame->sent) {
        if (n <= firstDuring) ++earlier;
        span.frames.push_back(std::move(*frame));
      }
    }
  }
  if (!NT_SUCCESS(result.status)) {
    if (running) {
      ++failedReads_;
      s.failing = true;
    }
    s.held = std::move(span);
    return true;
  }
  if (s.failing) {
    ++recoveries_;
    s.failing = false;
  }
  for (ULONG i = 0; i < buffers; ++i)
    if (!CheckFrame(s, *read, i, span, error)) return false;
  s.held = std::move(span);
  return true;
}

bool World::CheckFrame(Slot& s, host::stream::Request& read, ULONG index, const PictureSpan& span,
                       std::string* error) {
  const KSSTREAM_HEADER* header = read.Header(index);
  if (header->DataUsed == 0) return true;
  if (header->DataUsed != s.format.imageSize) {
    *error = "a frame of " + std::to_string(header->DataUsed) + " bytes was delivered for a format of " +
             std::to_string(s.format.imageSize);
    return false;
  }
  const KS_FRAME_INFO* info = read.FrameInfo(index);
  if (info != nullptr) {
    if (s.lastPicture && info->PictureNumber <= *s.lastPicture) {
      *error = "picture number went from " + std::to_string(*s.lastPicture) + " to " +
               std::to_string(info->PictureNumber);
      return false;
    }
    s.lastPicture = info->PictureNumber;
  }
  ++framesDelivered_;
  const bool i420 = s.format.subformat == "I420";
  if (IsBlack(read.Data(index), header->DataUsed, i420)) {
    ++blackFrames_;
    return true;
  }
  if (s.format.width != sim::kFrameWidth || s.format.height != sim::kFrameHeight) return true;
  return CheckPicture(s, LumaOf(read.Data(index), i420), span, error);
}

bool World::CheckPicture(Slot& s, const std::vector<uint8_t>& luma, const PictureSpan& span, std::string* error) {
  // The delivered picture is one of the camera's from this read or the one before: find which (and
  // the decoder's orientation) on a coarse grid, then measure it in full.
  const sim::SimCamera& camera = *s.camera->sim;
  const bool rgb = s.format.subformat != "I420";
  const uint64_t last = camera.Truth().frameNumber;
  std::vector<const sim::RenderedFrame*> candidates;
  for (const sim::RenderedFrame& frame : s.held.frames) candidates.push_back(&frame);
  for (const sim::RenderedFrame& frame : span.frames) candidates.push_back(&frame);
  const sim::RenderedFrame* best = nullptr;
  bool bestMirror = false;
  bool bestFlip = false;
  double bestError = 1e30;
  for (const sim::RenderedFrame* frame : candidates) {
    for (int orientation = 0; orientation < 4; ++orientation) {
      const double e = SquaredError(luma, frame->picture, rgb, orientation & 1, orientation & 2, 8);
      if (e < bestError) {
        bestError = e;
        bestMirror = orientation & 1;
        bestFlip = orientation & 2;
        best = frame;
      }
    }
  }
  if (best == nullptr) return true;
  sim::Picture coded = CodedPicture(*best);
  if (coded.y.empty()) {
    *error = "the camera's picture " + std::to_string(best->number) + " does not code and decode";
    return false;
  }
  const double psnr = Psnr(SquaredError(luma, coded, rgb, bestMirror, bestFlip, 1));
  // A picture the faults damaged matches none of the camera's well, so the best match says
  // nothing about which it was: then it counts as touched if any of the candidates was.
  bool touched = camera.FaultTouched(best->number);
  for (const sim::RenderedFrame* frame : candidates)
    if (psnr < kMinimumPsnr && !touched) touched = camera.FaultTouched(frame->number);
  if (verbose_) {
    // The camera's mean as the delivered format carries it.
    double delivered = 0, own = 0;
    for (size_t i = 0; i < luma.size(); ++i) delivered += luma[i];
    for (int row = 0; row < sim::kFrameHeight; ++row)
      for (int col = 0; col < sim::kFrameWidth; ++col) own += CarriedLuma(coded, row, col, rgb);
    std::fprintf(stderr, "  picture %" PRIu64 " (of %" PRIu64 "): %.1f dB%s, mean %.1f against %.1f%s%s\n", best->number,
                 last, psnr, touched ? " (a fault touched it)" : "", delivered / luma.size(), own / luma.size(),
                 bestMirror ? " mirrored" : "", bestFlip ? " flipped" : "");
  }
  if (touched) {
    ++touchedFrames_;
    return true;
  }
  if (psnr < kMinimumPsnr && !(s.held.complete && span.complete)) {
    // Possibly a picture the camera no longer keeps: nothing to measure it against.
    ++unmatchedFrames_;
    return true;
  }
  ++comparedFrames_;
  worstPsnr_ = std::min(worstPsnr_, psnr);
  if (psnr < kMinimumPsnr) ++poorPictures_;
  if (psnr < kMinimumPsnr && strictPictures_) {
    *error = "a delivered picture matches the camera's picture " + std::to_string(best->number) + " at only " +
             std::to_string(psnr) + " dB";
    return false;
  }
  return true;
}

void World::Restarted(Slot& s, NTSTATUS status) {
  // A control that restarts the stream leaves it running whatever its state was, and the
  // numbering starts again with the next frame.
  if (!NT_SUCCESS(status) || !s.stream) return;
  s.state = KSSTATE_RUN;
  s.lastPicture.reset();
}

bool World::SetControl(Slot& s, const Step& step, bool restarting, std::string* error) {
  if (!s.camera) return true;
  const ControlSpec& spec =
      restarting ? PickControl(kRestartingControls, step.draw[0]) : PickControl(kControls, step.draw[0]);
  // Now and then a value an application should not send.
  const bool hostile = step.draw[2] % 16 == 0;
  const LONG value = hostile ? static_cast<LONG>(static_cast<uint32_t>(step.draw[1]))
                             : static_cast<LONG>(step.Pick(1, spec.lo, spec.hi));
  KSPROPERTY_VIDEOPROCAMP_S record{};
  record.Value = value;
  host::stream::PropertyCall set;
  set.set = *spec.set;
  set.id = spec.id;
  set.flags = KSPROPERTY_TYPE_SET;
  set.property.assign(sizeof(KSPROPERTY_VIDEOPROCAMP_S), 0);
  set.data.assign(reinterpret_cast<const uint8_t*>(&record), reinterpret_cast<const uint8_t*>(&record + 1));
  BeginRequest("set control " + std::to_string(spec.id) + " = " + std::to_string(value));
  const NTSTATUS setStatus = s.camera->device->DeviceProperty(set).status;
  if (!EndRequest(error)) return false;
  if (restarting) Restarted(s, setStatus);
  if (spec.id == kReloadDefaults && IsEqualGUID(*spec.set, PROPSETID_CAMERA_PRIVATE)) return true;
  if (spec.id == kLoadSettings && IsEqualGUID(*spec.set, PROPSETID_CAMERA_PRIVATE)) return true;

  host::stream::PropertyCall get;
  get.set = *spec.set;
  get.id = spec.id;
  get.flags = KSPROPERTY_TYPE_GET;
  get.property.assign(sizeof(KSPROPERTY_VIDEOPROCAMP_S), 0);
  get.data.assign(sizeof(KSPROPERTY_VIDEOPROCAMP_S), 0);
  BeginRequest("get control " + std::to_string(spec.id));
  const host::stream::Result got = s.camera->device->DeviceProperty(get);
  if (!EndRequest(error)) return false;
  if (spec.readBack && NT_SUCCESS(setStatus) && NT_SUCCESS(got.status)) {
    KSPROPERTY_VIDEOPROCAMP_S back{};
    std::memcpy(&back, get.data.data(), sizeof back);
    if (back.Value != value) {
      *error = "control " + std::to_string(spec.id) + " set to " + std::to_string(value) + " reads back as " +
               std::to_string(back.Value);
      return false;
    }
  }
  return true;
}

bool World::SurpriseRemoval(Slot& s, bool duringRead, std::string* error) {
  if (!s.camera) return true;
  host::stream::DeviceHandle& device = *s.camera->device;
  host::stream::RequestPtr read;
  if (duringRead && s.stream) {
    read = device.NewRead(s.stream, s.format.imageSize, 1);
    BeginRequest("read as the camera is removed");
    device.Deliver(read);
  }
  s.camera->sim->Disconnect();
  if (!read) BeginRequest("surprise removal");
  device.SurpriseRemoval();
  s.removed = true;
  if (read) {
    const host::stream::Result result = device.Wait(read, kCallWait);
    if (!EndRequest(error)) return false;
    if (result.status == STATUS_IO_TIMEOUT || !read->Done()) {
      *error = "a read under way as the camera went was never completed";
      return false;
    }
    if (read->Completions() != 1) {
      *error = "a read under way as the camera went was completed " + std::to_string(read->Completions()) + " times";
      return false;
    }
  } else if (!EndRequest(error)) {
    return false;
  }
  return Unplug(s, error);
}

bool World::ServiceCommand(Slot& s, const Step& step, std::string* error) {
  if (!s.camera || !s.service) return true;
  // The second client speaks to the driver only through the device's Settings key.
  const std::string key = bring_up::DeviceSettingsKey(s.number);
  const bool readId = step.draw[0] % 2 == 0;
  store_->DeleteValue(key, "CMDResult");
  store_->SetDword(key, "CMD", readId ? ULONG{CommandReadId} : ULONG{5});
  if (!readId) {
    const uint8_t address = static_cast<uint8_t>(step.draw[1]);
    const uint16_t count = static_cast<uint16_t>(step.Pick(2, 1, 64));
    store_->SetValue(key, host::RegistryValue::Binary("Data", {address, 0, static_cast<uint8_t>(count & 0xFF),
                                                               static_cast<uint8_t>(count >> 8)}));
  }
  store_->SetDword(key, "CMDStatus", kCommandRequested);
  BeginRequest(readId ? "service command read-id" : "service command read");
  const int64_t deadline = host::Now() + kServicePatience;
  bool answered = false;
  while (host::Now() < deadline) {
    host::SleepFor(kServiceLook);
    host::RegistryValue status;
    ULONG value = 1;
    if (NT_SUCCESS(store_->GetValue(key, "CMDStatus", &status)) && status.GetDword(&value) && value == kCommandIdle) {
      answered = true;
      break;
    }
  }
  if (!EndRequest(error)) return false;
  if (!answered) {
    store_->SetDword(key, "CMDStatus", kCommandIdle);
    *error = "the service-mode channel did not answer a command within " + Seconds(kServicePatience);
    return false;
  }
  return true;
}

bool World::RegistryEdit(Slot& s, const Step& step, std::string* error) {
  const std::string key = bring_up::DeviceSettingsKey(s.number);
  const char* name = kLiveSettings[step.draw[0] % (sizeof kLiveSettings / sizeof kLiveSettings[0])];
  switch (step.draw[1] % 4) {
    case 0:  // a value of another type
      store_->SetValue(key, host::RegistryValue::String(name, "soak"));
      break;
    case 1:  // any number at all
      store_->SetDword(key, name, static_cast<ULONG>(step.draw[2]));
      break;
    default:  // a plausible one
      store_->SetDword(key, name, static_cast<ULONG>(step.Pick(2, 0, 100)));
      break;
  }
  if (!s.camera || step.draw[3] % 2 != 0) return true;
  // And the application has the settings loaded.
  KSPROPERTY_VIDEOPROCAMP_S record{};
  host::stream::PropertyCall load;
  load.set = PROPSETID_CAMERA_PRIVATE;
  load.id = kLoadSettings;
  load.flags = KSPROPERTY_TYPE_SET;
  load.property.assign(sizeof(KSPROPERTY_VIDEOPROCAMP_S), 0);
  load.data.assign(reinterpret_cast<const uint8_t*>(&record), reinterpret_cast<const uint8_t*>(&record + 1));
  BeginRequest("load settings after a registry edit");
  Restarted(s, s.camera->device->DeviceProperty(load).status);
  return EndRequest(error);
}

bool World::InjectFault(Slot& s, const Step& step, std::string* error) {
  (void)error;
  if (!s.camera || s.removed) return true;
  sim::SimCamera& camera = *s.camera->sim;
  const sim::Pipe video = camera.AlternateSetting() > 0 ? sim::Pipe::Isochronous : sim::Pipe::Bulk;
  ++faults_[static_cast<size_t>(step.fault)];
  switch (step.fault) {
    case Fault::FailedPackets:
      camera.FailIsoPackets(static_cast<int>(step.Pick(0, 1, 20)));
      break;
    case Fault::GarbledPackets:
      camera.GarbleIsoPackets(static_cast<int>(step.Pick(0, 1, 12)), static_cast<int>(step.Pick(1, 1, 4)));
      break;
    case Fault::FailedReads:
      camera.FailTransfers(video, static_cast<int>(step.Pick(0, 1, 6)));
      break;
    case Fault::Burst:
      camera.FailIsoPackets(static_cast<int>(step.Pick(0, 40, 400)));
      break;
    case Fault::StalledStream:
      camera.HangTransfers(video, static_cast<int>(step.Pick(0, 1, 3)));
      break;
    case Fault::HaltedPipe:
      camera.StallPipe(video);
      break;
    case Fault::ControlTimeout:
      camera.HangTransfers(sim::Pipe::Control, 1);
      break;
    case Fault::FailedControl:
      camera.FailTransfers(sim::Pipe::Control, static_cast<int>(step.Pick(0, 1, 3)));
      break;
    case Fault::CorruptPayload:
      camera.CorruptFrames(step.draw[1] % 2 == 0 ? sim::Corruption::Truncate : sim::Corruption::DropEndMarker,
                           static_cast<int>(step.Pick(0, 1, 3)));
      break;
    case Fault::FalseStart:
      camera.CorruptFrames(sim::Corruption::MarkerInHeader, static_cast<int>(step.Pick(0, 1, 3)));
      break;
    case Fault::OversizeFrame:
      camera.CorruptFrames(sim::Corruption::Oversize, 1);
      break;
    case Fault::Garbage:
      camera.InjectGarbage(static_cast<size_t>(step.Pick(0, 1, 8000)));
      break;
    case Fault::DeadForAWhile:
      camera.FailVideoReadsFor(step.Pick(0, 100, 4000) * host::kMillisecond);
      break;
    case Fault::kCount:
      break;
  }
  return true;
}

bool World::Finish(std::string* error) {
  for (auto& slot : slots_)
    if (slot->camera && !Unplug(*slot, error)) return false;
  return true;
}

void World::PrintTable(FILE* out, uint64_t steps, double wallSeconds) const {
  std::fprintf(out, "soak: seed %" PRIu64 ", %" PRIu64 " steps in %.1f s of wall time, %.1f s of host time\n", seed_,
               steps, wallSeconds, static_cast<double>(host::Now()) / host::kSecond);
  std::fprintf(out, "  %-22s %8s\n", "action", "count");
  for (size_t i = 0; i < actions_.size(); ++i)
    std::fprintf(out, "  %-22s %8" PRIu64 "\n", ActionName(static_cast<Action>(i)), actions_[i]);
  std::fprintf(out, "  %-22s %8s\n", "fault", "count");
  for (size_t i = 0; i < faults_.size(); ++i)
    std::fprintf(out, "  %-22s %8" PRIu64 "\n", FaultName(static_cast<Fault>(i)), faults_[i]);
  std::fprintf(out, "  %-22s %8" PRIu64 "\n", "frames delivered", framesDelivered_);
  std::fprintf(out, "  %-22s %8" PRIu64 "\n", "  of them black", blackFrames_);
  std::fprintf(out, "  %-22s %8" PRIu64 "\n", "  compared to the scene", comparedFrames_);
  std::fprintf(out, "  %-22s %8" PRIu64 "\n", "  touched by a fault", touchedFrames_);
  std::fprintf(out, "  %-22s %8" PRIu64 "\n", "  older than kept", unmatchedFrames_);
  std::fprintf(out, "  %-22s %8" PRIu64 "\n", "  below 35 dB", poorPictures_);
  if (comparedFrames_ > 0) std::fprintf(out, "  %-22s %8.1f dB\n", "  worst PSNR", worstPsnr_);
  std::fprintf(out, "  %-22s %8" PRIu64 "\n", "failed reads", failedReads_);
  std::fprintf(out, "  %-22s %8" PRIu64 "\n", "recoveries", recoveries_);
  std::fprintf(out, "  %-22s %8" PRIu64 "\n", "uninitializes", uninitializes_);
  std::fprintf(out, "  %-22s %8" PRIu64 "\n", "failed starts", plugFailures_);
  std::fprintf(out, "  longest request: %s (%s)\n", Seconds(longest_).c_str(), longestName_.c_str());
}

}  // namespace soak
