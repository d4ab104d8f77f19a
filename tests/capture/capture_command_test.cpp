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
#include "apps/orbcam/service_client.h"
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
  // Private defaults in the private set's units, as its values.
  EXPECT_NE(result.out.find("\"private:3\": {\"set\": \"private\", \"id\": 3, \"min\": null, \"max\": null, "
                            "\"default\": 10000, \"value\": 10000}"),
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

  const orbcam_test::CliResult json = Cli({"--json", "snapshot", "--size", "160x120"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.out.rfind("{\"file\": \"" + folder_.path() + "/", 0), 0u) << json.out;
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

// The presentation times of a --json --stats capture.
std::vector<long long> FrameTimes(const std::string& stats) {
  std::vector<long long> times;
  for (size_t at = stats.find("\"time\": "); at != std::string::npos; at = stats.find("\"time\": ", at + 1))
    times.push_back(std::atoll(stats.c_str() + at + 8));
  return times;
}

TEST_F(CaptureCommandTest, TwoCapturesOnOneStoreRunAtTheSameRate) {
  double intervals[2] = {0, 0};
  for (double& interval : intervals) {
    const orbcam_test::CliResult result =
        Cli({"--json", "capture", "--frames", "8", "--size", "640x480", "--format", "i420", "--stats", "-o",
             Path("rate.y4m")});
    ASSERT_EQ(result.status, 0) << result.err;
    const std::vector<long long> times = FrameTimes(result.out);
    ASSERT_EQ(times.size(), 8u) << result.out;
    interval = static_cast<double>(times.back() - times[2]) / 5;
  }
  EXPECT_NEAR(intervals[1], intervals[0], 0.05 * intervals[0]);
  EXPECT_LT(intervals[0], 400'000);  // the camera's 30 (about 28 on this sensor), not 15
  EXPECT_EQ(Cli({"controls", "get", "frame-rate"}).out, "frame-rate=30\n");

  // A rate the list does not offer for the size is wrong use.
  const orbcam_test::CliResult refused = Cli({"capture", "--frames", "1", "--size", "160x120", "--fps", "7"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("7 fps is not offered at 160x120; offered: 5, 10, 15, 20, 25, 30"), std::string::npos)
      << refused.err;
}

TEST_F(CaptureCommandTest, DeviceFaultsEndOrSpareTheCaptureAsTheyShould) {
  const std::string kept = Path("kept.y4m");
  {
    std::ofstream file(kept, std::ios::binary);
    file << "an earlier clip";
  }
  struct Case {
    const char* device;
    const char* output;
    int status;
    const char* says;
  };
  const Case cases[] = {
      // Reads that fail now and then cost frames, not the capture.
      {"sim:seed=3,fault=flaky:0.2", "flaky.y4m", 0, ""},
      // A camera that goes away ends the capture; the frames so far stay.
      {"sim:fault=unplug:10", "unplugged.y4m", 1, "the camera was removed"},
      // A failure before the first frame leaves an existing file as it was.
      {"sim:fault=dead", "kept.y4m", 1, "the camera stopped sending pictures"},
      // A camera that stops sending after its first pictures: the clip goes on in black.
      {"sim:fault=stall:7", "stalled.y4m", 0, "the camera stopped sending pictures (black frames from frame"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    const orbcam_test::CliResult result = Cli({"--device", c.device, "--json", "capture", "--frames", "12", "--size",
                                               "160x120", "--stats", "-o", Path(c.output)});
    EXPECT_EQ(result.status, c.status) << result.err;
    EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
    const std::string clip = ReadAll(Path(c.output));
    const size_t frames = Y4mFrames(clip);
    EXPECT_EQ(frames, FrameTimes(result.out).size());
    if (std::string(c.device).find("flaky") != std::string::npos) {
      EXPECT_EQ(frames, 12u);
      EXPECT_EQ(result.out.find("\"drops\": 0}"), std::string::npos) << "the last frames count the drops";
    }
    if (std::string(c.device).find("stall") != std::string::npos) {
      EXPECT_EQ(frames, 12u);
      const size_t frameBytes = 160 * 120 * 3 + 6;  // FRAME\n and a C444 picture
      ASSERT_GE(clip.size(), frameBytes);
      const std::string lastFrame = clip.substr(clip.size() - frameBytes + 6);
      // Black in BT.601 full range: Y 0, Cb and Cr 128.
      EXPECT_EQ(lastFrame.substr(0, 160 * 120), std::string(160 * 120, '\0'));
      EXPECT_EQ(lastFrame.substr(160 * 120), std::string(2 * 160 * 120, '\x80'));
    }
    if (std::string(c.device).find("unplug") != std::string::npos) {
      EXPECT_GT(frames, 0u);
    }
  }
  EXPECT_EQ(ReadAll(kept), "an earlier clip");
  // No temporary file is left behind.
  for (const auto& entry : std::filesystem::directory_iterator(folder_.path()))
    EXPECT_EQ(entry.path().filename().string().find(".part"), std::string::npos) << entry.path();

  // The service mode keeps the video off: the message says so and how to turn it off.
  const std::string defaults = orbcam::SensorDefaultsKey("OV7630");
  ASSERT_EQ(Cli({"registry", "set", defaults, "APInterfaceEnable", "dword:00000001"}).status, 0);
  const orbcam_test::CliResult service = Cli({"capture", "--frames", "2", "--size", "160x120", "-o", kept});
  EXPECT_EQ(service.status, 1);
  EXPECT_NE(service.err.find("the service mode is on: STATUS_UNSUCCESSFUL"), std::string::npos) << service.err;
  EXPECT_NE(service.err.find("\\DefaultSettings\\OV7630' APInterfaceEnable dword:00000000"), std::string::npos)
      << service.err;
  EXPECT_EQ(ReadAll(kept), "an earlier clip");
  ASSERT_EQ(Cli({"registry", "set", defaults, "APInterfaceEnable", "dword:00000000"}).status, 0);

  // --dump-jpeg, as -o, makes no missing parent folders.
  const orbcam_test::CliResult result =
      Cli({"capture", "--frames", "1", "--size", "160x120", "--dump-jpeg", Path("missing/jpegs"), "-o", Path("x.y4m")});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("cannot create " + Path("missing/jpegs")), std::string::npos) << result.err;
  EXPECT_FALSE(std::filesystem::exists(Path("missing")));
}

}  // namespace
