// `orbcam formats`: the formats the capture pin offers, in offer order, with their frame rates.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "apps/orbcam/camera_session.h"
#include "apps/orbcam/command.h"
#include "apps/orbcam/json.h"
#include "apps/orbcam/status_text.h"
#include "apps/orbcam/video_capture.h"

namespace orbcam {
namespace {

const char* const kHelp =
    "Hosts the camera named by --device and prints the formats its capture pin offers, in offer\n"
    "order, one per line: the index in the offer, the subformat (RGB24 or I420), width x height,\n"
    "and the frame rates the driver lists for that width (frames per second).\n"
    "With --json: an array of objects {\"index\", \"subformat\", \"width\", \"height\", \"fps\"}, fps\n"
    "being the distinct rates in ascending order.\n";

struct Format {
  std::string subformat;
  long width = 0;
  long height = 0;
  std::vector<double> fps;
};

std::string Subformat(const KSDATAFORMAT& format) {
  if (IsEqualGUID(format.SubFormat, MEDIASUBTYPE_RGB24)) return "RGB24";
  if (IsEqualGUID(format.SubFormat, MEDIASUBTYPE_I420)) return "I420";
  return "unknown";
}

// The frame-rate list of the video-control property for one offered format.
NTSTATUS FrameRates(host::stream::DeviceHandle& device, ULONG index, const Format& format, std::vector<double>* fps) {
  OfferedFormat offered;
  offered.index = index;
  offered.width = static_cast<LONG>(format.width);
  offered.height = static_cast<LONG>(format.height);
  std::vector<LONGLONG> intervals;
  const NTSTATUS status = FrameRateIntervals(device, offered, &intervals);
  if (!NT_SUCCESS(status)) return status;
  for (LONGLONG interval : intervals) {
    // Rates as people write them: 333,333 x 100 ns is 30, 1,333,333 is 7.5.
    const double rate = std::round(1e7 / static_cast<double>(interval) * 100.0) / 100.0;
    if (std::find(fps->begin(), fps->end(), rate) == fps->end()) fps->push_back(rate);
  }
  std::sort(fps->begin(), fps->end());
  return STATUS_SUCCESS;
}

std::string Rate(double fps) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", fps);
  std::string out = text;
  while (!out.empty() && out.back() == '0') out.pop_back();
  if (!out.empty() && out.back() == '.') out.pop_back();
  return out;
}

int Run(CommandContext& context, const std::vector<std::string>& args) {
  if (!args.empty()) return context.Usage("formats takes no arguments");
  CameraSession session;
  int status = session.Open(context);
  if (status != kExitSuccess) return status;
  const HW_STREAM_INFORMATION* info = session.HasStream() ? session.Device().StreamInfo(0) : nullptr;
  if (info == nullptr) return context.Fail(STATUS_UNSUCCESSFUL, "the camera offers no stream");

  std::vector<Format> formats;
  NTSTATUS ratesStatus = STATUS_SUCCESS;
  for (ULONG i = 0; i < info->NumberOfFormatArrayEntries; ++i) {
    const KSDATAFORMAT* entry = info->StreamFormatsArray[i];
    Format format;
    format.subformat = Subformat(*entry);
    if (entry->FormatSize >= sizeof(KS_DATARANGE_VIDEO) &&
        IsEqualGUID(entry->Specifier, KSDATAFORMAT_SPECIFIER_VIDEOINFO)) {
      const auto* range = reinterpret_cast<const KS_DATARANGE_VIDEO*>(entry);
      format.width = range->VideoInfoHeader.bmiHeader.biWidth;
      format.height = range->VideoInfoHeader.bmiHeader.biHeight;
    }
    const NTSTATUS rates = FrameRates(session.Device(), i, format, &format.fps);
    if (!NT_SUCCESS(rates)) ratesStatus = rates;
    formats.push_back(format);
  }
  if (formats.empty()) return context.Fail(STATUS_UNSUCCESSFUL, "the camera offers no format");
  if (!NT_SUCCESS(ratesStatus)) context.Warn("the driver lists no frame rates: " + StatusName(ratesStatus));

  if (context.options.json) {
    context.out << "[";
    for (size_t i = 0; i < formats.size(); ++i) {
      const Format& f = formats[i];
      context.out << (i == 0 ? "" : ", ") << "{\"index\": " << i << ", \"subformat\": " << JsonString(f.subformat)
                  << ", \"width\": " << f.width << ", \"height\": " << f.height << ", \"fps\": [";
      for (size_t r = 0; r < f.fps.size(); ++r) context.out << (r == 0 ? "" : ", ") << Rate(f.fps[r]);
      context.out << "]}";
    }
    context.out << "]\n";
    return kExitSuccess;
  }
  for (size_t i = 0; i < formats.size(); ++i) {
    const Format& f = formats[i];
    context.out << i << "  " << f.subformat << "  " << f.width << "x" << f.height;
    for (size_t r = 0; r < f.fps.size(); ++r) context.out << (r == 0 ? "  " : " ") << Rate(f.fps[r]);
    context.out << "\n";
  }
  return kExitSuccess;
}

const Command kFormats = {"formats", "formats", "list the offered formats in offer order with their frame rates", kHelp,
                          Run};
const CommandRegistration kRegistration(kFormats);

}  // namespace
}  // namespace orbcam
