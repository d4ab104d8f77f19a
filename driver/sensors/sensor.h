// Sensor: the abstract image sensor behind the bridge. It keeps the sensor's register model (a
// table of numbered bit fields, a shadow of every register, a read buffer), carries register reads
// and writes over the bridge's sensor bus (sensor_transport.cpp), and defines the 33 virtual
// operations the image control engine drives every sensor through. The base versions of the
// sensor-specific operations report failure (false, 0 or -1.0), so an operation a sensor lacks
// has no effect.
//
// One subclass per sensor supplies its field table and overrides what its chip does differently;
// shared routines several sensors use for one slot are protected helpers here (sensor_defects.cpp,
// sensor_timing.cpp, sensor_limits.cpp).
//
// No lock: the engine never overlaps calls on one object (the request worker and the frame thread
// take turns). Calls block inside bus transactions: passive level only.
#pragma once

#include "driver/bridge/bridge_io.h"
#include "driver/bridge/config_eeprom.h"
#include "driver/bridge/register_field.h"
#include "driver/platform/types.h"
#include "driver/sensors/sensor_index.h"
#include "driver/sensors/sensor_tuning.h"


// Write-timing flags of a sensor write (busFlags). Callers pass 0 for an immediate write; the
// per-frame exposure code delays exposure, gain and colour-gain writes with them. The bridge
// turns them into its transaction option bits (register 0x0F bits 0-3).
enum SensorBusFlag : ULONG {
  kBusFlagBit0 = 1u << 0,
  kBusFlagBit1 = 1u << 1,
  kBusFlagBit2 = 1u << 2,
};

// A value for bits highBit..lowBit of one register: the form in which chip documentation gives
// start-up values and bridge set-up lists, resolved to field numbers when sent.
struct RegisterBits {
  USHORT registerAddress;
  UCHAR highBit;
  UCHAR lowBit;
  USHORT value;
};

// A table of register bits and its length.
struct RegisterBitsList {
  const RegisterBits* bits;
  ULONG count;
};

// A sensor board's bridge set-up: six register-range lists, written in this order before the
// sensor is powered.
struct BridgeSetupLists {
  RegisterBitsList pins;  // 0x01, 0x02: lines and pins; two entries are set at run time
  RegisterBitsList bus;   // 0x08, 0x09: the sensor bus and the slave address
  RegisterBitsList clock;
  RegisterBitsList image;
  RegisterBitsList window;
  RegisterBitsList timing;
};

// How a board wires the bridge line that "ASIC0034" (the image settings' set-up flag) drives.
enum class SetupLine { FollowsFlag, InvertsFlag };
// Whether a board marks the QX25 bridge variants in register 0x02 bit 2.
enum class Qx25Mark { Marked, Unmarked };

class Sensor {
 public:
  // A register run read from the chip travels in chunks of at most this many bytes, a run written
  // in transactions of at most this many data bytes.
  static constexpr ULONG kReadChunk = 5;
  static constexpr ULONG kWriteChunk = 4;
  // The bridge's defect table holds at most this many positions.
  static constexpr LONG kMaxDefects = 128;

  Sensor(LONG rowCount, LONG addressCount, BridgeIo* bridgeIo, ConfigEeprom* configEeprom);
  Sensor(const Sensor&) = delete;
  Sensor& operator=(const Sensor&) = delete;

  // False when the pool could not supply the tables: the object must then be deleted unused.
  bool IsAllocated() const { return fields != nullptr && shadow != nullptr && readBuffer != nullptr && writeScratch != nullptr; }

  // Copies the Sensor record into the tuning members; null does nothing. Sends nothing.
  void LoadTuning(const SensorTuning* tuning);
  // Rebuilds every shadow register from the field values of the used rows.
  void RebuildShadow();

