// The engine-side steps of applying all settings at a stream start, and the geometry of the
// decoder's window for an output size. Each takes what it works on explicitly; the camera's
// ApplyAllSettings and SetDecoderWindow string them together with the decoder calls.
#pragma once

#include "driver/core/camera_settings.h"
#include "driver/platform/types.h"

class ImageControl;

// The eight output sizes the decoder's scaler can produce, by size index.
struct OutputSize {
  LONG width;
  LONG height;
};
constexpr int kOutputSizeCount = 8;
extern const OutputSize kOutputSizes[kOutputSizeCount];

// Index of width x height in kOutputSizes, or -1 when the size is not one of them.
int FindOutputSize(LONG width, LONG height);

// The decoder window for an output size: the sensor delivers a 640 x 480 frame of a 1296 x 976
// picture; a centred window of it is scaled by scale / 128 after a left shift of `shift`.
struct DecoderWindow {
  LONG frameWidth, frameHeight;
  LONG pictureWidth, pictureHeight;
  LONG x, y, width, height;
  LONG outputWidth, outputHeight;
  LONG shift;
  LONG scale;
};
// False for a size index outside the table.
bool ComputeDecoderWindow(int sizeIndex, DecoderWindow* window);

// Settles the stream's frame rate. A FrameRate of 1000 + r is a rate forced by a property: it
// becomes r (30 for 0) and rewrites the format's frame time; otherwise the format's frame time gives
// the rate and FrameRate records it. Returns the rate; a frame time of 0 counts as 30 frames per
// second rather than dividing by zero.
LONG SettleFrameRate(CameraSettings* settings, LONGLONG* avgTimePerFrame);

// Hands the tuning record's ASC, Sensor, ASIC, AE and AWB words to the engine and its chips and
// tells the bridge its variant.
void LoadTuningIntoEngine(ImageControl* engine, const TuningRecord& tuning, LONG bridgeVariant);

// Reads the sensor's defect list from the configuration memory. With `dumpEeprom` the memory is
// enabled around the read (unless the ASIC record says it always is) and a non-empty list is
// written to "EEPROMData" under `productKeyPath` for the service tools.
void LoadDefects(ImageControl* engine, const TuningRecord& tuning, ULONG dumpEeprom, PCWSTR productKeyPath);

// The "EEPROMData" layout: per defect the 16-bit column then the 16-bit row, little-endian.
// Writes min(count, capacity / 4) entries and returns the bytes written.
ULONG EncodeDefectList(LONG count, const USHORT* columns, const USHORT* rows, UCHAR* buffer, ULONG capacity);
