#include "driver/decode/jpeg_core.h"

#include "driver/decode/annex_k_tables.h"
#include "driver/decode/byte_copy.h"
#include "driver/decode/cpu_features.h"
#include "driver/decode/header_template.h"
#include "driver/decode/idct.h"
#include "driver/decode/zigzag.h"

namespace {

// s(0) = sqrt(2) / 4 and s(k) = cos(k pi / 16) / 2: the AAN output scaling of each frequency.
constexpr double kAanScale[8] = {
    0.3535533905932738,  0.4903926402016152, 0.46193976625564337, 0.4157348061512726,
    0.3535533905932738,  0.27778511650980114, 0.19134171618254492, 0.09754516100806417,
};

// Prescaling keeps 9 fractional bits; the transform's first pass drops 6 of them.
constexpr double kPrescale = 512.0;

// Default geometry: the bridge's 640 x 480 frame in the 1296 x 976 intermediate picture.
constexpr LONG kDefaultFrameWidth = 640;
constexpr LONG kDefaultFrameHeight = 480;
constexpr LONG kDefaultPictureWidth = 1296;
constexpr LONG kDefaultPictureHeight = 976;

constexpr UCHAR kEndMarkerHigh = 0xFF;
constexpr UCHAR kEndMarkerLow = 0xD9;

// T.81 F.2.2.1: a value below 2^(size-1) stands for value - (2^size - 1). Branch-free: the sign of
// a coefficient is unpredictable.
inline LONG Extend(ULONG value, LONG size) {
  const LONG v = static_cast<LONG>(value);
  const LONG negative = (v - (1 << (size - 1))) >> 31;  // all ones when below half
  return v - (negative & ((1 << size) - 1));
}

// The symbol of a first-level entry that does not carry its value, whose bits the caller has
// consumed; -1 for a bit pattern that is no code. Needs the 16 bits the look-up was made on.
inline LONG SymbolOf(BitReader* reader, const HuffmanTable* table, LONG entry) {
  if (HuffmanEntryIsTree(entry)) return DecodeHuffmanTree(reader, table, entry);
  if (entry == 0) return -1;
  return HuffmanEntrySymbol(entry);
}

// Decodes one block into `block` (natural order, cleared by the caller when it is to be kept).
// Returns the zigzag position of the last coded coefficient, or an error code (< 0). The reader is
// the caller's local copy, so its state stays in registers. Each look-up's entry names the bits it
// consumes, whatever its kind, so the bits are dropped before the entry is even examined: the chain
// from one look-up to the next is a load and a shift.
__attribute__((always_inline)) inline LONG DecodeBlock(BitReader& reader, const HuffmanTable* dc,
                                                      const HuffmanTable* ac, LONG* predictor, SHORT* block) {
  BitReaderFill(&reader);
  LONG diff = 0;
  const ULONGLONG dcBits = reader.buffer;
  const LONG dcEntry = dc->first[BitReaderPeek(&reader, HuffmanPrefixBits)];
  BitReaderSkip(&reader, HuffmanEntryBits(dcEntry));
  if (dcEntry & HuffmanEntryDirect) {
    diff = HuffmanDirectValue(dcBits, dcEntry);
  } else {
    const LONG size = SymbolOf(&reader, dc, dcEntry);
    if (size < 0 || size > 16) return JpegErrorNoEndMarker;
    if (size != 0) diff = Extend(BitReaderRead(&reader, size), size);
  }
  *predictor += diff;
  block[0] = static_cast<SHORT>(*predictor);
  LONG last = 0;
  LONG k = 1;
  for (;;) {
    BitReaderFill(&reader);
    // The first-level table resolves the short codes, nearly every symbol of a real scan, and
    // with them their value bits: up to three such symbols per fill. Any other symbol reads what it
    // needs itself and ends the group.
#pragma GCC unroll 3
    for (int group = 0; group < 3; ++group) {
      if (k > 63) return last;
      const ULONGLONG bits = reader.buffer;
      const LONG entry = ac->first[BitReaderPeek(&reader, HuffmanPrefixBits)];
      BitReaderSkip(&reader, HuffmanEntryBits(entry));
      const bool direct = (entry & HuffmanEntryDirect) != 0;
      LONG symbol, value;
      if (__builtin_expect(HuffmanEntryHasValue(entry), 1)) {
        symbol = HuffmanEntrySymbol(entry);
        value = HuffmanEntryValueOf(entry);
      } else if (direct) {
        symbol = HuffmanEntrySymbol(entry);
        value = HuffmanDirectValue(bits, entry);
      } else {
        symbol = SymbolOf(&reader, ac, entry);
        if (symbol < 0) return JpegErrorNoEndMarker;
        value = 0;
        if (symbol & 15) value = Extend(BitReaderRead(&reader, symbol & 15), symbol & 15);
      }
      const LONG run = symbol >> 4;
      if ((symbol & 15) == 0) {
        if (run != 15) return last;  // end of block
        k += 16;                     // ZRL: sixteen zeros
      } else {
        k += run;
        if (k > 63) return JpegErrorCoefficientIndex;
        block[kZigzagToNatural[k]] = static_cast<SHORT>(value);
        last = k;
        ++k;
      }
      if (!direct) break;
    }
  }
}

// Zeroes what a block's decode wrote: its coded positions up to the last one. The first eight
// zigzag positions lie in natural positions 0-16, which three 16-byte stores clear; anything further
// clears the whole block with eight (a general fill of this size costs more to start than to run).
typedef long long ClearChunk __attribute__((vector_size(16), aligned(2), may_alias));
constexpr bool FirstEightWithinThreeChunks() {
  for (int k = 0; k < 8; ++k)
    if (kZigzagToNatural[k] >= 24) return false;
  return true;
}
static_assert(FirstEightWithinThreeChunks(), "the short clear must cover zigzag positions 0-7");
inline void ClearBlock(SHORT* block, LONG last) {
  ClearChunk* chunks = reinterpret_cast<ClearChunk*>(block);
  if (last == 0) {
    block[0] = 0;
  } else if (last < 8) {
#pragma GCC unroll 3
    for (int i = 0; i < 3; ++i) chunks[i] = ClearChunk{0, 0};
  } else {
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) chunks[i] = ClearChunk{0, 0};
  }
}

