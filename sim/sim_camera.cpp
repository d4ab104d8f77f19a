/*
 * Plays a USB camera towards a host bus: requests arrive through the Submit methods, and results
 * go back as timed calls on the attached port. Core holds the device state under one mutex.
 * Control writes reach the bridge and can start capture, while the video is brought up to date
 * when a transfer or a setting change needs it. Methods gather timers and completions in an Outbox
 * under the lock, and Flush hands them over after its release. Transfers can finish only while a
 * port is attached.
 */
#include "sim/sim_camera.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <random>

#include "host/kernel/clock.h"
#include "sim/bridge_registers.h"
#include "sim/button.h"
#include "sim/device_description.h"
#include "sim/frame_encoder.h"
#include "sim/sensors/sensor_model.h"
#include "sim/usb_descriptors.h"

namespace sim {

using host::usb::BusPort;
using host::usb::IsoPacket;
using host::usb::SetupPacket;
using host::usb::TransferId;
using host::usb::TransferResult;

namespace {

// Standard requests (USB 1.1, 9.4).
constexpr uint8_t kGetStatus = 0;
constexpr uint8_t kClearFeature = 1;
constexpr uint8_t kSetAddress = 5;
constexpr uint8_t kGetDescriptor = 6;
constexpr uint8_t kGetConfiguration = 8;
constexpr uint8_t kSetConfiguration = 9;
constexpr uint8_t kGetInterface = 10;
constexpr uint8_t kSetInterface = 11;
constexpr uint8_t kDescriptorDevice = 1;
constexpr uint8_t kDescriptorConfiguration = 2;
constexpr uint16_t kEndpointHalt = 0;
constexpr uint8_t kTypeMask = 0x60;
constexpr uint8_t kTypeStandard = 0x00;
constexpr uint8_t kTypeVendor = 0x40;
constexpr uint8_t kRecipientMask = 0x1F;
constexpr uint8_t kRecipientInterface = 1;
constexpr uint8_t kRecipientEndpoint = 2;
// The bridge's register requests.
constexpr uint8_t kVendorWrite = 0x08;
constexpr uint8_t kVendorRead = 0x00;

constexpr size_t kRecentFrames = 64;
constexpr size_t kControlLogLimit = 1 << 20;
// Upper bound on the bytes one bulk read receives, whatever length the host asked for.
constexpr uint32_t kBulkReadMax = 1024;
// Isochronous packets that fail in one burst of the burst:N fault (8 ms of video).
constexpr int kFaultBurstPackets = 8;

// One submitted transfer that has not ended yet. The buffer and packet array belong to the
// submitter and are written later, so they must stay valid until completion or cancellation. A
// hung transfer gets no timer of its own and leaves by cancellation, a stalled pipe, removal or
// detaching.
struct Pending {
  enum class Kind { Control, Iso, BulkVideo, Interrupt } kind = Kind::Control;
  TransferResult result = TransferResult::Ok;  // control: decided at submission
  uint32_t actual = 0;
  bool hung = false;
  uint8_t* buffer = nullptr;
  uint32_t length = 0;
  IsoPacket* packets = nullptr;
  uint32_t packetCount = 0;
  // Number of the USB frame that carries the first packet; multiplied by kUsbFrame it gives the
  // time.
  int64_t firstFrame = 0;
};

struct Completion {
  TransferId id;
  TransferResult result;
  uint32_t actual;
};

// Compares the full endpoint address, direction bit included. An address outside the three data
// endpoints counts as the control pipe.
Pipe PipeOfEndpoint(uint16_t endpoint) {
  switch (endpoint & 0xFF) {
    case kIsoEndpoint: return Pipe::Isochronous;
    case kBulkEndpoint: return Pipe::Bulk;
    case kInterruptEndpoint: return Pipe::Interrupt;
    default: return Pipe::Control;
  }
}

}  // namespace

// Held by a shared_ptr so that timers can keep weak references and do nothing once the camera is
// destroyed. Apart from Flush, and the timer callbacks, which lock for themselves, the methods
// expect the caller to hold the mutex.
struct SimCamera::Core : FrameSource, std::enable_shared_from_this<SimCamera::Core> {
  // One seed is mixed with two constants so that the video stream and the fault draws follow
  // different but repeatable sequences.
  explicit Core(const SimConfig& c)
      : config(c), bridge(c.variant, &bus), video(this, c.seed ^ 0x51D0C0DEull), faultDraws(c.seed ^ 0xFA017ull) {
    // Nothing is sent past the frame that stalls the video or comes before the removal.
    const int limit = c.faults.stallAfter > 0 && c.faults.unplugAt > 0
                          ? std::min(c.faults.stallAfter, c.faults.unplugAt)
                          : std::max(c.faults.stallAfter, c.faults.unplugAt);
    video.SetSendLimit(static_cast<uint64_t>(limit));
  }

  // ---- device faults (SimConfig::faults) ----
  // A draw of the fault sequence; probabilities of 0 draw nothing, so that a camera without
  // faults keeps its sequence untouched.
  bool Draw(double probability) {
    if (probability <= 0) return false;
    return std::uniform_real_distribution<double>(0.0, 1.0)(faultDraws) < probability;
  }

  // A fault acted on the video path: the pictures whose bytes may be on the way, and the next one
  // (whose header carries the status of the one before), are not what the bridge meant to send.
  void VideoTouched() { touchedThrough = video.Counters().captured + 1; }

