// The four register maps read row by row against the chips' documentation at a few telling rows,
// and the shipped Sensor records accepted by each sensor's range checks.
#include <gtest/gtest.h>

#include <memory>

#include "driver/sensors/hv7131r_sensor.h"
#include "driver/sensors/igt99268_sensor.h"
#include "driver/sensors/mi0360_sensor.h"
#include "driver/sensors/pas202_sensor.h"
#include "tests/sensors_more/sim_rig.h"

namespace more_sensors {
namespace {

// One expected map row; the tables below fill it by position, so the member order matters. shift
// is the field's lowest bit in its register, and width is its number of bits.
struct Row {
  ULONG field;
  USHORT reg;
  UCHAR shift;
  UCHAR width;
  FieldAccess access;
};

// A field number is used directly as the index into rows, with no bounds check, so each expected
// field must be below the sensor's field count.
void ExpectRows(const RegisterField* rows, std::initializer_list<Row> expected, const char* name) {
  for (const Row& r : expected) {
    SCOPED_TRACE(testing::Message() << name << " field " << r.field);
    EXPECT_EQ(rows[r.field].registerAddress, r.reg);
    EXPECT_EQ(rows[r.field].shift, r.shift);
    EXPECT_EQ(rows[r.field].width, r.width);
    EXPECT_EQ(rows[r.field].access, r.access);
    // A template row carries no start value: each row tested must hold 0.
    EXPECT_EQ(rows[r.field].value, 0);
  }
}

// Short names that keep the expected tables in narrow columns.
constexpr FieldAccess R = FieldAccess::ReadOnly;
constexpr FieldAccess W = FieldAccess::WriteOnly;
constexpr FieldAccess RW = FieldAccess::ReadWrite;

TEST(SensorMaps, Hv7131rRows) {
  // The first entry reads as field 0 in register 0x00, shift 4 and width 4, which is bits 7 to 4.
  ExpectRows(Hv7131rFieldTemplate(),
             {{0, 0x00, 4, 4, R}, {2, 0x01, 4, 3, RW}, {6, 0x01, 0, 1, RW}, {13, 0x02, 0, 1, RW}, {18, 0x10, 0, 1, RW},
              {24, 0x16, 0, 2, RW}, {30, 0x25, 0, 8, RW}, {33, 0x30, 0, 8, RW}, {36, 0x33, 0, 6, RW},
              {37, 0x34, 4, 3, RW}, {44, 0x43, 0, 8, RW}},
             "HV7131R");
}

// Field 13 is bit 15 of register 0x07 and field 0 fills 16 bits, so shift and width must not be
// limited to a byte here.
TEST(SensorMaps, Mi0360RowsAreSixteenBitsWide) {
  ExpectRows(Mi0360FieldTemplate(),
             {{0, 0x00, 0, 16, R}, {6, 0x06, 0, 12, RW}, {12, 0x07, 8, 4, RW}, {13, 0x07, 15, 1, RW},
              {33, 0x20, 12, 2, RW}, {35, 0x20, 15, 1, RW}, {42, 0x2F, 0, 16, RW}, {74, 0x62, 4, 7, RW},
              {78, 0x62, 15, 1, RW}, {80, 0x64, 0, 9, RW}},
             "MI0360");
}

TEST(SensorMaps, Pas202Rows) {
  ExpectRows(Pas202FieldTemplate(),
             {{0, 0x00, 0, 8, R}, {2, 0x01, 0, 4, R}, {4, 0x02, 0, 6, RW}, {8, 0x05, 0, 6, RW}, {18, 0x0B, 1, 7, RW},
              {28, 0x11, 0, 1, RW}, {36, 0x17, 6, 2, RW}, {37, 0x17, 0, 3, RW}, {39, 0x18, 0, 6, RW}},
             "PAS202");
}

TEST(SensorMaps, Igt99268RowsWithTwoUnusedNumbers) {
  const RegisterField* rows = Igt99268FieldTemplate();
  ExpectRows(rows,
             {{0, 0x00, 0, 1, W}, {3, 0x04, 0, 1, W}, {88, 0x65, 0, 8, RW}, {128, 0x8D, 0, 6, RW},
              {139, 0x98, 0, 8, W}, {152, 0xA6, 0, 8, R}, {162, 0xB2, 0, 8, R}, {165, 0xB3, 0, 8, R},
              {166, 0xB4, 0, 8, R}, {182, 0xCE, 0, 8, RW}, {213, 0xF0, 0, 8, W}, {214, 0xF7, 0, 1, W}},
             "IGT99268");
  // Numbers 163 and 164 keep their places in the table without a register, so that field 165 and
  // those after it still match their index.
  EXPECT_EQ(rows[163].registerAddress, kNoRegister);
  EXPECT_EQ(rows[164].registerAddress, kNoRegister);
}

// For the first three sensors the register count is one past the address of the last field: PAS202
// field 39 lies at 0x18, which gives 40 fields and 0x19 registers. The IGT99268 is given 0x100
// registers although its field 214 lies at 0xF7.
TEST(SensorMaps, SizesAsDocumented) {
  auto channel = std::make_unique<testsupport::SimChannel>(sim::SimConfig());
  BridgeIo bridge(channel.get());
  ConfigEeprom eeprom(&bridge);
  auto hv = std::make_unique<Hv7131rSensor>(&bridge, &eeprom);
  auto mi = std::make_unique<Mi0360Sensor>(&bridge, &eeprom);
  auto pas = std::make_unique<Pas202Sensor>(&bridge, &eeprom);
  auto igt = std::make_unique<Igt99268Sensor>(&bridge, &eeprom);
  // After the sensor come the field count, the register count and the number of exposure entries,
  // which is 0 for the IGT99268.
  const std::tuple<Sensor*, LONG, LONG, LONG> cases[] = {
      {hv.get(), 45, 0x44, 8}, {mi.get(), 81, 0x65, 16}, {pas.get(), 40, 0x19, 64}, {igt.get(), 215, 0x100, 0}};
  for (const auto& [sensor, fieldCount, registerCount, dividers] : cases) {
    EXPECT_EQ(sensor->FieldCount(), fieldCount);
    EXPECT_EQ(sensor->RegisterCount(), registerCount);
    EXPECT_EQ(sensor->MaxExposureEntries(), dividers);
    // ASSERT ends the test at the first non-zero shadow register instead of printing up to 0x100
    // failures.
    for (LONG r = 0; r < registerCount; ++r) ASSERT_EQ(sensor->ShadowRegister((ULONG)r), 0);
  }
}

// Every value of the installation's Sensor record passes the sensor's range checks, so
// ApplyTuning keeps none of the previous values.
template <class S>
void ExpectRecordAccepted(const char* key) {
  auto channel = std::make_unique<testsupport::SimChannel>(sim::SimConfig());
  BridgeIo bridge(channel.get());
  ConfigEeprom eeprom(&bridge);
  S sensor(&bridge, &eeprom);
  const SensorTuning record = ShippedSensorRecord(key);
  // LoadTuning fills the sensor's own fields, and the setters below get those same fields back, so
  // they check the values as the sensor holds them.
  sensor.LoadTuning(&record);
  SCOPED_TRACE(key);
  // Words absent from the installation data read 0, so a zero here means that the key has no
  // usable record.
  EXPECT_GT(record.words[kTuningGainMax], 0u);
  EXPECT_TRUE(sensor.SetColorGainScale(sensor.redScale, sensor.greenScale, sensor.blueScale));
  EXPECT_TRUE(sensor.SetColorGainLimits(sensor.redMax, sensor.redMin, sensor.greenMax, sensor.greenMin,
                                        sensor.blueMax, sensor.blueMin));
  EXPECT_TRUE(sensor.SetGainRange(sensor.gainScale, sensor.gainMax));
  EXPECT_TRUE(sensor.SetExposureDefault(sensor.exposureDefault));
}

TEST(SensorMaps, ShippedSensorRecordsAreAccepted) {
  ExpectRecordAccepted<Hv7131rSensor>("HV7131R");
  ExpectRecordAccepted<Mi0360Sensor>("MI0360");
  ExpectRecordAccepted<Pas202Sensor>("PAS202");
  ExpectRecordAccepted<Igt99268Sensor>("IGT99268");
}

}  // namespace
}  // namespace more_sensors
