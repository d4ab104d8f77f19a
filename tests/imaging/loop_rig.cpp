/*
 * Runs the image control engine against a simulated camera in virtual time, closing the loop from
 * picture to register writes and back. The rig serves both sides: AccessRegister turns the
 * engine's register accesses into control transfers, and Complete notes the results the camera
 * reports. Time advances only in RunTimersUntil, so whatever waits for the camera has to go
 * through it. Start must succeed before Run, which collects isochronous packets into stream_;
 * TakeFrames cuts that into frames, feeds each to ProcessFrame and records the outcome beside the
 * camera's true state. SettledFrom then judges such a record.
 */
#include "tests/imaging/loop_rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "sim/usb_descriptors.h"
#include "tests/imaging/install_data.h"

namespace imaging_test {

namespace {
constexpr uint8_t kVendorInterfaceOut = 0x41;
constexpr uint8_t kVendorInterfaceIn = 0xC1;
constexpr uint8_t kRegisterWrite = 0x08;
constexpr uint8_t kRegisterRead = 0x00;
constexpr uint16_t kBusControlRegister = 0x08;
// Ten thousand clock units make a millisecond, so now_ counts in steps of 100 ns.
constexpr int64_t kMs = 10'000;
constexpr int kPacketsPerTransfer = 32;
constexpr uint8_t kMarker[6] = {0xFF, 0xFF, 0x00, 0xC4, 0xC4, 0x96};
constexpr size_t kHeader = 56;
// Flicker under a rolling shutter shows as horizontal bands: rows exposed at different moments of
// the mains cycle differ in brightness. On an even scene the spread of the row means measures it.
double RowSpread(const std::vector<uint8_t>& y) {
  const size_t width = sim::kFrameWidth, height = y.size() / width;
  if (height == 0) return 0;
  std::vector<double> rows(height);
  for (size_t r = 0; r < height; ++r) {
    double sum = 0;
    for (size_t c = 0; c < width; ++c) sum += y[r * width + c];
    rows[r] = sum / width;
  }
  double mean = 0;
  for (double v : rows) mean += v;
  mean /= height;
  double var = 0;
  for (double v : rows) var += (v - mean) * (v - mean);
  // Dividing by the mean makes the spread independent of brightness: row means of 90 and 110 give
  // 10 / 100 = 0.1. A black picture returns 0 instead of dividing by zero.
  return mean > 0 ? std::sqrt(var / height) / mean : 0;
}

}  // namespace

LoopRig::Tuning LoopRig::ShippedOv7630Tuning() {
  // AE words 1 and 2 (indoor/outdoor, flicker) come from the user's settings and are absent from
  // the file: they read 0 here, as on a fresh installation.
  const auto values = ShippedValues("OV7630");
  Tuning t;
  for (ULONG i = 0; i < kAscWordCount; ++i) t.asc[i] = Word(values, "ASC", i);
  for (ULONG i = 0; i < kAeWordCount; ++i) t.ae[i] = Word(values, "AE", i);
  for (ULONG i = 0; i < kAwbWordCount; ++i) t.awb[i] = Word(values, "AWB", i);
  for (ULONG i = 0; i < kAsicWordCount; ++i) t.asic[i] = Word(values, "ASIC", i);
  for (ULONG i = 0; i < kSensorTuningWords; ++i) t.sensor[i] = Word(values, "Sensor", i);
  return t;
}

LoopRig::LoopRig(sim::SimConfig config, const Tuning& tuning) : tuning_(tuning) {
  // The camera reads now_ through this pointer, so the rig must keep its address while the camera
  // lives.
  config.clock = [this] { return now_; };
  std::string error;
  camera_ = sim::SimCamera::Create(config, &error);
  if (!camera_) {
    ADD_FAILURE() << "simulated camera: " << error;
    return;
  }
  camera_->Attach(this);
  engine_ = std::make_unique<ImageControl>(this, static_cast<LONG>(config.sensor), &status_);
}

LoopRig::~LoopRig() {
  if (camera_) {
    // The camera holds raw pointers into buffers owned by inFlight_, so transfers are cancelled
    // before those are freed.
    for (auto& t : inFlight_) camera_->Cancel(t->id);
    camera_->Detach();
  }
  engine_.reset();
}

void LoopRig::Complete(host::usb::TransferId id, host::usb::TransferResult result, uint32_t) { done_[id] = result; }

void LoopRig::CallAt(int64_t time, std::function<void()> work) { timers_.emplace(time, std::move(work)); }

void LoopRig::RunTimersUntil(int64_t until) {
  while (!timers_.empty() && timers_.begin()->first <= until) {
    auto next = timers_.begin();
    now_ = std::max(now_, next->first);
    auto work = std::move(next->second);
    // Removed before it runs, because the work may add timers. The loop then looks up the earliest
    // again, so new ones due by the limit run too.
    timers_.erase(next);
    work();
  }
  now_ = std::max(now_, until);
}

bool LoopRig::Control(const host::usb::SetupPacket& setup, uint8_t* data) {
  const host::usb::TransferId id = nextId_++;
  camera_->SubmitControl(id, setup, data);
  // Makes the transfer synchronous by jumping from timer to timer until its result arrives. With
  // no timer left nothing can finish it, so it is given up and cancelled.
  for (int i = 0; i < 100'000 && !done_.count(id); ++i) {
    if (timers_.empty()) break;
    RunTimersUntil(timers_.begin()->first);
  }
  auto it = done_.find(id);
  if (it == done_.end()) {
    camera_->Cancel(id);
    return false;
  }
  const bool ok = it->second == host::usb::TransferResult::Ok;
  done_.erase(it);
  return ok;
}

bool LoopRig::AccessRegister(ULONG operation, ULONG lengthPlusOne, USHORT first, PUCHAR buffer) {
  if (!camera_) return false;
  const bool write = (operation & 1) != 0;
  host::usb::SetupPacket setup;
  setup.bmRequestType = write ? kVendorInterfaceOut : kVendorInterfaceIn;
  setup.bRequest = write ? kRegisterWrite : kRegisterRead;
  setup.wValue = first;
  setup.wIndex = 0;
  // The caller passes the length plus one: 5 means four bytes.
  setup.wLength = static_cast<uint16_t>(lengthPlusOne - 1);
  const bool ok = Control(setup, buffer);
  if (first == kBusControlRegister) RunTimersUntil(now_ + kMs);  // the sensor-bus pause
  return ok;
}

bool LoopRig::Start(int alternateSetting, LONG width, LONG height, std::string* error) {
  ImageControl& e = *engine_;
  if (e.sensor == nullptr) {
    *error = "no sensor object";
    return false;
  }
  e.LoadExposureSettings(tuning_.asc.data());
  e.exposure.Load(tuning_.ae.data());
  e.LoadColorSettings(tuning_.awb.data());
  // Word 0 is overwritten so that the image settings name the alternate setting under test, not
  // the installed one.
  tuning_.asic[0] = static_cast<ULONG>(alternateSetting);
  e.bridge->LoadImageSettings(tuning_.asic.data());
  SensorTuning sensorTuning{};
  std::copy(tuning_.sensor.begin(), tuning_.sensor.end(), sensorTuning.words);
  e.sensor->LoadTuning(&sensorTuning);

  bool bridgeOk = false;
  if (!e.PowerUp(&bridgeOk, 0) || !bridgeOk) {
    *error = "power-up failed";
    return false;
  }
  // The standard SET_INTERFACE request (11) for interface 0, with no data stage.
  host::usb::SetupPacket setInterface{0x01, 11, static_cast<uint16_t>(alternateSetting), 0, 0};
  if (!Control(setInterface, nullptr)) {
    *error = "alternate setting refused";
    return false;
  }
  packetSize_ = sim::kIsoPacketSize[alternateSetting];
  // Must come before ConfigureStream, since the frame budget depends on the packet size of this
  // setting.
  e.bridge->SetAlternateSetting(static_cast<ULONG>(alternateSetting));
  if (!e.SetFormat(width, height, 0, 0, 0, 0)) {
    *error = "format refused";
    return false;
  }
  if (!e.ConfigureStream()) {
    *error = "stream configuration failed";
    return false;
  }
  e.bridge->StartCapture();
  // Two transfers are queued so that the camera still has one to fill when the other completes.
  Submit();
  Submit();
  return true;
}

void LoopRig::Submit() {
  auto t = std::make_unique<IsoTransfer>();
  t->id = nextId_++;
  t->buffer.resize(static_cast<size_t>(kPacketsPerTransfer) * packetSize_);
  t->packets.resize(kPacketsPerTransfer);
  for (int i = 0; i < kPacketsPerTransfer; ++i) {
    // Packets sit at fixed offsets, so a short one leaves a gap; Run copies only actualLength
    // bytes of each.
    t->packets[i].offset = static_cast<uint32_t>(i * packetSize_);
    t->packets[i].length = packetSize_;
  }
  camera_->SubmitIsochronousIn(t->id, sim::kIsoEndpoint, t->buffer.data(), t->packets.data(), kPacketsPerTransfer);
  inFlight_.push_back(std::move(t));
}

void LoopRig::TakeFrames(std::vector<LoopFrame>* out, int limit) {
  // A frame is complete when the next start marker and its whole header have arrived: that header
  // carries the status of the payload before it.
  for (;;) {
    auto first = std::search(stream_.begin(), stream_.end(), kMarker, kMarker + 6);
    if (first == stream_.end()) {
      // The last five bytes stay because a six-byte marker may be split across two transfers.
      if (stream_.size() > 5) stream_.erase(stream_.begin(), stream_.end() - 5);
      return;
    }
    if (first != stream_.begin()) stream_.erase(stream_.begin(), first);
    if (stream_.size() < 6 + kHeader) return;
    // The search starts behind the header, so header bytes cannot pass for a marker.
    auto second = std::search(stream_.begin() + 6 + kHeader, stream_.end(), kMarker, kMarker + 6);
    if (second == stream_.end() || static_cast<size_t>(stream_.end() - second) < 6 + kHeader) return;
    // Checked before anything is parsed or erased, so a frame over the limit stays in stream_ for
    // the next Run.
    if (static_cast<int>(out->size()) >= limit) return;
    const ULONG bytes = static_cast<ULONG>(second - (stream_.begin() + 6 + kHeader));
    ParseFrameStatus(&status_, &*(second + 6));
    stream_.erase(stream_.begin(), second);
    if (processed_ == 0) {  // the first header describes nothing the rig received
      ++processed_;
      continue;
    }
    ImageControl& e = *engine_;
    e.ProcessFrame(bytes);
    LoopFrame f;
    f.index = processed_++;
    f.bytes = bytes;
    f.skipped = status_.values[FrameStatus::skipFrame] != 0;
    f.meanBrightness = e.exposure.meanBrightness;
    // The truth is read when the frame leaves the stream, not when it was exposed.
    const sim::SceneTruth truth = camera_->Truth();
    f.exposureSeconds = truth.imaging.exposureSeconds;
    f.gain = truth.imaging.gain;
    f.truthLuminance = truth.meanLuminance;
    f.truthRgb = truth.meanRgb;
    if (const auto picture = camera_->RecentFrame(truth.frameNumber)) f.rowSpread = RowSpread(picture->picture.y);
    f.qualityStep = e.banks.bankLevel[e.banks.currentBank & 1];
    f.frameBudget = e.parameters.frameBudget;
    f.slowDownSteps = e.parameters.slowDownSteps;
    out->push_back(f);
  }
}

std::vector<LoopFrame> LoopRig::Run(int frames) {
  std::vector<LoopFrame> out;
  // Sixty seconds of virtual time. A camera that stalls yields fewer frames than asked for, so
  // callers should check the size.
  const int64_t deadline = now_ + 60LL * 1000 * kMs;
  while (static_cast<int>(out.size()) < frames && now_ < deadline) {
    RunTimersUntil(now_ + kMs);
    // Only the oldest transfer is taken, which keeps the bytes in stream_ in order.
    while (!inFlight_.empty() && done_.count(inFlight_.front()->id)) {
      IsoTransfer& t = *inFlight_.front();
      done_.erase(t.id);
      for (const host::usb::IsoPacket& p : t.packets) {
        if (p.result == host::usb::TransferResult::Ok)
          stream_.insert(stream_.end(), t.buffer.begin() + p.offset, t.buffer.begin() + p.offset + p.actualLength);
      }
      inFlight_.erase(inFlight_.begin());
      Submit();
    }
    TakeFrames(&out, frames);
  }
  return out;
}

int SettledFrom(const std::vector<LoopFrame>& frames, double target, double lower, double upper) {
  // With tolerances 0.9 and 1.1 the outer band is 0.8 to 1.2. Around 118, settling starts between
  // 106.2 and 129.8 and is lost only outside 94.4 to 141.6: readings 120, 135, 150, 115 return 3,
  // because 135 is tolerated and 150 resets. Returns -1 if the last frames never settle.
  const auto within = [target](double b, double low, double high) { return b > low * target && b < high * target; };
  int from = -1;
  for (int i = 0; i < static_cast<int>(frames.size()); ++i) {
    const double b = frames[i].meanBrightness;
    if (!within(b, 2 * lower - 1, 2 * upper - 1))
      from = -1;
    else if (from < 0 && within(b, lower, upper))
      from = i;
  }
  return from;
}

}  // namespace imaging_test
