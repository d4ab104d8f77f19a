// The JSON bodies `orbcam serve` takes, checked completely before anything is done with them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/orbcam/control_names.h"

namespace orbcam {

struct ControlAssignment {
  Control control;
  LONG value = 0;
};

// What a body asks for, or why it is refused: the HTTP status (400 for what is no request of this
// kind, 422 for a value without a meaning) and a message.
struct BodyError {
  int status = 400;
  std::string message;
};

// {"NAME": VALUE, ...} in the order given: every name known, no command, none repeated, every
// value a whole number of 32 bits with a meaning for its control.
std::optional<std::vector<ControlAssignment>> ParseControlPatch(std::string_view body, BodyError* error);

// {"name": "reload-defaults" | "save-settings" | "load-settings"}.
std::optional<Control> ParseCommandRequest(std::string_view body, BodyError* error);

// {"subformat": "RGB24" | "I420", "width": W, "height": H, "fps": F}; fps may be left out (the
// format's own rate).
struct FormatRequest {
  std::string subformat;  // upper case
  long width = 0;
  long height = 0;
  std::optional<double> fps;
};
std::optional<FormatRequest> ParseFormatRequest(std::string_view body, BodyError* error);

}  // namespace orbcam
