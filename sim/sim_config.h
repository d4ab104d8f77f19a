// What a simulated camera is: which sensor and bridge it carries, how it identifies itself on the bus,
// what its configuration memory holds and what scene it looks at. Filled from a device description
// (device_description.h) or directly by tests.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace sim {

// Sensor index as the installation data numbers the sensors.
enum class SensorKind : int {
  Hv7131r = 0,
  Mi0360 = 1,
  Ov7648 = 2,
  Ov7630 = 3,
  Igt99268 = 4,
  Ov7660 = 5,
  Pas202 = 6,
};

enum class EepromContent {
  Absent,   // nothing at the memory's bus address: every transaction goes unacknowledged
  Blank,    // an erased memory: every byte 0xFF
  Defects,  // signature, entry count and a defect list
};

enum class SceneKind {
  BuiltIn,  // the moving test chart
  Picture,  // a PNG or PPM file, scaled to 640x480
  Uniform,  // an even grey of the given reflectance (for statistics checks)
};

struct SceneConfig {
  SceneKind kind = SceneKind::BuiltIn;
  std::string picturePath;
  double uniformLevel = 0.5;  // reflectance 0..1 of the uniform scene
  // Scene light relative to the nominal level (1.0: a grey card of reflectance 0.5 gives half
  // scale at 20 ms exposure, unity gain).
  double light = 1.0;
  int mainsHz = 0;  // 0: steady light; 50 or 60: the light flickers at twice that rate
  // Colour of the light: multipliers of the red, green and blue channels, so that white balance
  // has work to do.
  std::array<double, 3> cast = {1.15, 1.0, 0.82};
  bool noise = true;
};

// Faults of the device for users and tests (the fault= key of device descriptions). Probabilities
// draw from the camera's seed, so that a run repeats exactly.
struct DeviceFaults {
  double flaky = 0;        // each video read fails with this probability
  double corrupt = 0;      // each frame's payload is damaged (cut short) with this probability
  int burstEvery = 0;      // every N frames a burst of isochronous packets fails
  int stallAfter = 0;      // the video stops after N frames; the device stays attached
  bool dead = false;       // every video read fails while pipe resets succeed...
  int64_t deadMs = 0;      // ...for the first MS milliseconds of streaming (0: for good)
  double timeout = 0;      // each control request is left unanswered with this probability
  int unplugAt = 0;        // the camera is removed when the N-th frame has been sent
  bool Any() const {
    return flaky > 0 || corrupt > 0 || burstEvery > 0 || stallAfter > 0 || dead || timeout > 0 || unplugAt > 0;
  }
};

struct SimConfig {
  SensorKind sensor = SensorKind::Ov7630;
  int variant = 0;                      // the bridge variant code (0..5) it identifies as
  std::optional<uint16_t> vendorId;     // default: the sensor's entry in the identity table
  std::optional<uint16_t> productId;
  // Replaces the hardware-ID list derived from the IDs and the variant.
  std::optional<std::vector<std::u16string>> hardwareIds;
  EepromContent eeprom = EepromContent::Absent;
  int defectCount = 0;                  // with EepromContent::Defects, 0..61
  uint64_t seed = 1;
  std::vector<int> buttonFrames;        // press the button when these frames (1-based) are sent
  SceneConfig scene;
  DeviceFaults faults;
  bool rawFrames = false;               // send uncompressed frames instead of JPEG scan data
  int alternateSettings = 9;            // 1..9 alternate settings on interface 0
  int configPaddingBytes = 0;           // vendor descriptors appended to the configuration
  std::optional<uint16_t> claimedConfigLength;  // a wTotalLength that lies
  int64_t controlLatency = 2'500;       // time a control transfer takes, host units (100 ns)
  // The clock the camera runs on (host units). Empty: host::Now().
  std::function<int64_t()> clock;
};

}  // namespace sim
