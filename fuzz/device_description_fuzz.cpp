// Device descriptions come from the command line (--device): the parser must refuse with a
// message or accept without fault, and what it accepts, faults included, must lie in the ranges
// the simulated camera is built for.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "sim/device_description.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text = "sim:" + std::string(reinterpret_cast<const char*>(data), size);
  sim::SimConfig config;
  std::string error;
  if (!sim::ParseDeviceDescription(text, &config, &error)) {
    if (error.empty()) abort();
    return 0;
  }
  const sim::DeviceFaults& f = config.faults;
  const auto probability = [](double p) { return p >= 0 && p <= 1; };
  if (!probability(f.flaky) || !probability(f.corrupt) || !probability(f.timeout)) abort();
  if (f.burstEvery < 0 || f.stallAfter < 0 || f.unplugAt < 0 || f.deadMs < 0) abort();
  if (f.deadMs > 0 && !f.dead) abort();
  if (config.variant < 0 || config.variant > 5 || config.alternateSettings < 1 || config.alternateSettings > 9) abort();
  if (!(config.scene.light >= 0 && config.scene.light <= 1000)) abort();
  if (config.scene.kind == sim::SceneKind::Picture && config.scene.picturePath.empty()) abort();
  for (int frame : config.buttonFrames)
    if (frame < 1) abort();
  return 0;
}
