/*
 * Turns the text after "sim" into a SimConfig by cutting it into smaller pieces.
 * ParseDeviceDescription resets the result to defaults, splits the list at commas and each item at
 * its first '=', then converts and range-checks the value in the branch for its key. Faults have
 * their own grammar and go through ParseFault. The first bad item ends the parse with a message
 * that quotes it, and by then earlier items are already stored. A check that spans two keys runs
 * after the loop, so items may come in any order.
 */
#include "sim/device_description.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "sim/config_memory.h"
#include "sim/sensors/sensor_model.h"
#include "sim/usb_descriptors.h"

namespace sim {
namespace {

// Keeps empty parts: "a,,b" gives "a", "" and "b", and an empty string gives one empty part, so
// callers decide whether an empty part is an error. The parts are views into the caller's text and
// must not outlive it.
std::vector<std::string_view> Split(std::string_view s, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    const size_t end = s.find(separator, start);
    parts.push_back(s.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    // After a trailing separator, start equals the length of the text. substr accepts that
    // position and yields the last, empty part.
    start = end + 1;
  }
  return parts;
}

// Accepts the text only if the number uses all of it and fits T. from_chars skips no white space
// and takes neither '+' nor a "0x" prefix, so "12x" and " 12" both fail.
template <class T>
bool ParseInt(std::string_view text, T* value, int base = 10) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, *value, base);
  return ec == std::errc() && ptr == end;
}

bool ParseDouble(std::string_view text, double* value) {
  // strtod needs a terminated string, which a view doesn't promise, hence the copy. The length
  // limit keeps that copy small.
  if (text.empty() || text.size() > 64) return false;
  std::string copy(text);
  char* end = nullptr;
  *value = std::strtod(copy.c_str(), &end);
  // Trailing characters leave end short of the terminator and fail. The isfinite test refuses
  // "inf", "nan" and overflowing input such as 1e999, which would otherwise reach the range checks
  // of the callers.
  return end == copy.c_str() + copy.size() && std::isfinite(*value);
}

// Returns false so that a caller can store the message and leave in one statement.
bool Fail(std::string* error, std::string message) {
  *error = std::move(message);
  return false;
}

// A number outside 0..1 has already been written to value when this returns false.
bool ParseProbability(std::string_view text, double* value) {
  return ParseDouble(text, value) && *value >= 0 && *value <= 1;
}

// Fits in a 32-bit int with room to spare, as the frame counts are held in int.
constexpr int kMaxFaultFrames = 1'000'000'000;

// One fault of "fault=F+F...". False with the reason.
bool ParseFault(std::string_view fault, DeviceFaults* faults, std::string* why) {
  // With no colon this is npos, and substr(0, npos) then takes the whole fault as its name.
  const size_t colon = fault.find(':');
  const std::string_view name = fault.substr(0, colon);
  // Kept apart from the argument's text so that "dead:" differs from "dead": the first has an
  // empty argument and is refused, the second is valid.
  const bool hasArgument = colon != std::string_view::npos;
  const std::string_view argument = hasArgument ? fault.substr(colon + 1) : std::string_view();
  // The two lambdas check the argument, store it and word the error for whichever fault is being
  // read. They write straight into the field passed in, so a refused number may remain there.
  const auto frames = [&](int* out) {
    if (!hasArgument || !ParseInt(argument, out) || *out < 1 || *out > kMaxFaultFrames) {
      *why = std::string(name) + " takes a frame count N from 1, as " + std::string(name) + ":N";
      return false;
    }
    return true;
  };
  const auto probability = [&](double* out) {
    if (!hasArgument || !ParseProbability(argument, out)) {
      *why = std::string(name) + " takes a probability P from 0 to 1, as " + std::string(name) + ":P";
      return false;
    }
    return true;
  };
  if (name == "flaky") return probability(&faults->flaky);
  if (name == "corrupt") return probability(&faults->corrupt);
  if (name == "timeout") return probability(&faults->timeout);
  if (name == "burst") return frames(&faults->burstEvery);
  if (name == "stall") return frames(&faults->stallAfter);
  if (name == "unplug") return frames(&faults->unplugAt);
  if (name == "dead") {
    faults->dead = true;
    // Clears a time left by an earlier entry of the same list: "dead:500+dead" ends with deadMs at
    // 0.
    faults->deadMs = 0;
    // The upper limit is 24 hours in milliseconds. An explicit 0 is refused, because 0 is what
    // plain "dead" stores.
    if (hasArgument && (!ParseInt(argument, &faults->deadMs) || faults->deadMs < 1 || faults->deadMs > 86'400'000)) {
      *why = "dead takes nothing or a time in milliseconds, as dead:MS";
      return false;
    }
    return true;
  }
  *why = "unknown fault '" + std::string(name) +
         "'; the faults are flaky:P, corrupt:P, burst:N, stall:N, dead, dead:MS, timeout:P, unplug:N";
  return false;
}

}  // namespace

