#include "driver/decode/frame_decoder.h"

#include "driver/decode/cpu_features.h"
#include "driver/platform/kernel.h"

namespace {

// Both 56-byte headers and 2 bytes: BindFrame receives the frame length + 2.
constexpr LONG kFrameOverhead = 114;
// outputMode takes five values; lastMode is set to a different one to force the grey fill.
constexpr LONG kOutputModeCount = 5;
constexpr LONG kNeutralScale = 128;
// Beyond every row of the picture.
constexpr LONG kPastLastRow = 0x7FFFFFFF;

void ApplyWindowSettings(FrameDecoder* d, const LONG* v) {
  SetDecodeWindow(d->core, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
  SetScaling(d->scaler, v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11]);
}

// The previous picture's conversion, whole or in bands ahead of the new frame's scan: each band of
// output rows is converted just before the scan rewrites the rows it reads, so that those rows come
// into the cache once, for the conversion and the transform's stores together.
struct PreviousPicture {
  FrameDecoder* decoder;
  LONG nextPair;  // first output row pair not yet converted
  LONG pairs;     // 0 when the previous picture is not to be converted
};

VOID ConvertAhead(PVOID context, LONG endRow, int vectorLevel) {
  auto* p = static_cast<PreviousPicture*>(context);
  FrameDecoder* d = p->decoder;
  LONG end = p->nextPair;
  while (end < p->pairs && FirstSourceRowOfPair(d->scaler, end) < endRow) ++end;
  if (end == p->nextPair) return;
  ConvertRowPairs(d->scaler, d->outputFormat, d->intermediate, d->output, d->mirror != 0, d->flip != 0, p->nextPair,
                  end, vectorLevel);
  p->nextPair = end;
}

// Whatever the scan left: all of it when there was none.
void ConvertRest(PreviousPicture* p) {
  if (p->nextPair >= p->pairs) return;
  const VectorSection vectors;
  ConvertAhead(p, kPastLastRow, vectors.Level());
}

// Whether the decoded picture can go out: its scan did not fail and there is an output to take it.
// If so, the output is made ready for it (a change of output mode greys it first).
bool BeginPictureOutput(FrameDecoder* d) {
  if (d->core->decodeFailed != 0 || d->output == nullptr || d->intermediate == nullptr) return false;
  if (d->outputMode != d->lastMode) FillOutputGrey(d->scaler, d->outputFormat, d->output);
  d->lastMode = d->outputMode;
  return true;
}

}  // namespace

FrameDecoder* CreateFrameDecoder(FrameStatus* status) {
  if (status == nullptr) return nullptr;
  FrameDecoder* d = PoolNew<FrameDecoder>();
  if (d == nullptr) return nullptr;
  d->status = status;
  d->core = PoolNew<JpegCore>();
  d->scaler = PoolNew<ScalerState>();
  if (d->core == nullptr || d->scaler == nullptr || !InitJpegCore(d->core)) {
    DestroyFrameDecoder(d);
    return nullptr;
  }
  InitScaler(d->scaler);
  return d;
}

void DestroyFrameDecoder(FrameDecoder* decoder) {
  if (decoder == nullptr) return;
  PoolDelete(decoder->core);
  PoolDelete(decoder->scaler);
  PoolDelete(decoder);
}

void ResetDecoder(FrameDecoder* decoder) {
  decoder->pendingSettings = false;
  decoder->lastMode = (decoder->outputMode + 1) % kOutputModeCount;
}

bool SetDecoderMirror(FrameDecoder* decoder, LONG mirror) {
  decoder->mirror = mirror;
  return true;
}

bool SetDecoderFlip(FrameDecoder* decoder, LONG flip) {
  decoder->flip = flip;
  return true;
}

bool SetDecoderOutputFormat(FrameDecoder* decoder, LONG outputFormat) {
  decoder->outputFormat = outputFormat;
  return true;
}

bool SetDecoderOutputMode(FrameDecoder* decoder, LONG outputMode) {
  decoder->outputMode = outputMode;
  return true;
}

bool SetDecoderScaleValue(FrameDecoder* decoder, LONG scaleValue) {
  decoder->scaleValue = scaleValue;
  return true;
}

void LoadDecoderSettings(FrameDecoder* decoder, const LONG* words) {
  if (words == nullptr) return;
  decoder->settingsWord0 = words[0];
  decoder->mirror = words[1];
  decoder->flip = words[2];
  decoder->outputFormat = words[3];
}

void BindFrame(FrameDecoder* decoder, LONG frameLengthPlus2, UCHAR* workBuffer, UCHAR* intermediate, UCHAR* output,
               const UCHAR* const* tablePointers) {
  decoder->workBuffer = workBuffer;
  decoder->payload = workBuffer != nullptr ? workBuffer + FramePayloadOffset : nullptr;
  decoder->payloadLength = frameLengthPlus2 - kFrameOverhead;
  decoder->intermediate = intermediate;
  decoder->output = output;
  for (int i = 0; i < FrameTablePointerCount; ++i)
    decoder->tablePointers[i] = tablePointers != nullptr ? tablePointers[i] : nullptr;
}