  // A video read the faults make fail, as a pipe error.
  bool VideoReadFails(int64_t now) {
    const DeviceFaults& f = config.faults;
    if (now < deadUntil) return true;
    // With deadMs at 0 the failure lasts for good. Otherwise it covers the time before capture
    // first starts and deadMs after that; the factor turns milliseconds into the clock's 100 ns
    // units.
    if (f.dead && (f.deadMs == 0 || !streamingSince || now < *streamingSince + f.deadMs * 10'000)) return true;
    // Drawn last, so reads that fail by time use up no random numbers.
    return Draw(f.flaky);
  }

  // Work for the bus, gathered under the lock and handed over after it is released.
  struct Outbox {
    // The mutex is not recursive: if a port call made under it led back into a Submit method or
    // Cancel, the thread would block on itself.
    std::vector<std::pair<int64_t, std::function<void()>>> timers;
    std::vector<Completion> completions;
  };

  int64_t Now() const { return config.clock ? config.clock() : host::Now(); }

  // Call this without holding the mutex, which it takes just to copy the port. With no port
  // attached the gathered work is dropped.
  void Flush(Outbox& out) {
    BusPort* p;
    {
      std::lock_guard lock(mutex);
      p = port;
    }
    if (!p) return;
    for (auto& [time, work] : out.timers) p->CallAt(time, std::move(work));
    for (const auto& c : out.completions) p->Complete(c.id, c.result, c.actual);
  }

  // Runs `method` on the core at `time` if the core still exists.
  template <class F>
  void At(Outbox& out, int64_t time, F method) {
    // The weak reference keeps an outstanding timer from prolonging the core's life. When it
    // fires, the method runs under the lock with a fresh Outbox, which is flushed after the
    // unlock; after a detach the method is skipped.
    std::weak_ptr<Core> weak = weak_from_this();
    out.timers.emplace_back(time, [weak, method] {
      if (auto self = weak.lock()) {
        Outbox next;
        {
          std::lock_guard lock(self->mutex);
          if (self->port) (self.get()->*method)(next);
        }
        self->Flush(next);
      }
    });
  }

  // Looks the transfer up again when the timer fires, so it reports the result held at that
  // moment, including one StallPipe has changed since. Erasing the entry means a second timer for
  // the same id finds nothing, and the transfer completes once.
  void CompleteAt(Outbox& out, int64_t time, TransferId id) {
    std::weak_ptr<Core> weak = weak_from_this();
    out.timers.emplace_back(time, [weak, id] {
      auto self = weak.lock();
      if (!self) return;
      Outbox next;
      {
        std::lock_guard lock(self->mutex);
        auto it = self->pending.find(id);
        if (it == self->pending.end() || !self->port) return;  // cancelled meanwhile
        next.completions.push_back({id, it->second.result, it->second.actual});
        self->pending.erase(it);
      }
      self->Flush(next);
    });
  }

  // ---- FrameSource ----
  int64_t FramePeriod() override {
    // The clamp bounds the period between 83,333 and 20,000,000 units of 100 ns, whatever the
    // registers say. At 15 frames per second it is 666,667.
    const double fps = std::clamp(sensor->Imaging(bridge.PixelClockHz()).frameRate, 0.5, 120.0);
    return static_cast<int64_t>(10'000'000.0 / fps + 0.5);
  }

  void Capture(int64_t time, uint64_t number, CapturedFrame* out) override {
    if (Draw(config.faults.corrupt)) video.Corrupt(Corruption::Truncate, 1);
    // Counts by picture number: with burstEvery at 30, pictures 30, 60 and so on each arm a burst
    // of failing packets.
    if (config.faults.burstEvery > 0 && number % static_cast<uint64_t>(config.faults.burstEvery) == 0)
      faults.FailIsoPackets(kFaultBurstPackets);
    // A ring slot: picture 70 lands in slot 6 and replaces picture 6.
    RenderedFrame& frame = recent[number % kRecentFrames];
    scene.Render(time, number, sensor->Imaging(bridge.PixelClockHz()), bridge.Imaging(), &frame);
    frame.sent = false;  // until the stream has taken it
    // Metering comes after the rendering, so an exposure change the sensor makes here can affect
    // later pictures but not this one.
    sensor->FrameCaptured(frame.measures.meanY);
    if (config.rawFrames) {
      out->payload = frame.picture.y;
      out->status.rawFrame = true;
    } else {
      const int bank = bridge.SelectedBank();
      // The tables are stored with the picture because the host may change them before the picture
      // is looked up again.
      frame.lumaTable = bridge.LumaTable(bank);
      frame.chromaTable = bridge.ChromaTable(bank);
      // If encoding fails, the picture goes on with an empty payload rather than with partly
      // written data.
      if (!encoder.Encode(frame.picture, bridge.LumaTable(bank), bridge.ChromaTable(bank), &out->payload)) {
        out->payload.clear();
      }
      out->status.quantSelect = bank != 0;
    }
    MeasureStatistics(frame.measures, bridge.WindowPixels(), &out->status);
    truth.frameNumber = number;
    truth.captureTime = time;
    truth.meanLuminance = frame.measures.meanY;
    truth.meanRgb = frame.measures.meanRgb;
    truth.imaging = frame.imaging;
  }

  void Sent(uint64_t number, bool withPicture) override {
    RenderedFrame& frame = recent[number % kRecentFrames];
    // The slot may have passed to a newer picture by now, so the number is checked before marking
    // it.
    if (frame.number == number) frame.sent = withPicture;
  }

  // ---- video ----
  uint16_t IsoPacketSize() const { return alternate > 0 ? kIsoPacketSize[alternate] : 0; }

  // Isochronous mode sends one packet per 1 ms USB frame, so the packet size is also the rate in
  // bytes per millisecond. Alternate setting 0 has no isochronous bandwidth and uses the bulk
  // rate.
  void UpdateBandwidth() { video.SetBytesPerMs(alternate > 0 ? kIsoPacketSize[alternate] : kBulkBytesPerMs); }

  // Brings the video up to `until`, then acts on what is tied to the count of sent pictures:
  // removal first, then button presses. Removal clears the pending transfers and both queues, so
  // callers must not keep using iterators or queue entries taken before this call.
  void AdvanceVideo(Outbox& out, int64_t until) {
    video.Advance(until);
    if (config.faults.unplugAt > 0 && !faults.Disconnected() &&
        video.Counters().sent >= static_cast<uint64_t>(config.faults.unplugAt)) {
      faults.Disconnect();
      FailAllPending(out);
      return;
    }
    // One advance can pass several entries, and each makes its own press. This relies on the list
    // being sorted, which Create takes care of.
    while (nextButtonFrame < config.buttonFrames.size() &&
           video.Counters().sent >= static_cast<uint64_t>(config.buttonFrames[nextButtonFrame])) {
      ++nextButtonFrame;
      PressLocked(out, until);
    }
  }

  // Acts on changes of the capture bit alone, so rewriting the same value does not restart the
  // stream. Bulk service goes idle when no capture is due, so switching capture on has to wake it
  // for reads already waiting.
  void SyncCapture(Outbox& out, int64_t now) {
    const bool on = bridge.CaptureEnabled();
    if (on == video.Capturing()) return;
    video.SetCapture(on, now);
    if (on && !streamingSince) streamingSince = now;
    if (on) ScheduleBulk(out, now);
  }

  // ---- button ----
  void PressLocked(Outbox& out, int64_t now) {
    button.Press(now);
    DeliverButton(out, now);
  }

  // Pairs waiting interrupt reads with button events, oldest read first. It runs on a press and on
  // a new read, so either may come first; events without a reader stay with the button.
  void DeliverButton(Outbox& out, int64_t now) {
    while (!interruptQueue.empty() && button.PendingEvents() > 0) {
      const TransferId id = interruptQueue.front();
      interruptQueue.pop_front();
      auto it = pending.find(id);
      // Skipped before TakeEvent, so a read that no longer exists does not consume an event.
      if (it == pending.end()) continue;
      button.TakeEvent();
      if (it->second.length > 0) it->second.buffer[0] = kButtonEventByte;
      it->second.result = TransferResult::Ok;
      it->second.actual = it->second.length > 0 ? 1 : 0;
      CompleteAt(out, now, id);
    }
  }

  // ---- bulk video ----
  void ScheduleBulk(Outbox& out, int64_t time) {
    // Allows one outstanding service timer at a time; without the flag, each submission would
    // start its own chain of timers. The max keeps service at one read per USB frame, even for a
    // read submitted right after the last one was served.
    if (bulkScheduled || bulkQueue.empty()) return;
    bulkScheduled = true;
    At(out, std::max(time, nextBulkSlot), &Core::ServiceBulk);
  }

  void ServiceBulk(Outbox& out) {
    bulkScheduled = false;
    const int64_t now = Now();
    while (!bulkQueue.empty() && pending.find(bulkQueue.front()) == pending.end()) bulkQueue.pop_front();
    // The bridge's video buffer drains to whichever pipe the host asks on: while isochronous reads
    // are out, bulk reads wait.
    if (bulkQueue.empty() || IsoReadPending()) return;
    AdvanceVideo(out, now);
    if (bulkQueue.empty()) return;  // the device went away meanwhile
    // Nothing to send yet, so the read stays queued and service sleeps until the next picture is
    // due. With no capture time to wait for, it goes idle.
    if (video.Queued() == 0) {
      if (auto next = video.NextCaptureTime()) {
        bulkScheduled = true;
        At(out, *next, &Core::ServiceBulk);
      }
      return;
    }
    const TransferId id = bulkQueue.front();
    bulkQueue.pop_front();
    // The entry is known to exist: stale ids were removed from the front above, and a removal
    // during the advance would have emptied the queue.
    Pending& p = pending[id];
    // Ends with whatever is queued, so a read may come back shorter than asked.
    p.actual = static_cast<uint32_t>(video.Take(p.buffer, std::min(p.length, kBulkReadMax)));
    p.result = TransferResult::Ok;
    CompleteAt(out, now, id);
    nextBulkSlot = now + kUsbFrame;
    ScheduleBulk(out, nextBulkSlot);
  }

  // ---- isochronous video ----
  void FillIso(TransferId id, Outbox& out) {
    // Runs when the transfer's last USB frame is over and replays its packets one frame at a time,
    // so each gets the bytes the stream had ready at its own time.
    auto it = pending.find(id);
    if (it == pending.end()) return;
    // Copied and erased first, because AdvanceVideo below may clear the pending map when it
    // reaches the removal point.
    Pending p = it->second;
    pending.erase(it);
    const uint16_t maxPacket = IsoPacketSize();
    uint32_t total = 0;
    for (uint32_t i = 0; i < p.packetCount; ++i) {
      const int64_t frame = p.firstFrame + i;
      const int64_t t = frame * kUsbFrame;
      if (lastIsoFrame >= 0 && frame > lastIsoFrame + 1) {
        // USB frames without an IN token: what the bridge had for them is lost.
        AdvanceVideo(out, t - kUsbFrame);
        // If frame 100 was the last one filled and this is 104, frames 101 to 103 are dropped,
        // three packets' worth. The advance to frame 103 comes first so that their bytes are there
        // to be dropped.
        video.Drop(static_cast<size_t>(frame - lastIsoFrame - 1) * maxPacket);
      }
      AdvanceVideo(out, t);
      IsoPacket& packet = p.packets[i];
      // Limited by both the host's packet space and the current alternate setting. In setting 0
      // the packet size is 0, so the packets come back empty.
      const size_t room = std::min<size_t>(packet.length, maxPacket);
      const bool garbled = faults.TakeIsoPacketGarble();
      // Garbling takes precedence, and a garbled packet does not use up one of the planned packet
      // errors.
      const bool failed = !garbled && faults.TakeIsoPacketError();
      if (garbled || failed) VideoTouched();
      if (garbled) {
        // Junk that even looks like a frame start; the queued video waits for the next packet.
        for (size_t k = 0; k < room; ++k)
          p.buffer[packet.offset + k] = k < sizeof kStartMarker ? kStartMarker[k] : static_cast<uint8_t>(0xA5 ^ k);
        packet.actualLength = static_cast<uint32_t>(room);
        packet.result = TransferResult::Error;
      } else if (failed) {
        // A failed packet's bytes are lost from the stream, unlike those behind a garbled one.
        video.Drop(room);
        packet.actualLength = 0;
        packet.result = TransferResult::Error;
      } else {
        packet.actualLength = static_cast<uint32_t>(video.Take(p.buffer + packet.offset, room));
        packet.result = TransferResult::Ok;
        total += packet.actualLength;
      }
      lastIsoFrame = std::max(lastIsoFrame, frame);
    }
    // The transfer as a whole succeeds even when packets failed; errors show per packet, and the
    // total leaves out garbled bytes.
    out.completions.push_back({id, TransferResult::Ok, total});
  }

  // Counts hung reads too, so an isochronous read that never finishes still holds back bulk video
  // until it is cancelled.
  bool IsoReadPending() const {
    for (const auto& [id, p] : pending) {
      if (p.kind == Pending::Kind::Iso) return true;
    }
    return false;
  }

  // After a cancellation, pulls the next free USB frame back to the end of the remaining reads.
  // Keeping the old value would leave unread frames in the schedule, and their video would be
  // dropped. Hung reads occupy no frames and are ignored.
  void RecomputeIsoSchedule() {
    isoNextFrame = 0;
    for (const auto& [id, p] : pending) {
      if (p.kind == Pending::Kind::Iso && !p.hung) isoNextFrame = std::max(isoNextFrame, p.firstFrame + p.packetCount);
    }
  }

  // ---- control ----
  TransferResult HandleControl(const SetupPacket& s, uint8_t* data, uint32_t* actual, int64_t now, Outbox& out) {
    *actual = 0;
    const uint8_t type = s.bmRequestType & kTypeMask;
    if (type == kTypeVendor && (s.bmRequestType & kRecipientMask) == kRecipientInterface) {
      if (!s.IsIn() && s.bRequest == kVendorWrite) {
        AdvanceVideo(out, now);  // pictures already due are made with the old settings
        bridge.Write(s.wValue, data, s.wLength, now);
        // Has to follow the write, since it compares the bridge's new capture bit with the state
        // of the stream.
        SyncCapture(out, now);
        *actual = s.wLength;
        return TransferResult::Ok;
      }
      if (s.IsIn() && s.bRequest == kVendorRead) {
        // The level is refreshed just before the read, so a host that polls the register sees the
        // button as it is now.
        bridge.SetButtonLevel(button.Level(now));
        bridge.Read(s.wValue, data, s.wLength);
        *actual = s.wLength;
        return TransferResult::Ok;
      }
      return TransferResult::Stall;
    }
    if (type != kTypeStandard) return TransferResult::Stall;
    // Answers are cut to the length asked for: a host that asks for 8 bytes of the 18-byte device
    // descriptor gets the first 8, and this counts as success.
    auto reply = [&](const uint8_t* bytes, size_t n) {
      *actual = static_cast<uint32_t>(std::min<size_t>(n, s.wLength));
      std::memcpy(data, bytes, *actual);
      return TransferResult::Ok;
    };
    switch (s.bRequest) {
      case kGetDescriptor: {
        if (!s.IsIn()) return TransferResult::Stall;
        const uint8_t kind = s.wValue >> 8;
        if (kind == kDescriptorDevice) return reply(deviceDescriptor.data(), deviceDescriptor.size());
        if (kind == kDescriptorConfiguration && (s.wValue & 0xFF) == 0) {
          return reply(configDescriptor.data(), configDescriptor.size());
        }
        return TransferResult::Stall;  // no string descriptors
      }
      case kSetAddress:
        // Accepted without storing anything, since the bus port does not address the camera by
        // number.
        return TransferResult::Ok;
      case kSetConfiguration:
        if (s.wValue != 0 && s.wValue != kConfigurationValue) return TransferResult::Stall;
        configuration = static_cast<uint8_t>(s.wValue);
        // Choosing a configuration puts the interface back to setting 0, so the host must select
        // an isochronous setting again afterwards.
        SetAlternate(out, 0, now);
        return TransferResult::Ok;
      case kGetConfiguration:
        return reply(&configuration, 1);
      case kSetInterface:
        if (s.wIndex != 0 || s.wValue >= config.alternateSettings) return TransferResult::Stall;
        SetAlternate(out, static_cast<int>(s.wValue), now);
        return TransferResult::Ok;
      case kGetInterface: {
        const uint8_t alt = static_cast<uint8_t>(alternate);
        return reply(&alt, 1);
      }
      case kClearFeature:
        if ((s.bmRequestType & kRecipientMask) == kRecipientEndpoint && s.wValue == kEndpointHalt) {
          // Clears the halt for the pipe behind the endpoint in wIndex. Other features and
          // recipients are accepted without effect.
          faults.ClearHalt(PipeOfEndpoint(s.wIndex));
        }
        return TransferResult::Ok;
      case kGetStatus: {
        const uint8_t status[2] = {0, 0};
        return reply(status, 2);
      }
      default:
        return TransferResult::Stall;
    }
  }

  // Advances first, so the time up to now is accounted at the old rate. Resetting lastIsoFrame
  // keeps the pause around the switch from counting as missed frames, which would drop video.
  // Setting 0 wakes bulk reads that were waiting.
  void SetAlternate(Outbox& out, int alt, int64_t now) {
    AdvanceVideo(out, now);
    alternate = alt;
    UpdateBandwidth();
    lastIsoFrame = -1;
    if (alt == 0) ScheduleBulk(out, now);
  }

  // Fails every pending transfer: the device is gone.
  void FailAllPending(Outbox& out) {
    for (auto& [id, p] : pending) {
      if (p.kind == Pending::Kind::Iso) {
        for (uint32_t i = 0; i < p.packetCount; ++i) {
          p.packets[i].actualLength = 0;
          p.packets[i].result = TransferResult::NotResponding;
        }
      }
      out.completions.push_back({id, TransferResult::NotResponding, 0});
    }
    pending.clear();
    bulkQueue.clear();
    interruptQueue.clear();
  }

  SimConfig config;
  mutable std::mutex mutex;  // guards everything below
  BusPort* port = nullptr;
  // Declared before the bridge, which takes its address, so the bus is constructed first and
  // destroyed later.
  SensorBus bus;
  BridgeRegisters bridge;
  std::unique_ptr<SensorModel> sensor;
  ConfigMemory memory;
  std::vector<DefectPosition> defects;
  Scene scene;
  FrameEncoder encoder;
  VideoStream video;
  Button button;
  FaultPlan faults;
  std::mt19937_64 faultDraws;
  std::optional<int64_t> streamingSince;  // when capture was first enabled
  int64_t deadUntil = 0;                   // video reads fail before this time
  uint64_t touchedThrough = 0;             // pictures up to this number met a fault on the way
  std::vector<uint8_t> deviceDescriptor;
  std::vector<uint8_t> configDescriptor;
  std::vector<std::u16string> hardwareIds;
  uint8_t configuration = 0;
  int alternate = 0;
  std::map<TransferId, Pending> pending;
  std::deque<TransferId> bulkQueue;
  std::deque<TransferId> interruptQueue;
  // True while a ServiceBulk timer is out.
  bool bulkScheduled = false;
  int64_t nextBulkSlot = 0;
  // First USB frame not yet claimed by an isochronous read.
  int64_t isoNextFrame = 0;
  // Last USB frame an isochronous read covered, or -1 when there is none to measure a gap from.
  int64_t lastIsoFrame = -1;
  size_t nextButtonFrame = 0;
  std::vector<ControlRecord> controlLog;
  // Indexed by picture number modulo the size, so a slot's own number must be checked before use.
  std::array<RenderedFrame, kRecentFrames> recent;
  SceneTruth truth;
};

// Validates the configuration, then builds the core and wires sensor and configuration memory to
// its bus. On failure it returns null with a reason in `error`, which may itself be null. The
// ranges are checked first because the sensor number indexes the sensor table.
std::unique_ptr<SimCamera> SimCamera::Create(const SimConfig& config, std::string* error) {
  std::string ignored;
  if (!error) error = &ignored;
  if (static_cast<int>(config.sensor) < 0 || static_cast<int>(config.sensor) > 6) {
    *error = "unknown sensor";
    return nullptr;
  }
  if (config.variant < 0 || config.variant > 5) {
    *error = "bridge variant must be 0..5";
    return nullptr;
  }
  if (config.alternateSettings < 1 || config.alternateSettings > kMaxAlternateSettings) {
    *error = "alternate settings must be 1..9";
    return nullptr;
  }
  auto core = std::make_shared<Core>(config);
  // The core's own copy: the IDs resolved below are written back to it, so Config() reports the
  // values in use and not the unset options.
  SimConfig& c = core->config;
  std::sort(c.buttonFrames.begin(), c.buttonFrames.end());
  const SensorInfo& info = InfoOf(c.sensor);
  const bool qx40 = c.variant == 4;
  const uint16_t vid = c.vendorId.value_or(info.vendorId);
  const uint16_t pid = c.productId.value_or(qx40 ? info.productIdQx40 : info.productId);
  c.vendorId = vid;
  c.productId = pid;
  if (!core->scene.Init(c.scene, c.seed, error)) return nullptr;

  // Needed before any capture, since the frame period and the rendering both ask the sensor for
  // its imaging state.
  core->sensor = MakeSensorModel(c.sensor);
  core->bus.Attach(info.address, core->sensor.get());
  switch (c.eeprom) {
    case EepromContent::Absent:
      // Nothing is attached at the memory's address, unlike a blank memory, which is present on
      // the bus.
      break;
    case EepromContent::Blank:
      core->memory.FillBlank();
      core->bus.Attach(kConfigMemoryAddress, &core->memory);
      break;
    case EepromContent::Defects:
      core->defects = MakeDefectList(c.defectCount, c.seed);
      core->memory.FillDefects(core->defects);
      core->bus.Attach(kConfigMemoryAddress, &core->memory);
      break;
  }

  DescriptorOptions d;
  d.vendorId = vid;
  d.productId = pid;
  d.alternateSettings = c.alternateSettings;
  d.paddingBytes = c.configPaddingBytes;
  d.claimedTotalLength = c.claimedConfigLength;
  core->deviceDescriptor = BuildDeviceDescriptor(d);
  core->configDescriptor = BuildConfigurationDescriptor(d);
  const bool composite = c.variant == 1 || c.variant == 3;
  core->hardwareIds = c.hardwareIds ? *c.hardwareIds : BuildHardwareIds(vid, pid, composite);
  // Sets the starting rate for alternate setting 0, which otherwise would be set only at the first
  // setting change.
  core->UpdateBandwidth();
  return std::unique_ptr<SimCamera>(new SimCamera(std::move(core)));
}

std::unique_ptr<SimCamera> SimCamera::FromDescription(const std::string& description, std::string* error) {
  SimConfig config;
  std::string ignored;
  if (!error) error = &ignored;
  if (!ParseDeviceDescription(description, &config, error)) return nullptr;
  return Create(config, error);
}

SimCamera::SimCamera(std::shared_ptr<Core> core) : core_(std::move(core)) {}

// Timers still waiting hold weak references, so they find no core and do nothing.
SimCamera::~SimCamera() = default;

void SimCamera::Attach(BusPort* port) {
  std::lock_guard lock(core_->mutex);
  core_->port = port;
}

// Pending transfers are forgotten without a completion, because there is no port left to tell.
void SimCamera::Detach() {
  std::lock_guard lock(core_->mutex);
  core_->port = nullptr;
  core_->pending.clear();
  core_->bulkQueue.clear();
  core_->interruptQueue.clear();
  // A timer that fires while detached is skipped and cannot clear the flag itself; left set, it
  // would block bulk service after the next Attach.
  core_->bulkScheduled = false;
}

std::vector<std::u16string> SimCamera::HardwareIds() {
  std::lock_guard lock(core_->mutex);
  return core_->hardwareIds;
}

// The request acts on the device at submission, and an answer is in `data` right away; the
// completion alone is delayed. Requests thus take effect in the order they are submitted, whatever
// the latency.
void SimCamera::SubmitControl(TransferId id, const SetupPacket& setup, uint8_t* data) {
  Core::Outbox out;
  {
    std::lock_guard lock(core_->mutex);
    Core& c = *core_;
    const int64_t now = c.Now();
    ControlRecord record;
    record.time = now;
    record.bmRequestType = setup.bmRequestType;
    record.bRequest = setup.bRequest;
    record.wValue = setup.wValue;
    record.wIndex = setup.wIndex;
    record.wLength = setup.wLength;
    TransferResult failResult = TransferResult::Error;
    Pending p;
    p.kind = Pending::Kind::Control;
    Fate fate = c.faults.Next(Pipe::Control, &failResult);
    // The random timeout is drawn only for requests that no planned fault has claimed, and such a
    // request never reaches the bridge.
    if (fate == Fate::Normal && c.Draw(c.config.faults.timeout)) fate = Fate::Hang;
    switch (fate) {
      case Fate::Gone:
        p.result = TransferResult::NotResponding;
        break;
      case Fate::Hang:
        p.hung = true;
        record.completed = false;
        break;
      case Fate::Stall:
        p.result = TransferResult::Stall;
        break;
      case Fate::Fail:
        p.result = failResult;
        break;
      case Fate::Normal:
        p.result = c.HandleControl(setup, data, &p.actual, now, out);
        break;
    }
    record.result = p.result;
    // Outgoing data is logged even when the request failed, but incoming data only on success, as
    // otherwise the buffer holds no answer. Hung requests are logged without data.
    if (!p.hung) {
      if (setup.IsIn() && p.result == TransferResult::Ok) {
        record.data.assign(data, data + p.actual);
      } else if (!setup.IsIn()) {
        record.data.assign(data, data + setup.wLength);
      }
    }
    // At the limit new records are dropped, so the log keeps the oldest ones until it is cleared.
    if (c.controlLog.size() < kControlLogLimit) c.controlLog.push_back(std::move(record));
    c.pending[id] = p;
    // A removed device answers at once; other outcomes, stalls included, take the configured
    // latency.
    if (!p.hung) c.CompleteAt(out, now + (p.result == TransferResult::NotResponding ? 0 : c.config.controlLatency), id);
  }
  core_->Flush(out);
}

void SimCamera::SubmitIsochronousIn(TransferId id, uint8_t endpoint, uint8_t* buffer, IsoPacket* packets,
                                    uint32_t packetCount) {
  Core::Outbox out;
  {
    std::lock_guard lock(core_->mutex);
    Core& c = *core_;
    const int64_t now = c.Now();
    Pending p;
    p.kind = Pending::Kind::Iso;
    p.buffer = buffer;
    p.packets = packets;
    p.packetCount = packetCount;
    TransferResult failResult = TransferResult::Error;
    // Reads on a different endpoint stall and do not consume a planned fault.
    Fate fate = endpoint == kIsoEndpoint ? c.faults.Next(Pipe::Isochronous, &failResult) : Fate::Stall;
    if (fate == Fate::Normal && c.VideoReadFails(now)) fate = Fate::Fail;
    if (fate != Fate::Normal) c.VideoTouched();
    for (uint32_t i = 0; i < packetCount; ++i) {
      packets[i].actualLength = 0;
      packets[i].result = TransferResult::Ok;
    }
    if (fate == Fate::Normal || fate == Fate::Fail) {
      // Starts in the next USB frame or right behind the previous read, whichever is later. In
      // frame 100 with nothing queued, 8 packets take frames 101 to 108 and the next read starts
      // at 109. Failing reads claim frames as well, so they use up bus time like good ones.
      p.firstFrame = std::max(now / kUsbFrame + 1, c.isoNextFrame);
      c.isoNextFrame = p.firstFrame + packetCount;
    }
    switch (fate) {
      case Fate::Normal: {
        c.pending[id] = p;
        std::weak_ptr<Core> weak = c.weak_from_this();
        // Fires when the last packet's frame has ended. CompleteAt would not do, because the
        // packets are not filled until then.
        out.timers.emplace_back((p.firstFrame + packetCount) * kUsbFrame, [weak, id] {
          auto self = weak.lock();
          if (!self) return;
          Core::Outbox next;
          {
            std::lock_guard lock(self->mutex);
            if (self->port) self->FillIso(id, next);
          }
          self->Flush(next);
        });
        break;
      }
      case Fate::Hang:
        p.hung = true;
        c.pending[id] = p;
        break;
      case Fate::Fail:
      case Fate::Stall:
      case Fate::Gone: {
        p.result = fate == Fate::Fail ? failResult : fate == Fate::Stall ? TransferResult::Stall : TransferResult::NotResponding;
        for (uint32_t i = 0; i < packetCount; ++i) packets[i].result = p.result;
        c.pending[id] = p;
        // A failure shows after the read's time on the bus, while a stall or a missing device ends
        // it at once.
        const int64_t when = fate == Fate::Fail ? (p.firstFrame + packetCount) * kUsbFrame : now;
        c.CompleteAt(out, when, id);
        break;
      }
    }
  }
  core_->Flush(out);
}

// Serves both the bulk video endpoint and the button's interrupt endpoint; the endpoint decides
// which queue and which planned faults apply.
void SimCamera::SubmitBulkIn(TransferId id, uint8_t endpoint, uint8_t* buffer, uint32_t length) {
  Core::Outbox out;
  {
    std::lock_guard lock(core_->mutex);
    Core& c = *core_;
    const int64_t now = c.Now();
    Pending p;
    p.buffer = buffer;
    p.length = length;
    const bool button = endpoint == kInterruptEndpoint;
    p.kind = button ? Pending::Kind::Interrupt : Pending::Kind::BulkVideo;
    TransferResult failResult = TransferResult::Error;
    // Stays in force for an endpoint that is neither of the two.
    Fate fate = Fate::Stall;
    if (endpoint == kInterruptEndpoint) fate = c.faults.Next(Pipe::Interrupt, &failResult);
    if (endpoint == kBulkEndpoint) fate = c.faults.Next(Pipe::Bulk, &failResult);
    // The timed and random video faults leave button reads alone.
    if (endpoint == kBulkEndpoint && fate == Fate::Normal && c.VideoReadFails(now)) fate = Fate::Fail;
    if (endpoint == kBulkEndpoint && fate != Fate::Normal) c.VideoTouched();
    switch (fate) {
      case Fate::Normal:
        c.pending[id] = p;
        if (button) {
          c.interruptQueue.push_back(id);
          c.DeliverButton(out, now);
        } else {
          c.bulkQueue.push_back(id);
          c.ScheduleBulk(out, now);
        }
        break;
      case Fate::Hang:
        p.hung = true;
        c.pending[id] = p;
        break;
      case Fate::Fail:
      case Fate::Stall:
      case Fate::Gone:
        p.result = fate == Fate::Fail ? failResult : fate == Fate::Stall ? TransferResult::Stall : TransferResult::NotResponding;
        c.pending[id] = p;
        c.CompleteAt(out, fate == Fate::Fail ? now + kUsbFrame : now, id);
        break;
    }
  }
  core_->Flush(out);
}

// Reports no completion. Timers already set for the id find no entry and do nothing, and an
// unknown or finished id is ignored.
void SimCamera::Cancel(TransferId id) {
  std::lock_guard lock(core_->mutex);
  Core& c = *core_;
  auto it = c.pending.find(id);
  if (it == c.pending.end()) return;
  const bool iso = it->second.kind == Pending::Kind::Iso;
  c.pending.erase(it);
  std::erase(c.bulkQueue, id);
  std::erase(c.interruptQueue, id);
  if (iso) c.RecomputeIsoSchedule();
}

void SimCamera::PressButton() {
  Core::Outbox out;
  {
    std::lock_guard lock(core_->mutex);
    // The press is delivered under the same lock, so a waiting interrupt read is matched with it
    // before another call can step in.
    core_->PressLocked(out, core_->Now());
  }
  core_->Flush(out);
}

void SimCamera::SetLight(double light) {
  std::lock_guard lock(core_->mutex);
  core_->scene.SetLight(light);
}

void SimCamera::SetMainsFrequency(int hz) {
  std::lock_guard lock(core_->mutex);
  core_->scene.SetMainsHz(hz);
}

void SimCamera::SetColourCast(const std::array<double, 3>& cast) {
  std::lock_guard lock(core_->mutex);
  core_->scene.SetCast(cast);
}

void SimCamera::FailTransfers(Pipe pipe, int count, TransferResult result) {
  std::lock_guard lock(core_->mutex);
  core_->faults.FailNext(pipe, count, result);
}

void SimCamera::HangTransfers(Pipe pipe, int count) {
  std::lock_guard lock(core_->mutex);
  core_->faults.HangNext(pipe, count);
}

void SimCamera::StallPipe(Pipe pipe) {
  Core::Outbox out;
  {
    std::lock_guard lock(core_->mutex);
    Core& c = *core_;
    c.faults.Stall(pipe);
    // There are no queued control transfers to end: they are decided at submission, so the halt
    // affects later ones.
    if (pipe == Pipe::Control) return;
    c.VideoTouched();
    // Transfers waiting on a halted endpoint end with STALL.
    const int64_t now = c.Now();
    for (auto& [id, p] : c.pending) {
      const bool match = (pipe == Pipe::Isochronous && p.kind == Pending::Kind::Iso) ||
                         (pipe == Pipe::Bulk && p.kind == Pending::Kind::BulkVideo) ||
                         (pipe == Pipe::Interrupt && p.kind == Pending::Kind::Interrupt);
      if (!match) continue;
      p.result = TransferResult::Stall;
      p.actual = 0;
      // The count is 0 for bulk and interrupt reads, so this touches isochronous packets alone.
      for (uint32_t i = 0; i < p.packetCount; ++i) p.packets[i].result = TransferResult::Stall;
      // Only sets a timer, so the map is not changed while it is being walked. Hung reads on the
      // pipe get one too and end with the stall.
      c.CompleteAt(out, now, id);
      // Not served any more from the pipe queues.
      std::erase(c.bulkQueue, id);
      std::erase(c.interruptQueue, id);
    }
  }
  core_->Flush(out);
}

void SimCamera::FailVideoReadsFor(int64_t duration) {
  std::lock_guard lock(core_->mutex);
  // Each call replaces the earlier end time, so a duration of 0 ends such a failure at once.
  core_->deadUntil = core_->Now() + duration;
}

void SimCamera::FailIsoPackets(int count) {
  std::lock_guard lock(core_->mutex);
  core_->faults.FailIsoPackets(count);
}

void SimCamera::GarbleIsoPackets(int count, int spacing) {
  std::lock_guard lock(core_->mutex);
  core_->faults.GarbleIsoPackets(count, spacing);
}

void SimCamera::KeepSentFrames(size_t frames) {
  std::lock_guard lock(core_->mutex);
  core_->video.KeepSentFrames(frames);
}

std::vector<SentFrame> SimCamera::SentFrames() const {
  std::lock_guard lock(core_->mutex);
  const auto& sent = core_->video.SentFrames();
  // Copied under the lock, so the caller's list does not change as the stream goes on.
  return std::vector<SentFrame>(sent.begin(), sent.end());
}

bool SimCamera::Unplugged() const {
  std::lock_guard lock(core_->mutex);
  return core_->faults.Disconnected();
}

void SimCamera::Disconnect() {
  Core::Outbox out;
  {
    std::lock_guard lock(core_->mutex);
    core_->faults.Disconnect();
    // Ends the transfers now instead of leaving each to find out at its own timer.
    core_->FailAllPending(out);
  }
  core_->Flush(out);
}

void SimCamera::CorruptFrames(Corruption kind, int frames) {
  std::lock_guard lock(core_->mutex);
  core_->video.Corrupt(kind, frames);
}

void SimCamera::InjectGarbage(size_t bytes) {
  std::lock_guard lock(core_->mutex);
  core_->video.InjectGarbage(bytes);
}

void SimCamera::SetBridgeChipId(std::optional<uint8_t> id) {
  std::lock_guard lock(core_->mutex);
  core_->bridge.SetChipIdOverride(id);
}

void SimCamera::CorruptSensorIdentification(bool corrupt) {
  std::lock_guard lock(core_->mutex);
  core_->sensor->CorruptIdentification(corrupt);
}

std::vector<ControlRecord> SimCamera::ControlLog() const {
  std::lock_guard lock(core_->mutex);
  return core_->controlLog;
}

std::vector<BusTransaction> SimCamera::SensorBusLog() const {
  std::lock_guard lock(core_->mutex);
  return core_->bus.Log();
}

// Also makes room again in a control log that has reached its limit.
void SimCamera::ClearLogs() {
  std::lock_guard lock(core_->mutex);
  core_->controlLog.clear();
  core_->bus.ClearLog();
}

SceneTruth SimCamera::Truth() const {
  std::lock_guard lock(core_->mutex);
  return core_->truth;
}

std::optional<RenderedFrame> SimCamera::RecentFrame(uint64_t number) const {
  std::lock_guard lock(core_->mutex);
  const RenderedFrame& f = core_->recent[number % kRecentFrames];
  // After picture 70 has taken slot 6, asking for picture 6 finds number 70 there and returns
  // nothing. Number 0 is refused outright.
  if (f.number != number || number == 0) return std::nullopt;
  return f;
}

bool SimCamera::FaultTouched(uint64_t number) const {
  std::lock_guard lock(core_->mutex);
  const Core& c = *core_;
  // Numbers not captured yet, and 0, count as touched, so a caller cannot take them for
  // undisturbed pictures.
  if (number == 0 || number > c.video.Counters().captured) return true;
  // A corrupted frame's status also goes out in the header of the one after it.
  const uint64_t corrupted = c.video.LastCorruptedFrame();
  // A single high-water mark: pictures before the last fault count as touched even if they arrived
  // whole. With picture 12 as the last corrupted one, the answer is true up to 13.
  return number <= std::max(c.touchedThrough, corrupted != 0 ? corrupted + 1 : 0);
}

VideoCounters SimCamera::Counters() const {
  std::lock_guard lock(core_->mutex);
  return core_->video.Counters();
}

int SimCamera::AlternateSetting() const {
  std::lock_guard lock(core_->mutex);
  return core_->alternate;
}

uint8_t SimCamera::BridgeRegister(uint16_t reg) const {
  std::lock_guard lock(core_->mutex);
  return core_->bridge.ReadOne(reg);
}

uint16_t SimCamera::SensorRegister(uint16_t reg) const {
  std::lock_guard lock(core_->mutex);
  // Gives the written value as the bus would read it: identification faults show here, and for a
  // sensor with an update latch it may not be in effect yet.
  return core_->sensor->ReadRegister(reg);
}

std::vector<DefectPosition> SimCamera::Defects() const {
  std::lock_guard lock(core_->mutex);
  return core_->defects;
}

// Takes no lock: the configuration is settled in Create and not changed afterwards. The reference
// is valid as long as the camera exists.
const SimConfig& SimCamera::Config() const { return core_->config; }

}  // namespace sim
