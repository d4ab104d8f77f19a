// The window of the intermediate picture that becomes the output: its enlargement in place by
// 128/scale with bilinear weights of 7 bits, and the every-2^shift-th-pixel sampling of the output
// conversion.
#pragma once

#include "driver/platform/types.h"

struct JpegCore;

// Output pixels per enlargement tile side; also the length of the step tables.
constexpr LONG ScalerTileSize = 128;
// Longest window edge the enlargement keeps a spare copy of (see EnlargeInPlace).
constexpr LONG ScalerMaxEdge = 2048;

struct ScalerState {
  LONG pictureWidth, pictureHeight;  // size and stride of the intermediate picture
  LONG windowX, windowY;             // top-left of the window in the frame
  LONG windowWidth, windowHeight;
  LONG outputWidth, outputHeight;    // size of the read buffer's image
  LONG shift;                        // output takes every 2^shift-th pixel of the enlarged window
  LONG scale;                        // 64..128: enlargement by 128/scale
  // Step tables: output index i of a tile samples between source g(i) and g(i) + 1 with weight
  // w(i)/128 on g(i).
  LONG stepIndex[ScalerTileSize];        // g(i)
  LONG stepRowOffset[ScalerTileSize];    // W g(i), luminance rows
  LONG stepChromaOffset[ScalerTileSize]; // W/2 g(i), chroma rows
  LONG stepWeight[ScalerTileSize];       // w(i)
  // Source rows 0 and 1 and columns 0 and 1 of the window, saved before an enlargement overwrites
  // them.
  UCHAR savedRows[2][ScalerMaxEdge];
  UCHAR savedColumns[2][ScalerMaxEdge];
};

// Sets up a scaler in place for a 640 x 480 output of the full frame in a 1296 x 976 picture.
void InitScaler(ScalerState* scaler);

// True, or false without change when shift > 2, scale is outside 64..128, a size is not positive,
// an output size is odd, or the window, its enlargement or the sampled output does not fit the
// picture.
bool SetScaling(ScalerState* scaler, LONG pictureWidth, LONG pictureHeight, LONG windowX, LONG windowY,
                LONG windowWidth, LONG windowHeight, LONG outputWidth, LONG outputHeight, LONG shift, LONG scale);

// An uncompressed frame: its bytes become the luminance plane at (0, 0); the chroma planes are set
// to 128, so the picture is grey. Copies at most payloadLength bytes; false when the payload is
// shorter than the frame.
bool CopyRawFrame(const JpegCore* core, UCHAR* picture, const UCHAR* payload, LONG payloadLength);

// Repeats the decode window's last column and row once to the right and below, so that the
// enlargement's right and bottom neighbours exist.
void PadWindow(const JpegCore* core, UCHAR* picture);

// Enlarges the window in place, last tile and last pixel first. Nothing when scale is 128.
void EnlargeInPlace(ScalerState* scaler, UCHAR* picture);
