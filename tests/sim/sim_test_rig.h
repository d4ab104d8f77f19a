// A bench for driving the simulated camera through its USB device interface: a bus port with its own
// clock that runs timed work in time order, and helpers for the requests a driver makes.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/usb/usb_device.h"
#include "sim/device_description.h"
#include "sim/sim_camera.h"
#include "sim/usb_descriptors.h"

namespace simtest {

using host::usb::IsoPacket;
using host::usb::SetupPacket;
using host::usb::TransferId;
using host::usb::TransferResult;

// Clock units in one millisecond: the clock counts 100 ns steps, so 10'000 of them make 1 ms.
constexpr int64_t kMs = 10'000;

// Time here moves only while RunUntil runs, so a test gets the same order of events on each run.
// Completions are stored, not passed on: callers run the clock and then look in `done`.
class FakeBusPort : public host::usb::BusPort {
 public:
  struct Done {
    TransferResult result;
    uint32_t actual;
  };
  // A second completion under the same id would replace the first, so ids must be unique within a
  // port's life.
  void Complete(TransferId id, TransferResult result, uint32_t actual) override { done[id] = {result, actual}; }
  // A time already past is allowed: the work then runs at the next RunUntil. `seq` records the
  // order of queueing for timers that share a time.
  void CallAt(int64_t time, std::function<void()> work) override {
    timers.push_back({time, seq++, std::move(work)});
  }
  // Runs every timer due by `until` in time order (work may add timers), then sets the clock.
  void RunUntil(int64_t until) {
    // The search starts afresh after each piece of work, since that work may have queued something
    // earlier than the rest. Work that keeps queueing itself at a time no later than `until` keeps
    // the loop from ending.
    for (;;) {
      auto next = timers.end();
      for (auto it = timers.begin(); it != timers.end(); ++it) {
        if (it->time <= until && (next == timers.end() || it->time < next->time ||
                                  (it->time == next->time && it->seq < next->seq))) {
          next = it;
        }
      }
      if (next == timers.end()) break;
      // The clock never goes back: with now at 1'000'000, a timer set for 990'000 runs with the
      // clock still at 1'000'000.
      now = std::max(now, next->time);
      // Taken out and erased before it runs, because the work may call CallAt, which can
      // reallocate `timers` and leave `next` dangling.
      auto work = std::move(next->work);
      timers.erase(next);
      work();
    }
    // With no timer left to run, the clock still has to reach `until`, or loops that wait for time
    // to pass would never end.
    now = std::max(now, until);
  }
  void RunFor(int64_t duration) { RunUntil(now + duration); }

  int64_t now = 1'000'000;  // 100 ms after start
  std::map<TransferId, Done> done;

 private:
  struct Timer {
    int64_t time;
    uint64_t seq;
    std::function<void()> work;
  };
  std::vector<Timer> timers;
  uint64_t seq = 0;
};

class Rig {
 public:
  // The clock captures `this`, so a Rig must stay where it was built; hold it by pointer to hand
  // it around. A clock already in the config is replaced.
  explicit Rig(sim::SimConfig config = {}) {
    config.clock = [this] { return port.now; };
    std::string error;
    camera = sim::SimCamera::Create(config, &error);
    if (!camera) ADD_FAILURE() << error;
    camera->Attach(&port);
  }
  // A string that does not parse marks the test as failed but does not stop it; the config is
  // returned as the parser left it.
  static sim::SimConfig Describe(const std::string& description) {
    sim::SimConfig c;
    std::string error;
    EXPECT_TRUE(sim::ParseDeviceDescription(description, &c, &error)) << error;
    return c;
  }
  // The destructor's body runs before the members go, so the port is still alive while the camera
  // detaches from it.
  ~Rig() {
    if (camera) camera->Detach();
  }

  TransferId NextId() { return ++lastId; }

  // A control transfer run to completion; returns its result and fills `data`.
  FakeBusPort::Done Control(const SetupPacket& s, uint8_t* data) {
    const TransferId id = NextId();
    camera->SubmitControl(id, s, data);
    // Steps 1 ms at a time and stops at the first step that finds the transfer done, giving up
    // after 1000 steps, one simulated second. Other timers due in that time run too.
    for (int i = 0; i < 1000 && !port.done.count(id); ++i) port.RunFor(kMs);
    EXPECT_TRUE(port.done.count(id)) << "control transfer did not complete";
    return port.done.count(id) ? port.done[id] : FakeBusPort::Done{TransferResult::Error, 0};
  }

