// BridgeIo: the driver's model of the USB bridge's register space 0x00..0x17F. Every register bit
// the driver touches is a numbered field (bridge_register_map.cpp); a shadow holds the last known
// content of every register; field reads and writes become register transfers through the camera's
// register request. The same object carries the sensor-bus transactions (sensor_bus.cpp) and the
// bridge's image functions (image_settings.cpp, image_functions.cpp, color_matrix.cpp).
//
// No lock: the owner (ImageControl) never runs two operations at once, since they share the
// transfer buffer and the shadow. Every operation blocks on USB requests: passive level only.
#pragma once

#include "driver/bridge/image_parameters.h"
#include "driver/bridge/register_channel.h"
#include "driver/bridge/register_field.h"
#include "driver/platform/types.h"

// Field numbers of the bridge register map that the driver's own code names.
enum BridgeField : ULONG {
  kFieldChipId = 0,             // 0x00
  kFieldCaptureEnable = 3,      // 0x01 bit 2
  kFieldPowerDown = 4,          // 0x01 bit 3
  kFieldClockSelect48 = 7,      // 0x01 bit 6: sensor clock source 48 MHz
  kFieldRedGain = 17,           // 0x05
  kFieldBlueGain = 18,          // 0x06
  kFieldGreenGain = 19,         // 0x07
  kFieldBusDirection = 21,      // 0x08 bit 1: 1 = read
  kFieldBusNoAck = 23,          // 0x08 bit 3 (status): nobody acknowledged the last transaction
  kFieldBusByteCount = 24,      // 0x08 bits 4-6
  kFieldBusSlave = 26,          // 0x09
  kFieldBusData0 = 27,          // 0x0A: target register on writes, first data byte
  kFieldBusOption0 = 32,        // 0x0F bits 0-3: transaction options
  kFieldBusStart = 36,          // 0x0F bit 4
  kFieldWindowHStart = 47,      // 0x12
  kFieldWindowVStart = 48,      // 0x13
  kFieldRegister14 = 49,        // 0x14
  kFieldOutputWidth = 50,       // 0x15, units of 16 pixels
  kFieldOutputHeight = 51,      // 0x16, units of 16 lines
  kFieldClockDivider = 52,      // 0x17 bits 0-4
  kFieldEepromAccess = 55,      // 0x17 bit 7
  kFieldScaling = 60,           // 0x18 bits 4-5
  kFieldQuantBank = 61,         // 0x18 bit 6
  kFieldRegister18Bit7 = 62,    // 0x18 bit 7
  kFieldToneCurve0 = 71,        // 0x20..0x30
  kFieldColorMatrix0 = 153,     // 0x84..0x95
  kFieldColorOffsetY = 171,     // 0x96..0x98
  kFieldSharpness = 174,        // 0x99
  kFieldRegister9A = 175,       // 0x9A bits 0-4
  kFieldWbWindowC6 = 188,       // 0xC6..0xC9
  kFieldWindowD2 = 200,         // 0xD2
  kFieldWindowD3 = 201,         // 0xD3
  kFieldPowerIndicator = 205,   // 0xF1 bit 0
  kFieldQuantTable0 = 206,      // 0x100..0x13F
  kFieldQuantTable1 = 270,      // 0x140..0x17F
};

// The 334 rows of the bridge register map, in field-number order (bridge_register_map.cpp).
const RegisterField* BridgeFieldTemplate();

class BridgeIo {
 public:
  static constexpr ULONG kFieldCount = 334;
  static constexpr ULONG kRegisterCount = 384;
  // Sensor-bus transactions carry at most this many data bytes each way.
  static constexpr ULONG kBusWriteBytes = 4;
  static constexpr ULONG kBusReadBytes = 5;

  explicit BridgeIo(RegisterChannel* camera);
  ~BridgeIo();
  BridgeIo(const BridgeIo&) = delete;
  BridgeIo& operator=(const BridgeIo&) = delete;

  // The power hooks around the bridge's own power sequence. Nothing in the driver needs a
  // different behaviour, so they are plain operations that allow the step (no virtual dispatch).
  bool BeforePowerUp(ULONG argument);
  bool AfterPowerDown();

