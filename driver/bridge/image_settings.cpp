// Loading the ASIC tuning record into the image parameter block and the stream-start sequence that
// writes every image function from it.
#include "driver/bridge/bridge_io.h"
#include "driver/bridge/image_math.h"

namespace {

// Words of the ASIC record, in the record's order.
enum AsicWord : ULONG {
  kAsicAlternateSetting = 0,
  kAsicEepromFlag = 1,
  kAsicUnused2 = 2,
  kAsicUnused3 = 3,
  kAsicBaseGainRed = 4,  // 4..6
  kAsicRegister14 = 7,
  kAsicGammaExponent = 8,
  kAsicColorOffset = 9,
  kAsicContrast = 10,
  kAsicHue = 11,
  kAsicSaturation = 12,
  kAsicMatrix = 13,         // 13..21, row-major
  kAsicChannelOffset = 22,  // 22..24
  kAsicWbGainRed = 25,      // 25..27
  kAsicCbScale = 28,
  kAsicCrScale = 29,
  kAsicRegister9A = 30,
  kAsicSharpness = 31,
  kAsicClockMode = 32,
  kAsicMonochrome = 33,
  kAsicSetupFlag = 34,
  kAsicGammaLow = 35,
  kAsicGammaHigh = 36,
};
// Ties the last enumerator to the length of the word array, so a word added in only one place
// stops the build.
static_assert(kAsicGammaHigh + 1 == kAsicWordCount, "the ASIC record has 37 words");

// Scaled words: 10000 = 1.0.
double Scaled(ULONG word) { return word / 10000.0; }

// The record stores the hue shifted by 180 degrees, so that it is never negative.
constexpr double kHueBias = 180.0;

}  // namespace

// Fills the parameter block only: no register is written and no range is checked here. A null
// record leaves the block as it was. autoGains, gainFactors and channelGains have no word in the
// record and keep their values.
void BridgeIo::LoadImageSettings(const ULONG* w) {
  if (w == nullptr) return;
  image.alternateSetting = w[kAsicAlternateSetting];
  image.eepromFlag = w[kAsicEepromFlag];
  image.unusedWord2 = w[kAsicUnused2];
  image.unusedWord3 = w[kAsicUnused3];
  for (ULONG c = 0; c < 3; ++c) image.baseGains[c] = Scaled(w[kAsicBaseGainRed + c]);
  image.register14 = w[kAsicRegister14];
  image.gammaExponent = Scaled(w[kAsicGammaExponent]);
  // The cast brings back a sign: word 0xFFFFFFFF becomes -1, which the end-point test in
  // ApplyImageSettings rejects.
  image.gammaLow = (LONG)w[kAsicGammaLow];
  image.gammaHigh = (LONG)w[kAsicGammaHigh];
  image.colorOffset = w[kAsicColorOffset];
  image.contrast = Scaled(w[kAsicContrast]);
  // Word 2700000 scales to 270 and becomes 90 degrees; word 0 becomes -180, the lowest angle
  // SetHue accepts.
  image.hue = Scaled(w[kAsicHue]) - kHueBias;
  image.saturation = Scaled(w[kAsicSaturation]);
  // Row-major: i = 5 is word 18 and lands in row 1, column 2.
  for (ULONG i = 0; i < 9; ++i) image.baseMatrix[i / 3][i % 3] = Scaled(w[kAsicMatrix + i]);
  for (ULONG c = 0; c < 3; ++c) image.channelOffsets[c] = w[kAsicChannelOffset + c];
  for (ULONG c = 0; c < 3; ++c) image.wbGains[c] = Scaled(w[kAsicWbGainRed + c]);
  image.cbScale = Scaled(w[kAsicCbScale]);
  image.crScale = Scaled(w[kAsicCrScale]);
  image.monochrome = w[kAsicMonochrome] != 0 ? 1 : 0;
  image.setupFlag = w[kAsicSetupFlag] != 0 ? 1 : 0;
  image.register9A = w[kAsicRegister9A];
  image.sharpness = Scaled(w[kAsicSharpness]);
  image.clockMode = w[kAsicClockMode];
}

// Writes the loaded block to the bridge, so LoadImageSettings has to run first. The setters'
// results are ignored: one refused value does not stop the steps after it.
void BridgeIo::ApplyImageSettings() {
  image.eepromFlag = image.eepromFlag != 0 ? 1 : 0;
  WriteField(kFieldEepromAccess, (USHORT)image.eepromFlag);

  bool baseGainsValid = true;
  for (ULONG c = 0; c < 3; ++c)
    if (!InClosedRange(image.baseGains[c], 0.5, 2.5)) baseGainsValid = false;
  if (baseGainsValid) SetColorGains(image.gainFactors[kRed], image.gainFactors[kGreen], image.gainFactors[kBlue]);

  // A word wider than the 8-bit register is skipped, not truncated, and the register keeps its
  // content.
  if (image.register14 <= 0xFF) WriteField(kFieldRegister14, (USHORT)image.register14);

  SetGamma(image.gammaExponent);

  // Each setter refuses a value out of its range and otherwise rewrites the whole matrix.
  SetColorOffset(image.colorOffset);
  SetContrast(image.contrast);
  SetHue(image.hue);
  SetSaturation(image.saturation);
  double matrix[9];
  for (ULONG i = 0; i < 9; ++i) matrix[i] = image.baseMatrix[i / 3][i % 3];
  const ULONG offsets[3] = {image.channelOffsets[kRed], image.channelOffsets[kGreen], image.channelOffsets[kBlue]};
  SetColorMatrix(matrix, offsets);
  SetWhiteBalanceGains(image.wbGains[kRed], image.wbGains[kGreen], image.wbGains[kBlue]);
  // The chroma row gains have no setter here, so their range is tested in place before the matrix
  // is rewritten.
  if (InHalfOpenRange(image.cbScale, 0.5, 2.0) && InHalfOpenRange(image.crScale, 0.5, 2.0)) UpdateColorMatrix();

  // The matrix writes above still multiplied the diagonal by the previous automatic gains. Setting
  // them to 1.0 takes effect only through the rewrite that follows.
  for (ULONG c = 0; c < 3; ++c) image.autoGains[c] = 1.0;
  UpdateColorMatrix();

  WriteField(kFieldRegister9A, (USHORT)(image.register9A & 0x1F));

  SetSharpness(image.sharpness);
  UpdateColorMatrix();

  // Factors of 1.0 put the base gains themselves in force, limited to 0.5..2.5, and replace the
  // factors used earlier: a base of 1.5 is written as code 64.
  SetColorGains(1.0, 1.0, 1.0);

  if (image.gammaLow >= 0 && image.gammaLow < image.gammaHigh && image.gammaHigh <= 255) SetGamma(image.gammaExponent);
}
