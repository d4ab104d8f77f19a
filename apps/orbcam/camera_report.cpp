/*
 * Turns what the driver tells about a hosted camera into plain records and JSON. DeviceReport
 * needs an opened session and settles first whether the camera came up at all. ReportFormats and
 * ReportControls then query the device and fill vectors, which FormatsJson and ControlsJson render
 * without touching the device again. Frame rates are rounded to two decimals once, in
 * ReportFormats, and the text and JSON helpers for rates rely on that.
 */
#include "apps/orbcam/camera_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "apps/orbcam/device_names.h"
#include "driver/core/device_extension.h"
#include "driver/usb/usb_camera.h"

namespace orbcam {
namespace {

// An absent bound becomes JSON null, so the key is present whether or not the driver gave a value.
Json Optional(const std::optional<LONG>& value) { return value ? Json(*value) : Json(nullptr); }

// Four lowercase digits with leading zeros: 0xab gives "00ab". The mask keeps the text at four
// digits, within the buffer.
std::string Hex4(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04x", value & 0xFFFF);
  return text;
}

}  // namespace

bool DeviceReport(CameraSession& session, Json* device, std::string* why) {
  const UsbCamera* camera = session.Extension() != nullptr ? session.Extension()->camera : nullptr;
  const USB_DEVICE_DESCRIPTOR* descriptor = camera != nullptr ? &camera->deviceDescriptor : nullptr;
  // The null test comes first on purpose: a camera record implies a device, which HasStream
  // dereferences without checking.
  if (camera == nullptr || !session.HasStream()) {
    // A camera record without a stream still has its descriptor, so the message can name the IDs;
    // "unknown" is left for when there is no record.
    const std::string vidpid =
        descriptor != nullptr ? Hex4(descriptor->idVendor) + ":" + Hex4(descriptor->idProduct) : "unknown";
    *why = "the driver could not start the camera " + vidpid +
           " (no sensor lists its USB IDs, or its bridge is unknown; 'orbcam registry reset' writes the installed "
           "sensor defaults again)";
    return false;
  }
  *device = Json::object();
  (*device)["name"] = kFriendlyName;
  (*device)["vid"] = descriptor->idVendor;
  (*device)["pid"] = descriptor->idProduct;
  (*device)["bridge"] = BridgeChipName(camera->bridgeVariant);
  (*device)["variant"] = camera->bridgeVariant;
  (*device)["sensor"] = SensorName(camera->sensorIndex);
  return true;
}

std::vector<FormatReport> ReportFormats(host::stream::DeviceHandle& device, NTSTATUS* ratesStatus) {
  *ratesStatus = STATUS_SUCCESS;
  std::vector<FormatReport> formats;
  for (const OfferedFormat& offered : OfferedFormats(device)) {
    FormatReport format{offered.index, offered.subformat, offered.width, offered.height, {}};
    std::vector<LONGLONG> intervals;
    const NTSTATUS status = FrameRateIntervals(device, offered, &intervals);
    // A failed rate list does not end the loop. The format is still reported, with whatever
    // intervals were filled in, and a later success does not clear the status.
    if (!NT_SUCCESS(status)) *ratesStatus = status;
    for (LONGLONG interval : intervals) {
      // Rates as people write them: 333,333 x 100 ns is 30, 1,333,333 is 7.5.
      const double rate = std::round(1e7 / static_cast<double>(interval) * 100.0) / 100.0;
      // Exact comparison of doubles works because both sides went through the same rounding:
      // intervals 333,333 and 333,334 both become 30 and are listed once.
      if (std::find(format.fps.begin(), format.fps.end(), rate) == format.fps.end()) format.fps.push_back(rate);
    }
    std::sort(format.fps.begin(), format.fps.end());
    formats.push_back(format);
  }
  return formats;
}

std::string RateText(double fps) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", fps);
  std::string out = text;
  while (!out.empty() && out.back() == '0') out.pop_back();
  // Two decimals are always printed, so the zeros being stripped end at the point at the latest:
  // 30 goes "30.00", "30.", "30", and 7.5 goes "7.50", "7.5".
  if (!out.empty() && out.back() == '.') out.pop_back();
  return out;
}

Json RateJson(double fps) {
  if (fps == std::floor(fps)) return Json(static_cast<long long>(fps));
  return Json(fps);
}

Json FormatsJson(const std::vector<FormatReport>& formats) {
  Json array = Json::array();
  for (size_t i = 0; i < formats.size(); ++i) {
    const FormatReport& f = formats[i];
    Json rates = Json::array();
    for (double fps : f.fps) rates.push_back(RateJson(fps));
    array.push_back(Json{{"index", i}, {"subformat", f.subformat}, {"width", f.width}, {"height", f.height},
                         {"fps", rates}});
  }
  return array;
}

NTSTATUS ReportControls(host::stream::DeviceHandle& device, std::vector<ControlReport>* controls,
                        std::string* failed) {
  controls->clear();
  for (const Control& control : ListedControls()) {
    ControlReport report{control, {}, 0};
    // A control without a readable range is still listed, with its bounds null in the JSON.
    // Clearing the range also keeps the scaling below from working on leftovers of the failed
    // query.
    if (!NT_SUCCESS(QueryControlRange(device, control, &report.range))) report.range = {};
    // The driver reports these private defaults from the standard property's slot, in its units.
    if (report.range.defaultValue) report.range.defaultValue = *report.range.defaultValue * PrivateDefaultScale(control);
    // Unlike the range, the value is required: the first failed read ends the report, and the
    // controls read before it stay in the vector.
    const NTSTATUS status = GetControl(device, control, &report.value);
    if (!NT_SUCCESS(status)) {
      *failed = control.name;
      return status;
    }
    controls->push_back(report);
  }
  return STATUS_SUCCESS;
}

Json ControlsJson(const std::vector<ControlReport>& controls, bool menus) {
  Json object = Json::object();
  for (const ControlReport& c : controls) {
    Json entry = {{"set", ControlSetName(c.control.set)}, {"id", c.control.id},
                  {"min", Optional(c.range.minimum)},    {"max", Optional(c.range.maximum)},
                  {"default", Optional(c.range.defaultValue)}, {"value", c.value}};
    if (menus) {
      Json menu = Json::object();
      for (const auto& [value, meaning] : ValueMenu(c.control)) menu[std::to_string(value)] = meaning;
      // Controls whose values are not choices get no "menu" key rather than an empty object.
      if (!menu.empty()) entry["menu"] = menu;
    }
    object[c.control.name] = entry;
  }
  return object;
}

}  // namespace orbcam