  // ---- register access (bridge_io.cpp)
  bool ReadField(ULONG field, USHORT* value, bool refresh);
  bool ReadRegisters(ULONG first, USHORT* values, ULONG count, bool refresh);
  bool WriteField(ULONG field, USHORT value);
  bool WriteRegisters(ULONG first, const USHORT* values, ULONG count);
  bool ApplyFieldList(const FieldList& list);
  LONG RegisterOfField(ULONG field) const;
  LONG GetVariant() const { return variant; }
  void SetVariant(LONG code) { variant = code; }
  bool PowerUp(ULONG argument);
  bool PowerDown(ULONG flag);
  bool StartCapture();
  bool StopCapture();
  bool SetEepromAccess(ULONG flag);
  ULONG EepromAccess() const { return image.eepromFlag; }
  bool SetRegister18Bit7(bool flag);
  bool SetRegister18Bit6(USHORT value);
  ULONG PixelClock() const;
  // The cached value of a field (no transfer); 0 for an unknown field.
  USHORT CachedField(ULONG field) const { return field < kFieldCount ? fields[field].value : 0; }
  // The shadow of one register (no transfer); 0 outside the register space.
  USHORT ShadowRegister(ULONG address) const { return address < kRegisterCount ? shadow[address] : 0; }

  // ---- sensor-bus transactions (sensor_bus.cpp). Options are the four transaction option bits
  // of register 0x0F bits 0-3, bit i to bit i.
  // One write transaction: n (0..4) data bytes for consecutive slave registers from target.
  bool SensorBusWrite(USHORT target, const USHORT* data, ULONG n, ULONG options);
  // One read transaction of m (1..5) bytes from the slave's register pointer; out[0..m-1] gets them.
  bool SensorBusRead(ULONG m, USHORT* out);
  // A run of count values to first, first + 1, ...: four per transaction, the rest in one more (one
  // address-only transaction when count is 0).
  bool SensorBusWriteRun(USHORT first, const USHORT* values, ULONG count, ULONG options);
  // A run of count bytes from first, ...: in chunks of five, each setting the slave's register
  // pointer with an address-only write and then reading.
  bool SensorBusReadRun(USHORT first, USHORT* out, ULONG count);
  // True when a slave acknowledged the last transaction (register 0x08 bit 3 clear, read afresh).
  // The sensor's own traffic does not ask: a missing sensor shows at identification. Slaves that may
  // be absent, such as the configuration memory, do.
  bool SensorBusAcknowledged();

  // ---- image functions: record and start sequence (image_settings.cpp); gains, window, sharpness,
  // tone curve, quantization tables (image_functions.cpp); colour matrix (color_matrix.cpp)
  void LoadImageSettings(const ULONG* asicWords);
  void SetAlternateSetting(ULONG setting) { image.alternateSetting = setting; }
  bool SetColorGains(double red, double green, double blue);
  bool SetWindow(LONG width, LONG height, ULONG hStart, ULONG vStart, ULONG scale);
  // The window last given, from the register shadow: start column and row, output size in pixels
  // and the scaling code. Any pointer may be null.
  void GetWindow(ULONG* startColumn, ULONG* startRow, ULONG* width, ULONG* height, ULONG* scale) const;
  bool SetSharpness(double sharpness);
  bool SetGamma(double exponent);
  bool SetColorOffset(ULONG offset);
  bool SetContrast(double contrast);
  bool SetHue(double degrees);
  bool SetSaturation(double saturation);
  bool SetColorMatrix(const double matrix[9], const ULONG offsets[3]);
  bool SetWhiteBalanceGains(double red, double green, double blue);
  bool SetAutoGains(double red, double green, double blue);
  bool SetMonochrome(bool monochrome);
  bool SetQuantizationTables(const UCHAR* first, const UCHAR* second);
  void UpdateColorMatrix();
  void ApplyImageSettings();
  const ImageParameters& GetImageParameters() const { return image; }

 private:
  bool Transfer(bool write, ULONG first, ULONG count);
  bool WriteRegister(ULONG address);

  RegisterChannel* camera;  // target of every register transfer; not owned
  LONG variant;             // bridge variant code 0..5 from the camera's probe
  RegisterField fields[kFieldCount];
  ULONG fieldCount;
  USHORT shadow[kRegisterCount];  // only the low byte of each entry reaches the device
  UCHAR transfer[kRegisterCount];
  ULONG registerCount;
  ImageParameters image;
};
