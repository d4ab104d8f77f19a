/*
 * Checks how the bridge's image setters turn stored settings and arguments into register bytes. A
 * record of ASIC words is loaded first, which writes nothing; a setter then combines its argument
 * with the loaded parameters and writes registers, and the tests compare the request log or decode
 * the register file. Expected bytes are mostly truncated products, so the order of arithmetic in
 * the code under test matters. The last part parses the installation data and runs each shipped
 * record through the setters and the full apply sequence.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <regex>
#include <string>

#include "tests/bridge/bridge_fixture.h"

namespace bridge_test {
namespace {

using AsicRecord = std::array<ULONG, kAsicWordCount>;

// The neutral record: unit gains and matrix, gamma 0.45 over 0..255, hue 0 (stored + 180).
AsicRecord NeutralRecord() {
  // Fractional settings are stored times 10000, so 10000 is 1.0 and 4500 is 0.45. Words not set
  // here stay zero.
  AsicRecord w{};
  w[0] = 7;
  w[1] = 1;
  w[4] = w[5] = w[6] = 10000;
  w[8] = 4500;
  w[10] = 10000;
  // Hue is stored as (degrees + 180) x 10000 to keep the word unsigned, so 1800000 means 0
  // degrees.
  w[11] = 1800000;
  w[12] = 10000;
  w[13] = w[17] = w[21] = 10000;
  w[25] = w[26] = w[27] = w[28] = w[29] = 10000;
  w[31] = 10000;
  w[32] = 1;
  w[36] = 255;
  return w;
}

// The nine signed 12-bit coefficients (Y, Cb, Cr rows) and three 6-bit offsets in the device.
struct Matrix {
  std::array<int, 9> k;
  std::array<int, 3> offsets;
};

class ImageFunctionsTest : public BridgeFixture {
 protected:
  void Load(const AsicRecord& record) { bridge->LoadImageSettings(record.data()); }

  // Decodes the matrix from the registers: coefficients are little-endian pairs from 0x84 on, with
  // four bits used in the high byte, and the three offsets follow at 0x96.
  Matrix DeviceMatrix() const {
    Matrix m{};
    for (int i = 0; i < 9; ++i) {
      int v = device.registers[0x84 + 2 * i] | ((device.registers[0x85 + 2 * i] & 0x0F) << 8);
      // Sign extension from 12 bits: the bytes 0xF6, 0x0F give 0xFF6, and 0xFF6 - 0x1000 = -10.
      m.k[i] = v >= 0x800 ? v - 0x1000 : v;
    }
    for (int i = 0; i < 3; ++i) m.offsets[i] = device.registers[0x96 + i];
    return m;
  }

  std::vector<uint8_t> DeviceBytes(int first, int count) const {
    return std::vector<uint8_t>(device.registers.begin() + first, device.registers.begin() + first + count);
  }
};

// A gain is coded as (gain - 0.5) x 64, so 1.0, 1.5 and 2.0 give 32, 64 and 96. Green goes to 0x07
// and blue to 0x06, so the addresses are not in ascending order.
TEST_F(ImageFunctionsTest, ChannelGainsGoToRedGreenBlueRegistersInThatOrder) {
  AsicRecord w = NeutralRecord();
  w[4] = 10000;
  w[5] = 15000;
  w[6] = 20000;
  Load(w);
  EXPECT_TRUE(bridge->SetColorGains(1, 1, 1));
  EXPECT_EQ(TakeLog(), (std::vector<RegisterAccess>{Write(0x05, {32}), Write(0x07, {64}), Write(0x06, {96})}));
}

// The strongest gain, 2.5, would code as 128, which the 7-bit field cannot hold: masked it became 0,
// the weakest gain, and a colour cast. It codes as 127, the strongest the field holds.
TEST_F(ImageFunctionsTest, ChannelGainsClampToWhatTheSevenBitFieldHolds) {
  Load(NeutralRecord());
  EXPECT_TRUE(bridge->SetColorGains(4, 1, 0.1));
  EXPECT_EQ(TakeLog(), (std::vector<RegisterAccess>{Write(0x05, {127}), Write(0x07, {32}), Write(0x06, {0})}));
  const ImageParameters& p = bridge->GetImageParameters();
  EXPECT_DOUBLE_EQ(p.channelGains[kRed], 2.5);
  // The stored factor follows the clamped gain instead of the requested 4: 2.5 divided by the base
  // gain of 1.0.
  EXPECT_DOUBLE_EQ(p.gainFactors[kRed], 2.5);
  EXPECT_DOUBLE_EQ(p.channelGains[kBlue], 0.5);
}

// No record is loaded, so the base gains are zero. The product 1.2 x 0 is raised to the minimum
// gain of 0.5, and the factor has to stay as requested because dividing by the zero base would
// make it infinite.
TEST_F(ImageFunctionsTest, ChannelGainsWithoutBaseGainsStayFinite) {
  EXPECT_TRUE(bridge->SetColorGains(1.2, 1, 1));
  const ImageParameters& p = bridge->GetImageParameters();
  EXPECT_DOUBLE_EQ(p.channelGains[kRed], 0.5);
  EXPECT_DOUBLE_EQ(p.gainFactors[kRed], 1.2);
  EXPECT_TRUE(std::isfinite(p.gainFactors[kGreen]));
}

TEST_F(ImageFunctionsTest, WindowWritesItsRegistersInOrder) {
  // Width and height are coded in units of 16 in 0x15 and 0x16 (640 / 16 = 40) and at twice that
  // number in 0xC8 and 0xC9.
  EXPECT_TRUE(bridge->SetWindow(640, 480, 2, 1, 0));
  EXPECT_EQ(TakeLog(), (std::vector<RegisterAccess>{Write(0x15, {40}), Write(0x16, {30}), Write(0x12, {2}),
                                                    Write(0x13, {1}), Write(0x18, {0x00}), Write(0xD2, {106}),
                                                    Write(0xD3, {80}), Write(0xC6, {0}), Write(0xC7, {0}),
                                                    Write(0xC8, {80}), Write(0xC9, {60})}));
  // 2000 / 16 = 125 is limited to 63, and 0xC8 follows the limited value with 126. The scaling
  // mode goes into the upper half of 0x18, so mode 1 reads 0x10.
  EXPECT_TRUE(bridge->SetWindow(2000, 496, 0, 0, 1));
  EXPECT_EQ(TakeLog(), (std::vector<RegisterAccess>{Write(0x15, {63}), Write(0x16, {31}), Write(0x12, {0}),
                                                    Write(0x13, {0}), Write(0x18, {0x10}), Write(0xD2, {40}),
                                                    Write(0xD3, {82}), Write(0xC6, {0}), Write(0xC7, {0}),
                                                    Write(0xC8, {126}), Write(0xC9, {62})}));
  // Negative sizes are raised to zero and not refused, unlike the starts and scaling modes in the
  // next test.
  EXPECT_TRUE(bridge->SetWindow(-5, -1, 0, 0, 2));
  EXPECT_EQ(device.registers[0x15], 0);
  EXPECT_EQ(device.registers[0x16], 0);
  EXPECT_EQ(device.registers[0x18], 0x20);
}

// Each start has one register byte, so 256 does not fit. All arguments must be checked before the
// first write, or a refusal would leave a half-set window.
TEST_F(ImageFunctionsTest, WindowRefusesStartsAndScalingOutOfRange) {
  EXPECT_FALSE(bridge->SetWindow(640, 480, 0, 0, 3));
  EXPECT_FALSE(bridge->SetWindow(640, 480, 256, 0, 0));
  EXPECT_FALSE(bridge->SetWindow(640, 480, 0, 256, 0));
  EXPECT_TRUE(device.log.empty());
}

TEST_F(ImageFunctionsTest, ToneCurvesPointByPoint) {
  Load(NeutralRecord());
  EXPECT_TRUE(bridge->SetGamma(1.0));
  // The second point: exp(ln(16 / 255)) x 255 falls just below 16.
  EXPECT_EQ(TakeLog(), (std::vector<RegisterAccess>{Write(0x20, {0, 15, 32, 48, 64, 80, 96, 112, 128, 144, 160, 176, 192,
                                                                 208, 224, 240, 255})}));
  // Point k is taken at input 16 x k and truncated: (16 / 255)^0.45 x 255 is about 73.4, which
  // gives 73. The seventeenth point, input 256, is held at the upper end.
  EXPECT_TRUE(bridge->SetGamma(0.45));
  EXPECT_EQ(TakeLog(), (std::vector<RegisterAccess>{Write(0x20, {0, 73, 100, 120, 136, 151, 164, 176, 186, 197, 206,
                                                                 215, 224, 232, 240, 248, 255})}));
  EXPECT_DOUBLE_EQ(bridge->GetImageParameters().gammaExponent, 0.45);
}

TEST_F(ImageFunctionsTest, ToneCurveEndPointsAndZeroExponent) {
  AsicRecord w = NeutralRecord();
  w[35] = 16;
  w[36] = 235;
  Load(w);
  // With exponent 0 the power is 1 for any non-zero input, so all later points sit at the upper
  // end of 235, while the first point must still be the lower end of 16.
  EXPECT_TRUE(bridge->SetGamma(0.0));
  const auto bytes = DeviceBytes(0x20, 17);
  EXPECT_EQ(bytes.front(), 16);
  for (int k = 1; k < 17; ++k) EXPECT_EQ(bytes[k], 235) << k;
}

// Every brightness offset reaches the luminance offset as itself: the three luminance weights add
// up to 1 only up to rounding, and truncating their weighted sum gave o - 1 for o = 1, 2, 4, 8, 11, ...
TEST_F(ImageFunctionsTest, IdentityMatrixGivesTheConversionCoefficients) {
  for (ULONG offset = 0; offset <= 31; ++offset) {
    SCOPED_TRACE(offset);
    AsicRecord w = NeutralRecord();
    w[9] = offset;
    Load(w);
    EXPECT_TRUE(bridge->SetAutoGains(1, 1, 1));
    const auto log = TakeLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].first, 0x84);
    // Nine two-byte coefficients and three offsets, sent as one request.
    EXPECT_EQ(log[0].bytes.size(), 21u);
    const Matrix m = DeviceMatrix();
    // Coefficients are scaled by 64 and truncated towards zero: 0.587 x 64 = 37.57 gives 37, and
    // -0.168736 x 64 = -10.8 gives -10.
    EXPECT_EQ(m.k, (std::array<int, 9>{19, 37, 7, -10, -21, 32, 32, -26, -5}));
    EXPECT_EQ(m.offsets, (std::array<int, 3>{int(offset), 0, 0}));
  }
}

TEST_F(ImageFunctionsTest, HueNinetyTurnsTheChromaRows) {
  Load(NeutralRecord());
  ASSERT_TRUE(bridge->SetAutoGains(1, 1, 1));
  const Matrix before = DeviceMatrix();
  EXPECT_TRUE(bridge->SetHue(90));
  const Matrix after = DeviceMatrix();
  for (int j = 0; j < 3; ++j) {
    EXPECT_EQ(after.k[j], before.k[j]);
    // Cb' = -Cr and Cr' = Cb, up to one count where the product lands next to an integer.
    EXPECT_NEAR(after.k[3 + j], -before.k[6 + j], 1);
    EXPECT_NEAR(after.k[6 + j], before.k[3 + j], 1);
  }
  // In double arithmetic (pi as 3.1415926): 0.5 - cos(theta) x 0.081312 lies just below 0.5.
  EXPECT_EQ(after.k, (std::array<int, 9>{19, 37, 7, -32, 26, 5, -10, -21, 31}));
}

TEST_F(ImageFunctionsTest, MonochromeClearsChromaAndKeepsLuminance) {
  AsicRecord w = NeutralRecord();
  w[9] = 12;
  // Words 22 and 24 give the chroma offset a non-zero value; without them the clearing checked
  // below could not be seen.
  w[22] = 5;
  w[24] = 9;
  Load(w);
  ASSERT_TRUE(bridge->SetAutoGains(1, 1, 1));
  const auto luminance = DeviceBytes(0x84, 6);
  const uint8_t yOffset = device.registers[0x96];
  EXPECT_NE(device.registers[0x97], 0);
  EXPECT_TRUE(bridge->SetMonochrome(true));
  EXPECT_EQ(DeviceBytes(0x84, 6), luminance);
  // 0x8A to 0x95 hold the six chroma coefficients, two bytes each.
  EXPECT_EQ(DeviceBytes(0x8A, 12), std::vector<uint8_t>(12, 0));
  EXPECT_EQ(device.registers[0x96], yOffset);
  EXPECT_EQ(device.registers[0x97], 0);
  EXPECT_EQ(device.registers[0x98], 0);
  EXPECT_TRUE(bridge->SetMonochrome(false));
  // Monochrome must leave the stored settings alone, so that switching it off can compute the
  // chroma values again.
  EXPECT_NE(device.registers[0x97], 0);
}

// Contrast scales just the luminance row and saturation just the chroma rows. Had both applied to
// a chroma row, k[5] would be 128 and not 64.
TEST_F(ImageFunctionsTest, RowGainsAndSaturationScaleTheirRows) {
  Load(NeutralRecord());
  ASSERT_TRUE(bridge->SetContrast(2.0));
  ASSERT_TRUE(bridge->SetSaturation(2.0));
  ASSERT_TRUE(bridge->SetAutoGains(1, 1, 1));
  const Matrix m = DeviceMatrix();
  EXPECT_EQ(m.k[0], 38);   // 0.299 x 2 x 64
  EXPECT_EQ(m.k[5], 64);   // 0.5 x 2 x 64
  EXPECT_EQ(m.k[7], -53);  // -0.418688 x 2 x 64
}

TEST_F(ImageFunctionsTest, WhiteBalanceAndAutomaticGainsMultiplyTheDiagonal) {
  Load(NeutralRecord());
  ASSERT_TRUE(bridge->SetWhiteBalanceGains(1.5, 1.0, 1.0));
  ASSERT_TRUE(bridge->SetAutoGains(1.2, 1.0, 1.0));
  // Both gains multiply the red column: 0.299 x 1.5 x 1.2 x 64 = 34.4 gives 34. The green
  // coefficient next to it keeps its neutral 37.
  EXPECT_EQ(DeviceMatrix().k[0], int(0.299 * 1.5 * 1.2 * 64));
  EXPECT_EQ(DeviceMatrix().k[1], 37);
}

TEST_F(ImageFunctionsTest, SharpnessScalesByThirtyTwo) {
  EXPECT_FALSE(bridge->SetSharpness(-1));
  EXPECT_FALSE(bridge->SetSharpness(8));
  // Comparisons with NaN are false, so a check written as "below the minimum or above the maximum"
  // would let it through.
  EXPECT_FALSE(bridge->SetSharpness(std::numeric_limits<double>::quiet_NaN()));
  EXPECT_TRUE(device.log.empty());
  EXPECT_TRUE(bridge->SetSharpness(1.0));
  // 7.999 x 32 = 255.97 truncates to 255, the largest byte; 8 would give 256, which is why it is
  // refused.
  EXPECT_TRUE(bridge->SetSharpness(7.999));
  EXPECT_EQ(TakeLog(), (std::vector<RegisterAccess>{Write(0x99, {32}), Write(0x99, {255})}));
}

// Most values lie just outside a limit. Contrast accepts 2.0 itself, while a white balance gain or
// a matrix diagonal of 2.0 is already too large, and 64 does not fit a six-bit offset.
TEST_F(ImageFunctionsTest, OutOfRangeArgumentsAreRefusedWithoutTraffic) {
  Load(NeutralRecord());
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  double badDiagonal[9] = {2.0, 0, 0, 0, 1, 0, 0, 0, 1};
  double badCross[9] = {1, 0.5, 0, 0, 1, 0, 0, 0, 1};
  const ULONG zero[3] = {0, 0, 0};
  const ULONG badOffset[3] = {0, 64, 0};
  EXPECT_FALSE(bridge->SetColorOffset(64));
  EXPECT_FALSE(bridge->SetContrast(0.49));
  EXPECT_FALSE(bridge->SetContrast(2.01));
  EXPECT_FALSE(bridge->SetHue(-180.5));
  EXPECT_FALSE(bridge->SetHue(180.5));
  EXPECT_FALSE(bridge->SetSaturation(3.0));
  EXPECT_FALSE(bridge->SetSaturation(-0.1));
  EXPECT_FALSE(bridge->SetSaturation(nan));
  EXPECT_FALSE(bridge->SetColorMatrix(badDiagonal, zero));
  EXPECT_FALSE(bridge->SetColorMatrix(badCross, zero));
  EXPECT_FALSE(bridge->SetColorMatrix(identity, badOffset));
  EXPECT_FALSE(bridge->SetWhiteBalanceGains(2.0, 1, 1));
  EXPECT_FALSE(bridge->SetAutoGains(1, 0.49, 1));
  EXPECT_FALSE(bridge->SetGamma(1.01));
  EXPECT_FALSE(bridge->SetGamma(-0.01));
  EXPECT_FALSE(bridge->SetQuantizationTables(nullptr, nullptr));
  EXPECT_TRUE(device.log.empty());
  // A refused call must also leave the stored parameters as loaded, or a later setter would write
  // the bad value.
  const ImageParameters& p = bridge->GetImageParameters();
  EXPECT_EQ(p.colorOffset, 0u);
  EXPECT_DOUBLE_EQ(p.contrast, 1.0);
  EXPECT_DOUBLE_EQ(p.gammaExponent, 0.45);
}

TEST_F(ImageFunctionsTest, QuantizationTablesGoOutAsTwoRuns) {
  UCHAR first[64], second[64];
  for (int i = 0; i < 64; ++i) {
    // One table rises from 1 to 64 and the other falls from 200 to 137, so swapped, reversed or
    // shifted tables cannot match.
    first[i] = UCHAR(i + 1);
    second[i] = UCHAR(200 - i);
  }
  EXPECT_TRUE(bridge->SetQuantizationTables(first, second));
  const auto log = TakeLog();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], Write(0x100, std::vector<uint8_t>(first, first + 64)));
  EXPECT_EQ(log[1], Write(0x140, std::vector<uint8_t>(second, second + 64)));
}

TEST_F(ImageFunctionsTest, LoadingWritesNothingAndAMissingRecordIsIgnored) {
  bridge->LoadImageSettings(nullptr);
  EXPECT_EQ(bridge->GetImageParameters().alternateSetting, 0u);
  AsicRecord w = NeutralRecord();
  w[11] = 1350000;  // -45 degrees
  // Any non-zero word switches monochrome on, and the stored flag is reduced to 1.
  w[33] = 2;
  Load(w);
  EXPECT_TRUE(device.log.empty());
  const ImageParameters& p = bridge->GetImageParameters();
  EXPECT_EQ(p.alternateSetting, 7u);
  EXPECT_DOUBLE_EQ(p.hue, -45.0);
  EXPECT_EQ(p.monochrome, 1);
  EXPECT_EQ(p.gammaHigh, 255);
  EXPECT_EQ(p.clockMode, 1u);
  bridge->SetAlternateSetting(3);
  EXPECT_EQ(bridge->GetImageParameters().alternateSetting, 3u);
}

TEST_F(ImageFunctionsTest, ApplyingAHostileRecordStaysDefined) {
  AsicRecord w;
  w.fill(0xFFFFFFFF);
  Load(w);
  // With all bits set, the scaled values lie far outside every setter's range, yet the sequence
  // must still write something.
  bridge->ApplyImageSettings();
  EXPECT_FALSE(device.log.empty());
  w.fill(0);
  Load(w);
  // Nothing is compared for the all-zero record; the check is that the run completes with zero
  // base gains and a tone curve whose two ends are equal.
  bridge->ApplyImageSettings();
}

// ---------------------------------------------------------------- the shipped installation data

std::map<std::string, AsicRecord> ShippedAsicRecords() {
  std::ifstream file(ORBCAM_INSTALL_REG);
  std::map<std::string, AsicRecord> records;
  std::map<std::string, int> seen;
  const std::regex section(R"(^\[.*\\DefaultSettings\\([A-Z0-9]+)\]$)");
  // The pattern contains a parenthesis followed by a quote, which would end a plain raw string,
  // hence the x delimiter.
  const std::regex value(R"x(^"ASIC(\d{4})"=dword:([0-9a-fA-F]{8})$)x");
  std::string line, sensor;
  std::smatch m;
  while (std::getline(file, line)) {
    if (std::regex_match(line, m, section)) {
      sensor = m[1];
    } else if (!sensor.empty() && std::regex_match(line, m, value)) {
      const int index = std::stoi(m[1]);
      if (index < int(kAsicWordCount)) {
        // The first access to a sensor creates its record filled with zeros.
        records[sensor][index] = ULONG(std::stoul(m[2], nullptr, 16));
        ++seen[sensor];
      }
    }
  }
  // A missing word would stay zero without notice, so the values found for each sensor are
  // counted.
  for (auto& [name, count] : seen) EXPECT_EQ(count, int(kAsicWordCount)) << name;
  return records;
}

TEST_F(ImageFunctionsTest, ShippedAsicRecordsAreAcceptedAndGiveANeutralPicture) {
  const auto records = ShippedAsicRecords();
  // A file that cannot be opened gives no records, and this line then fails the test instead of
  // letting the loop pass empty.
  ASSERT_EQ(records.size(), 7u);
  for (const auto& [sensor, record] : records) {
    SCOPED_TRACE(sensor);
    // A new device and bridge for each record, so no register or cached value carries over from
    // the sensor before.
    FakeBridgeDevice fresh;
    BridgeIo io(&fresh);
    io.LoadImageSettings(record.data());
    const ImageParameters& p = io.GetImageParameters();
    // Every setter of the start sequence accepts its stored value.
    double matrix[9];
    for (int i = 0; i < 9; ++i) matrix[i] = p.baseMatrix[i / 3][i % 3];
    const ULONG offsets[3] = {p.channelOffsets[0], p.channelOffsets[1], p.channelOffsets[2]};
    EXPECT_TRUE(io.SetGamma(p.gammaExponent));
    EXPECT_TRUE(io.SetColorOffset(p.colorOffset));
    EXPECT_TRUE(io.SetContrast(p.contrast));
    EXPECT_TRUE(io.SetHue(p.hue));
    EXPECT_TRUE(io.SetSaturation(p.saturation));
    EXPECT_TRUE(io.SetColorMatrix(matrix, offsets));
    EXPECT_TRUE(io.SetWhiteBalanceGains(p.wbGains[0], p.wbGains[1], p.wbGains[2]));
    EXPECT_TRUE(io.SetSharpness(p.sharpness));
    for (double g : p.baseGains) EXPECT_TRUE(g >= 0.5 && g <= 2.5);
    EXPECT_TRUE(p.cbScale >= 0.5 && p.cbScale < 2.0);
    EXPECT_TRUE(p.crScale >= 0.5 && p.crScale < 2.0);
    EXPECT_LE(p.register14, 255u);
    EXPECT_TRUE(0 <= p.gammaLow && p.gammaLow < p.gammaHigh && p.gammaHigh <= 255);
    EXPECT_LE(p.alternateSetting, 8u);

    // Loads the record again and clears the log, so the apply sequence starts from the stored
    // values and the log starts with its first write.
    io.LoadImageSettings(record.data());
    fresh.log.clear();
    io.ApplyImageSettings();
    const auto& r = fresh.registers;
    EXPECT_EQ(r[0x17] & 0x80, 0x80);                      // configuration memory enabled
    EXPECT_EQ(r[0x05], 32);                               // unity gains
    EXPECT_EQ(r[0x06], 32);
    EXPECT_EQ(r[0x07], 32);
    EXPECT_EQ(r[0x99], 32);                               // sharpness 1.0
    const std::vector<uint8_t> curve(r.begin() + 0x20, r.begin() + 0x31);
    EXPECT_EQ(curve, (std::vector<uint8_t>{0, 73, 100, 120, 136, 151, 164, 176, 186, 197, 206, 215, 224, 232, 240,
                                            248, 255}));
    const std::vector<uint8_t> matrixBytes(r.begin() + 0x84, r.begin() + 0x99);
    // The same matrix as in the identity test, as raw bytes: -21 is 0xFEB in 12 bits and is sent
    // as 0xEB, 0x0F.
    EXPECT_EQ(matrixBytes, (std::vector<uint8_t>{19, 0, 37, 0, 7, 0, 0xF6, 0x0F, 0xEB, 0x0F, 0x20, 0, 0x20, 0, 0xE6,
                                                  0x0F, 0xFB, 0x0F, 0, 0, 0}));
    // The sequence starts with the memory flag and ends with the second tone-curve write.
    ASSERT_FALSE(fresh.log.empty());
    EXPECT_EQ(fresh.log.front(), Write(0x17, {0x80}));
    EXPECT_EQ(fresh.log.back().first, 0x20);
  }
}

}  // namespace
}  // namespace bridge_test