  // ---- the 33 virtual operations, in slot order
  /* 0 */ virtual ~Sensor();
  /* 1 */ virtual bool ApplyTuning();
  /* 2 */ virtual bool ReadField(ULONG field, USHORT* value, bool refresh);
  /* 3 */ virtual bool ReadRegisters(ULONG first, USHORT* values, ULONG count, bool refresh);
  /* 4 */ virtual bool WriteFields(const FieldList& list, ULONG busFlags);
  /* 5 */ virtual bool WriteField(ULONG field, USHORT value, ULONG busFlags);
  /* 6 */ virtual bool WriteRegisters(ULONG first, const USHORT* values, ULONG count, ULONG busFlags);
  /* 7 */ virtual bool WaitBusReady();
  /* 8 */ virtual bool ConfigureBridge();
  /* 9 */ virtual bool PowerUp();
  /* 10 */ virtual bool PowerDown();
  /* 11 */ virtual bool InitRegisters();
  /* 12 */ virtual bool LoadDefectTable();
  /* 13 */ virtual bool Identify();
  // `unused` is part of the operation's signature; no sensor reads it.
  /* 14 */ virtual bool GetBridgeWindow(ULONG* width, ULONG* height, ULONG* startColumn, ULONG* startRow, ULONG unused,
                                        ULONG* scale);
  /* 15 */ virtual bool SetWindow(LONG width, LONG height, ULONG columnOffset, ULONG rowOffset, ULONG reserved,
                                  ULONG scale);
  /* 16 */ virtual bool SetMirror(bool on);
  /* 17 */ virtual bool SetFlip(bool on);
  /* 18 */ virtual bool SetExposureDefault(ULONG value);
  /* 19 */ virtual bool SetExposure(ULONG value, ULONG busFlags);
  /* 20 */ virtual bool SetGainRange(double scale, double maximum);
  /* 21 */ virtual bool SetGain(double requested, ULONG busFlags);
  /* 22 */ virtual bool SetColorGainScale(double red, double green, double blue);
  /* 23 */ virtual bool SetColorGainLimits(double redMaximum, double redMinimum, double greenMaximum,
                                           double greenMinimum, double blueMaximum, double blueMinimum);
  /* 24 */ virtual bool SetColorGains(double red, double green, double blue, ULONG busFlags);
  /* 25 */ virtual ULONG GetPixelClock();
  /* 26 */ virtual ULONG GetLineLength();
  /* 27 */ virtual ULONG GetFrameLength();
  /* 28 */ virtual double GetExposureTime();
  /* 29 */ virtual double GetExposureProduct();
  /* 30 */ virtual double FrameRateForExposure(ULONG exposureValue, LONG dividerIndex);
  /* 31 */ virtual double SetFrameRate(double framesPerSecond);
  /* 32 */ virtual double GetFrameRate();

  // The longest exposure reachable with clock-divider index `index` (the subclass's maxExposure
  // table, filled by SetFrameRate); 0 outside the table.
  double MaxExposure(LONG index) const;
  LONG MaxExposureEntries() const { return maxExposureEntries; }
  // The model without a transfer: a field's cached value (0 for an unknown or unused field) and a
  // shadow register (0 outside the register space).
  USHORT FieldValue(ULONG field) const;
  USHORT ShadowRegister(ULONG address) const;
  LONG FieldCount() const { return fieldCount; }
  LONG RegisterCount() const { return registerCount; }
  bool ApplyingTuning() const { return applyingTuning != 0; }

 protected:
  // ---- helpers for subclasses
  // Installs the subclass's field table (values 0) and the view of its maxExposure table.
  void InstallFieldTable(const RegisterField* rows, LONG count);
  void BindMaxExposure(double* table, LONG entries);
  // The field of a register at bits highBit..lowBit, or -1 when the table has none.
  LONG FieldAt(USHORT registerAddress, UCHAR highBit, UCHAR lowBit) const;
  // The bridge's transaction option bits for a set of write-timing flags.
  static ULONG BusOptions(ULONG busFlags);

  // Register-bit values (sensor_register_bits.cpp). A value whose bits name no field refuses the
  // whole call before anything is sent.
  bool WriteSensorBits(const RegisterBits* values, ULONG count, ULONG busFlags);  // one WriteFields
  bool WriteSensorBit(const RegisterBits& value, ULONG busFlags);                 // one WriteField
  static LONG BridgeFieldAt(USHORT registerAddress, UCHAR highBit, UCHAR lowBit);
  bool ApplyBridgeBits(const RegisterBits* values, ULONG count);  // one BridgeIo::ApplyFieldList
  bool WriteBridgeBit(const RegisterBits& value);                 // one BridgeIo::WriteField
  // The board's bridge side (sensor_bridge_setup.cpp). ConfigureBridgeWith reads the bridge's
  // identification registers, then writes the six set-up lists with the run-time entries filled in.
  bool ConfigureBridgeWith(const BridgeSetupLists& lists, SetupLine line, Qx25Mark qx25);
  // The bridge lines around the sensor's own power sequence: the clock select and output, then
  // pins 0 and 5 low (on); in reverse for power-down. Each stops at the first failed write.
  bool PowerUpBridgeLines();
  bool PowerDownBridgeLines();
  // The bridge's window as the sensor sees it: the start less the pixels and lines the board puts
  // in front of the picture (never below 0).
  bool ReadBridgeWindow(ULONG columnLead, ULONG rowLead, ULONG* width, ULONG* height, ULONG* startColumn,
                        ULONG* startRow, ULONG* scale);
  // Waits `milliseconds` on the calling thread (chip reset pulses).
  static void Pause(ULONG milliseconds);

