// What `orbcam devices`, `formats` and `controls` report, as values the command line prints and the
// serve API answers with: one implementation of names, values and meanings for both.
#pragma once

#include <string>
#include <vector>

#include "apps/orbcam/camera_session.h"
#include "apps/orbcam/control_access.h"
#include "apps/orbcam/control_names.h"
#include "apps/orbcam/json.h"
#include "apps/orbcam/video_capture.h"

namespace orbcam {

// The camera as `devices --json` lists it: {name, vid, pid, bridge, variant, sensor}. False (and
// `why`) when the driver could not start it.
bool DeviceReport(CameraSession& session, Json* device, std::string* why);

// Every offered format with the distinct rates its frame-rate list gives, ascending.
struct FormatReport {
  ULONG index = 0;
  std::string subformat;
  LONG width = 0;
  LONG height = 0;
  std::vector<double> fps;
};
// `ratesStatus` receives the last failure of a frame-rate list (the formats are still reported).
std::vector<FormatReport> ReportFormats(host::stream::DeviceHandle& device, NTSTATUS* ratesStatus);
// A rate as people write it: 30, 7.5.
std::string RateText(double fps);
// A rate in JSON: a whole number where it is one.
Json RateJson(double fps);
Json FormatsJson(const std::vector<FormatReport>& formats);

// One control as `controls list` shows it.
struct ControlReport {
  Control control;
  ControlRange range;  // defaults in the control's own units
  LONG value = 0;
};
// Every listed control; on a failed read, `failed` names the control and the status is returned.
NTSTATUS ReportControls(host::stream::DeviceHandle& device, std::vector<ControlReport>* controls,
                        std::string* failed);
// `controls list --json`; with `menus`, each entry whose values are choices gains "menu": an
// object from value to meaning.
Json ControlsJson(const std::vector<ControlReport>& controls, bool menus);

}  // namespace orbcam
