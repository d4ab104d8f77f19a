// What the soak drives: up to two simulated cameras, each on its own bus and hosted by the stream
// class with the driver, a registry store of its own, and an application's view of each camera's
// stream. Apply() runs one step of the plan and checks what the driver promises:
//  - every request completes within a bound of the host clock, and the class never has to complete
//    one the driver let go of;
//  - after each uninitialize nothing is in flight, the bus holds no request, and once no camera is
//    left the pool holds nothing under the driver's tag;
//  - picture numbers grow from one delivered frame to the next until the numbering restarts;
//  - a delivered frame is the black frame, or a picture of the scene: at 640x480, one no fault
//    touched matches the camera's own picture at 35 dB or better.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "apps/orbcam/video_capture.h"
#include "host/registry/registry_store.h"
#include "host/stream/device_handle.h"
#include "host/stream/stream_driver.h"
#include "tests/bring_up/bring_up_fixture.h"
#include "tests/soak/soak_plan.h"

namespace soak {

class World {
 public:
  // `strictPictures`: a picture no fault touched that does not match the scene fails the run
  // (otherwise it is counted).
  World(const std::string& folder, uint64_t seed, bool verbose, bool strictPictures);
  ~World();
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  bool Ready(std::string* error) const;
  // Runs one step; false with a message when a check fails.
  bool Apply(const Step& step, std::string* error);
  // Unplugs whatever is left, with the checks of an uninitialize.
  bool Finish(std::string* error);
  void PrintTable(FILE* out, uint64_t steps, double wallSeconds) const;

  // The request in progress, for the watchdog (any thread).
  std::string CurrentRequest() const;

 private:
  struct Slot;

  // Each returns false (with *error set) when a check fails.
  bool Plug(Slot& s, const Step& step, std::string* error);
  bool Unplug(Slot& s, std::string* error);
  bool Open(Slot& s, const Step& step, std::string* error);
  bool Close(Slot& s, std::string* error);
  bool SetState(Slot& s, KSSTATE state, std::string* error);
  bool Read(Slot& s, ULONG buffers, std::string* error);
  bool SetControl(Slot& s, const Step& step, bool restarting, std::string* error);
  void Restarted(Slot& s, NTSTATUS status);
  bool SurpriseRemoval(Slot& s, bool duringRead, std::string* error);
  bool ServiceCommand(Slot& s, const Step& step, std::string* error);
  bool RegistryEdit(Slot& s, const Step& step, std::string* error);
  bool InjectFault(Slot& s, const Step& step, std::string* error);

  // A camera and a running stream on it, as an application that wants to read brings about.
  bool EnsureRunning(Slot& s, const Step& step, std::string* error);
  // Starts timing a request; Finish checks its bound.
  void BeginRequest(const std::string& name);
  bool EndRequest(std::string* error);
  // The camera's pictures from one read's span, copied as it ended.
  struct PictureSpan {
    std::vector<sim::RenderedFrame> frames;
    bool complete = true;  // false when the camera no longer kept some of them
  };
  bool CheckFrame(Slot& s, host::stream::Request& read, ULONG index, const PictureSpan& span, std::string* error);
  bool CheckPicture(Slot& s, const std::vector<uint8_t>& luma, const PictureSpan& span, std::string* error);

  std::string folder_;
  uint64_t seed_;
  bool verbose_;
  bool strictPictures_;
  std::unique_ptr<host::RegistryStore> store_;
  std::string setupError_;
  std::unique_ptr<host::stream::StreamDriver> driver_;
  int64_t poolBaseline_ = 0;
  std::array<std::unique_ptr<Slot>, 2> slots_;

  mutable std::mutex requestMutex_;  // guards request_
  std::string request_;
  int64_t requestStart_ = 0;

  // Statistics for the table.
  std::array<uint64_t, static_cast<size_t>(Action::kCount)> actions_{};
  std::array<uint64_t, static_cast<size_t>(Fault::kCount)> faults_{};
  uint64_t framesDelivered_ = 0;
  uint64_t blackFrames_ = 0;
  uint64_t comparedFrames_ = 0;
  uint64_t touchedFrames_ = 0;
  uint64_t unmatchedFrames_ = 0;
  uint64_t poorPictures_ = 0;
  double worstPsnr_ = 99.0;
  uint64_t failedReads_ = 0;
  uint64_t recoveries_ = 0;
  uint64_t uninitializes_ = 0;
  uint64_t plugFailures_ = 0;
  int64_t longest_ = 0;
  std::string longestName_;
};

}  // namespace soak
