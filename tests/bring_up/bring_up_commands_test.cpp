// `orbcam devices` and `orbcam formats` on simulated cameras, run in-process.
#include <gtest/gtest.h>

#include "host/kernel/clock.h"
#include "tests/apps/cli_test_support.h"

namespace bring_up {
namespace {

class BringUpCommandsTest : public ::testing::Test, public orbcam_test::CliFixture {
 protected:
  // Simulated waits pass at once in this mode. It is set through a free function and not held by
  // the fixture, so it has to be put back for the tests that follow.
  void SetUp() override { host::SetClockMode(host::ClockMode::AutoAdvance); }
  void TearDown() override { host::SetClockMode(host::ClockMode::RealTime); }
};

TEST_F(BringUpCommandsTest, DevicesNamesTheCameraItsBridgeAndSensor) {
  struct Case {
    const char* device;
    const char* text;
    const char* json;
  };
  // The JSON form gives the USB ids as decimal numbers: 0x0C45 is 3141, 0x6120 is 24864 and 0x6128
  // is 24872. A null JSON text means that only the plain output is checked for that camera.
  const Case cases[] = {
      {"sim", "Kestrel ORB700LX Webcam  0c45:6120  QX20P (variant 0)  ov7630\n",
       "[{\"name\": \"Kestrel ORB700LX Webcam\", \"vid\": 3141, \"pid\": 24864, \"bridge\": \"QX20P\", \"variant\": 0, "
       "\"sensor\": \"ov7630\"}]\n"},
      {"sim:sensor=igt99268,variant=5,vidpid=0c45:6128",
       "Kestrel ORB700LX Webcam  0c45:6128  QX30 (variant 5)  igt99268\n",
       "[{\"name\": \"Kestrel ORB700LX Webcam\", \"vid\": 3141, \"pid\": 24872, \"bridge\": \"QX30\", \"variant\": 5, "
       "\"sensor\": \"igt99268\"}]\n"},
      {"sim:sensor=hv7131r,variant=3,vidpid=0c45:6122",
       "Kestrel ORB700LX Webcam  0c45:6122  QX25 (variant 3)  hv7131r\n", nullptr},
      {"sim:sensor=pas202,variant=4,vidpid=0c45:6136", "Kestrel ORB700LX Webcam  0c45:6136  QX40 (variant 4)  pas202\n",
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    orbcam_test::CliResult result = Cli({"--device", c.device, "devices"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, c.text);
    if (c.json == nullptr) continue;
    result = Cli({"--device", c.device, "--json", "devices"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, c.json);
  }
}

TEST_F(BringUpCommandsTest, DevicesFailsForACameraTheDriverCannotServe) {
  orbcam_test::CliResult result = Cli({"--device", "sim:vidpid=0c45:9999", "devices"});
  EXPECT_EQ(result.status, 1);
  // A start that fails must leave standard output empty; the device's ids and the status name go
  // to the error stream.
  EXPECT_TRUE(result.out.empty());
  EXPECT_NE(result.err.find("0c45:9999"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("STATUS_UNSUCCESSFUL"), std::string::npos) << result.err;

  // Status 2 marks a command line with a surplus argument, as distinct from status 1 for a device
  // that cannot be used.
  result = Cli({"devices", "extra"});
  EXPECT_EQ(result.status, 2);
  result = Cli({"--device", "usb:0c45:6120", "devices"});
  EXPECT_EQ(result.status, 1);
}

TEST_F(BringUpCommandsTest, FormatsListsTheOfferInOrder) {
  orbcam_test::CliResult result = Cli({"formats"});
  EXPECT_EQ(result.status, 0) << result.err;
  std::vector<std::string> lines;
  // Only text closed by a newline counts as a line. An unterminated last line would be dropped
  // here and show up as a wrong line count below.
  for (size_t start = 0, end; (end = result.out.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(result.out.substr(start, end - start));
  ASSERT_EQ(lines.size(), 10u) << result.out;
  const char* expected[] = {"0  RGB24  640x480", "1  RGB24  352x288", "2  RGB24  320x240", "3  RGB24  176x144",
                            "4  RGB24  160x120", "5  I420  640x480",  "6  I420  352x288",  "7  I420  320x240",
                            "8  I420  176x144",  "9  I420  160x120"};
  // A reverse search limited to position 0 is a prefix test, so whatever follows the size on the
  // line is left unchecked.
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].rfind(expected[i], 0), 0u) << lines[i];

  // The sensor's tuning decides the offer: 1280 x 960 first.
  const std::string key =
      "\\Registry\\MACHINE\\System\\CurrentControlSet\\Hardware Profiles\\Current\\Software\\KESTREL\\ORB700\\"
      "DefaultSettings\\OV7630";
  // The setting outlives this call, and the next command starts its camera with it. The larger
  // size joins the five others for both subformats, which makes 2 x 6 = 12 entries and puts the
  // smallest I420 size at index 11.
  ASSERT_EQ(Cli({"registry", "set", key, "ImageFormatControl", "dword:0000fe05"}).status, 0);
  result = Cli({"--json", "formats"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(
      result.out.rfind("[{\"index\": 0, \"subformat\": \"RGB24\", \"width\": 1280, \"height\": 960, \"fps\": [", 0), 0u)
      << result.out;
  EXPECT_NE(result.out.find("{\"index\": 11, \"subformat\": \"I420\", \"width\": 160, \"height\": 120"),
            std::string::npos);
}

// Each size offers the rates its frame-rate list holds, asked the way an application asks: the size
// in the property record, the list in the output buffer.
TEST_F(BringUpCommandsTest, FormatsAsksEachSizeForItsOwnRates) {
  const std::string key =
      "\\Registry\\MACHINE\\System\\CurrentControlSet\\Hardware Profiles\\Current\\Software\\KESTREL\\ORB700\\"
      "DefaultSettings\\OV7630";
  struct Case {
    const char* control;
    const char* size;
    const char* rates;
  };
  // The two control values differ only in bit 0x8000, which decides whether 800 x 600 or 1280 x
  // 960 is looked for. The closing brackets belong to the expected text, so a list with further
  // rates at its end does not match.
  const Case cases[] = {
      {"dword:00007e05", R"("width": 800, "height": 600, "fps": )", "[4, 5, 6, 8, 10, 12, 15]}"},
      {"dword:0000fe05", R"("width": 1280, "height": 960, "fps": )", "[5]}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control);
    // Both passes write the same registry value, so the second replaces the first and needs no
    // cleanup in between.
    ASSERT_EQ(Cli({"registry", "set", key, "ImageFormatControl", c.control}).status, 0);
    const orbcam_test::CliResult result = Cli({"--json", "formats"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find(std::string(c.size) + c.rates), std::string::npos) << result.out;
  }
}

}  // namespace
}  // namespace bring_up
