// The output stage: the (enlarged) window of the intermediate picture sampled every 2^shift pixels
// into the read buffer as I420 or as 24-bit B, G, R, with mirror and flip on the way.
#pragma once

#include "driver/decode/scaler.h"
#include "driver/platform/types.h"

// Output formats of the decoder.
constexpr LONG OutputFormatI420 = 0;
constexpr LONG OutputFormatRgb24 = 1;

// Bytes of one output image of the scaler's output size in the given format.
SIZE_T OutputImageSize(const ScalerState* scaler, LONG outputFormat);

// Fills the whole output image with the byte 127.
void FillOutputGrey(const ScalerState* scaler, LONG outputFormat, UCHAR* output);

void ConvertToI420(const ScalerState* scaler, const UCHAR* picture, UCHAR* output, bool mirror, bool flip);
void ConvertToRgb24(const ScalerState* scaler, const UCHAR* picture, UCHAR* output, bool mirror, bool flip);
// The conversion in parts, so that it can run ahead of a decode into the same picture: output rows
// come in pairs (rows 2 k and 2 k + 1 share chroma row k). FirstSourceRowOfPair is the first row
// of the intermediate picture (in luminance rows; chroma row c counts as rows 2 c and 2 c + 1) that
// pair k reads; later pairs read no earlier row. ConvertRowPairs writes pairs [firstPair, endPair)
// exactly as the whole-picture conversions write them; vectorLevel is that of the caller's
// VectorSection.
LONG OutputRowPairs(const ScalerState* scaler);
LONG FirstSourceRowOfPair(const ScalerState* scaler, LONG pair);
void ConvertRowPairs(const ScalerState* scaler, LONG outputFormat, const UCHAR* picture, UCHAR* output, bool mirror,
                     bool flip, LONG firstPair, LONG endPair, int vectorLevel);

// The portable conversion; ConvertToRgb24 may use vector instructions but writes the same bytes.
void ConvertToRgb24Scalar(const ScalerState* scaler, const UCHAR* picture, UCHAR* output, bool mirror, bool flip);
