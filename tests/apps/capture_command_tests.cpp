// The streaming commands' argument handling and file formats, apart from the camera: wrong use is
// refused with status 2 before anything is hosted, and the writers produce what the formats say.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "apps/orbcam/capture_options.h"
#include "apps/orbcam/control_names.h"
#include "apps/orbcam/frame_writer.h"
#include "apps/orbcam/jpeg_dump.h"
#include "apps/orbcam/picture_convert.h"
#include "tests/apps/cli_test_support.h"

namespace {

// The tests that run a command line or write files use this fixture, for Cli, StorePath and
// folder_. The parsers and converters are called directly from plain tests.
class StreamingCommandTest : public ::testing::Test, public orbcam_test::CliFixture {};

// One command line and a fragment that its error output must contain. The match is a substring
// search, so the rest of the message may change freely.
struct UsageCase {
  std::vector<std::string> args;
  const char* says;
};

// Each case must fail in the same three ways: status 2, an error naming the problem, and a pointer
// to --help.
TEST_F(StreamingCommandTest, WrongUseExitsWithStatus2BeforeTheCameraIsHosted) {
  // Several cases sit just past a limit: 0x1f is 31, one above the highest rate, and 99999999999
  // does not fit in 32 bits.
  const UsageCase cases[] = {
      {{"capture", "--frames"}, "--frames needs a value"},
      {{"capture", "--frames", "-3"}, "--frames takes a count"},
      {{"capture", "--frames", "12x"}, "--frames takes a count"},
      {{"capture", "--size", "320"}, "--size takes WIDTHxHEIGHT"},
      {{"capture", "--size", "0x240"}, "--size takes WIDTHxHEIGHT"},
      {{"capture", "--format", "mjpeg"}, "--format takes rgb24 or i420"},
      {{"capture", "--fps", "0"}, "--fps takes a rate of 1 to 30"},
      {{"capture", "--fps=31"}, "--fps takes a rate of 1 to 30"},
      {{"capture", "-o", "clip.avi"}, "extension must be .y4m"},
      {{"capture", "-o", "clip%d.y4m"}, "needs .png, .rgb or .yuv"},
      {{"capture", "-o", "f%d-%d.png"}, "one %d"},
      {{"capture", "--stats=1"}, "--stats takes no value"},
      {{"capture", "--bogus"}, "unknown option '--bogus'"},
      {{"capture", "extra"}, "unexpected argument 'extra'"},
      {{"capture", "--dump-jpeg"}, "--dump-jpeg needs a value"},
      {{"controls"}, "subcommand"},
      {{"controls", "frob"}, "unknown subcommand 'frob'"},
      {{"controls", "list", "x"}, "list takes no arguments"},
      {{"controls", "get"}, "at least one NAME"},
      {{"controls", "get", "shininess"}, "unknown control 'shininess'"},
      {{"controls", "get", "save-settings"}, "can only be set"},
      {{"controls", "set", "brightness"}, "set takes NAME=VALUE"},
      {{"controls", "set", "brightness=bright"}, "not a number"},
      {{"controls", "set", "brightness=99999999999"}, "'99999999999' is out of range (32 bits)"},
      // Values without a meaning, where the meanings are listed.
      {{"controls", "set", "flicker=55"}, "flicker takes 0..1 (0 = 50 Hz, 1 = 60 Hz), not 55"},
      {{"controls", "set", "mirror=-1"}, "mirror takes 0..1 (0 = off, 1 = on), not -1"},
      {{"controls", "set", "usb-bandwidth-auto=7"}, "usb-bandwidth-auto takes 0..1"},
      {{"controls", "set", "frame-rate=99999"}, "frame-rate takes 0..30"},
      {{"controls", "set", "private:34=9"}, "private:34 takes 0..3"},
      {{"controls", "get", "brightness", "brightness"}, "brightness is asked for twice"},
      {{"capture", "--fps", "0x1f"}, "--fps takes a rate of 1 to 30"},
      {{"capture", "--fps", "7.25x"}, "--fps takes a rate of 1 to 30"},
      {{"controls", "set", "save-settings=1"}, "takes no value"},
      {{"controls", "set", "private:x=1"}, "unknown control 'private:x'"},
      {{"snapshot", "--fps", "15"}, "unknown option '--fps'"},
      {{"snapshot", "--frames", "0"}, "at least 1"},
  };
  for (const UsageCase& c : cases) {
    const orbcam_test::CliResult result = Cli(c.args);
    // Rebuilt only to show in a failure message which command line went wrong.
    std::string joined;
    for (const std::string& a : c.args) joined += a + " ";
    EXPECT_EQ(result.status, 2) << joined << "\n" << result.err;
    EXPECT_NE(result.err.find(c.says), std::string::npos) << joined << "\n" << result.err;
    EXPECT_NE(result.err.find("--help"), std::string::npos) << joined;
  }
  // Nothing was hosted, so no store was made.
  EXPECT_FALSE(std::ifstream(StorePath()).good());
}

TEST_F(StreamingCommandTest, EveryStreamingCommandDescribesItsOptions) {
  // Words each help text must mention. They are searched for anywhere in the output, so neither
  // order nor layout matters.
  const std::pair<const char*, std::vector<const char*>> cases[] = {
      {"capture",
       {"--frames", "--size", "--format", "--fps", "--output", "--dump-jpeg", "--stats", "C420jpeg", "C444", "%d",
        ".rgb", ".yuv", "Ctrl-C", "stdout"}},
      {"controls",
       {"list", "get NAME", "set NAME=VALUE", "STATUS_INVALID_PARAMETER", "private:ID", "wb-ctrl", "reload-defaults",
        "save-settings", "load-settings"}},
      {"snapshot", {"SnapShotState", "SnapShotFileName", "--size", "--format", "--frames"}},
  };
  for (const auto& [command, words] : cases) {
    const orbcam_test::CliResult result = Cli({command, "--help"});
    EXPECT_EQ(result.status, 0) << command;
    for (const char* word : words) EXPECT_NE(result.out.find(word), std::string::npos) << command << ": " << word;
  }
  const orbcam_test::CliResult global = Cli({"--help"});
  // The two leading spaces look for the command as an indented entry in the list, where a mention
  // within a sentence would not do.
  for (const char* command : {"capture", "controls", "snapshot"})
    EXPECT_NE(global.out.find(std::string("  ") + command), std::string::npos) << command;
}

TEST(CaptureOptions, DefaultsAndEveryOptionForm) {
  std::string error;
  // No arguments at all is valid. Size and rate stay unset instead of getting a number, so later
  // code can tell "not asked for" from a chosen value.
  auto options = orbcam::ParseCaptureOptions({}, &error);
  // An assertion, not an expectation, because the lines below dereference the result.
  ASSERT_TRUE(options) << error;
  EXPECT_EQ(options->frames, 30);
  EXPECT_FALSE(options->size);
  EXPECT_FALSE(options->i420);
  EXPECT_FALSE(options->fps);
  EXPECT_EQ(options->output.path, "capture.y4m");
  EXPECT_EQ(options->output.kind, orbcam::OutputKind::Y4m);
  EXPECT_FALSE(options->stats);

  // Mixes "--name=value" with "--name value" and the short -o, so both spellings are covered in
  // one parse. An output of "-" selects stdout.
  options = orbcam::ParseCaptureOptions(
      {"--frames=5", "--size", "176x144", "--format=i420", "--fps", "15", "-o", "-", "--dump-jpeg", "jpegs", "--stats"},
      &error);
  ASSERT_TRUE(options) << error;
  EXPECT_EQ(options->frames, 5);
  EXPECT_EQ(*options->size, std::make_pair(176L, 144L));
  EXPECT_TRUE(options->i420);
  EXPECT_EQ(*options->fps, 15);
  EXPECT_TRUE(options->output.toStdout);
  EXPECT_EQ(options->dumpJpegDir, "jpegs");
  EXPECT_TRUE(options->stats);

  // Numbers in hex too; rates in half steps.
  options = orbcam::ParseCaptureOptions({"--frames", "0x3", "--fps", "0x10"}, &error);
  ASSERT_TRUE(options) << error;
  EXPECT_EQ(options->frames, 3);
  EXPECT_EQ(*options->fps, 16);
  // 7.5 has an exact binary representation, so comparing for equality is sound here.
  options = orbcam::ParseCaptureOptions({"--fps=7.5"}, &error);
  ASSERT_TRUE(options) << error;
  EXPECT_EQ(*options->fps, 7.5);

  // The extension is matched without regard to case. Zero frames is accepted here, whereas the
  // snapshot command insists on at least 1.
  options = orbcam::ParseCaptureOptions({"--output=shot-%04d.PNG", "--frames", "0"}, &error);
  ASSERT_TRUE(options) << error;
  EXPECT_EQ(options->output.kind, orbcam::OutputKind::Png);
  EXPECT_TRUE(options->output.pattern);
  EXPECT_EQ(options->frames, 0);
}

TEST(CaptureOutput, KindsPatternsAndRates) {
  struct Case {
    const char* path;
    orbcam::OutputKind kind;
    bool pattern;
  };
  // In "100%%-%03d.yuv" the doubled percent sign is an escape, which leaves a single number field,
  // so the path still counts as a pattern.
  const Case cases[] = {
      {"a.y4m", orbcam::OutputKind::Y4m, false},   {"a.png", orbcam::OutputKind::Png, false},
      {"a%d.png", orbcam::OutputKind::Png, true},  {"raw.rgb", orbcam::OutputKind::Rgb, false},
      {"raw.yuv", orbcam::OutputKind::Yuv, false}, {"100%%-%03d.yuv", orbcam::OutputKind::Yuv, true},
  };
  for (const Case& c : cases) {
    std::string error;
    const auto spec = orbcam::ParseOutputPath(c.path, &error);
    ASSERT_TRUE(spec) << c.path << ": " << error;
    EXPECT_EQ(spec->kind, c.kind) << c.path;
    EXPECT_EQ(spec->pattern, c.pattern) << c.path;
  }
  EXPECT_EQ(orbcam::PatternFileName("f-%d.png", 7), "f-7.png");
  // The width pads with zeros: 12 in %04d becomes 0012. The directory part passes through
  // unchanged.
  EXPECT_EQ(orbcam::PatternFileName("dir/f-%04d.png", 12), "dir/f-0012.png");
  EXPECT_EQ(orbcam::PatternFileName("100%%-%03d.yuv", 5), "100%-005.yuv");
  // %% is a percent sign in a single file's name too.
  std::string error;
  // The escape is read first, so "%%d" is a literal "%d" in the finished name and not a number
  // field.
  EXPECT_EQ(orbcam::ParseOutputPath("p%%d.png", &error)->path, "p%d.png");

  // Intervals are in 100 ns units: 10'000'000 / 1'333'333 is 7.5 frames per second, written as
  // 15/2 because the format needs whole numbers. An interval of 0 falls back to 30/1.
  const std::tuple<int64_t, int, int> rates[] = {{333'333, 30, 1}, {666'666, 15, 1},   {1'333'333, 15, 2},
                                                 {400'000, 25, 1}, {1'000'000, 10, 1}, {0, 30, 1}};
  for (const auto& [interval, numerator, denominator] : rates) {
    int n = 0, d = 0;
    orbcam::Y4mRate(interval, &n, &d);
    EXPECT_EQ(n, numerator) << interval;
    EXPECT_EQ(d, denominator) << interval;
  }
}

TEST(ControlNames, NamesIdsAndValues) {
  struct Case {
    const char* name;
    orbcam::ControlSet set;
    ULONG id;
    bool command;
  };
  // A control can be found by name or as "private:" plus its ID, in decimal or hex: private:0x1f
  // is 31, the ID of frame-rate. Whether it is a command follows from the ID, as private:26 shows.
  const Case cases[] = {
      {"brightness", orbcam::ControlSet::VideoProcAmp, 0, false},
      {"whitebalance", orbcam::ControlSet::VideoProcAmp, 7, false},
      {"exposure", orbcam::ControlSet::CameraControl, 4, false},
      {"mirror", orbcam::ControlSet::Private, 0, false},
      {"snapshot-image-size", orbcam::ControlSet::Private, 21, false},
      {"frame-rate", orbcam::ControlSet::Private, 31, false},
      {"wb-ctrl", orbcam::ControlSet::Private, 34, false},
      {"private:2", orbcam::ControlSet::Private, 2, false},
      {"private:0x1f", orbcam::ControlSet::Private, 31, false},
      {"reload-defaults", orbcam::ControlSet::Private, 25, true},
      {"private:26", orbcam::ControlSet::Private, 26, true},
  };
  for (const Case& c : cases) {
    const auto control = orbcam::FindControl(c.name);
    ASSERT_TRUE(control) << c.name;
    EXPECT_EQ(control->set, c.set) << c.name;
    EXPECT_EQ(control->id, c.id) << c.name;
    EXPECT_EQ(control->command, c.command) << c.name;
  }
  // Lookup is case-sensitive, and the ID after "private:" must be present, not negative and free
  // of trailing characters.
  for (const char* bad : {"", "Brightness", "private:", "private:-1", "private:1x"})
    EXPECT_FALSE(orbcam::FindControl(bad)) << bad;

  // Every listed control is unique and none is a command.
  std::set<std::string> names;
  for (const orbcam::Control& control : orbcam::ListedControls()) {
    // insert() reports false in `second` when the name is already in the set, which exposes a
    // duplicate.
    EXPECT_TRUE(names.insert(control.name).second) << control.name;
    // Commands such as reload-defaults can be found by name but must stay out of the list.
    EXPECT_FALSE(control.command) << control.name;
  }
  // The sum is 38. Adding or removing a listed control means changing this line.
  EXPECT_EQ(names.size(), 8u + 20u + 10u);

  // Hex is taken as a 32-bit pattern, so 0xFFFFFFFF is -1, while decimal must fit the signed
  // range: 2147483647 passes and 2147483648 does not. 0x100000000 needs a 33rd bit and is refused.
  // Text that is empty, incomplete or only partly a number gives no value.
  const std::pair<const char*, std::optional<LONG>> values[] = {{"0", 0},
                                                                {"63", 63},
                                                                {"-5", -5},
                                                                {"0x10", 16},
                                                                {"0xFFFFFFFF", -1},
                                                                {"2147483647", 0x7FFFFFFF},
                                                                {"2147483648", std::nullopt},
                                                                {"-2147483648", static_cast<LONG>(0x80000000u)},
                                                                {"0x100000000", std::nullopt},
                                                                {"", std::nullopt},
                                                                {"0x", std::nullopt},
                                                                {"1.5", std::nullopt},
                                                                {"--1", std::nullopt}};
  for (const auto& [text, value] : values) EXPECT_EQ(orbcam::ParseControlValue(text), value) << text;
}

// A 4x2 picture with distinct colours, as the driver lays out RGB24 (B, G, R).
std::vector<uint8_t> TestBgr() {
  // Listed as R, G, B for reading. The first four pixels form the buffer's first row, which is the
  // bottom of the picture.
  const uint8_t rgb[8][3] = {{255, 0, 0}, {0, 255, 0},     {0, 0, 255},    {255, 255, 255},
                             {0, 0, 0},   {128, 128, 128}, {200, 100, 50}, {10, 20, 30}};
  std::vector<uint8_t> bgr;
  // Reverses each triple into the B, G, R order of the buffer.
  for (const auto& p : rgb) bgr.insert(bgr.end(), {p[2], p[1], p[0]});
  return bgr;
}

TEST(PictureConvert, RoundTripsStayWithinJpegRounding) {
  const std::vector<uint8_t> bgr = TestBgr();
  // The driver's RGB24 is a bottom-up bitmap: the second row of the buffer is the picture's top.
  const std::vector<uint8_t> rgb = orbcam::BgrToRgb(bgr.data(), 4, 2);
  // The expected rows are those of TestBgr swapped: its last four pixels come out first.
  const uint8_t top[4][3] = {{0, 0, 0}, {128, 128, 128}, {200, 100, 50}, {10, 20, 30}};
  const uint8_t bottom[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
  for (int x = 0; x < 4; ++x)
    for (int c = 0; c < 3; ++c) {
      EXPECT_EQ(rgb[x * 3 + c], top[x][c]) << x;
      // 12 is where the second output row starts: 4 pixels of 3 bytes.
      EXPECT_EQ(rgb[12 + x * 3 + c], bottom[x][c]) << x;
    }

  // 4:4:4 keeps each pixel, top row first.
  const std::vector<uint8_t> yuv = orbcam::BgrToYuv444(bgr.data(), 4, 2);
  // Three full planes of 4 * 2 = 8 bytes, with Y at 0, Cb at 8 and Cr at 16.
  ASSERT_EQ(yuv.size(), 24u);
  EXPECT_EQ(yuv[0], 0);        // black
  // Index 7 is the last pixel of the lower row. 255 rules out the limited range, where white would
  // be 235.
  EXPECT_EQ(yuv[7], 255);      // white: full-range Y
  EXPECT_EQ(yuv[8 + 1], 128);  // grey: neutral Cb and Cr
  EXPECT_EQ(yuv[16 + 1], 128);
  // Red is the first pixel of the lower row, so its index within the plane is 4.
  EXPECT_GT(yuv[16 + 4], 200);  // red: high Cr

  // I420 of a flat colour converts back to that colour.
  std::vector<uint8_t> flat;
  // One colour throughout means that sharing chroma between neighbouring pixels loses nothing,
  // which leaves only rounding for the tolerance of 2 to absorb.
  for (int i = 0; i < 16; ++i) flat.insert(flat.end(), {50, 100, 200});  // B, G, R
  const std::vector<uint8_t> i420 = orbcam::BgrToI420(flat.data(), 4, 4);
  ASSERT_EQ(i420.size(), orbcam::I420Size(4, 4));
  const std::vector<uint8_t> back = orbcam::I420ToRgb(i420.data(), 4, 4);
  for (size_t i = 0; i < back.size(); i += 3) {
    // The output is R, G, B, so the buffer's 50, 100, 200 comes back as 200, 100, 50.
    EXPECT_NEAR(back[i], 200, 2);
    EXPECT_NEAR(back[i + 1], 100, 2);
    EXPECT_NEAR(back[i + 2], 50, 2);
  }
}

// Binary mode keeps Windows from translating line ends, which would upset the exact size checks. A
// file that cannot be opened reads as an empty string.
std::string ReadAll(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

TEST_F(StreamingCommandTest, WritersLayOutEachFormat) {
  const std::vector<uint8_t> bgr = TestBgr();
  // Takes a writer through its whole life in the required order: parse the path, Begin, one Write
  // per frame numbered from 0, Finish. Every frame holds the same picture.
  const auto write = [&](const std::string& path, bool i420, int frames, std::ostream& out) {
    std::string error;
    auto spec = orbcam::ParseOutputPath(path, &error);
    EXPECT_TRUE(spec) << error;
    orbcam::FrameWriter writer(*spec, out);
    // The input layout is chosen apart from the file type, so some calls below make the writer
    // convert.
    std::vector<uint8_t> image = i420 ? orbcam::BgrToI420(bgr.data(), 4, 2) : bgr;
    // The rate is passed as the fraction 15/2, which the stream header must show as F15:2.
    EXPECT_TRUE(writer.Begin(4, 2, i420, 15, 2, &error)) << error;
    for (int i = 0; i < frames; ++i) EXPECT_TRUE(writer.Write(image.data(), i, &error)) << error;
    EXPECT_TRUE(writer.Finish(&error)) << error;
  };
  std::ostringstream stdoutText;
  write("-", true, 2, stdoutText);
  const std::string header = "YUV4MPEG2 W4 H2 F15:2 Ip A1:1 C420jpeg XCOLORRANGE=FULL\n";
  ASSERT_EQ(stdoutText.str().substr(0, header.size()), header);
  // Each frame is "FRAME" and a newline, 6 bytes, then 8 luma and 2 + 2 chroma bytes: 36 bytes for
  // the two.
  EXPECT_EQ(stdoutText.str().size(), header.size() + 2 * (6 + 12));

  // The writer needs a stream even when it writes to a file; what lands in this one is not
  // examined.
  std::ostringstream unused;
  const std::string y4m = folder_ / "c.y4m";
  // RGB24 input keeps full colour resolution, hence C444 with 3 * 8 = 24 bytes per picture.
  write(y4m, false, 3, unused);
  const std::string text = ReadAll(y4m);
  EXPECT_NE(text.find("C444"), std::string::npos);
  // The header ends at the first newline. After it come 3 * 30 = 90 bytes.
  EXPECT_EQ(text.size(), text.find('\n') + 1 + 3 * (6 + 24));

  const std::string rgb = folder_ / "c.rgb";
  write(rgb, false, 2, unused);
  const std::string raw = ReadAll(rgb);
  // Two frames of 4 * 2 * 3 = 24 bytes with nothing between them, as a raw file has no header.
  ASSERT_EQ(raw.size(), 48u);
  EXPECT_EQ(static_cast<uint8_t>(raw[12]), 255);  // the bottom row's red pixel, R first
  EXPECT_EQ(static_cast<uint8_t>(raw[13]), 0);
  // The same red pixel one frame later, which shows that the second frame starts at byte 24.
  EXPECT_EQ(static_cast<uint8_t>(raw[24 + 12]), 255);

  const std::string yuv = folder_ / "c.yuv";
  // RGB24 goes in but the file must hold I420, 12 bytes for this size.
  write(yuv, false, 1, unused);
  EXPECT_EQ(ReadAll(yuv).size(), orbcam::I420Size(4, 2));

  // I420 goes in here, so the writer has to convert before it can encode. The file numbers follow
  // the frame index and start at 00.
  write(folder_ / "p-%02d.png", true, 3, unused);
  for (const char* name : {"p-00.png", "p-01.png", "p-02.png"}) {
    const std::string png = ReadAll(folder_ / name);
    ASSERT_GT(png.size(), 8u) << name;
    // A PNG signature is 8 bytes long, with the letters in bytes 1 to 3.
    EXPECT_EQ(png.substr(1, 3), "PNG") << name;
  }
  // Three frames must make exactly three files, with no extra one opened in advance.
  EXPECT_FALSE(std::ifstream(folder_ / "p-03.png").good());
}

TEST(JpegDump, TakesTheStreamFromItsHeaderThroughTheEndOfImage) {
  // The filler contains no FF, so the only markers in the buffer are those the test places.
  std::vector<uint8_t> buffer(2000, 0x11);
  EXPECT_TRUE(orbcam::JpegDump::ExtractJpeg(buffer.data(), buffer.size()).empty());  // no SOI
  buffer[0] = 0xFF;
  buffer[1] = 0xD8;
  EXPECT_TRUE(orbcam::JpegDump::ExtractJpeg(buffer.data(), buffer.size()).empty());  // no EOI
  // A stuffed FF 00 and a restart marker inside the scan do not end it.
  buffer[700] = 0xFF;
  buffer[701] = 0x00;
  buffer[800] = 0xFF;
  buffer[801] = 0xD0;
  buffer[900] = 0xFF;
  buffer[901] = 0xD9;
  // The end marker occupies bytes 900 and 901 and belongs to the stream, so the size is 902 and
  // the filler after it is left out.
  EXPECT_EQ(orbcam::JpegDump::ExtractJpeg(buffer.data(), buffer.size()).size(), 902u);
  // The length stops just short of the end marker. An unfinished stream gives nothing at all, not
  // a partial picture.
  EXPECT_TRUE(orbcam::JpegDump::ExtractJpeg(buffer.data(), 900).empty());
  // A null pointer with length 0 is accepted as an empty buffer.
  EXPECT_TRUE(orbcam::JpegDump::ExtractJpeg(nullptr, 0).empty());
}

}  // namespace