  // 0x41 is a vendor request to the interface, host to device, with the first register in wValue.
  // The bytes come by value because Control takes a pointer to writable data.
  bool WriteRegisters(uint16_t first, std::vector<uint8_t> bytes) {
    SetupPacket s{0x41, 0x08, first, 0, static_cast<uint16_t>(bytes.size())};
    return Control(s, bytes.data()).result == TransferResult::Ok;
  }
  std::vector<uint8_t> ReadRegisters(uint16_t first, uint16_t count) {
    // Filled with 0xEE so that bytes the device did not deliver stand out instead of reading as
    // zeros.
    std::vector<uint8_t> data(count, 0xEE);
    SetupPacket s{0xC1, 0x00, first, 0, count};
    EXPECT_EQ(Control(s, data.data()).result, TransferResult::Ok);
    return data;
  }
  uint8_t ReadRegister(uint16_t reg) { return ReadRegisters(reg, 1)[0]; }
  bool WriteRegister(uint16_t reg, uint8_t v) { return WriteRegisters(reg, {v}); }
  // The old value is read straight from the camera, without a transfer; only the write goes over
  // the bus and takes simulated time.
  void SetBits(uint16_t reg, uint8_t mask, bool on) {
    const uint8_t v = camera->BridgeRegister(reg);
    WriteRegister(reg, static_cast<uint8_t>(on ? (v | mask) : (v & ~mask)));
  }

  TransferResult SetInterface(uint16_t alt) {
    SetupPacket s{0x01, 11, alt, 0, 0};
    return Control(s, nullptr).result;
  }

  // Sensor-bus transaction as the driver's bridge layer issues it: 8 bytes from 0x08.
  void BusWrite(uint8_t slave, uint8_t reg, std::vector<uint8_t> data, uint8_t timing = 0) {
    std::vector<uint8_t> cmd(8, 0);
    // The count in bits 4 and up includes the register byte: one data byte gives 0xA1, none gives
    // 0x91.
    cmd[0] = static_cast<uint8_t>(0x81 | ((1 + data.size()) << 4));
    cmd[1] = slave;
    cmd[2] = reg;
    // There is room for four data bytes, cmd[3] to cmd[6]; cmd[7] is set below.
    for (size_t i = 0; i < data.size(); ++i) cmd[3 + i] = data[i];
    cmd[7] = static_cast<uint8_t>(0x10 | timing);
    WriteRegisters(0x08, cmd);
  }
  // Reads `count` (1..5) bytes from `reg`: pointer write, read command, then 0x0A..0x0E.
  std::vector<uint8_t> BusRead(uint8_t slave, uint8_t reg, int count) {
    BusWrite(slave, reg, {});
    std::vector<uint8_t> cmd(8, 0);
    cmd[0] = static_cast<uint8_t>(0x83 | (count << 4));
    cmd[1] = slave;
    cmd[7] = 0x10;
    WriteRegisters(0x08, cmd);
    // Five bytes come back whatever `count` was.
    return ReadRegisters(0x0A, 5);
  }

  void StartCapture() { SetBits(0x01, 0x04, true); }
  void StopCapture() { SetBits(0x01, 0x04, false); }

  // Streams on the isochronous pipe for `ms` USB frames with two transfers in flight, as a driver
  // does; returns the bytes in order.
  std::vector<uint8_t> StreamIso(int ms, int packets = 32) {
    // Read once per call, so select the alternate setting before streaming.
    const uint16_t size = sim::kIsoPacketSize[camera->AlternateSetting()];
    // The camera gets raw pointers into `buffer` and `packets`, so each transfer must live until
    // it completes or is cancelled.
    struct Transfer {
      TransferId id;
      std::vector<uint8_t> buffer;
      std::vector<IsoPacket> packets;
    };
    std::vector<uint8_t> stream;
    std::vector<std::unique_ptr<Transfer>> inFlight;
    auto submit = [&] {
      auto t = std::make_unique<Transfer>();
      t->id = NextId();
      t->buffer.resize(static_cast<size_t>(packets) * size);
      t->packets.resize(packets);
      for (int i = 0; i < packets; ++i) {
        t->packets[i].offset = i * size;
        t->packets[i].length = size;
      }
      camera->SubmitIsochronousIn(t->id, sim::kIsoEndpoint, t->buffer.data(), t->packets.data(), packets);
      inFlight.push_back(std::move(t));
    };
    submit();
    submit();
    const int64_t end = port.now + static_cast<int64_t>(ms) * kMs;
    while (port.now < end) {
      port.RunFor(kMs);
      // Transfers are collected from the front only, so the bytes keep the order of submission
      // even if a later one were done first.
      while (!inFlight.empty() && port.done.count(inFlight.front()->id)) {
        Transfer& t = *inFlight.front();
        for (const IsoPacket& p : t.packets) {
          if (p.result == TransferResult::Ok) {
            // Only the bytes that arrived are copied, so short packets leave no gaps; failed
            // packets add nothing and are counted in isoErrors.
            stream.insert(stream.end(), t.buffer.begin() + p.offset, t.buffer.begin() + p.offset + p.actualLength);
          }
        }
        isoErrors += std::count_if(t.packets.begin(), t.packets.end(),
                                   [](const IsoPacket& p) { return p.result != TransferResult::Ok; });
        inFlight.erase(inFlight.begin());
        submit();
      }
    }
    // The buffers are freed on return, so the camera has to let go of them first. Whatever these
    // transfers had received is not in the result.
    for (auto& t : inFlight) camera->Cancel(t->id);
    return stream;
  }

