// Video from the simulated camera: framing, header order, JPEG payloads decoded against the scene
// with both quantisation banks, bandwidth skips, bulk and raw frames.
#include <gtest/gtest.h>

#include <cmath>

#include "jpeg_check.h"
#include "sim/bridge_registers.h"
#include "sim_test_rig.h"

namespace simtest {
namespace {

constexpr uint8_t kSensor = 0x21;

// Sensor at 15 frames per second (prescaler 3: 6 MHz pixel clock, 764 x 525) with a moderate
// exposure, and isochronous alternate setting `alt`.
void SetUpStream(Rig& rig, uint16_t alt) {
  rig.BusWrite(kSensor, 0x11, {0x03});
  rig.BusWrite(kSensor, 0x10, {0x20});
  rig.SetInterface(alt);
}

// Rounds halves away from zero, so an entry of 10 at 0.25 gives 2.5 and becomes 3. The clamp keeps
// each entry in 1..255: a baseline JPEG table holds one byte an entry, and a step of zero is not a
// valid quantiser.
Table Scaled(const sim::QuantTable& base, double factor) {
  Table t(64);
  for (int i = 0; i < 64; ++i) t[i] = static_cast<uint8_t>(std::clamp(std::lround(base[i] * factor), 1L, 255L));
  return t;
}

struct Error {
  double meanAbsY;
  double meanAbsC;
};

// Needs `d` to cover the whole frame with three interleaved bytes a pixel, since neither `ok` nor
// the size is looked at here.
Error Compare(const Decoded& d, const sim::Picture& p) {
  double ey = 0, ec = 0;
  for (int y = 0; y < sim::kFrameHeight; ++y) {
    for (int x = 0; x < sim::kFrameWidth; ++x) {
      const uint8_t* px = &d.ycc[(static_cast<size_t>(y) * d.width + x) * 3];
      ey += std::abs(px[0] - p.y[static_cast<size_t>(y) * sim::kFrameWidth + x]);
      // The scene's chroma is halved across but not down, so two neighbours share a sample: at
      // width 640, x = 4 and x = 5 of row 1 both read index 1 * 320 + 2 = 322.
      const size_t c = static_cast<size_t>(y) * (sim::kFrameWidth / 2) + x / 2;
      ec += std::abs(px[1] - p.cb[c]) + std::abs(px[2] - p.cr[c]);
    }
  }
  const double n = static_cast<double>(sim::kFrameWidth) * sim::kFrameHeight;
  // `ec` gathers two differences a pixel, Cb and Cr, hence the division by 2n.
  return {ey / n, ec / (2 * n)};
}

// Loads `luma`/`chroma` into the idle bank and brings it into use, as the driver's quality switch
// does. Returns the bank now in use.
int LoadAndSelect(Rig& rig, const Table& luma, const Table& chroma) {
  // Each table is 64 bytes, so luma fills 0x100 to 0x13F and chroma follows directly at 0x140.
  rig.WriteRegisters(0x100, luma);
  rig.WriteRegisters(0x140, chroma);
  // Bit 0x40 of register 0x18 tells the bank in use, and the target is its opposite: a clear bit
  // gives bank 1, a set bit gives bank 0. It has to be read before SetBits changes it.
  const bool bank1 = (rig.camera->BridgeRegister(0x18) & 0x40) == 0;
  rig.SetBits(0x18, 0x40, bank1);
  return bank1 ? 1 : 0;
}

TEST(Video, PayloadsDecodeIntoTheSceneWithEitherBank) {
  Rig rig;
  SetUpStream(rig, 8);
  const Table fine = Scaled(sim::AnnexKLumaTable(), 0.25);
  const Table fineChroma = Scaled(sim::AnnexKChromaTable(), 0.25);
  const Table coarse = Scaled(sim::AnnexKLumaTable(), 0.6);
  const Table coarseChroma = Scaled(sim::AnnexKChromaTable(), 0.6);
  // Indexed by bank, then luma (0) or chroma (1). A bank not loaded yet stays null, so the
  // wrong-table check below runs only in the second round.
  const Table* tables[2][2] = {};
  int bank = LoadAndSelect(rig, fine, fineChroma);
  tables[bank][0] = &fine;
  tables[bank][1] = &fineChroma;
  const int firstBank = bank;

  for (int round = 0; round < 2; ++round) {
    // Taken before capture starts, so that payload k belongs to the camera's frame firstNumber +
    // k; with 0 captured so far, payload 0 is frame 1. A skipped frame would break this pairing,
    // which is why a skip ends the test.
    const uint64_t firstNumber = rig.camera->Counters().captured + 1;
    rig.StartCapture();
    const auto frames = SplitFrames(rig.StreamIso(400));
    rig.StopCapture();
    rig.StreamIso(300);  // drain
    ASSERT_GE(frames.size(), 5u);
    // The first header after capture starts describes no payload.
    EXPECT_EQ(DecodeHeader(frames[0].header).v[20], 0u);
    EXPECT_EQ(frames[0].header[0], 0);
    int checked = 0;
    // A frame's status arrives in the header after it, so the last frame, which has no successor
    // and may be cut short, is left out.
    for (size_t k = 0; k + 1 < frames.size(); ++k) {
      const Status status = DecodeHeader(frames[k + 1].header);
      ASSERT_EQ(status.v[2], 0u) << "frame skipped";
      ASSERT_EQ(status.v[0], 0u);
      const int used = static_cast<int>(status.v[1]);
      EXPECT_EQ(used, bank);
      const auto& payload = frames[k].payload;
      // Guards the index below: size() - 2 is unsigned and would wrap on a shorter payload. The
      // two bytes checked, FF D9, are the JPEG end-of-image marker.
      ASSERT_GE(payload.size(), 2u);
      EXPECT_EQ(payload[payload.size() - 2], 0xFF);
      EXPECT_EQ(payload.back(), 0xD9);
      // A picture may no longer be available, and then the frame is passed over; the count in
      // `checked` keeps the test from succeeding with almost nothing compared.
      const auto picture = rig.camera->RecentFrame(firstNumber + k);
      if (!picture) continue;
      std::vector<uint8_t> jpeg = BuildJpegHeader(*tables[used][0], *tables[used][1], 640, 480);
      jpeg.insert(jpeg.end(), payload.begin(), payload.end());
      const Decoded d = DecodeJpeg(jpeg);
      ASSERT_TRUE(d.ok);
      ASSERT_EQ(d.width, 640);
      ASSERT_EQ(d.height, 480);
      const Error e = Compare(d, picture->picture);
      EXPECT_LT(e.meanAbsY, 3.0) << "bank " << used;
      EXPECT_LT(e.meanAbsC, 3.0) << "bank " << used;
      // The other bank's tables do not fit this payload.
      const int other = used ^ 1;
      if (tables[other][0]) {
        std::vector<uint8_t> wrong = BuildJpegHeader(*tables[other][0], *tables[other][1], 640, 480);
        wrong.insert(wrong.end(), payload.begin(), payload.end());
        // The margin grows with the correct decode's own error: an error of 1.5 with the right
        // tables demands more than 4.0 with the wrong ones.
        EXPECT_GT(Compare(DecodeJpeg(wrong), picture->picture).meanAbsY, 2 * e.meanAbsY + 1.0);
      }
      ++checked;
    }
    EXPECT_GE(checked, 2);
    // The switch happens between captures, after the drain, so every payload of the second round
    // is expected from the new bank.
    if (round == 0) {
      bank = LoadAndSelect(rig, coarse, coarseChroma);
      EXPECT_NE(bank, firstBank);
      tables[bank][0] = &coarse;
      tables[bank][1] = &coarseChroma;
    }
  }
}

TEST(Video, ConsecutivePicturesDifferAndPacketsAreZeroWhenIdle) {
  Rig rig;
  SetUpStream(rig, 8);
  // Idle: packets carry nothing.
  EXPECT_TRUE(rig.StreamIso(50).empty());
  rig.StartCapture();
  rig.StreamIso(300);
  const uint64_t last = rig.camera->Counters().sent;
  ASSERT_GE(last, 3u);
  // Using the sent count as a frame number holds only while no frame has been skipped; the check
  // of both `sent` flags below backs this up.
  const auto a = rig.camera->RecentFrame(last - 1);
  const auto b = rig.camera->RecentFrame(last);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->picture.y, b->picture.y);
  EXPECT_TRUE(a->sent && b->sent);
  // Capture times count 100 ns units. A frame takes 764 * 525 = 401100 pixel clocks, or 66.85 ms
  // at 6 MHz, so the times should differ by about 668500, which gives 14.96 frames per second.
  EXPECT_NEAR(1e7 / (b->captureTime - a->captureTime), 6e6 / (764.0 * 525.0), 0.01);
}

TEST(Video, FrameTooLargeForTheBandwidthIsSkipped) {
  Rig rig;
  SetUpStream(rig, 1);  // 128 bytes per millisecond: about 8.5 KB per frame at 15 fps
  rig.StartCapture();
  const auto frames = SplitFrames(rig.StreamIso(600));
  ASSERT_GE(frames.size(), 4u);
  // Starts at 1 because header k reports on frame k - 1, and the first header has no frame before
  // it to report on.
  for (size_t k = 1; k < frames.size(); ++k) {
    const Status s = DecodeHeader(frames[k].header);
    EXPECT_EQ(s.v[2], 1u);
    EXPECT_GE(s.v[10], 1u);  // asks for coarser quantisation
    EXPECT_TRUE(frames[k - 1].payload.empty());
    EXPECT_GT(s.v[24], 0u);  // the measurements still come
  }
  EXPECT_GE(rig.camera->Counters().skipped, frames.size() - 1);
  for (uint64_t n = 1; n <= rig.camera->Counters().captured; ++n) {
    const auto picture = rig.camera->RecentFrame(n);
    ASSERT_TRUE(picture);
    EXPECT_FALSE(picture->sent) << "frame " << n << " was skipped but recorded as sent with its picture";
  }
}

TEST(Video, BulkPipeCarriesTheStreamInAlternateSettingZero) {
  Rig rig;
  SetUpStream(rig, 0);
  rig.StartCapture();
  std::vector<uint8_t> stream;
  std::vector<uint8_t> buffer(1024);
  for (int i = 0; i < 300; ++i) {
    const TransferId id = rig.NextId();
    rig.camera->SubmitBulkIn(id, sim::kBulkEndpoint, buffer.data(), 1024);
    // Simulated time moves on in steps of 1 ms, at most 200 of them, which leaves room for the
    // wait between two frames, about 67 ms.
    for (int j = 0; j < 200 && !rig.port.done.count(id); ++j) rig.port.RunFor(kMs);
    ASSERT_TRUE(rig.port.done.count(id));
    ASSERT_EQ(rig.port.done[id].result, TransferResult::Ok);
    ASSERT_GT(rig.port.done[id].actual, 0u);
    ASSERT_LE(rig.port.done[id].actual, 1024u);
    // The buffer is reused by the next transfer, so its bytes are copied out now, and only the
    // `actual` ones, as a transfer may end short.
    stream.insert(stream.end(), buffer.begin(), buffer.begin() + rig.port.done[id].actual);
  }
  const auto frames = SplitFrames(stream);
  ASSERT_GE(frames.size(), 2u);
  EXPECT_EQ(frames[0].payload.back(), 0xD9);
}

TEST(Video, RawFramesCarryTheLuminance) {
  Rig rig(Rig::Describe("sim:raw=1"));
  SetUpStream(rig, 8);
  rig.StartCapture();
  const auto frames = SplitFrames(rig.StreamIso(1000));
  ASSERT_GE(frames.size(), 2u);
  // One byte a pixel, 307200 in all, with no chroma and no JPEG coding.
  EXPECT_EQ(frames[0].payload.size(), 640u * 480u);
  EXPECT_EQ(DecodeHeader(frames[1].header).v[0], 1u);
}

TEST(Video, StoppingCaptureEndsTheStream) {
  Rig rig;
  SetUpStream(rig, 8);
  rig.StartCapture();
  rig.StreamIso(200);
  rig.StopCapture();
  rig.StreamIso(200);  // drains what was queued
  EXPECT_TRUE(rig.StreamIso(100).empty());
}

TEST(Video, ButtonOptionPressesAtTheNthFrame) {
  Rig rig(Rig::Describe("sim:button=3"));
  SetUpStream(rig, 8);
  uint8_t byte = 0;
  const TransferId id = rig.NextId();
  // Queued before capture starts and left pending across both StreamIso calls, so `byte` must
  // outlive the transfer that fills it.
  rig.camera->SubmitBulkIn(id, sim::kInterruptEndpoint, &byte, 1);
  rig.StartCapture();
  rig.StreamIso(100);
  EXPECT_FALSE(rig.port.done.count(id));
  rig.StreamIso(200);
  ASSERT_TRUE(rig.port.done.count(id));
  EXPECT_EQ(byte, 1);
}

}  // namespace
}  // namespace simtest
