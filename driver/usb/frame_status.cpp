#include "driver/usb/frame_status.h"

namespace {

// Where one status value lives in the header. The value is a big-endian field of `highBytes` bytes
// starting at `high` (shifted right by `highShift` and cut to `highWidth` bits), followed by
// `lowWidth` bits taken from byte `low` shifted right by `lowShift`. Value 11 alone is stored
// little-endian.
struct StatusField {
  UCHAR high;
  UCHAR highBytes;
  UCHAR highShift;
  UCHAR highWidth;
  UCHAR low;
  UCHAR lowShift;
  UCHAR lowWidth;
  bool littleEndian;
};

// One row per value, in value order, as the bridge lays out its status header.
//                                   high  bytes shift width  low  shift width  LE
constexpr StatusField kStatusFields[FrameStatus::Count] = {
    /*  0 rawFrame    */ {0, 1, 0, 1, 0, 0, 0, false},
    /*  1 quantSelect */ {0, 1, 1, 1, 0, 0, 0, false},
    /*  2 skipFrame   */ {0, 1, 3, 1, 0, 0, 0, false},
    /*  3 */ {0, 1, 4, 1, 0, 0, 0, false},
    /*  4 */ {0, 1, 5, 1, 0, 0, 0, false},
    /*  5 */ {0, 1, 6, 2, 0, 0, 0, false},
    /*  6 */ {1, 1, 0, 2, 0, 0, 0, false},
    /*  7 */ {1, 1, 2, 1, 0, 0, 0, false},
    /*  8 */ {1, 1, 3, 1, 0, 0, 0, false},
    /*  9 */ {1, 1, 4, 1, 0, 0, 0, false},
    /* 10 */ {1, 1, 5, 3, 0, 0, 0, false},
    /* 11 */ {2, 2, 0, 16, 0, 0, 0, true},
    /* 12 */ {4, 1, 0, 8, 0, 0, 0, false},
    /* 13 */ {5, 1, 0, 8, 0, 0, 0, false},
    /* 14 */ {6, 1, 0, 8, 12, 0, 5, false},
    /* 15 */ {7, 1, 0, 8, 13, 0, 5, false},
    /* 16 */ {8, 1, 0, 8, 14, 0, 5, false},
    /* 17 */ {9, 1, 0, 8, 12, 5, 3, false},
    /* 18 */ {10, 1, 0, 8, 13, 5, 3, false},
    /* 19 */ {11, 1, 0, 8, 14, 5, 3, false},
    /* 20 */ {15, 2, 0, 16, 33, 0, 2, false},
    /* 21 */ {17, 2, 0, 16, 33, 2, 2, false},
    /* 22 */ {19, 2, 0, 16, 33, 4, 2, false},
    /* 23 */ {21, 2, 0, 16, 33, 6, 2, false},
    /* 24 */ {23, 2, 0, 16, 34, 0, 2, false},
    /* 25 */ {25, 2, 0, 16, 34, 2, 2, false},
    /* 26 */ {27, 2, 0, 16, 35, 4, 2, false},
    /* 27 */ {29, 2, 0, 16, 36, 6, 2, false},
    /* 28 */ {31, 2, 0, 16, 55, 6, 2, false},
    /* 29 */ {35, 1, 0, 8, 40, 0, 4, false},
    /* 30 */ {36, 1, 0, 8, 40, 4, 4, false},
    /* 31 */ {37, 1, 0, 8, 41, 0, 4, false},
    /* 32 */ {38, 1, 0, 8, 41, 4, 4, false},
    /* 33 */ {39, 1, 0, 8, 42, 0, 4, false},
    /* 34 */ {42, 1, 4, 3, 0, 0, 0, false},
    /* 35 */ {43, 2, 0, 16, 55, 0, 1, false},
    /* 36 */ {45, 2, 0, 16, 55, 1, 1, false},
    /* 37 */ {47, 2, 0, 16, 55, 2, 1, false},
    /* 38 */ {49, 2, 0, 16, 55, 3, 1, false},
    /* 39 */ {51, 2, 0, 16, 55, 4, 1, false},
    /* 40 */ {53, 2, 0, 16, 55, 5, 1, false},
};

constexpr ULONG Mask(ULONG width) { return width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1; }

}  // namespace

void ParseFrameStatus(FrameStatus* status, const UCHAR* header) {
  if (status == nullptr || header == nullptr) return;
  for (int i = 0; i < FrameStatus::Count; ++i) {
    const StatusField& f = kStatusFields[i];
    ULONG high = 0;
    if (f.littleEndian) {
      high = header[f.high] | (static_cast<ULONG>(header[f.high + 1]) << 8);
    } else {
      for (int b = 0; b < f.highBytes; ++b) high = (high << 8) | header[f.high + b];
    }
    high = (high >> f.highShift) & Mask(f.highWidth);
    const ULONG low = (static_cast<ULONG>(header[f.low]) >> f.lowShift) & Mask(f.lowWidth);
    status->values[i] = (high << f.lowWidth) | low;
  }
}