void DecodeFrame(FrameDecoder* decoder, LONG hold) {
  if (decoder == nullptr) return;
  FrameDecoder* d = decoder;
  JpegCore* core = d->core;

  // 1. The previous picture goes out first, unless held or its scan failed: as a whole, or ahead of
  // the new scan when nothing changes the window in between and the frame is one to decode.
  const ULONG* status = d->status->values;
  const bool convert = hold == 0 && BeginPictureOutput(d);
  PreviousPicture previous = {d, 0, convert ? OutputRowPairs(d->scaler) : 0};
  if (convert) {
    const bool settingsDue = d->pendingSettings && d->pendingCountdown <= 1;
    const ULONG bank = status[FrameStatus::quantSelect] & 1;
    const bool scanFollows = !settingsDue && status[FrameStatus::skipFrame] == 0 &&
                             status[FrameStatus::rawFrame] == 0 && d->workBuffer != nullptr &&
                             d->tablePointers[bank] != nullptr && d->tablePointers[bank + 2] != nullptr &&
                             d->payloadLength >= 0;
    if (!scanFollows) ConvertRest(&previous);
  }

  // 2. Deferred window settings take effect between the old picture's output and the new decode.
  if (d->pendingSettings) {
    if (--d->pendingCountdown <= 0) {
      d->pendingSettings = false;
      ApplyWindowSettings(d, d->pendingValues);
    }
  }

  // 3. A frame the bridge marked as skipped keeps the previous picture.
  if (status[FrameStatus::skipFrame] != 0) {
    ConvertRest(&previous);
    ++d->skippedFrames;
    return;
  }

  if (d->workBuffer == nullptr || d->intermediate == nullptr) {
    ConvertRest(&previous);
    core->decodeFailed = 1;
    ++d->failedFrames;
    return;
  }

  // 4. Decode or copy.
  if (status[FrameStatus::rawFrame] == 0) {
    const ULONG bank = status[FrameStatus::quantSelect] & 1;
    const UCHAR* luminance = d->tablePointers[bank];
    const UCHAR* chrominance = d->tablePointers[bank + 2];
    if (luminance == nullptr || chrominance == nullptr || d->payloadLength < 0) {
      ConvertRest(&previous);
      core->decodeFailed = 1;
      ++d->failedFrames;
      return;
    }
    SetDecodeWindow(core, core->frameWidth, core->frameHeight, core->pictureWidth, core->pictureHeight,
                    core->windowX, core->windowY, core->windowWidth, core->windowHeight);
    LoadQuantTables(core, luminance, chrominance);
    const ScanRowHook hook = {&ConvertAhead, &previous};
    const bool decoded = DecodeScan(core, d->workBuffer, d->intermediate,
                                    static_cast<ULONG>(d->payloadLength) + FramePayloadOffset, true, &hook);
    // A scan that fails leaves the rows it has not reached as they were: the previous picture's.
    ConvertRest(&previous);
    // 5. A failed scan is counted; the next call will not convert its partial picture.
    if (!decoded) {
      ++d->failedFrames;
      return;
    }
  } else {
    ConvertRest(&previous);
    // A raw frame replaces the picture as a whole: whether it is complete decides, like a scan's end
    // marker, whether the next call converts it.
    if (!CopyRawFrame(core, d->intermediate, d->payload, d->payloadLength)) {
      core->decodeFailed = 1;
      ++d->failedFrames;
      return;
    }
    core->decodeFailed = 0;
  }

  if (d->scaler->scale != kNeutralScale) {
    PadWindow(core, d->intermediate);
    EnlargeInPlace(d->scaler, d->intermediate);
  }
}

bool ConvertDecodedPicture(FrameDecoder* decoder) {
  if (decoder == nullptr || !BeginPictureOutput(decoder)) return false;
  PreviousPicture picture = {decoder, 0, OutputRowPairs(decoder->scaler)};
  ConvertRest(&picture);
  return true;
}

bool QueueWindowSettings(FrameDecoder* decoder, LONG frameWidth, LONG frameHeight, LONG pictureWidth,
                         LONG pictureHeight, LONG windowX, LONG windowY, LONG windowWidth, LONG windowHeight,
                         LONG outputWidth, LONG outputHeight, LONG shift, LONG scale, LONG defer) {
  const LONG values[WindowSettingCount] = {frameWidth, frameHeight, pictureWidth, pictureHeight,
                                           windowX,    windowY,     windowWidth,  windowHeight,
                                           outputWidth, outputHeight, shift,      scale};
  if (defer == 0) {
    ApplyWindowSettings(decoder, values);
    return true;
  }
  for (int i = 0; i < WindowSettingCount; ++i) decoder->pendingValues[i] = values[i];
  decoder->pendingCountdown = 1;
  decoder->pendingSettings = true;
  return true;
}

void GetFrameCounts(const FrameDecoder* decoder, LONG* skippedFrames, LONG* failedFrames) {
  if (skippedFrames != nullptr) *skippedFrames = decoder->skippedFrames;
  if (failedFrames != nullptr) *failedFrames = decoder->failedFrames;
}

void GetDecodeResult(const FrameDecoder* decoder, ULONG* codedLength, LONG* decodeFailed) {
  if (codedLength != nullptr) *codedLength = decoder->core->codedLength;
  if (decodeFailed != nullptr) *decodeFailed = decoder->core->decodeFailed;
}