inline void TransformLuminance(const SHORT* block, LONG last, const SHORT* quant, UCHAR* out, LONG stride,
                               int vectorLevel) {
  if (last == 0)
    FillDcLuminance(block[0], quant[0], out, stride);
  else
    InverseTransformLuminanceAtLevel(block, quant, out, stride, vectorLevel);
}

inline void TransformChrominance(const SHORT* block, LONG last, const SHORT* quant, UCHAR* out, LONG stride,
                                 int vectorLevel) {
  if (last == 0)
    FillDcChrominance(block[0], quant[0], out, stride);
  else
    InverseTransformChrominanceAtLevel(block, quant, out, stride, vectorLevel);
}

struct Predictors {
  LONG y, cb, cr;
};

// Entropy-decodes one MCU row: the window's MCUs into the row buffer (with their blocks' last
// positions), the others into the discard block. 0, or the error that ends the scan. The reader and
// the predictors are copied in and out so that they live in registers.
__attribute__((always_inline)) inline LONG DecodeRowBody(JpegCore* core, BitReader* state, Predictors* predictors,
                                                        LONG mcuColumns, LONG firstColumn, LONG endColumn,
                                                        bool rowInWindow) {
  BitReader reader = *state;
  LONG predY = predictors->y, predCb = predictors->cb, predCr = predictors->cr;
  LONG failure = 0;
  for (LONG m = 0; m < mcuColumns && failure == 0; ++m) {
    const bool inWindow = rowInWindow && m >= firstColumn && m < endColumn;
    SHORT* mcu = core->discard;
    UCHAR* last = core->blockLast;  // overwritten harmlessly outside the window
    if (inWindow) {
      // Kept blocks start cleared: the whole row buffer at the start of the scan, and each block
      // again after its transform (ClearBlock).
      mcu = core->coefficients + m * CoefficientsPerMcu;
      last = core->blockLast + m * 4;
    }
    LONG result[4];
    // Unrolled, each block's decode has its tables and predictor fixed.
#pragma GCC unroll 4
    for (int b = 0; b < 4 && failure == 0; ++b) {
      const bool luminance = b < 2;
      LONG* predictor = b < 2 ? &predY : b == 2 ? &predCb : &predCr;
      result[b] = DecodeBlock(reader, luminance ? &core->dcLuminance : &core->dcChrominance,
                              luminance ? &core->acLuminance : &core->acChrominance, predictor, mcu + 64 * b);
      if (result[b] < 0) failure = result[b];
    }
    if (failure == 0 && BitReaderOverrun(&reader)) failure = JpegErrorNoEndMarker;
    if (failure == 0 && inWindow)
      for (int b = 0; b < 4; ++b) last[b] = static_cast<UCHAR>(result[b]);
  }
  *state = reader;
  predictors->y = predY;
  predictors->cb = predCb;
  predictors->cr = predCr;
  return failure;
}

