// DecodeScan on hand-made and damaged scans.
#include <gtest/gtest.h>

#include <cstring>

#include <memory>

#include "driver/decode/header_template.h"
#include "driver/decode/jpeg_core.h"
#include "tests/decode/decode_test_util.h"

namespace decodetest {
namespace {

// One decoder core with the tables of bank 0 loaded and a picture filled with 0xEE, so that pixels
// the decoder did not write can be recognised. Until SetDecodeWindow is called, the whole 640 x
// 480 frame is decoded.
struct ScanRig {
  std::unique_ptr<JpegCore> core = std::make_unique<JpegCore>();
  std::vector<uint8_t> picture = std::vector<uint8_t>(kIntermediateSize, 0xEE);
  ScanRig() {
    // EXPECT, because a fatal ASSERT cannot be used in a constructor.
    EXPECT_TRUE(InitJpegCore(core.get()));
    LoadQuantTables(core.get(), TestBanks().luminance[0].data(), TestBanks().chrominance[0].data());
  }
  // The payload behind room for the template, in an exactly sized buffer.
  bool Decode(const std::vector<uint8_t>& payload) {
    // The size is exact, so that a read past the payload leaves the allocation and
    // AddressSanitizer can report it.
    work = std::make_unique<uint8_t[]>(589 + payload.size());
    std::copy(payload.begin(), payload.end(), work.get() + 589);
    return DecodeScan(core.get(), work.get(), picture.data(), static_cast<ULONG>(589 + payload.size()), true);
  }
  // Kept after Decode returns, so a test can look at the header written in front of the payload.
  std::unique_ptr<uint8_t[]> work;
};

TEST(DecodeScan, WritesThePatchedHeaderTemplate) {
  ScanRig rig;
  ASSERT_TRUE(rig.Decode(BusyPayload(0)));
  const uint8_t* h = rig.work.get();
  EXPECT_EQ(h[0], 0xFF);
  EXPECT_EQ(h[1], 0xD8);
  // Height and width are stored high byte first: 480 is 1 x 256 + 224.
  EXPECT_EQ(h[7] * 256 + h[8], 480);
  EXPECT_EQ(h[9] * 256 + h[10], 640);
  EXPECT_EQ(0, std::memcmp(h + 26, TestBanks().luminance[0].data(), 64));
  EXPECT_EQ(0, std::memcmp(h + 91, TestBanks().chrominance[0].data(), 64));
  // Outside the frame size and the two quantisation tables, the template must arrive unchanged.
  // That includes byte 90, which sits between the two tables.
  for (size_t i = 0; i < HeaderTemplateSize; ++i) {
    if (!(i >= 7 && i <= 10) && !(i >= 26 && i <= 89) && !(i >= 91 && i <= 154)) {
      ASSERT_EQ(h[i], HeaderTemplate[i]) << i;
    }
  }
  // The start-of-scan segment of a three-component JPEG takes 14 bytes, so from 575 it ends at
  // 589, where the payload begins.
  EXPECT_EQ(h[575], 0xFF);
  EXPECT_EQ(h[576], 0xDA);
}

TEST(DecodeScan, UniformPictureDecodesToItsLevels) {
  ScanRig rig;
  // With every divisor 1, the coefficients in the scan reach the transform as they are.
  uint8_t ones[64];
  std::fill(std::begin(ones), std::end(ones), 1);
  LoadQuantTables(rig.core.get(), ones, ones);
  // DC 8 x (level - 128) with unit quantisation: Y 200, Cb 90, Cr 170.
  ASSERT_TRUE(rig.Decode(UniformScan(8 * 72, 8 * -38, 8 * 42)));
  EXPECT_EQ(rig.core->decodeFailed, 0);
  // The steps 7, 5 and 3 share no factor with 8, so the samples fall on every row and column
  // position within the 8 x 8 blocks.
  for (int y = 0; y < 480; y += 7)
    for (int x = 0; x < 640; x += 5) ASSERT_EQ(rig.picture[y * kPictureWidth + x], 200);
  const uint8_t* u = rig.picture.data() + kPictureWidth * kPictureHeight;
  const uint8_t* v = u + kPictureWidth / 2 * kPictureHeight / 2;
  for (int y = 0; y < 240; y += 3)
    for (int x = 0; x < 320; x += 3) {
      ASSERT_EQ(u[y * kPictureWidth / 2 + x], 90);
      ASSERT_EQ(v[y * kPictureWidth / 2 + x], 170);
    }
  // Nothing outside the frame is touched.
  EXPECT_EQ(rig.picture[640], 0xEE);
  EXPECT_EQ(rig.picture[480 * kPictureWidth], 0xEE);
}

TEST(DecodeScan, PayloadWithoutEndMarkerFails) {
  std::vector<uint8_t> payload = BusyPayload(0);
  struct Damage {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<uint8_t> noMarker(payload.begin(), payload.end() - 2);
  std::vector<uint8_t> wrongMarker = payload;
  // The 0xFF before it stays, so the scan still ends in a marker, but not in the end marker FF D9.
  wrongMarker[wrongMarker.size() - 1] = 0xD8;
  std::vector<uint8_t> half(payload.begin(), payload.begin() + payload.size() / 2);
  for (const Damage& d : {Damage{"no marker", noMarker}, Damage{"wrong marker", wrongMarker}, Damage{"half", half},
                          Damage{"empty", {}}}) {
    ScanRig rig;
    EXPECT_FALSE(rig.Decode(d.bytes)) << d.what;
    EXPECT_EQ(rig.core->decodeFailed, 1) << d.what;
    // The missing end marker is the error reported even for an empty payload and for one cut in
    // the middle of its data.
    EXPECT_EQ(rig.core->error, JpegErrorNoEndMarker) << d.what;
  }
}

// Cut anywhere, a frame fails and nothing is read past its end (AddressSanitizer watches the exact
// allocation).
TEST(DecodeScan, EveryTruncationFailsWithinBounds) {
  const std::vector<uint8_t>& payload = FlatPayload(1);
  ScanRig rig;
  // Every length up to 9 is tried, then steps that grow with the length (9, 11, 13 and so on) to
  // limit the number of decodes. The longest cut still lacks the last two bytes, which are the end
  // marker.
  for (size_t length = 0; length + 1 < payload.size(); length += 1 + length / 9) {
    std::vector<uint8_t> cut(payload.begin(), payload.begin() + length);
    EXPECT_FALSE(rig.Decode(cut)) << length;
    EXPECT_EQ(rig.core->decodeFailed, 1);
  }
  // The same rig is used on purpose: the failures before must leave nothing in the core that stops
  // a good frame.
  EXPECT_TRUE(rig.Decode(payload));
}

TEST(DecodeScan, CoefficientBeyond63Fails) {
  BitWriter w;
  const auto ac = CanonicalCodes(kAcLuminanceSpec);
  const auto dc = CanonicalCodes(kDcLuminanceSpec);
  // DC category 0: no difference bits follow, and the next coefficient position is 1.
  w.Put(dc[0].bits, dc[0].length);
  // Run 15 + one coefficient, four times: positions 16, 32, 48, then 64.
  for (int i = 0; i < 4; ++i) {
    // Symbol 0xF1 skips 15 zeros and announces a one-bit value, and the bit 1 after it means +1.
    // The first therefore lands on 1 + 15 = 16, and the fourth on 64, one past the last position.
    w.Put(ac[0xF1].bits, ac[0xF1].length);
    w.Put(1, 1);
  }
  w.Put(0, 32);
  // The end marker has to be there, otherwise the scan would fail with JpegErrorNoEndMarker
  // instead of the index error.
  w.FinishWithEndMarker();
  ScanRig rig;
  EXPECT_FALSE(rig.Decode(w.bytes));
  EXPECT_EQ(rig.core->error, JpegErrorCoefficientIndex);
  EXPECT_EQ(rig.core->decodeFailed, 1);
}

TEST(DecodeScan, StuffedBytesDecodeAsFF) {
  // The busy frames contain FF 00 pairs; they decode (and agree with the reference elsewhere).
  const std::vector<uint8_t>& payload = BusyPayload(1);
  int stuffed = 0;
  // In entropy-coded data a 0xFF byte is followed by a 0x00 that the decoder has to drop.
  for (size_t i = 0; i + 1 < payload.size(); ++i) stuffed += payload[i] == 0xFF && payload[i + 1] == 0x00;
  EXPECT_GT(stuffed, 10);
  ScanRig rig;
  EXPECT_TRUE(rig.Decode(payload));
}

TEST(DecodeScan, OnlyWindowRowsAndColumnsAreTransformed) {
  ScanRig rig;
  ASSERT_TRUE(SetDecodeWindow(rig.core.get(), 640, 480, kPictureWidth, kPictureHeight, 100, 50, 200, 100));
  // The window grows outwards to whole 8 x 8 blocks: columns 100 to 300 become 96 to 304, and rows
  // 50 to 150 become 48 to 152.
  EXPECT_EQ(rig.core->windowX, 96);
  EXPECT_EQ(rig.core->windowY, 48);
  EXPECT_EQ(rig.core->windowWidth, 208);
  EXPECT_EQ(rig.core->windowHeight, 104);
  ASSERT_TRUE(rig.Decode(BusyPayload(0)));
  auto touched = [&](int x, int y) { return rig.picture[y * kPictureWidth + x] != 0xEE; };
  int inside = 0;
  for (int y = 48; y < 152; ++y)
    for (int x = 96; x < 304; ++x) inside += touched(x, y);
  // A decoded pixel may happen to be 0xEE and count as untouched, so nine tenths are enough
  // inside. Outside the window the check is exact.
  EXPECT_GT(inside, 208 * 104 * 9 / 10);
  for (int y = 0; y < 480; ++y) {
    for (int x = 0; x < 640; ++x) {
      if (x < 96 || x >= 304 || y < 48 || y >= 152) {
        ASSERT_FALSE(touched(x, y)) << x << "," << y;
      }
    }
  }
}

TEST(DecodeScan, WindowSettingsAreChecked) {
  struct Row {
    LONG fw, fh, pw, ph, x, y, w, h;
    bool accepted;
  };
  // The window is checked against the picture buffer, not the frame: x = 1280 with width 15 ends
  // at 1295 and passes although the frame is 640 wide, while x = 1282 ends at 1297, past 1296.
  const Row rows[] = {
      {640, 480, 1296, 976, 0, 0, 640, 480, true},      {640, 480, 1296, 976, 28, 0, 583, 477, true},
      {800, 600, 1296, 976, 0, 0, 800, 600, true},      {816, 480, 1296, 976, 0, 0, 816, 480, false},
      {640, 480, 1296, 976, 1290, 0, 10, 10, false},    {640, 480, 1296, 976, 0, 970, 10, 10, false},
      {640, 480, 1296, 976, 1280, 0, 15, 8, true},      {640, 480, 1296, 976, 1282, 0, 15, 8, false},
      {640, 480, 1296, 976, -16, 0, 64, 64, false},     {640, 480, 1296, 976, 0, 0, 0, 64, false},
      {640, 480, 600, 976, 0, 0, 600, 480, false},      {640, 480, 1296, 975, 0, 0, 640, 480, false},
  };
  for (const Row& r : rows) {
    ScanRig rig;
    // A full copy, so the values from before the call can be compared after a refusal.
    const JpegCore before = *rig.core;
    EXPECT_EQ(SetDecodeWindow(rig.core.get(), r.fw, r.fh, r.pw, r.ph, r.x, r.y, r.w, r.h), r.accepted)
        << r.x << " " << r.y << " " << r.w << " " << r.h;
    if (!r.accepted) {
      EXPECT_EQ(rig.core->windowX, before.windowX);
      EXPECT_EQ(rig.core->windowWidth, before.windowWidth);
      EXPECT_EQ(rig.core->frameWidth, before.frameWidth);
    }
  }
}

}  // namespace
}  // namespace decodetest
