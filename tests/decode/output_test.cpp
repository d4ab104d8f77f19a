// The output stage on decoded frames: sampling, enlargement, colour conversion, mirror and flip.
#include <gtest/gtest.h>

#include <cstring>

#include "driver/decode/color_convert.h"
#include "tests/decode/decode_test_util.h"

namespace decodetest {
namespace {

// Decodes the frame, then runs a second call so the first frame's picture reaches the output.
void DecodeAndOutput(DecoderRig* rig, const std::vector<uint8_t>& payload, int bank) {
  // Format, size, mirror and flip have to be set before this helper is called, because the second
  // Run converts with them.
  rig->Run(payload, bank);
  rig->Run(payload, bank, 0, false, true);  // skipped: keeps the picture, converts it
}

TEST(Output, FullSizeI420IsTheDecodedFrameOneToOne) {
  DecoderRig rig;
  SetDecoderOutputFormat(rig.decoder, OutputFormatI420);
  rig.SetOutputSize(640, 480);
  DecodeAndOutput(&rig, BusyPayload(0), 0);
  const uint8_t* out = rig.output.data();
  // Output rows are 640 bytes apart but picture rows are kPictureWidth apart, so the planes are
  // compared row by row.
  for (int y = 0; y < 480; ++y) ASSERT_EQ(0, std::memcmp(out + y * 640, rig.Y() + y * kPictureWidth, 640)) << y;
  for (int y = 0; y < 240; ++y) {
    ASSERT_EQ(0, std::memcmp(out + 640 * 480 + y * 320, rig.U() + y * kPictureWidth / 2, 320)) << y;
    // V follows the full Y plane and the quarter-size U plane: 307200 + 76800 = 384000, which is
    // 640 * 480 * 5 / 4.
    ASSERT_EQ(0, std::memcmp(out + 640 * 480 * 5 / 4 + y * 320, rig.V() + y * kPictureWidth / 2, 320)) << y;
  }
}

TEST(Output, SmallestSizeTakesEveryFourthPixelAndRow) {
  DecoderRig reference;
  // One Run is enough here, since the reference is read from the decoded picture and not from the
  // output.
  reference.Run(BusyPayload(1), 1);
  DecoderRig rig;
  SetDecoderOutputFormat(rig.decoder, OutputFormatI420);
  rig.SetOutputSize(160, 120);
  DecodeAndOutput(&rig, BusyPayload(1), 1);
  for (int y = 0; y < 120; ++y)
    for (int x = 0; x < 160; ++x)
      ASSERT_EQ(rig.output[y * 160 + x], reference.Y()[4 * y * kPictureWidth + 4 * x]) << x << "," << y;
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 80; ++x) {
      // Chroma shrinks from 320x240 to 80x60, so the step is four here as well: output sample (1,
      // 1) is source sample (4, 4).
      ASSERT_EQ(rig.output[160 * 120 + y * 80 + x], reference.U()[4 * y * kPictureWidth / 2 + 4 * x]);
      ASSERT_EQ(rig.output[160 * 120 * 5 / 4 + y * 80 + x], reference.V()[4 * y * kPictureWidth / 2 + 4 * x]);
    }
}

TEST(Output, LargestSizeDoublesTheFrame) {
  DecoderRig reference;
  reference.Run(FlatPayload(0), 0);
  DecoderRig rig;
  SetDecoderOutputFormat(rig.decoder, OutputFormatI420);
  rig.SetOutputSize(1280, 960);
  DecodeAndOutput(&rig, FlatPayload(0), 0);
  auto src = [&](int x, int y) { return static_cast<int>(reference.Y()[y * kPictureWidth + x]); };
  // Output position p falls on source position (p + 1) / 2. Position 0 is therefore halfway
  // between 0 and 1 in both directions and gets the mean of four pixels, with the fraction
  // dropped.
  EXPECT_EQ(rig.output[0], (src(0, 0) + src(1, 0) + src(0, 1) + src(1, 1)) / 4);
  // Position 1 falls exactly on source pixel 1, so nothing is averaged. The loops below go no
  // further than source column 630 and row 469, which keeps them inside the 640x480 picture.
  EXPECT_EQ(rig.output[1280 + 1], src(1, 1));
  // Odd output pixels land on source pixels: (2k + 1, 2m + 1) is source (k + 1, m + 1).
  for (int m = 0; m < 470; m += 13)
    for (int k = 0; k < 630; k += 17) ASSERT_EQ(rig.output[(2 * m + 1) * 1280 + 2 * k + 1], src(k + 1, m + 1));
}

TEST(Output, GreyPictureGivesEqualColourChannels) {
  uint8_t ones[64];
  std::fill(std::begin(ones), std::end(ones), 1);
  // A frame of flat grey steps: luminance varies per frame, chroma stays 128.
  for (int level : {0, 1, 77, 128, 254, 255}) {
    // With a step of 1 a sample is (DC + 1028) >> 3, so level 77 needs DC -408: 620 >> 3 = 77. The
    // limits are the DC values for levels 0 and 255 and leave the listed levels unchanged.
    const int dc = std::max(-1024, std::min(1016, 8 * (level - 128)));
    DecoderRig one;
    SetDecoderOutputFormat(one.decoder, OutputFormatRgb24);
    one.Load(UniformScan(dc, 0, 0), 0);
    const UCHAR* unit[6] = {ones, ones, ones, ones, nullptr, nullptr};
    // The frame is bound by hand because Run takes a bank number, while this test needs its own
    // tables of ones.
    BindFrame(one.decoder, one.frameLength + 2, one.work.data(), one.intermediate.data(), one.output.data(), unit);
    DecodeFrame(one.decoder, 0);
    // The first call decodes the picture; with this flag set, the second keeps it and converts it
    // to the output.
    one.status.values[FrameStatus::skipFrame] = 1;
    DecodeFrame(one.decoder, 0);
    // The step of 97 shares no factor with the width of 640, so the samples checked move through
    // different columns.
    for (int i = 0; i < 640 * 480; i += 97) {
      ASSERT_EQ(one.output[3 * i], level);
      ASSERT_EQ(one.output[3 * i + 1], level);
      ASSERT_EQ(one.output[3 * i + 2], level);
    }
  }
}

TEST(Output, ColourConversionUsesNineBitCoefficients) {
  // The fraction is dropped from the final result, which is then clamped to 0..255. For Y 100, Cb
  // 160, Cr 128: B = 100 + 56.7 gives 156 and G = 100 - 11 = 89. For Y 20, Cb 40, Cr 40: G = 20 +
  // 92.98 gives 112, while B and R fall below zero and become 0.
  struct Row {
    int y, cb, cr, b, g, r;
  };
  // B = Y + 907 (Cb - 128) / 512, G = Y - (365 (Cr - 128) + 176 (Cb - 128)) / 512, R = Y + 717 (Cr - 128) / 512.
  const Row rows[] = {
      {128, 128, 128, 128, 128, 128}, {100, 160, 128, 156, 89, 100}, {100, 128, 160, 100, 77, 144},
      {20, 40, 40, 0, 112, 0},        {240, 250, 250, 255, 111, 255}, {128, 255, 0, 255, 175, 0},
  };
  for (const Row& row : rows) {
    auto scaler = std::make_unique<ScalerState>();
    InitScaler(scaler.get());
    ASSERT_TRUE(SetScaling(scaler.get(), kPictureWidth, kPictureHeight, 0, 0, 640, 480, 640, 480, 0, 128));
    std::vector<uint8_t> picture(kIntermediateSize);
    // The planes lie one after another: Y, then Cb at a quarter of its size, then Cr to the end of
    // the buffer. Each is flat, so sampling can't affect the expected colour.
    std::fill(picture.begin(), picture.begin() + kPictureWidth * kPictureHeight, row.y);
    std::fill(picture.begin() + kPictureWidth * kPictureHeight,
              picture.begin() + kPictureWidth * kPictureHeight * 5 / 4, row.cb);
    std::fill(picture.begin() + kPictureWidth * kPictureHeight * 5 / 4, picture.end(), row.cr);
    std::vector<uint8_t> out(640 * 480 * 3);
    ConvertToRgb24(scaler.get(), picture.data(), out.data(), false, false);
    // Bytes are stored in the order B, G, R.
    EXPECT_EQ(out[0], row.b) << row.y << " " << row.cb << " " << row.cr;
    EXPECT_EQ(out[1], row.g) << row.y << " " << row.cb << " " << row.cr;
    EXPECT_EQ(out[2], row.r) << row.y << " " << row.cb << " " << row.cr;
  }
}

// Width and height must be even, because the I420 check halves both for the chroma planes.
struct FormatCase {
  LONG format;
  int width, height;
};

class MirrorFlip : public ::testing::TestWithParam<FormatCase> {};

TEST_P(MirrorFlip, BothTogetherRotateByHalfATurn) {
  const FormatCase c = GetParam();
  std::vector<uint8_t> images[2];
  // Each pass uses a new rig, so the plain and the turned image share no decoder state.
  for (int both = 0; both < 2; ++both) {
    DecoderRig rig;
    SetDecoderOutputFormat(rig.decoder, c.format);
    SetDecoderMirror(rig.decoder, both);
    SetDecoderFlip(rig.decoder, both);
    rig.SetOutputSize(c.width, c.height);
    DecodeAndOutput(&rig, BusyPayload(0), 0);
    images[both] = rig.output;
  }
  const int w = c.width, h = c.height;
  // Pixels change places but their three bytes keep their order. At 640x480, pixel (0, 0) must
  // equal plain pixel (639, 479).
  if (c.format == OutputFormatRgb24) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int ch = 0; ch < 3; ++ch)
          ASSERT_EQ(images[1][(y * w + x) * 3 + ch], images[0][((h - 1 - y) * w + (w - 1 - x)) * 3 + ch]);
  } else {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) ASSERT_EQ(images[1][y * w + x], images[0][(h - 1 - y) * w + (w - 1 - x)]);
    for (int plane = 0; plane < 2; ++plane) {
      // Each chroma plane is turned within itself. At 800x600 the planes start at 480000 and
      // 600000.
      const size_t base = w * h + plane * (w / 2) * (h / 2);
      for (int y = 0; y < h / 2; ++y)
        for (int x = 0; x < w / 2; ++x)
          ASSERT_EQ(images[1][base + y * (w / 2) + x], images[0][base + (h / 2 - 1 - y) * (w / 2) + (w / 2 - 1 - x)]);
    }
  }
}

