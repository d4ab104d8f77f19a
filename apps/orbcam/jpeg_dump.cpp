#include "apps/orbcam/jpeg_dump.h"

#include <cstdio>
#include <fstream>

#include "apps/orbcam/camera_session.h"
#include "driver/core/device_extension.h"
#include "driver/decode/header_template.h"
#include "driver/usb/usb_camera.h"

namespace orbcam {
namespace {

// The work buffer: the header, then room for one frame as the host's frame buffer holds it.
constexpr size_t kWorkBufferSize = HeaderTemplateSize + 618'496;
// The scan header (SOS, 14 bytes) closes the header.
constexpr size_t kScanHeaderEnd = HeaderTemplateSize;

}  // namespace

std::vector<uint8_t> JpegDump::ExtractJpeg(const uint8_t* buffer, size_t size) {
  if (buffer == nullptr || size < HeaderTemplateSize + 2 || buffer[0] != 0xFF || buffer[1] != 0xD8) return {};
  // The scan data follows the header; inside it a 0xFF byte is always followed by a stuffed 0x00
  // or a restart marker, so the first FF D9 is the end of the image.
  for (size_t i = HeaderTemplateSize; i + 1 < size; ++i) {
    if (buffer[i] != 0xFF || buffer[i + 1] != 0xD9) continue;
    std::vector<uint8_t> jpeg(buffer, buffer + i + 2);
    // The bridge's scans leave the spectral end of the scan header at 0; a baseline scan always ends
    // at coefficient 63, which strict decoders insist on.
    if (jpeg[kScanHeaderEnd - 14] == 0xFF && jpeg[kScanHeaderEnd - 13] == 0xDA) jpeg[kScanHeaderEnd - 2] = 63;
    return jpeg;
  }
  return {};
}

bool JpegDump::Write(uint64_t index, std::string* error) {
  std::vector<uint8_t> jpeg;
  jpeg.swap(next_);
  const bool haveSource = haveNext_;
  DeviceExtension* extension = session_.Extension();
  const UsbCamera* camera = extension != nullptr ? extension->camera : nullptr;
  next_ = camera != nullptr && camera->workBuffer != nullptr ? ExtractJpeg(camera->workBuffer, kWorkBufferSize)
                                                             : std::vector<uint8_t>();
  haveNext_ = true;
  if (!haveSource) return true;  // image 0: its source is gone (see the header)

  char name[32];
  std::snprintf(name, sizeof name, "frame-%06llu.jpg", static_cast<unsigned long long>(index));
  const std::string path = directory_ + "/" + name;
  if (jpeg.empty()) {
    *error = "no compressed frame behind image " + std::to_string(index) + " (" + path + " not written)";
    return false;
  }
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
  if (!file) {
    *error = "cannot write " + path;
    return false;
  }
  return true;
}

}  // namespace orbcam
