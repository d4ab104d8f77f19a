// A simulated camera on its own bus with a UsbCamera started on it, streaming the way stream start
// does (alternate setting, ring reset, both video reads, runState, capture), and a stand-in for the
// event thread: it takes every finished frame out of the ring (as the event thread and the read path
// together would) and, when asked to, runs the transfer recovery after the transfer-error event.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/kernel/clock.h"
#include "host/usb/bus.h"
#include "sim/sim_camera.h"
#include "tests/bring_up/camera_on_stack.h"

namespace transfers_test {

using Bytes = std::vector<uint8_t>;

class TransferRig {
 public:
  // Starts the device (descriptors, configuration, bridge, sensor, buffers, button read). Call from
  // a test with a registry store (bring_up::BringUpTest).
  explicit TransferRig(const sim::SimConfig& config);
  ~TransferRig();  // ends the stand-in, pauses and drains the reads, releases the camera

  bool started() const { return started_; }
  UsbCamera* camera() { return device_->camera; }
  sim::SimCamera& sim() { return *sim_; }

  // As stream start chooses the bandwidth: the button read ends, the alternate setting is selected
  // and the button read goes out again.
  NTSTATUS SelectAlternate(int alternate);
  // Stream start without the engines: alternate setting `alternate` (0: bulk reads), the ring and the
  // error counts reset, both video reads out, then `runState` and capture on. The reads' status.
  NTSTATUS StartStream(int alternate, LONG runState = 3);
  // Turns the bridge's capture on or off (register 0x01 bit 2).
  void SetCapture(bool on);
  // Slows the bridge's pixel clock to its lowest (register 0x17), and with it the frame rate: large
  // uncompressed frames then leave without pictures being read out in vain meanwhile.
  void SlowClock();
  // Pulls the camera off the bus: every pending and later request fails.
  void Unplug() { bus_->Disconnect(); }

  // Whether the stand-in runs RecoverTransfers when the transfer-error bit comes (default yes).
  void SetAutoRecover(bool recover) { autoRecover_ = recover; }
  int TransferErrors() const { return transferErrors_.load(); }
  int Recoveries() const { return recoveries_.load(); }

  // Finished frames taken so far, in the order they were taken.
  std::vector<Bytes> Frames() const;
  size_t FrameCount() const;
  // Lines of the bus trace so far that contain `text`.
  int TraceCount(const std::string& text) const;

  // Lets simulated time pass, in `stepMs` steps, until `done()` or `limitMs` have passed. True when
  // done.
  template <class Done>
  bool RunUntil(Done done, int limitMs = 60'000, int stepMs = 1) {
    for (int ms = 0; ms < limitMs; ms += stepMs) {
      if (done()) return true;
      host::SleepFor(stepMs * host::kMillisecond);
    }
    return done();
  }
  void RunFor(int ms) { host::SleepFor(ms * host::kMillisecond); }
  bool WaitForFrames(size_t count, int limitMs = 60'000) {
    return RunUntil([&] { return FrameCount() >= count; }, limitMs, 10);
  }
  bool WaitForInFlight(LONG count, int limitMs = 10'000) {
    return RunUntil([&] { return ReadLongAcquire(&camera()->inFlight) == count; }, limitMs);
  }

  // What the bridge sent as frame k of the sent log and the frame after it: the slot content a
  // finished frame must have (leading header, payload, trailing header). Empty if not in the log.
  static Bytes ExpectedFrame(const std::vector<sim::SentFrame>& sent, size_t k);
  // Index k of the sent log whose expected frame equals `frame`, or -1.
  static long MatchSent(const std::vector<sim::SentFrame>& sent, const Bytes& frame);

 private:
  void Serve();
  void TakeFinishedFrames();

  std::unique_ptr<sim::SimCamera> sim_;
  std::unique_ptr<host::usb::Bus> bus_;
  std::unique_ptr<bring_up::CameraOnStack> device_;
  bool started_ = false;

  std::unique_ptr<host::HostThread> standIn_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> autoRecover_{true};
  std::atomic<int> transferErrors_{0};
  std::atomic<int> recoveries_{0};

  mutable std::mutex mutex_;  // guards frames_ and trace_
  std::vector<Bytes> frames_;
  std::vector<std::string> trace_;
};

}  // namespace transfers_test
