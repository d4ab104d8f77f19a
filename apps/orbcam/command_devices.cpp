// `orbcam devices`: the cameras the driver serves, with what it found out about each.
#include <cstdio>

#include "apps/orbcam/camera_session.h"
#include "apps/orbcam/command.h"
#include "apps/orbcam/device_names.h"
#include "apps/orbcam/json.h"
#include "driver/core/device_extension.h"
#include "driver/usb/usb_camera.h"

namespace orbcam {
namespace {

const char* const kHelp =
    "Hosts the camera named by --device, lets the driver start it, and prints one line per\n"
    "camera: its friendly name, USB vendor and product ID, the bridge chip with the variant code\n"
    "the driver identified, and the sensor it found from the USB IDs.\n"
    "With --json: an array of objects {\"name\", \"vid\", \"pid\", \"bridge\", \"variant\", \"sensor\"}.\n"
    "A camera the driver cannot serve (USB IDs no sensor lists, an unknown bridge) is a failure.\n";

std::string Hex4(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04x", value & 0xFFFF);
  return text;
}

int Run(CommandContext& context, const std::vector<std::string>& args) {
  if (!args.empty()) return context.Usage("devices takes no arguments");
  CameraSession session;
  int status = session.Open(context);
  if (status != kExitSuccess) return status;

  const UsbCamera* camera = session.Extension()->camera;
  const USB_DEVICE_DESCRIPTOR* descriptor = camera != nullptr ? &camera->deviceDescriptor : nullptr;
  const std::string vidpid =
      descriptor != nullptr ? Hex4(descriptor->idVendor) + ":" + Hex4(descriptor->idProduct) : std::string("unknown");
  if (camera == nullptr || !session.HasStream())
    return context.Fail(STATUS_UNSUCCESSFUL, "the driver could not start the camera " + vidpid +
                                                 " (no sensor lists its USB IDs, or its bridge is unknown; 'orbcam registry reset' "
                                                 "writes the installed sensor defaults again)");

  const std::string bridge = BridgeChipName(camera->bridgeVariant);
  const std::string sensor = SensorName(camera->sensorIndex);
  if (context.options.json) {
    context.out << "[{\"name\": " << JsonString(kFriendlyName) << ", \"vid\": " << descriptor->idVendor
                << ", \"pid\": " << descriptor->idProduct << ", \"bridge\": " << JsonString(bridge)
                << ", \"variant\": " << camera->bridgeVariant << ", \"sensor\": " << JsonString(sensor) << "}]\n";
  } else {
    context.out << kFriendlyName << "  " << vidpid << "  " << bridge << " (variant " << camera->bridgeVariant << ")  "
                << sensor << "\n";
  }
  return kExitSuccess;
}

const Command kDevices = {"devices", "devices", "list the cameras: name, USB IDs, bridge chip and variant, sensor",
                          kHelp, Run};
const CommandRegistration kRegistration(kDevices);

}  // namespace
}  // namespace orbcam