LONG DecodeRowPortable(JpegCore* core, BitReader* reader, Predictors* predictors, LONG mcuColumns, LONG firstColumn,
                       LONG endColumn, bool rowInWindow) {
  return DecodeRowBody(core, reader, predictors, mcuColumns, firstColumn, endColumn, rowInWindow);
}

#if ORB_DECODE_X86
__attribute__((target("bmi2"))) LONG DecodeRowBmi2(JpegCore* core, BitReader* reader, Predictors* predictors,
                                                   LONG mcuColumns, LONG firstColumn, LONG endColumn,
                                                   bool rowInWindow) {
  return DecodeRowBody(core, reader, predictors, mcuColumns, firstColumn, endColumn, rowInWindow);
}
#else
LONG DecodeRowBmi2(JpegCore* core, BitReader* reader, Predictors* predictors, LONG mcuColumns, LONG firstColumn,
                   LONG endColumn, bool rowInWindow) {
  return DecodeRowBody(core, reader, predictors, mcuColumns, firstColumn, endColumn, rowInWindow);
}
#endif

}  // namespace

bool InitJpegCore(JpegCore* core) {
  FillBytes(core, 0, sizeof(*core));
  if (!BuildHuffmanTable(&core->dcLuminance, kDcLuminanceSpec)) return false;
  if (!BuildHuffmanTable(&core->dcChrominance, kDcChrominanceSpec)) return false;
  if (!BuildHuffmanTable(&core->acLuminance, kAcLuminanceSpec)) return false;
  if (!BuildHuffmanTable(&core->acChrominance, kAcChrominanceSpec)) return false;
  for (int v = 0; v < 8; ++v)
    for (int u = 0; u < 8; ++u) core->scaleFactors[v * 8 + u] = kAanScale[u] * kAanScale[v];
  core->decodeFailed = 0;
  core->error = JpegErrorNone;
  return SetDecodeWindow(core, kDefaultFrameWidth, kDefaultFrameHeight, kDefaultPictureWidth,
                         kDefaultPictureHeight, 0, 0, kDefaultFrameWidth, kDefaultFrameHeight);
}

bool SetDecodeWindow(JpegCore* core, LONG frameWidth, LONG frameHeight, LONG pictureWidth, LONG pictureHeight,
                     LONG windowX, LONG windowY, LONG windowWidth, LONG windowHeight) {
  if (frameWidth <= 0 || frameHeight <= 0 || frameWidth > MaxFrameWidth) return false;
  // The chroma planes are half the picture in each direction.
  if (pictureWidth <= 0 || pictureHeight <= 0 || (pictureWidth & 1) || (pictureHeight & 1)) return false;
  if (frameWidth > pictureWidth || frameHeight > pictureHeight) return false;
  if (windowX < 0 || windowY < 0 || windowWidth <= 0 || windowHeight <= 0) return false;
  if (windowX > pictureWidth || windowY > pictureHeight) return false;
  if (pictureWidth - windowX < windowWidth || pictureHeight - windowY < windowHeight) return false;
  const LONG x = windowX & ~15;
  const LONG y = windowY & ~7;
  const LONG width = (windowX + windowWidth - x + 15) & ~15;
  const LONG height = (windowY + windowHeight - y + 7) & ~7;
  // Whole MCUs are written: the widened window must fit as well.
  if (x + width > pictureWidth || y + height > pictureHeight) return false;
  core->frameWidth = frameWidth;
  core->frameHeight = frameHeight;
  core->pictureWidth = pictureWidth;
  core->pictureHeight = pictureHeight;
  core->windowX = x;
  core->windowY = y;
  core->windowWidth = width;
  core->windowHeight = height;
  return true;
}

void LoadQuantTables(JpegCore* core, const UCHAR* luminance, const UCHAR* chrominance) {
  if (luminance == nullptr || chrominance == nullptr) return;
  if (core->tablesLoaded) {
    bool same = true;
    for (int k = 0; k < 64 && same; ++k)
      same = core->rawLuminance[k] == luminance[k] && core->rawChrominance[k] == chrominance[k];
    if (same) return;  // the engine changes tables rarely; the prescaled ones still hold
  }
  for (int k = 0; k < 64; ++k) {
    const int n = kZigzagToNatural[k];
    core->rawLuminance[k] = luminance[k];
    core->rawChrominance[k] = chrominance[k];
    core->quantLuminance[n] = static_cast<SHORT>(luminance[k] * core->scaleFactors[n] * kPrescale + 0.5);
    core->quantChrominance[n] = static_cast<SHORT>(chrominance[k] * core->scaleFactors[n] * kPrescale + 0.5);
  }
  core->tablesLoaded = true;
}

