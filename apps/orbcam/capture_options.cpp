/*
 * Parses the arguments of a capture into CaptureOptions without opening or hosting anything.
 * ParseCaptureOptions walks the arguments once, hands numbers to ParseCount, ParseRate and
 * ParseSize, and stops at the first mistake with a message in `error`. The number parsers accept a
 * text only if all of it is consumed and the value lies in range.
 */
#include "apps/orbcam/capture_options.h"

#include <charconv>
#include <string_view>

namespace orbcam {
namespace {

// Decimal, or hex with 0x, as every number on the command line.
std::optional<long> ParseCount(const std::string& text, long minimum, long maximum) {
  std::string_view digits = text;
  int base = 10;
  // "0x1F" is 31. A bare "0x" is too short for this branch, is read as decimal, and fails because
  // the "x" is left over.
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    base = 16;
    digits.remove_prefix(2);
  }
  long value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  // Comparing `end` with the end of the text refuses trailing characters, so "30fps" is not taken
  // as 30.
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || value < minimum ||
      value > maximum)
    return std::nullopt;
  return value;
}

// A frame rate: a count as above, or a decimal fraction such as 7.5.
std::optional<double> ParseRate(const std::string& text) {
  // Whole numbers go first, which also lets a rate be given in hex. "7.5" fails here because ".5"
  // is left over, and falls through to the decimal parse.
  if (const std::optional<long> whole = ParseCount(text, 1, 30)) return static_cast<double>(*whole);
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
  // Written as !(value >= 1) so that NaN, which from_chars accepts as text, is refused too; value
  // < 1 would let it through.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || !(value >= 1) || value > 30)
    return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::pair<long, long>> ParseSize(const std::string& text) {
  // The first x separates the two numbers: "320x240" splits into "320" and "240". A side that is
  // empty or zero fails in ParseCount.
  const size_t x = text.find_first_of("xX");
  if (x == std::string::npos) return std::nullopt;
  const auto width = ParseCount(text.substr(0, x), 1, 65535);
  const auto height = ParseCount(text.substr(x + 1), 1, 65535);
  if (!width || !height) return std::nullopt;
  return std::make_pair(*width, *height);
}

std::optional<CaptureOptions> ParseCaptureOptions(const std::vector<std::string>& args, std::string* error) {
  CaptureOptions options;
  std::string output = "capture.y4m";
  for (size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    std::optional<std::string> inlineValue;
    // Only long options are split at "=", and at the first one, so a value may contain "=" itself.
    // From here on `arg` is the bare name, which the comparisons and messages use.
    if (arg.rfind("--", 0) == 0) {
      const size_t equals = arg.find('=');
      if (equals != std::string::npos) {
        inlineValue = arg.substr(equals + 1);
        arg = arg.substr(0, equals);
      }
    }
    // Takes the value from behind "=" or else from the next argument, advancing the loop's own
    // index so that it is not parsed again as an option. The next argument is taken even if it
    // starts with a dash: "--frames -5" reaches ParseCount, which refuses it as below 0. An empty
    // value counts as missing.
    const auto value = [&](std::string* out) {
      if (inlineValue) {
        *out = *inlineValue;
      } else if (i + 1 < args.size()) {
        *out = args[++i];
      } else {
        *error = arg + " needs a value";
        return false;
      }
      if (out->empty()) {
        *error = arg + " needs a value";
        return false;
      }
      return true;
    };
    std::string text;
    if (arg == "--frames") {
      if (!value(&text)) return std::nullopt;
      const auto frames = ParseCount(text, 0, 1'000'000'000);
      if (!frames) {
        *error = "--frames takes a count (0: until interrupted), not '" + text + "'";
        return std::nullopt;
      }
      options.frames = *frames;
    } else if (arg == "--size") {
      if (!value(&text)) return std::nullopt;
      options.size = ParseSize(text);
      if (!options.size) {
        *error = "--size takes WIDTHxHEIGHT, such as 320x240, not '" + text + "'";
        return std::nullopt;
      }
    } else if (arg == "--format") {
      if (!value(&text)) return std::nullopt;
      if (text == "rgb24" || text == "RGB24") {
        options.i420 = false;
      } else if (text == "i420" || text == "I420") {
        options.i420 = true;
      } else {
        *error = "--format takes rgb24 or i420, not '" + text + "'";
        return std::nullopt;
      }
    } else if (arg == "--fps") {
      if (!value(&text)) return std::nullopt;
      options.fps = ParseRate(text);
      if (!options.fps) {
        *error = "--fps takes a rate of 1 to 30 frames per second, not '" + text + "'";
        return std::nullopt;
      }
    } else if (arg == "-o" || arg == "--output") {
      if (!value(&output)) return std::nullopt;
    } else if (arg == "--dump-jpeg") {
      if (!value(&options.dumpJpegDir)) return std::nullopt;
    } else if (arg == "--stats") {
      if (inlineValue) {
        *error = "--stats takes no value";
        return std::nullopt;
      }
      options.stats = true;
    } else if (arg.rfind("-o", 0) == 0 && arg.size() > 2) {
      // The joined form "-oFILE". The exact "-o" is matched further up, so at least one character
      // follows here.
      output = arg.substr(2);
    } else if (!arg.empty() && arg[0] == '-') {
      *error = "unknown option '" + arg + "'";
      return std::nullopt;
    } else {
      *error = "unexpected argument '" + arg + "'";
      return std::nullopt;
    }
  }
  // Parsed after the loop, so that the default name takes the same path as a given one and only
  // the last -o counts.
  const auto spec = ParseOutputPath(output, error);
  if (!spec) return std::nullopt;
  options.output = *spec;
  return options;
}

}  // namespace orbcam
