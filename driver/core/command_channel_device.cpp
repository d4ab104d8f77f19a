// The command channel of a started device: it works on the camera's register request, the camera's
// Settings key and the sensor the camera carries.
#include "driver/core/device_extension.h"
#include "driver/core/registry_command_channel.h"
#include "driver/usb/usb_camera.h"

RegistryCommandChannel* CreateCommandChannel(DeviceExtension* extension) {
  if (extension == nullptr || extension->camera == nullptr) return nullptr;
  UsbCamera* camera = extension->camera;
  CommandChannelTarget target;
  target.extension = extension;
  target.registers = &camera->registerChannel;
  target.settingsPath = &camera->deviceSettingsPath;
  target.sensorIndex = camera->sensorIndex;
  return CreateCommandChannel(target);
}
