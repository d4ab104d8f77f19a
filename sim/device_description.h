// Device descriptions of the simulated camera on the command line: "sim" or "sim:KEY=VALUE,...".
//
//   sensor=ov7630|ov7648|ov7660|hv7131r|mi0360|pas202|igt99268   (default ov7630)
//   variant=0..5           bridge variant code the camera identifies as (default 0)
//   vidpid=VVVV:PPPP       USB IDs in hex (default: the sensor's entry in the identity table)
//   light=L                scene light relative to nominal (1.0; 0.1 is ten times darker)
//   flicker=0|50|60        mains frequency of the scene light
//   eeprom=absent|blank|defects:N   configuration memory (N = 0..61 entries)
//   seed=N                 noise and defect positions
//   button=N[+M...]        press the snapshot button when frame N (M, ...) is sent
//   scene=PATH             a PNG or PPM picture as the scene; scene=grey:R an even grey of
//                          reflectance R (0..1)
//   fault=F[+F...]         device faults: flaky:P, corrupt:P, burst:N, stall:N, dead, dead:MS,
//                          timeout:P, unplug:N (see DeviceFaults in sim_config.h)
// and, for tests and experiments:
//   cast=R/G/B             colour of the light (default 1.15/1/0.82)
//   raw=0|1                uncompressed frames
//   alts=1..9              number of alternate settings
//   configpad=N            vendor descriptor bytes appended to the configuration descriptor
#pragma once

#include <string>
#include <string_view>

#include "sim/sim_config.h"

namespace sim {

// False with a message naming the offending item; `out` is then unspecified.
bool ParseDeviceDescription(std::string_view description, SimConfig* out, std::string* error);

}  // namespace sim