// When a key is repeated, the later item replaces the value of the earlier one.
bool ParseDeviceDescription(std::string_view description, SimConfig* out, std::string* error) {
  *out = SimConfig{};
  if (description == "sim") return true;
  constexpr std::string_view kPrefix = "sim:";
  // substr shortens the count to what is there, so a description of fewer than four characters
  // compares unequal instead of reading past its end.
  if (description.substr(0, kPrefix.size()) != kPrefix) {
    return Fail(error, "device description must be 'sim' or 'sim:KEY=VALUE,...'");
  }
  bool vidpidGiven = false;
  for (std::string_view item : Split(description.substr(kPrefix.size()), ',')) {
    // Lets "sim:" alone and stray commas, as in "sim:seed=3,", pass without effect.
    if (item.empty()) continue;
    // Only the first '=' separates, so a value such as a file name may contain more of them. It
    // cannot contain a comma, which has already split the items.
    const size_t eq = item.find('=');
    if (eq == std::string_view::npos) return Fail(error, "'" + std::string(item) + "': expected KEY=VALUE");
    const std::string_view key = item.substr(0, eq);
    const std::string_view value = item.substr(eq + 1);
    const std::string bad = "'" + std::string(item) + "': ";
    if (key == "sensor") {
      bool found = false;
      for (const SensorInfo& info : SensorTable()) {
        if (value == info.name) {
          out->sensor = info.kind;
          found = true;
        }
      }
      if (!found) return Fail(error, bad + "sensor must be one of ov7630, ov7648, ov7660, hv7131r, mi0360, pas202, igt99268");
    } else if (key == "variant") {
      if (!ParseInt(value, &out->variant) || out->variant < 0 || out->variant > 5) {
        return Fail(error, bad + "variant must be 0..5");
      }
    } else if (key == "vidpid") {
      const auto parts = Split(value, ':');
      uint16_t vid = 0, pid = 0;
      // Four digits are required on each side, so "c45:6120" fails. "0x12" has the right length
      // but fails in ParseInt, which stops at the 'x'.
      if (parts.size() != 2 || parts[0].size() != 4 || parts[1].size() != 4 || !ParseInt(parts[0], &vid, 16) ||
          !ParseInt(parts[1], &pid, 16)) {
        return Fail(error, bad + "expected vidpid=VVVV:PPPP in hex");
      }
      // Both IDs are stored together, once both have parsed.
      out->vendorId = vid;
      out->productId = pid;
      vidpidGiven = true;
    } else if (key == "light") {
      if (!ParseDouble(value, &out->scene.light) || out->scene.light < 0 || out->scene.light > 1000) {
        return Fail(error, bad + "light must be a number from 0 to 1000");
      }
    } else if (key == "flicker") {
      // Comparing the text first means ParseInt cannot fail below, so its result is not checked.
      // It also refuses other spellings such as "050".
      if (value == "0" || value == "50" || value == "60") {
        ParseInt(value, &out->scene.mainsHz);
      } else {
        return Fail(error, bad + "flicker must be 0, 50 or 60");
      }
    } else if (key == "eeprom") {
      constexpr std::string_view kDefects = "defects:";
      if (value == "absent") {
        out->eeprom = EepromContent::Absent;
      } else if (value == "blank") {
        out->eeprom = EepromContent::Blank;
      } else if (value.substr(0, kDefects.size()) == kDefects) {
        out->eeprom = EepromContent::Defects;
        if (!ParseInt(value.substr(kDefects.size()), &out->defectCount) || out->defectCount < 0 ||
            out->defectCount > kMaxDefectEntries) {
          return Fail(error, bad + "defect count must be 0.." + std::to_string(kMaxDefectEntries));
        }
      } else {
        return Fail(error, bad + "eeprom must be absent, blank or defects:N");
      }
    } else if (key == "seed") {
      if (!ParseInt(value, &out->seed)) return Fail(error, bad + "seed must be a non-negative integer");
    } else if (key == "button") {
      // Starts a new list, so a second button item replaces the first. "3+10" gives frames 3 and
      // 10 in the order written; "3++10" fails on the empty part.
      out->buttonFrames.clear();
      for (std::string_view n : Split(value, '+')) {
        int frame = 0;
        if (!ParseInt(n, &frame) || frame < 1) return Fail(error, bad + "button takes frame numbers N+M+... from 1");
        out->buttonFrames.push_back(frame);
      }
    } else if (key == "scene") {
      constexpr std::string_view kGrey = "grey:";
      // The prefix is tested before the file name, so a picture whose path begins with "grey:" has
      // to be written another way, such as "./grey:x.png". A picture is not opened here; only its
      // path is kept.
      if (value.substr(0, kGrey.size()) == kGrey) {
        out->scene.kind = SceneKind::Uniform;
        if (!ParseDouble(value.substr(kGrey.size()), &out->scene.uniformLevel) || out->scene.uniformLevel < 0 ||
            out->scene.uniformLevel > 1) {
          return Fail(error, bad + "grey reflectance must be 0..1");
        }
      } else if (value.empty()) {
        return Fail(error, bad + "scene needs a file name");
      } else {
        out->scene.kind = SceneKind::Picture;
        out->scene.picturePath = std::string(value);
      }
    } else if (key == "fault") {
      // Faults within one item add up, while a second fault item starts again from none.
      out->faults = DeviceFaults{};
      for (std::string_view fault : Split(value, '+')) {
        std::string why;
        if (!ParseFault(fault, &out->faults, &why)) return Fail(error, bad + why);
      }
    } else if (key == "cast") {
      // "1.15/1/0.82" fills cast[0] to cast[2] in the order R, G, B. A missing factor changes the
      // number of parts and is refused, and an empty one fails in ParseDouble.
      const auto parts = Split(value, '/');
      if (parts.size() != 3) return Fail(error, bad + "expected cast=R/G/B");
      for (int c = 0; c < 3; ++c) {
        if (!ParseDouble(parts[c], &out->scene.cast[c]) || out->scene.cast[c] < 0 || out->scene.cast[c] > 10) {
          return Fail(error, bad + "cast factors must be 0..10");
        }
      }
    } else if (key == "raw") {
      if (value != "0" && value != "1") return Fail(error, bad + "raw must be 0 or 1");
      out->rawFrames = value == "1";
    } else if (key == "alts") {
      if (!ParseInt(value, &out->alternateSettings) || out->alternateSettings < 1 ||
          out->alternateSettings > kMaxAlternateSettings) {
        return Fail(error, bad + "alts must be 1..9");
      }
    } else if (key == "configpad") {
      if (!ParseInt(value, &out->configPaddingBytes) || out->configPaddingBytes < 0 ||
          out->configPaddingBytes > 60000) {
        return Fail(error, bad + "configpad must be 0..60000");
      }
    } else {
      return Fail(error, bad + "unknown key");
    }
  }
  // A QX30 is told from a QX40 by its ID: the two must agree.
  if (vidpidGiven && (out->variant == 4 || out->variant == 5)) {
    // The dereferences rely on vidpidGiven, which is set only where both IDs are assigned.
    const bool listed = IsListedBridgeId(*out->vendorId, *out->productId);
    if (out->variant == 5 && !listed) {
      return Fail(error, "variant=5 (QX30) needs one of the nine bridge IDs 0C45:6120..612F as vidpid");
    }
    if (out->variant == 4 && listed) {
      return Fail(error, "variant=4 (QX40) needs a vidpid outside the nine bridge IDs");
    }
  }
  return true;
}

}  // namespace sim