  // Range checks shared by the setters of several sensors; each stores the values on success.
  bool AcceptExposureDefault(ULONG value, ULONG largest);
  bool AcceptGainRange(double scale, double maximum, double smallestScale, double largestScale,
                       double smallestMaximum, double largestProduct);
  bool AcceptColorGainScale(double red, double green, double blue, double lowest, double aboveHighest);
  bool AcceptColorGainLimits(double redMaximum, double redMinimum, double greenMaximum, double greenMinimum,
                             double blueMaximum, double blueMinimum, double lowest, double highest);

  // The shared LoadDefectTable procedure (sensor_defects.cpp), with the sensor's window origin in
  // pixels.
  bool UploadDefects(USHORT columnOrigin, USHORT rowOrigin);

  // Shared timing routines (sensor_timing.cpp).
  double LineExposureTime();   // exposure counts lines
  double ClockExposureTime();  // exposure counts pixel clocks
  double LineFrameRate();      // pixel clock / (line length x frame length)
  // The frame-rate ladder of the OmniVision family: the first of 28, 25, 20, 18, 15, 12, 6 that
  // the request reaches; a request below 6 stands.
  static double SnapFrameRate(double framesPerSecond);
  // The packet size of the USB alternate setting the bridge's tuning names ("ASIC0000").
  ULONG PacketSize() const;
  // The rate the USB packets can carry for a frame of `minimumFrame` pixel clocks, reckoned at
  // 1/16 byte per pixel clock.
  double UsbFrameRateLimit(double minimumFrame) const;
  // The bridge's 48 MHz select for a clock need of `need` Hz, from the clock mode ("ASIC0032"):
  // 0 never, 1 when the need exceeds 24 MHz, 2 always; any other mode counts as 0.
  ULONG ClockSelect48(ULONG need) const;

  // ---- members, in the order the engine and the subclasses know them
  RegisterField* fields;  // the field table, fieldCount rows; owned
  LONG fieldCount;
  UCHAR applyingTuning;  // set while ApplyTuning runs: the setters write even unchanged values
  USHORT* shadow;        // last known value of every sensor register; owned
  USHORT* readBuffer;    // raw bytes of the last hardware read; owned
  LONG registerCount;
  BridgeIo* bridge;      // every bus transaction goes through it; not owned
  ConfigEeprom* eeprom;  // holds the defect positions; not owned
  USHORT* writeScratch;  // WriteFields' merged copy of the registers, made once so frames allocate nothing; owned

 public:
  // Read by the image control engine.
  double redMin, redMax, redScale;
  double greenMin, greenMax, greenScale;
  double blueMin, blueMax, blueScale;
  double gainScale;  // requested global gain x gainScale = the sensor's gain scale
  double gainMax;    // largest requested global gain accepted
  ULONG exposureDefault;
  UCHAR mirror;
  UCHAR flip;
  double redGain, redGainTotal;  // achieved gain / redScale, achieved gain (sensor x bridge)
  double greenGain, greenGainTotal;
  double blueGain, blueGainTotal;
  LONG frameLength;  // frame period in exposure units, set by SetFrameRate
  ULONG exposure;    // last exposure written, in the sensor's units
  double gain;       // achieved global gain, in the units of the requested gain
  LONG firstDividerIndex;  // first usable maxExposure entry, set by SetFrameRate
  ULONG divider;           // bridge master-clock divider (register 0x17 bits 0-4) chosen by SetFrameRate

 private:
  double* maxExposureTable;  // the subclass's maxExposure; not owned
  LONG maxExposureEntries;
};
