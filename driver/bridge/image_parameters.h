// The parameters of the bridge's image functions: loaded from the ASIC tuning record, changed by the
// picture controls and the image control engine, turned into register values by BridgeIo.
#pragma once

#include "driver/platform/types.h"

// Words of the ASIC tuning record ("ASIC0000".."ASIC0036").
constexpr ULONG kAsicWordCount = 37;

// Colour channels in the order the record and the gain registers use them.
enum ColorChannel : ULONG { kRed = 0, kGreen = 1, kBlue = 2 };

// In the order the record loads them; wN is ASIC word N, "/10000" a double of word / 10000.
struct ImageParameters {
  ULONG alternateSetting;   // w0: USB alternate setting in use; indexes the packet-size table
  ULONG eepromFlag;         // w1: configuration-memory access allowed
  ULONG unusedWord2;        // w2, loaded only
  ULONG unusedWord3;        // w3, loaded only
  double baseGains[3];      // w4..w6 /10000: red, green, blue channel gain bases
  ULONG register14;         // w7: value for bridge register 0x14
  double gammaExponent;     // w8 /10000: tone-curve exponent, 0..1
  LONG gammaLow;            // w35: first tone-curve point
  LONG gammaHigh;           // w36: last tone-curve point
  ULONG colorOffset;        // w9: common offset 0..63 added to the channel offsets
  double contrast;          // w10 /10000: gain of the luminance row
  double hue;               // w11 /10000 - 180: hue angle in degrees
  double saturation;        // w12 /10000: chroma gain
  double baseMatrix[3][3];  // w13..w21 /10000: sensor RGB to corrected RGB, row = output channel
  ULONG channelOffsets[3];  // w22..w24: red, green, blue offsets before the YCbCr conversion
  double wbGains[3];        // w25..w27 /10000: the user's white-balance gains
  double cbScale;           // w28 /10000: gain of the Cb row
  double crScale;           // w29 /10000: gain of the Cr row
  UCHAR monochrome;         // w33 != 0: chroma rows and offsets zero
  UCHAR setupFlag;          // w34 != 0: the sensors' bridge set-up writes register 0x01 bit 1 from it
  ULONG register9A;         // w30: value for register 0x9A bits 0-4
  double sharpness;         // w31 /10000: edge enhancement, 0 <= x < 8
  ULONG clockMode;          // w32: bridge clock mode, read by the sensors' frame-rate and power-up code
  double gainFactors[3];    // last factors given to SetColorGains
  double channelGains[3];   // the resulting clamped gains
  double autoGains[3];      // automatic white-balance gains
};