TEST(Output, MirrorAloneReversesRowsAndFlipAloneReversesTheirOrder) {
  std::vector<uint8_t> plain, mirrored, flipped;
  // Mode 0 is the plain image that the other two are compared with, 1 only mirrors and 2 only
  // flips.
  for (int mode = 0; mode < 3; ++mode) {
    DecoderRig rig;
    SetDecoderOutputFormat(rig.decoder, OutputFormatRgb24);
    SetDecoderMirror(rig.decoder, mode == 1);
    SetDecoderFlip(rig.decoder, mode == 2);
    rig.SetOutputSize(320, 240);
    DecodeAndOutput(&rig, BusyPayload(1), 1);
    (mode == 0 ? plain : mode == 1 ? mirrored : flipped) = rig.output;
  }
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x)
      for (int ch = 0; ch < 3; ++ch) {
        // Column 0 must hold plain column 319 of the same row, and in the flipped image row 0 must
        // hold plain row 239.
        ASSERT_EQ(mirrored[(y * 320 + x) * 3 + ch], plain[(y * 320 + 319 - x) * 3 + ch]);
        ASSERT_EQ(flipped[(y * 320 + x) * 3 + ch], plain[((239 - y) * 320 + x) * 3 + ch]);
      }
}

INSTANTIATE_TEST_SUITE_P(Formats, MirrorFlip,
                         ::testing::Values(FormatCase{OutputFormatRgb24, 640, 480}, FormatCase{OutputFormatI420, 640, 480},
                                           FormatCase{OutputFormatRgb24, 176, 144}, FormatCase{OutputFormatI420, 800, 600}),
                         [](const ::testing::TestParamInfo<FormatCase>& info) {
                           // Names within a suite must be unique, so two cases with the same
                           // format and width would clash even if their heights differ.
                           return std::string(info.param.format == OutputFormatRgb24 ? "Rgb24_" : "I420_") +
                                  std::to_string(info.param.width);
                         });

TEST(Output, RawFrameGivesAGreyPicture) {
  std::vector<uint8_t> raw(640 * 480);
  // Neighbouring pixels differ by 7 and vertical neighbours by 4481, which is 129 modulo 256, so a
  // picture shifted by one column or row doesn't match.
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint8_t>(i * 7 + i / 640);
  DecoderRig rig;
  SetDecoderOutputFormat(rig.decoder, OutputFormatRgb24);
  rig.SetOutputSize(640, 480);
  // DecodeAndOutput can't be used, since it has no raw flag. The second call sets only skip and
  // outputs the picture this one leaves.
  rig.Run(raw, 0, 0, /*raw=*/true);
  rig.Run(raw, 0, 0, false, /*skip=*/true);
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) {
      // Each raw byte must come back unchanged in all three channels, so it acts as luminance with
      // neutral chroma.
      const uint8_t* px = &rig.output[(y * 640 + x) * 3];
      ASSERT_EQ(px[0], raw[y * 640 + x]);
      ASSERT_EQ(px[1], raw[y * 640 + x]);
      ASSERT_EQ(px[2], raw[y * 640 + x]);
    }
}

}  // namespace
}  // namespace decodetest
