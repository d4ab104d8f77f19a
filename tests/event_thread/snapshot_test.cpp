// The snapshot state machine and the snapshot file, with the read path's part played by the test:
// it takes ready frames and, while a snapshot is requested, calls WriteSnapshotFile as the read path
// does after a delivered image.
#include <gtest/gtest.h>

#include <filesystem>

#include "driver/usb/event_thread.h"
#include "driver/usb/snapshot_file.h"
#include "tests/event_thread/event_thread_fixture.h"

namespace event_thread {
namespace {

// Reads four bytes, lowest first; `at + 3` must lie inside the vector, so callers check the size
// beforehand. The cast keeps a top byte of 0x80 or more from being shifted into the sign bit of an
// int.
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

class SnapshotTest : public EventThreadTest {
 protected:
  // One frame through the event thread and, when it comes out ready, through the read path: the
  // delivered image is the frame number in every byte. Returns whether an image was delivered.
  bool DeliverFrame(uint8_t number, const KS_VIDEOINFOHEADER& format) {
    CompleteFrame(0, 4000);
    FrameSlot& slot = Usb()->frameAssembly.ring.frameSlots[0];
    // Succeeds only if the event thread marked the frame ready. A start-up frame is still complete
    // at this point, so the change fails and nothing is delivered.
    const bool ready = ChangeSlotState(&slot, SlotReady, SlotReading);
    // Freed in both cases, because the next CompleteFrame insists on finding slot 0 free.
    WriteLongRelease(&slot.state, SlotFree);
    if (!ready) return false;
    image_.assign(format.bmiHeader.biSizeImage, number);
    // The request is looked at only after an image exists, so a press is answered by the next
    // delivered image and not by an earlier one.
    if (ReadLongAcquire(&Usb()->snapshotRequested) != 0) WriteSnapshotFile(Usb(), image_.data(), &format);
    return true;
  }
  void Settle() { Idle(10 * host::kMillisecond); }

