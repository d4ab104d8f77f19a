// `orbcam capture`, `controls` and `snapshot` end to end, in-process on the auto-advancing clock:
// files that other tools accept, statistics, Ctrl-C, refused control values and the snapshot file.
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <signal.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/kernel/clock.h"
#include "host/registry/registry_store.h"
#include "tests/apps/cli_test_support.h"
#include "tests/bring_up/bring_up_fixture.h"

namespace {

class CaptureCommandTest : public ::testing::Test, public orbcam_test::CliFixture {
 protected:
  void SetUp() override { host::SetClockMode(host::ClockMode::AutoAdvance); }
  void TearDown() override { host::SetClockMode(host::ClockMode::RealTime); }
  std::string Path(const std::string& name) { return folder_ / name; }
};

std::string ReadAll(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// Frames of a Y4M stream.
size_t Y4mFrames(const std::string& text) {
  size_t count = 0;
  for (size_t at = text.find("FRAME\n"); at != std::string::npos; at = text.find("FRAME\n", at + 6)) ++count;
  return count;
}

std::string RunTool(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[512];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  pclose(pipe);
  return output;
}

bool HaveFfprobe() { return std::system("ffprobe -version > /dev/null 2>&1") == 0; }

TEST_F(CaptureCommandTest, FfprobeReadsTheClipWithItsFrameCountSizeAndRate) {
  if (!HaveFfprobe()) GTEST_SKIP() << "ffprobe is not installed";
  struct Case {
    const char* format;
    const char* fps;
    const char* rate;
  };
  const Case cases[] = {{"rgb24", "15", "15/1"}, {"i420", "30", "30/1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    const std::string clip = Path(std::string("clip-") + c.format + ".y4m");
    const orbcam_test::CliResult result =
        Cli({"capture", "--frames", "8", "--size", "176x144", "--format", c.format, "--fps", c.fps, "-o", clip});
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string probe = RunTool(
        "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
        "stream=width,height,r_frame_rate,nb_read_frames -of default=noprint_wrappers=1 '" +
        clip + "' 2>&1");
    EXPECT_NE(probe.find("width=176"), std::string::npos) << probe;
    EXPECT_NE(probe.find("height=144"), std::string::npos) << probe;
    EXPECT_NE(probe.find(std::string("r_frame_rate=") + c.rate), std::string::npos) << probe;
    EXPECT_NE(probe.find("nb_read_frames=8"), std::string::npos) << probe;
  }
}

TEST_F(CaptureCommandTest, StdoutCarriesTheStreamAndStderrTheStatistics) {
  const orbcam_test::CliResult result =
      Cli({"--json", "capture", "--frames", "3", "--size", "160x120", "--format", "i420", "-o", "-", "--stats"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out.rfind("YUV4MPEG2 W160 H120 F30:1 Ip A1:1 C420jpeg", 0), 0u);
  EXPECT_EQ(Y4mFrames(result.out), 3u);
  EXPECT_EQ(result.out.size(), result.out.find('\n') + 1 + 3 * (6 + 160 * 120 * 3 / 2));
  std::istringstream lines(result.err);
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    if (line.rfind("{\"frame\": ", 0) != 0) continue;
    EXPECT_NE(line.find("\"picture\": "), std::string::npos) << line;
    EXPECT_NE(line.find("\"drops\": 0"), std::string::npos) << line;
    EXPECT_NE(line.find("\"time\": "), std::string::npos) << line;
    EXPECT_NE(line.find("\"bytes\": 28800"), std::string::npos) << line;
    ++count;
  }
  EXPECT_EQ(count, 3);
}

// A stream that raises SIGINT in the writing thread once it has seen `lines` statistics lines, as
// Ctrl-C would arrive in the middle of a capture.
class InterruptingBuffer : public std::stringbuf {
 public:
  explicit InterruptingBuffer(int lines) : lines_(lines) {}
  int sync() override {
    const std::string text = str();
    int seen = 0;
    for (char c : text) seen += c == '\n';
    if (!raised_ && seen >= lines_) {
      raised_ = true;
      raise(SIGINT);  // blocked in this thread by the command: it stays pending until the command asks
    }
    return 0;
  }

 private:
  int lines_;
  bool raised_ = false;
};

TEST_F(CaptureCommandTest, CtrlCStopsCleanlyKeepingTheFramesAndSavingTheSettings) {
  InterruptingBuffer buffer(3);
  std::ostream out(&buffer);
  std::ostringstream err;
  const std::string clip = Path("stopped.y4m");
  std::vector<std::string> args = {"--registry", StorePath(), "--files", folder_.path(), "capture", "--frames", "0",
                                   "--size",     "160x120",   "--fps",   "15",           "--stats", "-o",       clip};
  const int status = orbcam::RunCli(args, environment_, out, err);
  EXPECT_EQ(status, 0) << err.str();
  EXPECT_EQ(Y4mFrames(ReadAll(clip)), 3u);

  // The device was uninitialized: its settings, the frame rate among them, are in the registry.
  std::unique_ptr<host::RegistryStore> store;
  ASSERT_EQ(host::RegistryStore::Open(StorePath(), &store), STATUS_SUCCESS);
  const std::string key = bring_up::DeviceSettingsKey(0);
  host::RegistryValue value;
  ULONG rate = 0;
  ASSERT_EQ(store->GetValue(key, "FrameRate", &value), STATUS_SUCCESS);
  ASSERT_TRUE(value.GetDword(&rate));
  EXPECT_EQ(rate, 15u);
}

TEST_F(CaptureCommandTest, ControlsListGetSetAndRefusedValues) {
  orbcam_test::CliResult result = Cli({"--json", "controls", "list"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("\"brightness\": {\"set\": \"videoprocamp\", \"id\": 0, \"min\": 0, \"max\": 63"),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("\"frame-rate\": {\"set\": \"private\", \"id\": 31, \"min\": null, \"max\": null"),
            std::string::npos)
      << result.out;

  result = Cli({"controls", "set", "brightness=64"});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("STATUS_INVALID_PARAMETER"), std::string::npos) << result.err;
  // An id the private set does not offer is refused before the driver sees it.
  result = Cli({"controls", "set", "private:22=1"});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("STATUS_NOT_FOUND"), std::string::npos) << result.err;

  // Values persist from one hosting to the next (saved when the device goes).
  ASSERT_EQ(Cli({"controls", "set", "brightness=0x28", "contrast=150"}).status, 0);
  result = Cli({"--json", "controls", "get", "contrast", "brightness", "private:3"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "{\"contrast\": 150, \"brightness\": 40, \"private:3\": 15000}\n");
  result = Cli({"controls", "get", "brightness"});
  EXPECT_EQ(result.out, "brightness=40\n");

  // A control that restarts the stream with no stream open: the command stops what it started, and
  // the rate holds for the next hosting.
  ASSERT_EQ(Cli({"controls", "set", "frame-rate=20"}).status, 0);
  EXPECT_EQ(Cli({"controls", "get", "frame-rate"}).out, "frame-rate=20\n");
}

TEST_F(CaptureCommandTest, SnapshotPrintsTheFileTheDriverWrote) {
  const orbcam_test::CliResult result = Cli({"snapshot", "--size", "160x120"});
  ASSERT_EQ(result.status, 0) << result.err;
  std::string path = result.out;
  ASSERT_FALSE(path.empty());
  path.pop_back();  // the newline
  EXPECT_EQ(std::filesystem::path(path).parent_path(), std::filesystem::path(folder_.path()));
  // The 24-byte header, then the image as the stream delivers it.
  EXPECT_EQ(std::filesystem::file_size(path), 24u + 160u * 120u * 3u);
}

// The luminance of a JPEG file decoded at a quarter of its size.
std::vector<uint8_t> DecodeQuarter(const std::string& bytes, int* width, int* height) {
  jpeg_decompress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  std::vector<uint8_t> out;
  if (jpeg_read_header(&info, TRUE) == JPEG_HEADER_OK) {
    info.scale_num = 1;
    info.scale_denom = 4;
    info.out_color_space = JCS_GRAYSCALE;
    jpeg_start_decompress(&info);
    *width = static_cast<int>(info.output_width);
    *height = static_cast<int>(info.output_height);
    out.resize(static_cast<size_t>(*width) * *height);
    while (info.output_scanline < info.output_height) {
      JSAMPROW row = out.data() + static_cast<size_t>(info.output_scanline) * *width;
      jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
  }
  jpeg_destroy_decompress(&info);
  return out;
}

double Difference(const std::vector<uint8_t>& a, const uint8_t* b, size_t n) {
  double sum = 0;
  for (size_t i = 0; i < n; ++i) sum += std::abs(static_cast<int>(a[i]) - static_cast<int>(b[i]));
  return sum / static_cast<double>(n);
}

TEST_F(CaptureCommandTest, DumpedJpegsAreTheSourcesOfTheDeliveredImages) {
  constexpr int kFrames = 6;
  const std::string dumps = Path("jpeg");
  ASSERT_EQ(Cli({"capture", "--frames", std::to_string(kFrames), "--size", "160x120", "--format", "i420", "-o",
                 Path("image-%d.yuv"), "--dump-jpeg", dumps})
                .status,
            0);
  for (int k = 0; k < kFrames; ++k) {
    SCOPED_TRACE(k);
    char name[32];
    std::snprintf(name, sizeof name, "/frame-%06d.jpg", k);
    const std::string jpeg = ReadAll(dumps + name);
    ASSERT_GT(jpeg.size(), 600u);
    int width = 0, height = 0;
    const std::vector<uint8_t> luma = DecodeQuarter(jpeg, &width, &height);
    ASSERT_EQ(width, 160);
    ASSERT_EQ(height, 120);
    // Closest to delivered image k among its neighbours: the dump is numbered like the images.
    double own = 0, nearest = 1e9;
    for (int j = std::max(0, k - 1); j <= std::min(kFrames - 1, k + 1); ++j) {
      const std::string image = ReadAll(Path("image-" + std::to_string(j) + ".yuv"));
      ASSERT_EQ(image.size(), 160u * 120u * 3u / 2u);
      const double d = Difference(luma, reinterpret_cast<const uint8_t*>(image.data()), luma.size());
      if (j == k)
        own = d;
      else
        nearest = std::min(nearest, d);
    }
    std::printf("[ dump     ] image %d: difference %.2f to its own, %.2f to a neighbour\n", k, own, nearest);
    EXPECT_LT(own, 6.0);
    EXPECT_LE(own, nearest);
  }
}

}  // namespace
