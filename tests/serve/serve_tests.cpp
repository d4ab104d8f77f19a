// orbcam serve over real HTTP on a loopback port: the API, the picture, the refusals, viewers.
#include <csetjmp>
#include <filesystem>

#include <jpeglib.h>

#include "apps/orbcam/cli.h"
#include "tests/serve/serve_test_support.h"

namespace orbcam_test {
namespace {

// The default value stands for a failed decode: not ok, 0 by 0. Callers can therefore compare the
// size without looking at ok first.
struct Picture {
  bool ok = false;
  int width = 0;
  int height = 0;
};

// The manager must stay the first member. libjpeg hands its error handler only the jpeg_error_mgr
// pointer, and the handler casts that back to JumpError to reach the jump buffer.
struct JumpError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

// Decodes a whole JPEG stream with libjpeg.
Picture Decode(const std::string& bytes) {
  Picture picture;
  jpeg_decompress_struct info{};
  JumpError error{};
  info.err = jpeg_std_error(&error.manager);
  // libjpeg's own error_exit ends the process, and a replacement must not return to the library.
  // The jump takes control back to Decode, so bad data becomes a failed Picture and the test run
  // goes on.
  error.manager.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<JumpError*>(c->err)->jump, 1); };
  // setjmp gives 0 when first called and 1 after the handler's jump. It has to be armed before the
  // first libjpeg call on info, because any of those calls may raise an error; empty input ends
  // here too.
  if (setjmp(error.jump) != 0) {
    jpeg_destroy_decompress(&info);
    return {};
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  jpeg_read_header(&info, TRUE);
  jpeg_start_decompress(&info);
  // One row is reused because the pixels are not kept. The lines are still all decoded, so damage
  // far down in the picture is noticed as well.
  std::vector<unsigned char> row(static_cast<size_t>(info.output_width) * info.output_components);
  while (info.output_scanline < info.output_height) {
    JSAMPROW line = row.data();
    jpeg_read_scanlines(&info, &line, 1);
  }
  jpeg_finish_decompress(&info);
  // libjpeg carries on after many kinds of damage and only counts a warning. A stream cut off in
  // the middle may thus report its full size, and ok is what tells it from a whole one.
  picture = {error.manager.num_warnings == 0, static_cast<int>(info.output_width),
             static_cast<int>(info.output_height)};
  jpeg_destroy_decompress(&info);
  return picture;
}

// One part of the MJPEG stream: its headers and JPEG bytes.
struct Part {
  uint64_t frame = 0;
  int64_t time = 0;
  std::string jpeg;
};

// Skips to the next boundary, takes the headers up to the blank line, then reads exactly
// Content-Length bytes, so boundary text inside the JPEG data cannot split a part. Returns false
// as soon as one of the reads fails, which is how callers notice the end of the stream.
bool ReadPart(Connection& stream, Part* part) {
  std::string skipped, head;
  if (!stream.ReadBodyUntil("--frame\r\n", &skipped) || !stream.ReadBodyUntil("\r\n\r\n", &head)) return false;
  // For "X-Frame: 17" the value starts 7 + 2 characters after the match and runs to the line end,
  // or to the end of the head if no line end follows. A missing header reads as "0", which keeps
  // the number conversions below from throwing. Names are matched with their exact case.
  const auto value = [&](const std::string& name) {
    const size_t at = head.find(name + ": ");
    return at == std::string::npos ? std::string("0") : head.substr(at + name.size() + 2, head.find("\r\n", at) - at);
  };
  part->frame = std::stoull(value("X-Frame"));
  part->time = std::stoll(value("X-Time"));
  return stream.ReadBodyBytes(std::stoul(value("Content-Length")), &part->jpeg);
}

// Opens a stream and reads its answer's head.
std::unique_ptr<Connection> OpenStream(const ServeProcess& serve, const std::string& path, HttpAnswer* head) {
  *head = {};
  auto stream = std::make_unique<Connection>(serve.port());
  stream->Send(serve.RequestText("GET", path));
  stream->ReadHead(head);
  return stream;
}

// Applies to accepted requests, refusals and streams alike. The checks are EXPECTs, so one missing
// header does not hide the next, and the text in what names the failing case. The last check
// matters because a browser lets other origins read an answer only if that header allows it.
void ExpectSecurityHeaders(const HttpAnswer& answer, const std::string& what) {
  EXPECT_NE(answer.Header("content-security-policy").find("frame-ancestors 'none'"), std::string::npos) << what;
  EXPECT_EQ(answer.Header("x-content-type-options"), "nosniff") << what;
  EXPECT_EQ(answer.Header("cross-origin-resource-policy"), "same-origin") << what;
  EXPECT_EQ(answer.Header("cache-control"), "no-store") << what;
  EXPECT_EQ(answer.headers.count("access-control-allow-origin"), 0u) << what;
}

// Sets two controls to known values, sends a row of requests that must fail, then reads the
// controls back. The values set in the first step are the reference for the last one, so nothing
// in between may change them successfully.
TEST(ServeTest, ControlsAreReadAndSetInTheOrderGivenAndRefusalsChangeNothing) {
  ServeProcess serve;
  ASSERT_GT(serve.port(), 0) << serve.url();
  const Json controls = serve.Request("GET", "/api/controls").BodyJson();
  ASSERT_TRUE(controls.is_object());
  EXPECT_EQ(controls["brightness"]["set"], "videoprocamp");
  EXPECT_EQ(controls["brightness"]["min"], 0);
  EXPECT_EQ(controls["brightness"]["max"], 63);
  EXPECT_TRUE(controls["brightness"].contains("default"));
  EXPECT_FALSE(controls["brightness"].contains("menu"));
  EXPECT_EQ(controls["mirror"]["menu"], Json({{"0", "off"}, {"1", "on"}}));
  EXPECT_EQ(controls["flicker"]["menu"]["1"], "60 Hz");
  EXPECT_TRUE(controls["frame-rate"]["min"].is_null());

  // The names are not in alphabetical order, and the answer is compared as text. An answer that
  // sorted its members would start with brightness and fail.
  const HttpAnswer set = serve.Request("PATCH", "/api/controls", R"({"contrast": 150, "brightness": 40})");
  EXPECT_EQ(set.status, 200) << set.body;
  EXPECT_EQ(set.body, R"({"contrast":150,"brightness":40})");

  struct Refused {
    const char* body;
    int status;
    const char* says;
  };
  // Status 400 is for bodies that are malformed or name the wrong thing, 422 for well-formed ones
  // whose value cannot be taken. 64 is one past the maximum of 63 read above, and 4294967296 is
  // 2^32, which would turn into 0 if cut to 32 bits. Most bodies begin with a valid brightness of
  // 10, so a request applied up to its bad member would leave a trace.
  const Refused refusals[] = {
      {R"({"brightness": 10, "brightness": 20})", 400, "twice"},
      {R"({"brightness": 10, "no-such-control": 1})", 400, "unknown control 'no-such-control'"},
      {R"({"brightness": 10, "save-settings": 0})", 400, "is a command"},
      {R"({"brightness": 10, "contrast": "high"})", 400, "not a whole number"},
      {R"({"brightness": 10, "contrast": 1.5})", 400, "not a whole number"},
      {R"({"brightness": 64})", 422, "takes 0..63"},
      {R"({"brightness": 10, "contrast": 999})", 422, "STATUS_INVALID_PARAMETER"},
      {R"({"brightness": 10, "mirror": 2})", 422, "0 = off, 1 = on"},
      {R"({"brightness": 10, "contrast": 4294967296})", 422, "32 bits"},
      {R"({"brightness": 10,)", 400, "not JSON"},
      {R"([1, 2])", 400, "object"},
      {R"({})", 400, "no control"},
  };
  for (const Refused& r : refusals) {
    const HttpAnswer answer = serve.Request("PATCH", "/api/controls", r.body);
    EXPECT_EQ(answer.status, r.status) << r.body << " -> " << answer.body;
    EXPECT_NE(answer.body.find(r.says), std::string::npos) << r.body << " -> " << answer.body;
    EXPECT_TRUE(answer.BodyJson()["error"].is_string()) << answer.body;
  }
  const Json after = serve.Request("GET", "/api/controls").BodyJson();
  // A half-applied refusal would show here as 10 instead of 40.
  EXPECT_EQ(after["brightness"]["value"], 40);
  EXPECT_EQ(after["contrast"]["value"], 150);
  EXPECT_EQ(after["mirror"]["value"], 0);

  const HttpAnswer command = serve.Request("POST", "/api/command", R"({"name": "save-settings"})");
  EXPECT_EQ(command.status, 200) << command.body;
  // The counterpart of the save-settings case above: a control is no command, just as a command
  // cannot be set as a control.
  EXPECT_EQ(serve.Request("POST", "/api/command", R"({"name": "brightness"})").status, 400);
  EXPECT_EQ(serve.Stop(), 0);
}

// Switches the format first, then waits until the stream shows it, and only then checks the single
// picture, the events, the statistics and the snapshot file. The later steps share the one running
// server, so their order matters.
TEST(ServeTest, TheFormatSwitchesSnapshotsAreWrittenAndStatisticsFollowTheStream) {
  ServeProcess serve;
  ASSERT_GT(serve.port(), 0) << serve.url();
  const Json device = serve.Request("GET", "/api/device").BodyJson();
  EXPECT_EQ(device["name"], "Kestrel ORB700LX Webcam");
  EXPECT_EQ(device["sensor"], "ov7630");
  EXPECT_EQ(device["format"]["subformat"], "RGB24");
  const Json formats = serve.Request("GET", "/api/formats").BodyJson();
  ASSERT_TRUE(formats.is_array());
  EXPECT_EQ(formats[0]["index"], 0);

  const HttpAnswer switched =
      serve.Request("PUT", "/api/format", R"({"subformat": "I420", "width": 320, "height": 240, "fps": 10})");
  EXPECT_EQ(switched.status, 200) << switched.body;
  EXPECT_EQ(switched.body, R"({"subformat":"I420","width":320,"height":240,"fps":10})");
  EXPECT_EQ(serve.Request("GET", "/api/device").BodyJson()["format"]["width"], 320);
  // 321 is one pixel off the accepted width and 11 one off the accepted rate: complete requests
  // the camera cannot meet, hence 422. The request without a size further down is incomplete,
  // hence 400.
  EXPECT_EQ(serve.Request("PUT", "/api/format", R"({"subformat": "I420", "width": 321, "height": 240})").status, 422);
  EXPECT_EQ(serve.Request("PUT", "/api/format", R"({"subformat": "I420", "width": 320, "height": 240, "fps": 11})")
                .status,
            422);
  EXPECT_EQ(serve.Request("PUT", "/api/format", R"({"subformat": "I420"})").status, 400);

  // Once the stream delivers the new format, the newest picture is one.
  HttpAnswer head;
  std::unique_ptr<Connection> stream = OpenStream(serve, "/stream.mjpg", &head);
  Part part;
  // The part starts with no JPEG, which decodes to width 0, so at least one part is read. If the
  // new size does not come within 30 parts the loop just ends, and the width check below reports
  // it.
  for (int i = 0; i < 30 && Decode(part.jpeg).width != 320; ++i) ASSERT_TRUE(ReadPart(*stream, &part));
  const HttpAnswer frame = serve.Request("GET", "/frame.jpg");
  EXPECT_EQ(frame.Header("content-type"), "image/jpeg");
  const Picture picture = Decode(frame.body);
  EXPECT_TRUE(picture.ok);
  EXPECT_EQ(picture.width, 320);
  EXPECT_EQ(picture.height, 240);

  // Statistics change frame by frame, in the events and in /api/stats alike.
  std::unique_ptr<Connection> events = OpenStream(serve, "/api/events", &head);
  EXPECT_EQ(head.Header("content-type"), "text/event-stream");
  std::vector<Json> seen;
  for (int i = 0; i < 5; ++i) {
    // A blank line ends a server-sent event, so the text between "data: " and the double line feed
    // is one JSON object.
    std::string skipped, line;
    ASSERT_TRUE(events->ReadBodyUntil("data: ", &skipped));
    ASSERT_TRUE(events->ReadBodyUntil("\n\n", &line));
    seen.push_back(Json::parse(line));
  }
  for (size_t i = 1; i < seen.size(); ++i) {
    // Strictly greater: two events about the same frame would fail.
    EXPECT_GT(seen[i]["delivered"], seen[i - 1]["delivered"]);
    EXPECT_GT(seen[i]["time"], seen[i - 1]["time"]);
  }
  for (const char* member : {"delivered", "dropped", "fps", "luma", "target", "exposure", "gain", "quality",
                             "frameBytes", "budgetBytes"})
    EXPECT_TRUE(seen.back()[member].is_number()) << member;
  EXPECT_GT(seen.back()["target"], 0);
  EXPECT_GT(seen.back()["budgetBytes"], 0);
  const Json stats = serve.Request("GET", "/api/stats").BodyJson();
  // The camera keeps running between the last event and this request, so the count may already be
  // higher.
  EXPECT_GE(stats["delivered"], seen.back()["delivered"]);

  const HttpAnswer snapshot = serve.Send(serve.RequestText("POST", "/api/snapshot", "", "", true));
  ASSERT_EQ(snapshot.status, 200) << snapshot.body;
  const std::string file = snapshot.BodyJson()["file"];
  // Searching backwards from position 0 can match only at the start, so this checks that the path
  // begins with the test's own folder.
  EXPECT_EQ(file.rfind(serve.folder().path() + "/", 0), 0u) << file;
  EXPECT_TRUE(std::filesystem::is_regular_file(file)) << file;
  // The exchange is armed again for the next press.
  EXPECT_EQ(serve.Request("POST", "/api/snapshot").status, 200);
  EXPECT_EQ(serve.Stop(), 0);
}

// Sends hand-written requests that each differ from an accepted one in a single respect, so the
// status can be traced to that difference. The accepted variants come first and show that the
// token, host and port used in the others are right.
TEST(ServeTest, RequestsThatBreakTheRulesAreRefusedWithTheSecurityHeaders) {
  ServeProcess serve;
  ASSERT_GT(serve.port(), 0) << serve.url();
  const std::string host = serve.Host();
  const std::string token = serve.token();
  const std::string stats = "/api/stats";
  struct Case {
    std::string what;
    std::string raw;
    int status;
  };
  // Keeps the length and changes only the last character, to 1 if it was 0 and to 0 otherwise, so
  // the result always differs from the real token. A comparison that stopped early would accept
  // it.
  const std::string wrongToken = token.substr(0, token.size() - 1) + (token.back() == '0' ? "1" : "0");
  const std::string big(20000, 'a');
  // The Host and Origin cases carry the right token, which shows that the token alone is not
  // enough. The two Hosts are both correct, so it is the repetition that is refused. A browser can
  // send text/plain across sites without asking first, hence the 415. The accepted JSON case sets
  // mirror to 0 so as not to disturb the check after the loop. The body that is too large is only
  // announced, never sent, so the refusal must rest on Content-Length.
  const std::vector<Case> cases = {
      {"the token in the query", serve.RequestText("GET", stats), 200},
      {"the token in the header",
       "GET /api/stats HTTP/1.1\r\nHost: " + host + "\r\nX-Orbcam-Token: " + token + "\r\nConnection: close\r\n\r\n", 200},
      {"localhost", "GET /api/stats?token=" + token + " HTTP/1.1\r\nHost: localhost:" + std::to_string(serve.port()) +
                        "\r\nConnection: close\r\n\r\n",
       200},
      {"the same origin", serve.RequestText("GET", stats, "", "Origin: http://" + host + "\r\n"), 200},
      {"no token", serve.RequestText("GET", stats, "", "", false), 403},
      {"no token for the page", serve.RequestText("GET", "/", "", "", false), 403},
      {"no token for the stream", serve.RequestText("GET", "/stream.mjpg", "", "", false), 403},
      {"a wrong token", "GET /api/stats?token=" + wrongToken + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n",
       403},
      {"no Host", "GET /api/stats?token=" + token + " HTTP/1.1\r\nConnection: close\r\n\r\n", 403},
      {"two Hosts", "GET /api/stats?token=" + token + " HTTP/1.1\r\nHost: " + host + "\r\nHost: " + host +
                        "\r\nConnection: close\r\n\r\n",
       403},
      {"a rebound name", "GET /api/stats?token=" + token + " HTTP/1.1\r\nHost: attacker.example:" +
                             std::to_string(serve.port()) + "\r\nConnection: close\r\n\r\n",
       403},
      {"another port", "GET /api/stats?token=" + token + " HTTP/1.1\r\nHost: 127.0.0.1:1\r\nConnection: close\r\n\r\n",
       403},
      {"another site", serve.RequestText("GET", stats, "", "Origin: http://attacker.example\r\n"), 403},
      {"Origin null", serve.RequestText("GET", stats, "", "Origin: null\r\n"), 403},
      {"https origin", serve.RequestText("GET", stats, "", "Origin: https://" + host + "\r\n"), 403},
      {"a form post", "PATCH /api/controls?token=" + token + " HTTP/1.1\r\nHost: " + host +
                          "\r\nContent-Type: text/plain\r\nContent-Length: 15\r\nConnection: close\r\n\r\n{\"mirror\": 1}\r\n",
       415},
      {"JSON with parameters",
       "PATCH /api/controls?token=" + token + " HTTP/1.1\r\nHost: " + host +
           "\r\nContent-Type: Application/JSON; charset=utf-8\r\nContent-Length: 13\r\nConnection: close\r\n\r\n{\"mirror\": 0}",
       200},
      {"a head too large", serve.RequestText("GET", stats, "", "X-Padding: " + big + "\r\n"), 431},
      {"a body too large", "PATCH /api/controls?token=" + token + " HTTP/1.1\r\nHost: " + host +
                               "\r\nContent-Type: application/json\r\nContent-Length: 100000\r\n\r\n",
       413},
      {"an unknown path", serve.RequestText("GET", "/etc/passwd"), 404},
  };
  for (const Case& c : cases) {
    const HttpAnswer answer = serve.Send(c.raw);
    EXPECT_EQ(answer.status, c.status) << c.what << ": " << answer.body;
    ExpectSecurityHeaders(answer, c.what);
    if (c.status != 200) {
      EXPECT_TRUE(answer.BodyJson()["error"].is_string()) << c.what << ": " << answer.body;
    }
  }
  // Nothing the refused requests asked for was done.
  EXPECT_EQ(serve.Request("GET", "/api/controls").BodyJson()["mirror"]["value"], 0);

  // A head that never ends is cut off at the limit without waiting for the rest.
  Connection endless(serve.port());
  // No blank line follows the padding, so the head stays unfinished.
  endless.Send("GET /api/stats HTTP/1.1\r\nHost: " + host + "\r\nX-Padding: " + big);
  EXPECT_EQ(endless.ReadAnswer().status, 431);

  const HttpAnswer page = serve.Request("GET", "/");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.Header("content-type"), "text/html; charset=utf-8");
  EXPECT_NE(page.body.find(token), std::string::npos) << "the page keeps the token";
  // The whole text is searched, so even a plain link or a remark in the page containing this
  // prefix fails the test.
  EXPECT_EQ(page.body.find("http://"), std::string::npos) << "the page loads nothing from outside";
  EXPECT_EQ(page.body.find("https://"), std::string::npos) << "the page loads nothing from outside";
  EXPECT_EQ(serve.Stop(), 0);
}

