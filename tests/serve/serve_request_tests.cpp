// The checks a request passes before it reaches the camera, case by case.
#include <gtest/gtest.h>

#include "apps/orbcam/http_guard.h"
#include "apps/orbcam/serve_requests.h"

namespace orbcam_test {
namespace {

TEST(ServeHeadTest, HeadsAreBoundedAndDeclaredBodiesChecked) {
  // A status of 0 means the head is not refused; other values are the HTTP error to answer with.
  // `framed` is compared only for complete heads with status 0.
  struct Case {
    std::string bytes;
    bool complete;
    int status;
    bool framed;
  };
  // Long enough to pass the head limit on its own, so the answer is 431 both with and without the
  // closing blank line, and `complete` stays false either way.
  const std::string big(20000, 'x');
  // The body limit is inclusive: 65536 passes and 65537 gives 413. The 23-digit length does not
  // fit 64 bits and must still count as too large (413), not as malformed (400), which is kept for
  // a negative or empty value.
  const Case cases[] = {
      {"GET / HTTP/1.1\r\nHost: a\r\n\r\n", true, 0, false},
      {"GET / HTTP/1.1\r\nHost: a\r\n", false, 0, false},
      {"GET / HTTP/1.1\r\nX: " + big, false, 431, false},
      {"GET / HTTP/1.1\r\nX: " + big + "\r\n\r\n", false, 431, false},
      {"POST / HTTP/1.1\r\ncontent-LENGTH: 65536\r\n\r\n", true, 0, true},
      {"POST / HTTP/1.1\r\nContent-Length: 65537\r\n\r\n", true, 413, true},
      {"POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n", true, 413, true},
      {"POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", true, 400, true},
      {"POST / HTTP/1.1\r\nContent-Length: \r\n\r\n", true, 400, true},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", true, 0, true},
  };
  for (const Case& c : cases) {
    const orbcam::HeadCheck check = orbcam::CheckHead(c.bytes);
    EXPECT_EQ(check.complete, c.complete) << c.bytes.substr(0, 60);
    EXPECT_EQ(check.status, c.status) << c.bytes.substr(0, 60);
    if (c.complete && c.status == 0) {
      EXPECT_EQ(check.framed, c.framed) << c.bytes.substr(0, 60);
    }
  }
}

TEST(ServeHeadTest, JsonContentTypes) {
  // Case, surrounding spaces and parameters after a semicolon do not matter.
  for (const char* yes : {"application/json", "Application/JSON", "application/json; charset=utf-8", " application/json "})
    EXPECT_TRUE(orbcam::IsJsonContentType(yes)) << yes;
  // "application/jsonx" shows that a matching prefix is not enough.
  for (const char* no : {"", "text/plain", "application/jsonx", "application/x-www-form-urlencoded", "multipart/form-data"})
    EXPECT_FALSE(orbcam::IsJsonContentType(no)) << no;
}

TEST(ServeBodyTest, APatchKeepsItsOrderAndIsCheckedWhole) {
  orbcam::BodyError error;
  const auto assignments = orbcam::ParseControlPatch(R"({"red-gain": 3, "brightness": 7, "mirror": 1})", &error);
  ASSERT_TRUE(assignments) << error.message;
  ASSERT_EQ(assignments->size(), 3u);
  // Name order would put "brightness" first, so this fails if the parser sorts the keys.
  EXPECT_EQ((*assignments)[0].control.name, "red-gain");
  EXPECT_EQ((*assignments)[1].control.name, "brightness");
  EXPECT_EQ((*assignments)[1].value, 7);
  EXPECT_EQ((*assignments)[2].control.name, "mirror");
  // A nested repeated name is no repeated control.
  EXPECT_FALSE(orbcam::ParseControlPatch(R"({"brightness": {"a": 1, "a": 2}})", &error));
  // The refusal concerns the value's type: an object is not a whole number.
  EXPECT_EQ(error.status, 400);
  EXPECT_NE(error.message.find("whole number"), std::string::npos) << error.message;
  // Values span the signed and unsigned 32-bit ranges: 4294967295 has all 32 bits set and is read
  // back as -1.
  const auto full = orbcam::ParseControlPatch(R"({"private:8": 4294967295, "exposure": -2147483648})", &error);
  ASSERT_TRUE(full) << error.message;
  EXPECT_EQ((*full)[0].value, -1);
  // 2147483648 does not fit a 32-bit int, so the lowest value is written as a difference.
  EXPECT_EQ((*full)[1].value, -2147483647 - 1);
}

TEST(ServeBodyTest, CommandsAndFormats) {
  orbcam::BodyError error;
  EXPECT_EQ(orbcam::ParseCommandRequest(R"({"name": "load-settings"})", &error)->id, 27u);
  // In turn: a control's name, a number as name, an extra key, an array and an empty body.
  for (const char* bad : {R"({"name": "mirror"})", R"({"name": 26})", R"({"name": "save-settings", "x": 1})", "[]", ""})
    EXPECT_FALSE(orbcam::ParseCommandRequest(bad, &error)) << bad;
  const auto format = orbcam::ParseFormatRequest(R"({"subformat": "i420", "width": 320, "height": 240, "fps": 7.5})",
                                                 &error);
  ASSERT_TRUE(format) << error.message;
  // The lower-case name sent comes back in upper case.
  EXPECT_EQ(format->subformat, "I420");
  EXPECT_DOUBLE_EQ(*format->fps, 7.5);
  // In turn: height absent, a negative width, an unknown key and a repeated key, refused even
  // though both values agree.
  for (const char* bad : {R"({"subformat": "I420", "width": 320})", R"({"subformat": "I420", "width": -1, "height": 2})",
                          R"({"subformat": "I420", "width": 320, "height": 240, "depth": 8})",
                          R"({"subformat": "I420", "width": 320, "width": 320, "height": 240})"})
    EXPECT_FALSE(orbcam::ParseFormatRequest(bad, &error)) << bad;
}

}  // namespace
}  // namespace orbcam_test
