/*
 * Draws the soak's steps from a seeded generator and turns them into text. Next picks an action by
 * weight, then a fault, a camera slot and four raw parameters, taking the same seven draws
 * whatever the action is. Changing the order of the draws or the weights therefore changes what a
 * known seed replays. Describe names the step through the two name tables.
 */
#include "tests/soak/soak_plan.h"

#include <cstdio>

namespace soak {
namespace {

struct Weighted {
  Action action;
  int weight;
};

// Reads dominate: they are what moves the stream (and the clock) on, and what the faults act on.
constexpr Weighted kWeights[] = {
    {Action::Plug, 2},           {Action::Unplug, 2},          {Action::Open, 3},
    {Action::Close, 2},          {Action::Run, 4},             {Action::Pause, 2},
    {Action::Stop, 2},           {Action::SwitchFormat, 3},    {Action::ReadOne, 30},
    {Action::ReadSeveral, 12},   {Action::SetControl, 8},      {Action::RestartingControl, 3},
    {Action::SaveLoadSettings, 2}, {Action::Button, 2},        {Action::PowerDown, 2},
    {Action::PowerUp, 2},        {Action::SurpriseRemoval, 1}, {Action::RemovalDuringRead, 1},
    {Action::ServiceMode, 1},    {Action::ServiceCommand, 2},  {Action::RegistryEdit, 2},
    {Action::Fault, 14},
};

constexpr int TotalWeight() {
  int sum = 0;
  for (const Weighted& w : kWeights) sum += w.weight;
  return sum;
}

}  // namespace

// The enum's value is the index, so the names must keep Action's order; the assertion checks only
// their number, and two swapped names would still compile.
const char* ActionName(Action action) {
  static const char* const kNames[] = {
      "plug",          "unplug",        "open",           "close",       "run",
      "pause",         "stop",          "switch-format",  "read-1",      "read-n",
      "set-control",   "restarting-control", "save-load", "button",      "power-d3",
      "power-d0",      "surprise-removal", "removal-during-read", "service-mode", "service-command",
      "registry-edit", "fault",
  };
  static_assert(sizeof kNames / sizeof kNames[0] == static_cast<size_t>(Action::kCount));
  return kNames[static_cast<int>(action)];
}

const char* FaultName(Fault fault) {
  static const char* const kNames[] = {
      "failed-packets", "garbled-packets", "failed-reads",   "burst",         "stalled-stream",
      "halted-pipe",    "control-timeout", "failed-control", "corrupt-payload", "false-start",
      "oversize-frame", "garbage",         "dead-for-a-while",
  };
  static_assert(sizeof kNames / sizeof kNames[0] == static_cast<size_t>(Fault::kCount));
  return kNames[static_cast<int>(fault)];
}

Step Plan::Next() {
  Step step;
  step.index = next_++;
  // The loop spends `pick` on the weights in turn: 5 passes Plug (3 left) and Unplug (1 left) and
  // stops at Open, as 1 < 3. It starts below the weights' sum, 102, so some entry takes it.
  int pick = static_cast<int>(rng_() % static_cast<uint64_t>(TotalWeight()));
  for (const Weighted& w : kWeights) {
    if (pick < w.weight) {
      step.action = w.action;
      break;
    }
    pick -= w.weight;
  }
  // Drawn even when the action is not Fault, to keep the number of draws a step constant.
  step.fault = static_cast<Fault>(rng_() % static_cast<uint64_t>(Fault::kCount));
  // One step in eight is for the second camera.
  step.slot = rng_() % 8 == 0 ? 1 : 0;
  for (uint64_t& d : step.draw) d = rng_();
  return step;
}

// Shows only the last three digits of the first two parameters, so a line identifies a step but
// cannot rebuild it; that takes the seed.
std::string Step::Describe() const {
  char line[160];
  if (action == Action::Fault) {
    std::snprintf(line, sizeof line, "#%llu cam%d fault %s (%llu %llu)", static_cast<unsigned long long>(index), slot,
                  FaultName(fault), static_cast<unsigned long long>(draw[0] % 1000),
                  static_cast<unsigned long long>(draw[1] % 1000));
  } else {
    std::snprintf(line, sizeof line, "#%llu cam%d %s (%llu %llu)", static_cast<unsigned long long>(index), slot,
                  ActionName(action), static_cast<unsigned long long>(draw[0] % 1000),
                  static_cast<unsigned long long>(draw[1] % 1000));
  }
  return line;
}

}  // namespace soak