  std::vector<uint8_t> image_;
};

TEST_F(SnapshotTest, APressWhileStreamingWritesOneFileFromTheNextDeliveredImage) {
  Camera& device = Plug();
  Usb()->settings[kSnapShotImageSize] = 2;
  const KS_VIDEOINFOHEADER format = VideoFormat(640, 480, 24);
  PretendStreaming();
  ASSERT_TRUE(WaitFor([&] { return SnapShotState() == 2u; }));

  // Frames 1 and 2 after the stop are held back and frame 3 is the first delivered, so the loop
  // below leaves `number` at 3.
  uint8_t number = 1;
  while (!DeliverFrame(number, format)) ++number;  // the start-up frames are not delivered
  device.sim->PressButton();
  ASSERT_TRUE(WaitFor([&] { return ReadLongAcquire(&Usb()->snapshotRequested) == 1; }));
  // Gives the event thread time to write a file by mistake before the folder is checked.
  Settle();
  EXPECT_TRUE(SnapshotFiles().empty()) << "nothing before the next delivered image";

  // This is frame 4. Its number fills the image, so the file's bytes tell it apart from frame 3,
  // delivered before the press, and from the five that follow.
  const uint8_t snapped = ++number;
  ASSERT_TRUE(DeliverFrame(snapped, format));
  ASSERT_TRUE(WaitFor([&] { return SnapShotState() == 3u; }));
  // The request was used up by the write, so these further images must leave the folder with a
  // single file.
  for (int more = 0; more < 5; ++more) DeliverFrame(++number, format);

  ASSERT_EQ(SnapshotFiles(), std::vector<std::string>{"img2-001.raw"});
  const std::vector<uint8_t> file = ReadSnapshotFile("img2-001.raw");
  // A 24-byte header, then the image: 640 * 480 * 3 = 921600 bytes. The fields are checked below
  // in little-endian order, starting with the bits per pixel.
  ASSERT_EQ(file.size(), 24u + 640 * 480 * 3);
  EXPECT_EQ(file[0] | file[1] << 8, 24);
  EXPECT_EQ(file[2], 0);
  EXPECT_EQ(file[3], 0);
  EXPECT_EQ(Le32(file, 4), 640u);
  EXPECT_EQ(Le32(file, 8), 480u);
  EXPECT_EQ(Le32(file, 12), 640u * 480 * 3);
  // The still size belonging to setting 2, chosen above. It is only recorded in the header; the
  // pixels stay 640 x 480.
  EXPECT_EQ(Le32(file, 16), 1024u);
  EXPECT_EQ(Le32(file, 20), 768u);
  // First and last byte of the image, so a payload that is shifted or cut short would show.
  EXPECT_EQ(file[24], snapped);
  EXPECT_EQ(file.back(), snapped);
  EXPECT_EQ(SnapShotState(), 3u) << "3 until the application answers";
  PretendStopped();
}

TEST_F(SnapshotTest, TheHeaderDescribesTheImageAndTheRequestedStillSize) {
  Plug();
  struct Case {
    LONG width, height;
    WORD bits;
    LONG stillSetting;
    uint8_t notRgb;
    uint32_t stillWidth, stillHeight;
  } cases[] = {
      {160, 120, 24, 2, 0, 160, 120},    // below 640: the image's own size
      {320, 240, 12, 3, 1, 320, 240},    // I420
      {640, 480, 24, 0, 0, 640, 480},
      {640, 480, 24, 1, 0, 800, 600},
      {640, 480, 12, 2, 1, 1024, 768},
      {1280, 960, 24, 3, 0, 1280, 960},
      {800, 600, 24, 9, 0, 640, 480},    // an unknown setting asks for 640 x 480
      {640, 480, 24, -1, 0, 640, 480},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << "/" << c.bits << " setting " << c.stillSetting);
    Usb()->settings[kSnapShotImageSize] = c.stillSetting;
    const KS_VIDEOINFOHEADER format = VideoFormat(c.width, c.height, c.bits);
    std::vector<uint8_t> image(format.bmiHeader.biSizeImage, 0x5A);
    // Set by hand, since no button is pressed here. The write must clear it again.
    WriteLongRelease(&Usb()->snapshotRequested, 1);
    WriteSnapshotFile(Usb(), image.data(), &format);
    EXPECT_EQ(ReadLongAcquire(&Usb()->snapshotRequested), 0);
    // Every case writes the same name, so the size check also proves that an older file is
    // replaced whole. The 800 x 600 image (1440000 bytes) follows the 1280 x 960 one (3686400),
    // whose tail would otherwise remain.
    const std::vector<uint8_t> file = ReadSnapshotFile("img2-001.raw");
    ASSERT_EQ(file.size(), 24u + image.size());
    EXPECT_EQ(file[2], c.notRgb);
    EXPECT_EQ(Le32(file, 4), static_cast<uint32_t>(c.width));
    EXPECT_EQ(Le32(file, 8), static_cast<uint32_t>(c.height));
    EXPECT_EQ(Le32(file, 12), image.size());
    EXPECT_EQ(Le32(file, 16), c.stillWidth);
    EXPECT_EQ(Le32(file, 20), c.stillHeight);
    EXPECT_EQ(file[24], 0x5A);
  }
}

TEST_F(SnapshotTest, NamesThatLeaveTheSnapshotFolderAreRefused) {
  Plug();
  // A folder the host would accept, so that only the driver's check stands between.
  std::filesystem::create_directories(filesRoot_ + "/sub");
  const KS_VIDEOINFOHEADER format = VideoFormat(160, 120, 24);
  std::vector<uint8_t> image(format.bmiHeader.biSizeImage, 1);
  // Covers parent steps, both kinds of slash, drive and device prefixes, a stream suffix, a
  // control character, a wildcard and excessive length. "a..b.raw" stays in the folder, yet is
  // refused as well: two dots in a row are enough.
  const std::string hostile[] = {
      "",
      "..",
      "..\\escape.raw",
      "../escape.raw",
      "sub\\inside.raw",
      "sub/inside.raw",
      "C:escape.raw",
      "\\??\\C:\\escape.raw",
      "\\DosDevices\\D:\\escape.raw",
      "img.raw:stream",
      "a..b.raw",
      std::string("bell\x07.raw"),
      "wild*.raw",
      std::string(200, 'x'),
  };
  for (const std::string& name : hostile) {
    SCOPED_TRACE("\"" + name + "\"");
    SetSnapShotFileName(name);
    WriteLongRelease(&Usb()->snapshotRequested, 1);
    WriteSnapshotFile(Usb(), image.data(), &format);
    EXPECT_EQ(ReadLongAcquire(&Usb()->snapshotRequested), 0) << "the request is dropped";
    // The written flag stays 0 on a refusal, so the event thread is not told of a file that does
    // not exist.
    EXPECT_EQ(ReadLongAcquire(&Usb()->snapshotWritten), 0);
    EXPECT_TRUE(SnapshotFiles().empty());
  }
  // A value that is absent is a different case from the empty one in the list above.
  Registry().DeleteValue(bring_up::DeviceSettingsKey(0), "SnapShotFileName");
  WriteSnapshotFile(Usb(), image.data(), &format);
  EXPECT_TRUE(SnapshotFiles().empty()) << "no name, no file";

  // The same image and folder now give a file, so the refusals above were due to the names. Single
  // dots are accepted. The request flag is 0 here: testing it is the caller's job, not
  // WriteSnapshotFile's.
  SetSnapShotFileName("Still.001.raw");
  WriteSnapshotFile(Usb(), image.data(), &format);
  EXPECT_EQ(SnapshotFiles(), std::vector<std::string>{"Still.001.raw"});
  EXPECT_EQ(ReadLongAcquire(&Usb()->snapshotWritten), 1);
}

TEST(SnapshotName, PlainNamesOnly) {
  struct Case {
    const char16_t* name;
    bool accepted;
  } cases[] = {
      {u"img2-001.raw", true}, {u"a.b.c", true},    {u".hidden", true},  {u"", false},
      {u".", true},            {u"..", false},      {u"a\\b", false},    {u"a/b", false},
      {u"c:", false},          {u"x|y", false},     {u"q?", false},      {u"tab\tname", false},
  };
  for (const Case& c : cases) {
    const std::u16string name(c.name);
    // The length is passed in characters, without the terminator, so the empty name arrives as
    // length 0.
    EXPECT_EQ(IsSafeSnapshotName(reinterpret_cast<PCWSTR>(name.c_str()), static_cast<ULONG>(name.size())), c.accepted)
        << std::string(name.begin(), name.end());
  }
}

TEST_F(SnapshotTest, APressWhileIdleAsksForTheStreamThenFallsBackAfter200Polls) {
  Camera& device = Plug();
  // Read before the press, so the measured time covers the whole wait and the lower bound holds.
  const int64_t pressed = host::Now();
  device.sim->PressButton();
  ASSERT_TRUE(WaitFor([&] { return SnapShotState() == 1u; }));
  ASSERT_TRUE(WaitFor([&] { return SnapShotState() == 0u; }, 60 * host::kSecond));
  const int64_t waited = host::Now() - pressed;
  // 200 polls of 50 ms are 10 s. The extra second in the upper bound allows for noticing the press
  // and for this test's own polling.
  EXPECT_GE(waited, 200 * 50 * host::kMillisecond);
  EXPECT_LT(waited, 200 * 50 * host::kMillisecond + host::kSecond);
}

TEST_F(SnapshotTest, APressWhileIdleThenAStreamStartArmsTheSnapshot) {
  Camera& device = Plug();
  device.sim->PressButton();
  ASSERT_TRUE(WaitFor([&] { return SnapShotState() == 1u; }));
  // About 40 of the 200 polls, so the machine is still in state 1 when the stream appears.
  Idle(2 * host::kSecond);
  PretendStreaming();
  ASSERT_TRUE(WaitFor([&] { return SnapShotState() == 2u; }));
  EXPECT_EQ(ReadLongAcquire(&Usb()->snapshotRequested), 0) << "the press that woke the application is spent";
  PretendStopped();
}

TEST_F(SnapshotTest, AnswerFiveWaitsForTheStreamOrFallsBackAfter200Polls) {
  Camera& device = Plug();
  const KS_VIDEOINFOHEADER format = VideoFormat(160, 120, 24);
  PretendStreaming();
  ASSERT_TRUE(WaitFor([&] { return SnapShotState() == 2u; }));
  uint8_t number = 1;
  while (!DeliverFrame(number, format)) ++number;
  device.sim->PressButton();
  ASSERT_TRUE(WaitFor([&] { return ReadLongAcquire(&Usb()->snapshotRequested) == 1; }));
  Settle();
  // Answers the request and moves the machine to 3, the state from which the application's 5 is
  // tried below.
  DeliverFrame(++number, format);
  ASSERT_TRUE(WaitFor([&] { return SnapShotState() == 3u; }));

  // Streaming: the application's 5 goes back to 2 at once.
  Registry().SetDword(bring_up::DeviceSettingsKey(0), "SnapShotState", 5);
  ASSERT_TRUE(WaitFor([&] { return SnapShotState() == 2u; }));

  // A second snapshot, then the stream ends; the application's 5 now waits 200 polls of 100 ms.
  Idle(host::kSecond);  // the button's level falls between the presses
  device.sim->PressButton();
  ASSERT_TRUE(WaitFor([&] { return ReadLongAcquire(&Usb()->snapshotRequested) == 1; }));
  Settle();
  DeliverFrame(++number, format);
  ASSERT_TRUE(WaitFor([&] { return SnapShotState() == 3u; }));
  // The stop must come before the 5 is written. With runState still 3, the machine would go
  // straight back to 2, as it did above.
  PretendStopped();
  Registry().SetDword(bring_up::DeviceSettingsKey(0), "SnapShotState", 5);
  // Reading the clock after the write loses nothing, because host time does not pass while this
  // thread runs.
  const int64_t answered = host::Now();
  ASSERT_TRUE(WaitFor([&] { return SnapShotState() == 0u; }, 60 * host::kSecond));
  const int64_t waited = host::Now() - answered;
  // 200 polls of 100 ms are 20 s, twice the wait after a press while idle.
  EXPECT_GE(waited, 200 * 100 * host::kMillisecond);
  EXPECT_LT(waited, 200 * 100 * host::kMillisecond + host::kSecond);
}

}  // namespace
}  // namespace event_thread