bool DecodeScan(JpegCore* core, UCHAR* workBuffer, UCHAR* picture, ULONG totalLength, bool writeHeader,
                const ScanRowHook* hook) {
  if (writeHeader)
    WriteHeaderTemplate(workBuffer, core->frameHeight, core->frameWidth, core->rawLuminance, core->rawChrominance);
  core->decodeFailed = 1;
  core->error = JpegErrorNone;
  core->codedLength = totalLength;
  if (totalLength < HeaderTemplateSize || core->frameWidth > MaxFrameWidth) {
    core->error = JpegErrorNoEndMarker;
    return false;
  }
  FillBytes(core->coefficients, 0, sizeof(core->coefficients));
  BitReader reader;
  BitReaderStart(&reader, workBuffer + HeaderTemplateSize, totalLength - HeaderTemplateSize);

  const LONG stride = core->pictureWidth;
  const LONG chromaStride = stride / 2;
  UCHAR* planeY = picture;
  UCHAR* planeU = picture + static_cast<SIZE_T>(stride) * core->pictureHeight;
  UCHAR* planeV = planeU + static_cast<SIZE_T>(chromaStride) * (core->pictureHeight / 2);

  const LONG mcuColumns = (core->frameWidth + 15) / 16;
  const LONG mcuRows = (core->frameHeight + 7) / 8;
  const LONG firstColumn = core->windowX / 16;
  LONG endColumn = (core->windowX + core->windowWidth) / 16;
  if (endColumn > mcuColumns) endColumn = mcuColumns;
  const LONG firstRow = core->windowY / 8;
  const LONG endRow = (core->windowY + core->windowHeight) / 8;

  // Processors with BMI2 run the same entropy decoding built with its three-operand shifts, which
  // the look-up chain is made of.
  const bool bmi2 = DecodeVectorLevel() >= 2 && CpuHasBmi2();
  // The transforms' AVX2 registers are saved once for the whole scan.
  const VectorSection vectors;
  const int vectorLevel = vectors.Level();
  Predictors predictors = {0, 0, 0};
  for (LONG r = 0; r < mcuRows; ++r) {
    const bool rowInWindow = r >= firstRow && r < endRow;
    const LONG failure =
        bmi2 ? DecodeRowBmi2(core, &reader, &predictors, mcuColumns, firstColumn, endColumn, rowInWindow)
             : DecodeRowPortable(core, &reader, &predictors, mcuColumns, firstColumn, endColumn, rowInWindow);
    if (failure != 0) {
      core->reader = reader;
      core->error = failure;
      return false;
    }
    if (!rowInWindow) continue;
    if (hook != nullptr) hook->beforeRows(hook->context, 8 * (r + 1), vectorLevel);
    UCHAR* rowY = planeY + static_cast<SIZE_T>(8 * r) * stride;
    UCHAR* rowU = planeU + static_cast<SIZE_T>(4 * r) * chromaStride;
    UCHAR* rowV = planeV + static_cast<SIZE_T>(4 * r) * chromaStride;
    for (LONG m = firstColumn; m < endColumn; ++m) {
      SHORT* mcu = core->coefficients + m * CoefficientsPerMcu;
      const UCHAR* last = core->blockLast + m * 4;
      TransformLuminance(mcu, last[0], core->quantLuminance, rowY + 16 * m, stride, vectorLevel);
      TransformLuminance(mcu + 64, last[1], core->quantLuminance, rowY + 16 * m + 8, stride, vectorLevel);
      TransformChrominance(mcu + 128, last[2], core->quantChrominance, rowU + 8 * m, chromaStride, vectorLevel);
      TransformChrominance(mcu + 192, last[3], core->quantChrominance, rowV + 8 * m, chromaStride, vectorLevel);
      for (int b = 0; b < 4; ++b) ClearBlock(mcu + 64 * b, last[b]);
    }
  }

  BitReaderAlign(&reader);
  const ULONG marker = BitReaderRead(&reader, 16);
  core->reader = reader;
  if (BitReaderOverrun(&reader) || marker != ((kEndMarkerHigh << 8) | kEndMarkerLow)) {
    core->error = JpegErrorNoEndMarker;
    return false;
  }
  core->decodeFailed = 0;
  return true;
}