  FakeBusPort port;
  std::unique_ptr<sim::SimCamera> camera;
  TransferId lastId = 0;
  // Adds up over all StreamIso calls of this rig; nothing here resets it.
  int64_t isoErrors = 0;
};

// One frame as the stream carries it: the header that opened it and the payload after it.
struct StreamFrame {
  std::array<uint8_t, 56> header{};
  std::vector<uint8_t> payload;
};

// Bytes before the first marker are dropped. The last frame runs to the end of the stream, so its
// payload may be cut short.
inline std::vector<StreamFrame> SplitFrames(const std::vector<uint8_t>& s) {
  static const uint8_t kMarker[6] = {0xFF, 0xFF, 0x00, 0xC4, 0xC4, 0x96};
  std::vector<size_t> starts;
  for (size_t i = 0; i + 6 <= s.size(); ++i) {
    if (std::equal(kMarker, kMarker + 6, s.begin() + i)) starts.push_back(i);
  }
  std::vector<StreamFrame> frames;
  for (size_t k = 0; k < starts.size(); ++k) {
    const size_t h = starts[k] + 6;
    if (h + 56 > s.size()) break;
    StreamFrame f;
    std::copy_n(s.begin() + h, 56, f.header.begin());
    const size_t end = k + 1 < starts.size() ? starts[k + 1] : s.size();
    // A marker less than 56 bytes after the header's start would put the end before the beginning:
    // with markers at 0 and 40, the payload would run from 62 to 40. The maximum makes it empty
    // instead.
    f.payload.assign(s.begin() + h + 56, s.begin() + std::max(end, h + 56));
    frames.push_back(std::move(f));
  }
  return frames;
}

// The status values decoded from a header, written out from the header's layout table.
struct Status {
  // Indexed by status number; numbers that DecodeHeader does not fill stay zero.
  uint32_t v[41] = {};
};

inline Status DecodeHeader(const std::array<uint8_t, 56>& h) {
  Status s;
  s.v[0] = h[0] & 1;
  s.v[1] = (h[0] >> 1) & 1;
  s.v[2] = (h[0] >> 3) & 1;
  s.v[10] = h[1] >> 5;
  // Area sums have 18 bits: two bytes, high one first, and the two lowest bits packed elsewhere.
  // Bytes 0x12, 0x34 with low bits 1 give 0x1234 * 4 + 1 = 0x48D1.
  s.v[20] = (h[15] * 256u + h[16]) * 4 + (h[33] & 3);
  s.v[21] = (h[17] * 256u + h[18]) * 4 + ((h[33] >> 2) & 3);
  s.v[22] = (h[19] * 256u + h[20]) * 4 + ((h[33] >> 4) & 3);
  s.v[23] = (h[21] * 256u + h[22]) * 4 + (h[33] >> 6);
  s.v[24] = (h[23] * 256u + h[24]) * 4 + (h[34] & 3);
  s.v[25] = (h[25] * 256u + h[26]) * 4 + ((h[34] >> 2) & 3);
  s.v[26] = (h[27] * 256u + h[28]) * 4 + ((h[35] >> 4) & 3);
  s.v[27] = (h[29] * 256u + h[30]) * 4 + (h[36] >> 6);
  s.v[28] = (h[31] * 256u + h[32]) * 4 + (h[55] >> 6);
  // Colour sums have 17 bits, their lowest bit in bits 0 to 5 of h[55], whose top two bits belong
  // to v[28].
  for (int k = 0; k < 6; ++k) s.v[35 + k] = (h[43 + 2 * k] * 256u + h[44 + 2 * k]) * 2 + ((h[55] >> k) & 1);
  return s;
}

// The driver's brightness meter with weights c, b, a, d.
inline double Meter(const Status& s, double c, double b, double a, double d, double pixelCount) {
  // Sums count in units of 32, and the result is scaled by nine over the total weight, so a
  // uniform picture meters the same under any weights. At level 100 and 640x480 each sum is about
  // 106667; with all weights 1, 32 * 960000 / 307200 = 100.
  const double S = 32.0 * (s.v[20] + s.v[22] + s.v[26] + s.v[28] + d * (s.v[23] + s.v[25]) + b * s.v[21] +
                           c * s.v[24] + a * s.v[27]);
  return S * 9.0 / (4.0 + 2.0 * d + a + b + c) / pixelCount;
}

}  // namespace simtest
