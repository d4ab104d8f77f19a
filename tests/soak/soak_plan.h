// The soak's plan: a sequence of application actions and device faults drawn from one seed. Each
// step is drawn whole (its kind and every parameter it may need) before anything runs, so the
// sequence is the same whatever earlier steps did: a run replays exactly from its seed.
#pragma once

#include <array>
#include <cstdint>
#include <random>
#include <string>

namespace soak {

enum class Action : int {
  Plug,
  Unplug,
  Open,
  Close,
  Run,
  Pause,
  Stop,
  SwitchFormat,
  ReadOne,
  ReadSeveral,
  SetControl,
  RestartingControl,
  SaveLoadSettings,
  Button,
  PowerDown,
  PowerUp,
  SurpriseRemoval,
  RemovalDuringRead,
  ServiceMode,
  ServiceCommand,
  RegistryEdit,
  Fault,
  kCount,
};

enum class Fault : int {
  FailedPackets,
  GarbledPackets,
  FailedReads,
  Burst,
  StalledStream,
  HaltedPipe,
  ControlTimeout,
  FailedControl,
  CorruptPayload,
  FalseStart,
  OversizeFrame,
  Garbage,
  DeadForAWhile,
  kCount,
};

const char* ActionName(Action action);
const char* FaultName(Fault fault);

struct Step {
  uint64_t index = 0;
  Action action = Action::ReadOne;
  Fault fault = Fault::FailedPackets;
  int slot = 0;  // which camera: 0, or 1 for the second one
  std::array<uint64_t, 4> draw{};  // parameters; each action takes what it needs

  // A parameter in [lo, hi].
  int64_t Pick(int which, int64_t lo, int64_t hi) const {
    return lo + static_cast<int64_t>(draw[which] % static_cast<uint64_t>(hi - lo + 1));
  }
  std::string Describe() const;
};

class Plan {
 public:
  explicit Plan(uint64_t seed) : rng_(seed) {}
  Step Next();

 private:
  std::mt19937_64 rng_;
  uint64_t next_ = 0;
};

}  // namespace soak
