/*
 * Reduces pictures to coarse grids of mean luma, so that a delivered frame can be compared with
 * what the simulated camera saw even when their sizes and formats differ. Both sides go through
 * the same cell averaging before they are subtracted. The fixture's helpers work on the camera
 * that Plug leaves in camera_, so a test plugs in first and checks the result before it asks for
 * formats, controls or scene matches.
 */
#include "tests/capture/capture_fixture.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "apps/orbcam/picture_convert.h"
#include "driver/platform/ks.h"

namespace capture_test {

namespace {

LumaGrid GridOfPlane(const uint8_t* y, int width, int height) {
  LumaGrid grid{};
  std::array<int, kGridW * kGridH> counts{};
  for (int row = 0; row < height; ++row)
    for (int col = 0; col < width; ++col) {
      // Multiplying before dividing keeps the index in range at any size: at 160x120 the last
      // pixel gives 119 * 6 / 120 = 5 and 159 * 8 / 160 = 7, cell 47 of 0..47.
      const int cell = (row * kGridH / height) * kGridW + col * kGridW / width;
      grid[cell] += y[static_cast<size_t>(row) * width + col];
      ++counts[cell];
    }
  // A picture smaller than the grid leaves some cells without pixels; they stay 0 instead of
  // becoming 0/0.
  for (size_t i = 0; i < grid.size(); ++i) grid[i] /= std::max(counts[i], 1);
  return grid;
}

}  // namespace

LumaGrid GridOfImage(const std::vector<uint8_t>& image, int width, int height, bool i420) {
  // I420 starts with the full-size Y plane, so the chroma behind it is never read.
  if (i420) return GridOfPlane(image.data(), width, height);
  // Luminance of the top-down RGB rows, as the JPEG colour space defines it.
  const std::vector<uint8_t> rgb = orbcam::BgrToRgb(image.data(), width, height);
  std::vector<uint8_t> y(static_cast<size_t>(width) * height);
  for (size_t i = 0; i < y.size(); ++i)
    y[i] = static_cast<uint8_t>(std::lround(0.299 * rgb[i * 3] + 0.587 * rgb[i * 3 + 1] + 0.114 * rgb[i * 3 + 2]));
  return GridOfPlane(y.data(), width, height);
}

LumaGrid GridOfPicture(const sim::Picture& picture) {
  return GridOfPlane(picture.y.data(), sim::kFrameWidth, sim::kFrameHeight);
}

double MeanAbsoluteDifference(const LumaGrid& a, const LumaGrid& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += std::fabs(a[i] - b[i]);
  return sum / a.size();
}

double Mean(const LumaGrid& grid) {
  double sum = 0;
  for (double v : grid) sum += v;
  return sum / grid.size();
}

// Population deviation: a flat picture gives 0, half the cells at 0 and half at 100 give 50.
double Spread(const LumaGrid& grid) {
  const double mean = Mean(grid);
  double sum = 0;
  for (double v : grid) sum += (v - mean) * (v - mean);
  return std::sqrt(sum / grid.size());
}

void CaptureTest::TearDown() {
  // Without this the camera would outlive the base TearDown, as members go only with the fixture
  // object.
  camera_.reset();
  BringUpTest::TearDown();
}

bring_up::HostedCamera* CaptureTest::Plug(sim::SimConfig config) {
  // The new camera is built before the old one is released, so a test that plugs in repeatedly
  // resets camera_ in between.
  camera_ = std::make_unique<bring_up::HostedCamera>(driver_, config);
  if (camera_->sim == nullptr) return nullptr;
  const NTSTATUS status = camera_->Start();
  EXPECT_EQ(status, STATUS_SUCCESS);
  return NT_SUCCESS(status) ? camera_.get() : nullptr;
}

orbcam::OfferedFormat CaptureTest::Format(LONG width, LONG height, const char* subformat) {
  for (const orbcam::OfferedFormat& format : orbcam::OfferedFormats(*camera_->device))
    if (format.width == width && format.height == height && format.subformat == subformat) return format;
  ADD_FAILURE() << width << "x" << height << " " << subformat << " is not offered";
  return {};
}

NTSTATUS CaptureTest::SetControl(const GUID& set, ULONG id, LONG value) {
  host::stream::PropertyCall call;
  call.set = set;
  call.id = id;
  call.flags = KSPROPERTY_TYPE_SET;
  call.property.assign(sizeof(KSPROPERTY_VIDEOPROCAMP_S), 0);
  KSPROPERTY_VIDEOPROCAMP_S record{};
  record.Value = value;
  call.data.assign(reinterpret_cast<const uint8_t*>(&record), reinterpret_cast<const uint8_t*>(&record + 1));
  return camera_->device->DeviceProperty(call).status;
}

LONG CaptureTest::GetControl(const GUID& set, ULONG id) {
  host::stream::PropertyCall call;
  call.set = set;
  call.id = id;
  call.flags = KSPROPERTY_TYPE_GET;
  call.property.assign(sizeof(KSPROPERTY_VIDEOPROCAMP_S), 0);
  call.data.assign(sizeof(KSPROPERTY_VIDEOPROCAMP_S), 0);
  if (!NT_SUCCESS(camera_->device->DeviceProperty(call).status)) return -1;
  KSPROPERTY_VIDEOPROCAMP_S record{};
  std::memcpy(&record, call.data.data(), sizeof record);
  return record.Value;
}

double CaptureTest::BestSceneMatch(const LumaGrid& grid) {
  double best = std::numeric_limits<double>::infinity();
  const uint64_t last = camera_->sim->Truth().frameNumber;
  // Tries up to four pictures, newest first: 10, 9, 8, 7 when last is 10. Adding to n avoids the
  // unsigned wrap of last - 4 early on. If none is still held, the result stays infinite and fails
  // any upper limit.
  for (uint64_t n = last; n + 4 > last && n > 0; --n)
    if (const auto frame = camera_->sim->RecentFrame(n))
      best = std::min(best, MeanAbsoluteDifference(grid, GridOfPicture(frame->picture)));
  return best;
}

}  // namespace capture_test
