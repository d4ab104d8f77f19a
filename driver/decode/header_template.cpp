#include "driver/decode/header_template.h"

#include "driver/decode/annex_k_tables.h"
#include "driver/decode/byte_copy.h"

namespace {

struct TemplateBytes {
  UCHAR bytes[HeaderTemplateSize];
};

constexpr void PutHuffmanTable(UCHAR* out, ULONG& at, const HuffmanSpec& spec) {
  out[at++] = spec.classAndId;
  for (int i = 0; i < 16; ++i) out[at++] = spec.bits[i];
  for (int i = 0; i < spec.count; ++i) out[at++] = spec.values[i];
}

// Segments in stream order: SOI; SOF0 with Y sampled 2 x 1 on table 0 and Cb, Cr 1 x 1 on table 1;
// DQT with tables 0 and 1; DHT with the four Annex K tables; SOS over the three components. The
// bridge's scans carry zero spectral end and approximation bytes; decoders accept them for baseline.
constexpr TemplateBytes BuildTemplate() {
  TemplateBytes t{};
  UCHAR* b = t.bytes;
  ULONG at = 0;
  // SOI
  b[at++] = 0xFF;
  b[at++] = 0xD8;
  // SOF0: length 17, precision 8, height, width (patched), 3 components
  const UCHAR sof[] = {0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x00, 0x00, 0x00, 0x03,
                       0x01, 0x21, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01};
  for (UCHAR v : sof) b[at++] = v;
  // DQT: length 132, table 0 then table 1 (values patched)
  b[at++] = 0xFF;
  b[at++] = 0xDB;
  b[at++] = 0x00;
  b[at++] = 0x84;
  b[at++] = 0x00;
  at += 64;
  b[at++] = 0x01;
  at += 64;
  // DHT: length 418
  b[at++] = 0xFF;
  b[at++] = 0xC4;
  b[at++] = 0x01;
  b[at++] = 0xA2;
  PutHuffmanTable(b, at, kDcLuminanceSpec);
  PutHuffmanTable(b, at, kDcChrominanceSpec);
  PutHuffmanTable(b, at, kAcLuminanceSpec);
  PutHuffmanTable(b, at, kAcChrominanceSpec);
  // SOS: length 12, 3 components, Ss 0, Se 0, Ah/Al 0
  const UCHAR sos[] = {0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x00, 0x00};
  for (UCHAR v : sos) b[at++] = v;
  return t;
}

constexpr TemplateBytes kTemplate = BuildTemplate();

// The segments must fill the template exactly; a wrong table length shows here at compile time.
constexpr bool TemplateIsComplete() {
  return kTemplate.bytes[HeaderTemplateSize - 14] == 0xFF && kTemplate.bytes[HeaderTemplateSize - 13] == 0xDA &&
         kTemplate.bytes[155] == 0xFF && kTemplate.bytes[156] == 0xC4 && kTemplate.bytes[21] == 0xFF &&
         kTemplate.bytes[22] == 0xDB && kTemplate.bytes[90] == 0x01;
}
static_assert(TemplateIsComplete(), "header template segments are misplaced");

}  // namespace

const UCHAR (&HeaderTemplate)[HeaderTemplateSize] = kTemplate.bytes;

void WriteHeaderTemplate(UCHAR* destination, LONG height, LONG width, const UCHAR* luminanceTable,
                         const UCHAR* chrominanceTable) {
  CopyBytes(destination, HeaderTemplate, HeaderTemplateSize);
  destination[HeaderHeightOffset] = static_cast<UCHAR>((height >> 8) & 0xFF);
  destination[HeaderHeightOffset + 1] = static_cast<UCHAR>(height & 0xFF);
  destination[HeaderWidthOffset] = static_cast<UCHAR>((width >> 8) & 0xFF);
  destination[HeaderWidthOffset + 1] = static_cast<UCHAR>(width & 0xFF);
  if (luminanceTable != nullptr) CopyBytes(destination + HeaderLuminanceTableOffset, luminanceTable, 64);
  if (chrominanceTable != nullptr) CopyBytes(destination + HeaderChrominanceTableOffset, chrominanceTable, 64);
}