// Frames delivered per second of the device's presentation times between two statistics.
double DeviceRate(const Json& before, const Json& after) {
  // The times are in 100-ns units: 30 frames over 10,000,000 units are 30 / 1 s = 30 per second.
  // Two statistics with the same time give 0 instead of a division by zero.
  const double frames = after["delivered"].get<double>() - before["delivered"].get<double>();
  const double seconds = (after["time"].get<double>() - before["time"].get<double>()) / 1e7;
  return seconds > 0 ? frames / seconds : 0;
}

// Measures the frame rate with one good viewer, adds one that never reads and one that reads
// slowly, and measures again. Then it goes past the limit on streams and stops the server with
// viewers still connected.
TEST(ServeTest, AStalledViewerSlowsNeitherTheCameraNorTheApiNorTheOtherViewers) {
  ServeProcess serve;
  ASSERT_GT(serve.port(), 0) << serve.url();
  HttpAnswer head;
  std::unique_ptr<Connection> first = OpenStream(serve, "/stream.mjpg", &head);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.Header("content-type"), "multipart/x-mixed-replace; boundary=frame");
  ExpectSecurityHeaders(head, "the stream");
  Part part;
  // Having one part in hand proves that the stream runs before the first statistics are taken.
  ASSERT_TRUE(ReadPart(*first, &part));

  // The rate with one viewer that keeps up, in the device's time.
  const Json alone = serve.Request("GET", "/api/stats").BodyJson();
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(ReadPart(*first, &part));
  const double aloneRate = DeviceRate(alone, serve.Request("GET", "/api/stats").BodyJson());

  // A viewer that asks for the stream and never reads: its socket fills and stays full.
  Connection stalled(serve.port());
  const int small = 4096;
  // Set before the request goes out, so that pictures do not first land in a larger buffer and
  // delay the stall.
  setsockopt(stalled.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  stalled.Send(serve.RequestText("GET", "/stream.mjpg"));
  std::unique_ptr<Connection> second = OpenStream(serve, "/stream.mjpg", &head);
  EXPECT_EQ(head.status, 200);

  const Json before = serve.Request("GET", "/api/stats").BodyJson();
  std::vector<Part> parts;
  for (int i = 0; i < 60; ++i) {
    ASSERT_TRUE(ReadPart(*first, &part)) << "part " << i;
    parts.push_back(part);
    // True for i = 0, 10, ... 50, so the second viewer reads 6 parts while the first reads 60.
    if (i % 10 == 0) {
      Part other;
      ASSERT_TRUE(ReadPart(*second, &other)) << "second viewer, part " << i;
      EXPECT_EQ(serve.Request("GET", "/api/device").status, 200) << "the API answers";
    }
  }
  for (const Part& p : {parts.front(), parts.back()}) {
    const Picture picture = Decode(p.jpeg);
    EXPECT_TRUE(picture.ok);
    EXPECT_EQ(picture.width, 640);
    EXPECT_EQ(picture.height, 480);
  }
  for (size_t i = 1; i < parts.size(); ++i) {
    // Numbers may be skipped for a viewer, but a frame must not come twice or out of order.
    EXPECT_GT(parts[i].frame, parts[i - 1].frame);
    EXPECT_GT(parts[i].time, parts[i - 1].time);
  }
  // The camera kept its pace in device time while the stalled viewer was connected (the margin
  // allows for a machine busy with other work, where the driver drops frames by itself).
  const Json after = serve.Request("GET", "/api/stats").BodyJson();
  // The count must grow by at least the 60 parts the first viewer read in between.
  EXPECT_GE(after["delivered"].get<double>() - before["delivered"].get<double>(), 60);
  // With 30 frames per second measured alone, anything above 15 passes.
  EXPECT_GT(DeviceRate(before, after), 0.5 * aloneRate) << before.dump() << "\n" << after.dump();

  // Streams are capped; the API still answers past the cap.
  std::vector<std::unique_ptr<Connection>> more;
  int refused = 0;
  for (int i = 0; i < 6; ++i) {
    // The connections are kept in the vector so that the accepted streams go on occupying their
    // places. Three streams are open already, and at least three of these six must get 503.
    more.push_back(OpenStream(serve, "/api/events", &head));
    if (head.status == 503) ++refused;
    ExpectSecurityHeaders(head, "a stream");
  }
  EXPECT_GE(refused, 3);
  EXPECT_EQ(serve.Request("GET", "/api/stats").status, 200);

  // A stop with viewers connected ends their streams and exits cleanly.
  EXPECT_EQ(serve.Stop(SIGINT), 0);
  Part rest;
  // Parts sent before the stop may still be waiting, so they are read until ReadPart fails. The
  // loop can finish only if the stream really ends.
  while (ReadPart(*first, &rest)) {
  }
  while (ReadPart(*second, &rest)) {
  }
}

TEST(ServeCliTest, ListensOnLoopbackAddressesOnly) {
  struct Case {
    const char* listen;
    const char* says;
  };
  // The first three are well-formed addresses outside loopback: all interfaces, a private network
  // and a host name. 99999 is above 65535, the highest port, and the last one has no port at all.
  const Case cases[] = {
      {"0.0.0.0:0", "no loopback address"},
      {"192.168.1.2:8080", "no loopback address"},
      {"example.com:80", "no loopback address"},
      {"127.0.0.1:99999", "no port"},
      {"127.0.0.1", "HOST:PORT"},
  };
  TempFolder folder;
  for (const Case& c : cases) {
    // New streams for each case, so a message from an earlier address cannot satisfy a later
    // check.
    std::ostringstream out, err;
    const int status = orbcam::RunCli({"--registry", folder / "r.db", "serve", "--listen", c.listen}, {}, out, err);
    EXPECT_EQ(status, 2) << c.listen;
    EXPECT_NE(err.str().find(c.says), std::string::npos) << c.listen << ": " << err.str();
  }
}

}  // namespace
}  // namespace orbcam_test
