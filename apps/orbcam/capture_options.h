// The arguments of `orbcam capture`, parsed apart from the camera so that wrong use is found before
// anything is hosted.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "apps/orbcam/frame_writer.h"

namespace orbcam {

struct CaptureOptions {
  long frames = 30;  // 0: until interrupted
  std::optional<std::pair<long, long>> size;
  bool i420 = false;
  std::optional<double> fps;  // 1..30, half steps allowed (7.5)
  OutputSpec output;  // default capture.y4m
  std::string dumpJpegDir;
  bool stats = false;
};

// nullopt with `error` (a usage message) on wrong use.
std::optional<CaptureOptions> ParseCaptureOptions(const std::vector<std::string>& args, std::string* error);

// "640x480" -> {640, 480}; nullopt when malformed or not positive.
std::optional<std::pair<long, long>> ParseSize(const std::string& text);

}  // namespace orbcam
