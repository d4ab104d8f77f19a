// Scene pictures come from the command line: only regular files of bounded size are read, and a
// picture header asking for more pixels than a scene takes is refused before its data is decoded.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "sim/picture_file.h"
#include "tests/registry/temp_folder.h"

namespace {

uint32_t Crc32(const std::string& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : bytes) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

std::string BigEndian(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

std::string Chunk(const std::string& type, const std::string& data) {
  return BigEndian(static_cast<uint32_t>(data.size())) + type + data + BigEndian(Crc32(type + data));
}

// A PNG of a few dozen bytes whose header asks for width x height RGB pixels.
std::string PngHeaderOnly(uint32_t width, uint32_t height) {
  const std::string ihdr = BigEndian(width) + BigEndian(height) + std::string("\x08\x02\x00\x00\x00", 5);
  const std::string noData("\x78\x9c\x03\x00\x00\x00\x00\x01", 8);  // zlib of nothing
  return std::string("\x89PNG\r\n\x1a\n", 8) + Chunk("IHDR", ihdr) + Chunk("IDAT", noData) + Chunk("IEND", "");
}

void Write(const std::string& path, const std::string& content) {
  std::ofstream file(path, std::ios::binary);
  file << content;
}

TEST(PictureFile, RefusesWhatIsNotASmallRegularPicture) {
  orbcam_test::TempFolder folder;
  const std::string fifo = folder / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string sparse = folder / "sparse.ppm";
  Write(sparse, "P6\n640 480\n255\n");
  ASSERT_EQ(truncate(sparse.c_str(), off_t{2} << 30), 0);  // 2 GiB, nothing allocated
  Write(folder / "wide.png", PngHeaderOnly(100'000, 100'000));
  Write(folder / "wide.ppm", "P6\n3000 3000\n255\n");
  Write(folder / "text.txt", "hello");

  struct Case {
    std::string path;
    const char* why;
  };
  const Case cases[] = {
      {"/dev/zero", "not a regular file"},
      {fifo, "not a regular file"},  // and the open does not wait for a writer
      {folder.path(), "not a regular file"},
      {sparse, "larger than 64 MiB"},
      {folder / "wide.png", "larger than 4194304 pixels"},
      {folder / "wide.ppm", "larger than 4194304 pixels"},
      {folder / "text.txt", "neither a PNG nor a PPM"},
      {folder / "missing.png", "cannot open"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    sim::RgbImage image;
    std::string error;
    EXPECT_FALSE(sim::LoadPictureFile(c.path, &image, &error));
    EXPECT_NE(error.find(c.why), std::string::npos) << error;
    EXPECT_TRUE(image.rgb.empty());
  }
}

TEST(PictureFile, ReadsAPictureWithinTheLimits) {
  orbcam_test::TempFolder folder;
  Write(folder / "two.ppm", "P3\n2 1\n255\n255 0 0  0 0 255\n");
  sim::RgbImage image;
  std::string error;
  ASSERT_TRUE(sim::LoadPictureFile(folder / "two.ppm", &image, &error)) << error;
  EXPECT_EQ(image.width, 2);
  EXPECT_EQ(image.height, 1);
  EXPECT_FLOAT_EQ(image.rgb[0], 1.0f);
  EXPECT_FLOAT_EQ(image.rgb[5], 1.0f);
}

}  // namespace
