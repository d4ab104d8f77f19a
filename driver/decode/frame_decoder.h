// FrameDecoder: one per camera. Each call converts the picture decoded by the previous call into the
// caller's buffer, then decodes the new frame (compressed or raw) into the intermediate picture and
// enlarges its window there: the output lags one picture behind the input.
#pragma once

#include "driver/decode/color_convert.h"
#include "driver/decode/jpeg_core.h"
#include "driver/decode/scaler.h"
#include "driver/platform/types.h"
#include "driver/usb/frame_status.h"

// The read path copies a frame (leading header, payload, trailing header) so that its payload starts
// right after the header template.
constexpr ULONG FramePayloadOffset = 589;
// Table pointers handed over from the frame's parameters: luminance bank 0 and 1, chrominance bank 0
// and 1, and two the decoder does not read.
constexpr int FrameTablePointerCount = 6;
// Values of a window and scaling setting: frame size, picture size, window x, y, width, height,
// output size, shift, scale.
constexpr int WindowSettingCount = 12;

struct FrameDecoder {
  FrameStatus* status;  // filled by the read path from each frame's trailing header
  LONG mirror;
  LONG flip;
  LONG outputFormat;  // OutputFormatI420 or OutputFormatRgb24
  LONG outputMode;
  LONG settingsWord0;  // first value of the settings copy; kept, not read
  LONG scaleValue;     // the installation's scale value; kept, not read

  UCHAR* workBuffer;
  UCHAR* payload;
  LONG payloadLength;
  UCHAR* output;
  UCHAR* intermediate;
  const UCHAR* tablePointers[FrameTablePointerCount];

  LONG skippedFrames;
  LONG failedFrames;

  bool pendingSettings;
  LONG pendingCountdown;
  LONG pendingValues[WindowSettingCount];

  LONG lastMode;
  JpegCore* core;
  ScalerState* scaler;
};

// None if the status record is missing or an allocation fails.
FrameDecoder* CreateFrameDecoder(FrameStatus* status);
void DestroyFrameDecoder(FrameDecoder* decoder);

// At stream start, after the settings: drops pending settings and makes the next output conversion
// fill the buffer with grey first.
void ResetDecoder(FrameDecoder* decoder);

bool SetDecoderMirror(FrameDecoder* decoder, LONG mirror);
bool SetDecoderFlip(FrameDecoder* decoder, LONG flip);
bool SetDecoderOutputFormat(FrameDecoder* decoder, LONG outputFormat);
bool SetDecoderOutputMode(FrameDecoder* decoder, LONG outputMode);
bool SetDecoderScaleValue(FrameDecoder* decoder, LONG scaleValue);
// The control layer's four settings words: (unused, mirror, flip, outputFormat).
void LoadDecoderSettings(FrameDecoder* decoder, const LONG* words);

// frameLengthPlus2 is the slot's frame length + 2; the payload is that minus the two headers and 2.
void BindFrame(FrameDecoder* decoder, LONG frameLengthPlus2, UCHAR* workBuffer, UCHAR* intermediate, UCHAR* output,
               const UCHAR* const* tablePointers);

void DecodeFrame(FrameDecoder* decoder, LONG hold);

// Converts the picture the last DecodeFrame produced into the bound output now, rather than at the
// next call: for a reader with nothing else to give, because the scan before failed. False when the
// last scan failed too, so there is no whole picture. The next DecodeFrame converts it again.
bool ConvertDecodedPicture(FrameDecoder* decoder);

// defer 0: applied at once; otherwise at the next DecodeFrame, after its output conversion.
bool QueueWindowSettings(FrameDecoder* decoder, LONG frameWidth, LONG frameHeight, LONG pictureWidth,
                         LONG pictureHeight, LONG windowX, LONG windowY, LONG windowWidth, LONG windowHeight,
                         LONG outputWidth, LONG outputHeight, LONG shift, LONG scale, LONG defer);

void GetFrameCounts(const FrameDecoder* decoder, LONG* skippedFrames, LONG* failedFrames);
void GetDecodeResult(const FrameDecoder* decoder, ULONG* codedLength, LONG* decodeFailed);
