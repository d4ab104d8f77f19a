// The bridge's compressed frames: baseline JPEG scan data of a 4:2:2 picture (MCU = Y0, Y1, Cb, Cr
// blocks of 8 x 8), coded with the Annex K Huffman tables and no restart intervals, ending in FF D9.
// JpegCore decodes one such scan into the I420 intermediate picture.
#pragma once

#include "driver/decode/bit_reader.h"
#include "driver/decode/huffman.h"
#include "driver/platform/types.h"

// The coefficient row holds 50 MCUs: frames wider than 800 pixels are not decoded.
constexpr LONG MaxFrameWidth = 800;
constexpr LONG MaxMcusPerRow = MaxFrameWidth / 16;
constexpr LONG CoefficientsPerMcu = 256;

// Error codes of the last scan.
constexpr LONG JpegErrorNone = 0;
constexpr LONG JpegErrorCoefficientIndex = -227;  // a run placed a coefficient beyond position 63
constexpr LONG JpegErrorNoEndMarker = -232;       // FF D9 missing, data ran out or a bit pattern is no code

struct JpegCore {
  // The current frame's tables as supplied (zigzag order), for the header template.
  UCHAR rawLuminance[64];
  UCHAR rawChrominance[64];
  bool tablesLoaded;

  LONG frameWidth, frameHeight;      // coded picture (640 x 480)
  LONG pictureWidth, pictureHeight;  // intermediate picture (1296 x 976)
  // Inverse-transformed part of the frame, in whole MCUs: x and width multiples of 16, y and height
  // multiples of 8.
  LONG windowX, windowY, windowWidth, windowHeight;

  HuffmanTable dcLuminance, dcChrominance, acLuminance, acChrominance;

  // Prescaled quantisation (natural order) and the AAN scale factors s(u) s(v) they fold in.
  SHORT quantLuminance[64];
  SHORT quantChrominance[64];
  double scaleFactors[64];

  // Coefficients of one MCU row, natural order, Y0 Y1 Cb Cr per MCU; blockLast[] holds the zigzag
  // position of each block's last coded coefficient (0: DC only).
  SHORT coefficients[MaxMcusPerRow * CoefficientsPerMcu];
  UCHAR blockLast[MaxMcusPerRow * 4];
  // Target of MCUs outside the window: entropy-decoded, never transformed.
  SHORT discard[CoefficientsPerMcu];

  BitReader reader;
  LONG decodeFailed;  // 1 from the start of a scan until its end marker is found
  LONG error;         // JpegError* of the last scan
  ULONG codedLength;  // header template + payload bytes of the last scan
};

// Sets up a core in place: Huffman lookups, scale factors, and a full 640 x 480 window in a
// 1296 x 976 picture. False if a Huffman table cannot be built.
bool InitJpegCore(JpegCore* core);

// True, or false without change when the window (after widening to whole MCUs) does not fit the
// picture, the frame is wider than 800 pixels or larger than the picture, or a size is not positive.
bool SetDecodeWindow(JpegCore* core, LONG frameWidth, LONG frameHeight, LONG pictureWidth, LONG pictureHeight,
                     LONG windowX, LONG windowY, LONG windowWidth, LONG windowHeight);

// Keeps the raw tables and prescales them for the transform. Missing tables are ignored.
void LoadQuantTables(JpegCore* core, const UCHAR* luminance, const UCHAR* chrominance);

// Called before the scan writes into the picture: rows from endRow - 8 up to endRow (luminance rows;
// chroma row c counts as rows 2 c and 2 c + 1) are about to be rewritten, later rows are not yet
// touched. vectorLevel is that of the scan's VectorSection, which the routine may use.
typedef VOID (*ScanRowRoutine)(PVOID context, LONG endRow, int vectorLevel);
struct ScanRowHook {
  ScanRowRoutine beforeRows;
  PVOID context;
};

// Decodes the scan whose payload starts HeaderTemplateSize bytes into workBuffer (totalLength bytes
// including the template) into the I420 picture. With writeHeader the template is written first.
// Returns true when the end marker was found (decodeFailed = 0). A hook, when given, is called
// before each band of rows is written.
bool DecodeScan(JpegCore* core, UCHAR* workBuffer, UCHAR* picture, ULONG totalLength, bool writeHeader,
                const ScanRowHook* hook = nullptr);
