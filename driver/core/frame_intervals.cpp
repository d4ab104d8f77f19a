// The frame-interval tables the video-control property reports, one per width class (100-ns units).
#include "driver/core/camera_adapter.h"

namespace {

// Tables 0 to 5: widths 88, 160, 176, 320, 352, 640 and any other width.
constexpr LONGLONG kStandardIntervals[kFrameIntervalsPerTable] = {
    2'000'000, 1'000'000, 666'666, 500'000, 400'000, 333'333, 333'333,  // 5, 10, 15, 20, 25, 30, 30 fps
};
// Table 6: width 800.
constexpr LONGLONG kSvgaIntervals[kFrameIntervalsPerTable] = {
    2'500'000, 2'000'000, 1'666'666, 1'250'000, 1'000'000, 833'333, 666'666,  // 4, 5, 6, 8, 10, 12, 15 fps
};
// Table 7: width 1280.
constexpr LONGLONG kSxgaIntervals[kFrameIntervalsPerTable] = {
    2'000'000, 2'000'000, 2'000'000, 2'000'000, 2'000'000, 2'000'000, 2'000'000,  // 5 fps
};

constexpr ULONG kSvgaTable = 6;
constexpr ULONG kSxgaTable = 7;

}  // namespace

VOID FillFrameIntervals(CameraAdapter* adapter) {
  for (ULONG table = 0; table < kFrameIntervalTables; ++table) {
    const LONGLONG* source = kStandardIntervals;
    if (table == kSvgaTable) source = kSvgaIntervals;
    if (table == kSxgaTable) source = kSxgaIntervals;
    for (ULONG i = 0; i < kFrameIntervalsPerTable; ++i) adapter->frameIntervals[table][i] = source[i];
  }
}
