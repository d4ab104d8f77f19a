// The image control engine, the frame decoder and the large streaming buffers of a camera: made at
// the first stream start, kept across stops, released at device release. Kept apart from the stream
// control steps so that those need not see the chip classes.
#pragma once

#include "driver/usb/usb_camera.h"

// Makes whatever is still missing; true when everything exists. `engineCreated` is set when the
// engine is new (its defect list is read at this start).
bool CreateStreamingObjects(UsbCamera* camera, bool* engineCreated);
// Makes the decoder's intermediate picture a black one (luminance 0, chroma at its midpoint), so
// that the first conversion after a start, which shows the picture held from before, shows black
// rather than anything of an earlier stream.
VOID BlankIntermediatePicture(UsbCamera* camera);
// Destroys the engine and the decoder (device release, once the event thread has ended).
VOID DestroyStreamingEngines(UsbCamera* camera);

// One byte to a bridge register from the worker's lifecycle and stream open/close steps. Once an
// engine exists the write goes through its bridge object, so that its shadow of the register stays
// what the chip holds (the same request on the bus), and under the engine lock, as the event thread
// may be writing the bridge meanwhile. Without an engine, the camera's plain register write.
bool WriteBridgeRegister(UsbCamera* camera, USHORT registerAddress, UCHAR value);

// The bridge's capture switch, through the engine's bridge object; nothing without an engine.
VOID StartEngineCapture(UsbCamera* camera);
// Capture off and the chips powered down; `powerSaving` lets the bridge keep its saving state.
VOID StopEngine(UsbCamera* camera, bool powerSaving);

// The engine's quantization-table pointers (luminance bank 0 and 1, chrominance bank 0 and 1, and two
// the decoder does not read) when a frame's parameters carry none; null without an engine.
const UCHAR* const* EngineTablePointers(const UsbCamera* camera);
