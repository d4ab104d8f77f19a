/*
 * Brings the imaging engine and the frame decoder to matching settings before a stream runs.
 * ApplyAllSettingsTo loads the tuning record into both, powers up the engine, and stores the index
 * of the requested size, from which SetDecoderWindowFor derives the window. Results go back
 * through the pointers in StreamStartTargets, and a failed step returns without undoing the
 * earlier ones.
 */
#include "driver/core/decoder_controls.h"

#include "driver/core/stream_start_settings.h"
#include "driver/decode/frame_decoder.h"
#include "driver/imaging/image_control.h"

namespace {

using W = ControlTuningWord;

constexpr USHORT kRgbBitCount = 24;
constexpr LONG kSensorFullWidth = 640;
constexpr LONG kSensorFullHeight = 480;

}  // namespace

void OrientDecoder(FrameDecoder* decoder, LONG mirror, LONG flip) {
  SetDecoderMirror(decoder, mirror);
  SetDecoderFlip(decoder, flip);
}

void SetDecoderWindowFor(const StreamStartTargets& targets, LONG deferred, bool keepSensorWindow) {
  ImageControl* engine = targets.controls.engine;
  if (engine == nullptr || targets.controls.decoder == nullptr) return;
  if (!keepSensorWindow) engine->SetFormat(kSensorFullWidth, kSensorFullHeight, 0, 0, 0, 0);
  DecoderWindow w{};
  // An index with no computable window leaves the output size and the decoder as they were,
  // although the sensor format may already have been set above.
  if (!ComputeDecoderWindow(*targets.sizeIndex, &w)) return;
  *targets.outputWidth = w.outputWidth;
  *targets.outputHeight = w.outputHeight;
  QueueWindowSettings(targets.controls.decoder, w.frameWidth, w.frameHeight, w.pictureWidth, w.pictureHeight, w.x, w.y,
                      w.width, w.height, w.outputWidth, w.outputHeight, w.shift, w.scale, deferred);
}

NTSTATUS ApplyAllSettingsTo(const StreamStartTargets& targets, LONG width, LONG height, USHORT bitCount,
                            LONGLONG* avgTimePerFrame, bool engineCreated) {
  ImageControl* engine = targets.controls.engine;
  FrameDecoder* decoder = targets.controls.decoder;
  CameraSettings& s = *targets.controls.settings;
  TuningRecord& t = *targets.controls.tuning;
  if (engine == nullptr || decoder == nullptr) return STATUS_UNSUCCESSFUL;

  LoadTuningIntoEngine(engine, t, targets.bridgeVariant);
  LONG shellWords[TuningRecord::kShellCount];
  for (int i = 0; i < TuningRecord::kShellCount; ++i) shellWords[i] = static_cast<LONG>(t.shell[i]);
  LoadDecoderSettings(decoder, shellWords);
  SetDecoderScaleValue(decoder, static_cast<LONG>(t.scale[0]));

  bool bridgeOk = false;
  // Success needs both the call's own result and the bridge flag it fills in.
  if (!engine->PowerUp(&bridgeOk, 0) || !bridgeOk) return STATUS_UNSUCCESSFUL;
  // Defects are loaded only for a newly created engine; later starts on the same engine skip this.
  if (engineCreated) LoadDefects(engine, t, targets.dumpEeprom, targets.productKeyPath);

  const int sizeIndex = FindOutputSize(width, height);
  if (sizeIndex < 0) return STATUS_UNSUCCESSFUL;
  *targets.sizeIndex = sizeIndex;

  // Reads the index through targets.sizeIndex, so it must run after the store above.
  SetDecoderWindowFor(targets, 0, false);
  engine->SetMirrorRegister(true);
  engine->ConfigureStream();
  ResetDecoder(decoder);

  const LONG rate = SettleFrameRate(&s, avgTimePerFrame);
  *targets.currentFrameRate = rate;
  engine->SetFrameRate(rate);
  // A stored manual exposure takes effect with the stream, as every other stored value does.
  if (s[kExposureAuto] == 0) engine->exposure.SetManualExposure(ExposureCtrlToEv(s[kExposureCtrl]));

  // RGB rows are stored bottom-up, which turns the flip around.
  t.shell[W::kShellRgbOutput] = bitCount == kRgbBitCount ? 1 : 0;
  SetDecoderOutputFormat(decoder, static_cast<LONG>(t.shell[W::kShellRgbOutput]));
  // Needs the RGB word set just before: at 24 bits a stored flip of 0 reaches the decoder as 1 and
  // a stored 1 as 0, while other depths pass it unchanged. The stored word keeps the user's value,
  // so repeated starts do not toggle it.
  SetDecoderFlip(decoder, DecoderFlipFor(static_cast<LONG>(t.shell[W::kShellFlip]), t.shell[W::kShellRgbOutput]));
  SetDecoderOutputMode(decoder, 0);
  return STATUS_SUCCESS;
}
