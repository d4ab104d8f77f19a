// The registry command channel on the simulated configuration memory: the six commands, the
// transactions they send, and a client's "Data" of any length and content.
#include <gtest/gtest.h>

#include "host/kernel/clock.h"
#include "host/kernel/pool_stats.h"
#include "host/kernel/threads.h"
#include "tests/service_mode/channel_fixture.h"

namespace service_mode_test {
namespace {

// The poll period these tests count in: waits and time limits are multiples of it, and a single
// command is expected to be answered within one period plus the bus time it needs.
constexpr int64_t kPoll = 200 * host::kMillisecond;

using Bytes = std::vector<uint8_t>;

// Builds the logged form of a write, with the leading false in the place of the read flag, so that
// an expected transaction can be compared with the log by equality.
MemoryTransaction Wrote(uint8_t address, Bytes data) { return {false, address, std::move(data)}; }

// Only the transactions that carry data: the address-only writes that precede each read and the
// reads themselves are left out.
std::vector<MemoryTransaction> DataWrites(const std::vector<MemoryTransaction>& log) {
  std::vector<MemoryTransaction> out;
  for (const MemoryTransaction& t : log)
    if (!t.read && !t.data.empty()) out.push_back(t);
  return out;
}

std::vector<MemoryTransaction> Reads(const std::vector<MemoryTransaction>& log) {
  std::vector<MemoryTransaction> out;
  for (const MemoryTransaction& t : log)
    if (t.read) out.push_back(t);
  return out;
}

using CommandChannelTest = ChannelTest;

TEST_F(CommandChannelTest, ReadIdAnswersWithinOnePoll) {
  StartChannel();
  // The header's address is 0, yet the four bytes are expected at address 4: the id has a fixed
  // place, and the header only takes up the first four bytes of "Data".
  Answer wrote = Run(CommandWriteId, Concat(Header(0, 0), {0xDE, 0xAD, 0xBE, 0xEF}));
  ASSERT_TRUE(wrote.answered);
  EXPECT_EQ(wrote.result, kCommandSucceeded);
  EXPECT_EQ(DataWrites(TakeMemoryLog()), std::vector{Wrote(4, {0xDE, 0xAD, 0xBE, 0xEF})});

  Answer read = Run(CommandReadId);
  ASSERT_TRUE(read.answered);
  EXPECT_EQ(read.result, kCommandSucceeded);
  // Header (cleared: command 1 takes no input) and memory bytes 4..7.
  EXPECT_EQ(read.data, (Bytes{0, 0, 0, 0, 0xDE, 0xAD, 0xBE, 0xEF}));
  // The 2 ms beyond one poll leave room for the bus transaction itself. A channel that needed a
  // second poll to deliver its answer would exceed the bound by far.
  EXPECT_LE(read.elapsed, kPoll + 2 * host::kMillisecond);
  EXPECT_EQ(Reads(TakeMemoryLog()).size(), 1u);  // one transaction of four bytes
}

TEST_F(CommandChannelTest, WriteListAppendsTheTerminatorInOneTransaction) {
  StartChannel();
  // The address 0x77 and count 0x1234 are deliberately odd: the list must still land at address 8,
  // with a length taken from the payload and not from the header.
  Answer answer = Run(CommandWriteList, Concat(Header(0x77, 0x1234), {0x12, 0x34}));
  ASSERT_TRUE(answer.answered);
  EXPECT_EQ(answer.result, kCommandSucceeded);
  EXPECT_EQ(DataWrites(TakeMemoryLog()), std::vector{Wrote(8, {0x12, 0x34, 0xFF, 0xFF})});
}

TEST_F(CommandChannelTest, ReadBytesStopsAt500InChunksOfFive) {
  StartChannel(DefectMemory(20));
  // A count above the limit is cut to 500 without an error, and the answer echoes the header as
  // the client wrote it, so it still says 600 in front of 500 bytes.
  const Bytes header = Header(0x10, 600);
  Answer answer = Run(CommandReadBytes, header);
  ASSERT_TRUE(answer.answered);
  EXPECT_EQ(answer.result, kCommandSucceeded);
  ASSERT_TRUE(answer.data);
  ASSERT_EQ(answer.data->size(), 4u + 500u);
  EXPECT_EQ(Bytes(answer.data->begin(), answer.data->begin() + 4), header);

  const std::vector<MemoryTransaction> reads = Reads(TakeMemoryLog());
  ASSERT_EQ(reads.size(), 100u);
  Bytes delivered;
  for (size_t i = 0; i < reads.size(); ++i) {
    EXPECT_EQ(reads[i].data.size(), 5u);
    // The cast wraps the expected address as the memory does. Chunk 47 starts at 0x10 + 235 = 251,
    // and chunk 48 at 0x10 + 240 = 256, which becomes 0.
    EXPECT_EQ(reads[i].address, static_cast<uint8_t>(0x10 + 5 * i)) << "chunk " << i;
    delivered.insert(delivered.end(), reads[i].data.begin(), reads[i].data.end());
  }
  // The answer must be the chunks joined in the order they were read, without a gap or a byte
  // repeated at a chunk border.
  EXPECT_EQ(Bytes(answer.data->begin() + 4, answer.data->end()), delivered);
  // The memory's 256 addresses wrap: the signature at 0 comes round at offset 256 - 0x10.
  EXPECT_EQ(Bytes(answer.data->begin() + 4 + 0xF0, answer.data->begin() + 4 + 0xF4), (Bytes{0x01, 0x12, 0x23, 0x34}));
}

TEST_F(CommandChannelTest, WriteBytesTakesTheSmallerOfCountAndPayload) {
  StartChannel();
  const Bytes payload = {1, 2, 3, 4, 5, 6};
  // The header claims 10 bytes but only 6 follow, so 6 are written. They go out in chunks of at
  // most four: 1 to 4 at 0x20, then 5 and 6 at 0x24.
  Answer answer = Run(CommandWriteBytes, Concat(Header(0x20, 10), payload));
  ASSERT_TRUE(answer.answered);
  EXPECT_EQ(answer.result, kCommandSucceeded);
  EXPECT_EQ(DataWrites(TakeMemoryLog()), (std::vector{Wrote(0x20, {1, 2, 3, 4}), Wrote(0x24, {5, 6})}));

  // Reading back shows that both chunks reached the memory at adjoining addresses, which the log
  // of sent transactions alone does not prove.
  Answer back = Run(CommandReadBytes, Header(0x20, 6));
  EXPECT_EQ(back.result, kCommandSucceeded);
  EXPECT_EQ(back.data, Concat(Header(0x20, 6), payload));
}

TEST_F(CommandChannelTest, WritesWrapAtTheEndOfTheMemory) {
  StartChannel();
  // The four bytes go to 0xFE, 0xFF, 0x00 and 0x01, so the read of two bytes from address 0 finds
  // the last two, 0xA3 and 0xA4.
  Answer answer = Run(CommandWriteBytes, Concat(Header(0xFE, 4), {0xA1, 0xA2, 0xA3, 0xA4}));
  EXPECT_EQ(answer.result, kCommandSucceeded);
  EXPECT_EQ(Run(CommandReadBytes, Header(0, 2)).data, Concat(Header(0, 2), {0xA3, 0xA4}));
}

TEST_F(CommandChannelTest, UnknownCommandsFailWithoutTouchingTheBus) {
  StartChannel();
  for (ULONG command : {6u, 9u, 255u, 0xFFFFFFFFu}) {
    Answer answer = Run(command, Concat(Header(0, 4), {1, 2, 3, 4}));
    ASSERT_TRUE(answer.answered) << command;
    EXPECT_EQ(answer.result, kCommandFailed) << command;
    // The whole log must be empty, address-only writes included. DataWrites would hide those, so
    // the check is made on the unfiltered log.
    EXPECT_TRUE(TakeMemoryLog().empty()) << command;
  }
}

TEST_F(CommandChannelTest, MissingOrMistypedCommandFails) {
  StartChannel();
  // The request is raised by hand because Run supplies a command number, and here "CMD" must not
  // exist yet. The channel still has to answer, or a client would wait until its own time limit.
  ASSERT_EQ(Registry().SetDword(kSettingsKey, "CMDStatus", kCommandRequested), STATUS_SUCCESS);
  Answer missing = Await(10 * kPoll);
  ASSERT_TRUE(missing.answered);
  EXPECT_EQ(missing.result, kCommandFailed);

  // The text "1" spells a valid command number, but the value's type decides: it is not converted,
  // and the command fails without any bus traffic.
  ASSERT_EQ(Registry().SetString(kSettingsKey, "CMD", "1"), STATUS_SUCCESS);
  ASSERT_EQ(Registry().SetDword(kSettingsKey, "CMDStatus", kCommandRequested), STATUS_SUCCESS);
  Answer text = Await(10 * kPoll);
  ASSERT_TRUE(text.answered);
  EXPECT_EQ(text.result, kCommandFailed);
  EXPECT_TRUE(TakeMemoryLog().empty());
}

// "Data" as a client may leave it: every case must stay inside the 512-byte buffer, and a command
// that cannot be carried out answers 1.
struct DataCase {
  const char* name;
  ULONG command;
  // The raw registry value, header included. The cases shorter than four bytes therefore have no
  // complete header at all.
  Bytes data;
  ULONG result;
  size_t bytesWritten;  // data bytes sent to the memory
};

// The parentheses matter: Bytes{n, value} would make a vector of two elements instead of n copies
// of value.
Bytes Filled(size_t n, uint8_t value) { return Bytes(n, value); }

TEST_F(CommandChannelTest, ClientDataOfAnyShape) {
  // The limits follow from the 512-byte buffer and its 4-byte header. A payload of 508 fills it
  // exactly, and 509 makes 513 and fails. A list also needs two bytes for its terminator: 4 + 506
  // + 2 = 512 fits and sends 508 bytes, while 4 + 507 + 2 = 513 is refused. An id sends four bytes
  // whatever the payload length, and an empty list sends just its terminator.
  const DataCase cases[] = {
      {"longer than the buffer (write)", CommandWriteBytes, Concat(Header(0, 600), Filled(596, 0x11)), 1, 0},
      {"longer than the buffer (read)", CommandReadBytes, Concat(Header(0, 4), Filled(509, 0x11)), 1, 0},
      {"longer than the buffer (id)", CommandWriteId, Filled(513, 0x22), 1, 0},
      {"shorter than the header (write)", CommandWriteBytes, {0x10, 0}, 1, 0},
      {"shorter than the header (read)", CommandReadBytes, {0x10, 0, 5}, 1, 0},
      {"shorter than the header (id)", CommandWriteId, {}, 1, 0},
      {"shorter than the header (list)", CommandWriteList, {1, 2, 3}, 1, 0},
      {"count beyond the payload", CommandWriteBytes, Concat(Header(0x30, 0xFFFF), {7, 8, 9}), 0, 3},
      {"count below the payload", CommandWriteBytes, Concat(Header(0x30, 1), {7, 8, 9}), 0, 1},
      {"count 0", CommandWriteBytes, Concat(Header(0x30, 0), {7, 8, 9}), 0, 0},
      {"the whole buffer", CommandWriteBytes, Concat(Header(0, 0xFFFF), Filled(508, 0x5A)), 0, 508},
      {"list leaving no room for the terminator", CommandWriteList, Concat(Header(0, 0), Filled(507, 1)), 1, 0},
      {"list that just fits", CommandWriteList, Concat(Header(0, 0), Filled(506, 1)), 0, 508},
      {"empty list", CommandWriteList, Header(0, 0), 0, 2},
      {"id missing bytes", CommandWriteId, Concat(Header(0, 0), {0xAB, 0xCD}), 0, 4},
      {"id with extra bytes", CommandWriteId, Concat(Header(0, 0), {1, 2, 3, 4, 5, 6}), 0, 4},
  };
  // One channel serves all the cases, so each refused command must also leave it able to carry out
  // the next one.
  StartChannel();
  for (const DataCase& c : cases) {
    SCOPED_TRACE(c.name);
    Answer answer = Run(c.command, c.data);
    ASSERT_TRUE(answer.answered);
    EXPECT_EQ(answer.result, c.result);
    size_t written = 0;
    // A long payload is split over many transactions, so the sizes are added up. Refused commands
    // must come to 0, which rules out a partial write before the failure.
    for (const MemoryTransaction& t : DataWrites(TakeMemoryLog())) written += t.data.size();
    EXPECT_EQ(written, c.bytesWritten);
  }
}

TEST_F(CommandChannelTest, IdBytesTheClientLeftOutAreZero) {
  StartChannel();
  // A read first fills the buffer; the next command must not take those bytes for its own.
  ASSERT_EQ(Run(CommandWriteBytes, Concat(Header(0x40, 4), {9, 9, 9, 9})).result, kCommandSucceeded);
  ASSERT_EQ(Run(CommandReadBytes, Header(0x40, 4)).result, kCommandSucceeded);
  TakeMemoryLog();
  Answer answer = Run(CommandWriteId, Concat(Header(0, 0), {0xAB}));
  EXPECT_EQ(answer.result, kCommandSucceeded);
  // The three missing bytes are zeros and not the 9s that the read before left in the buffer. A
  // channel that did not clear the buffer between commands would write 0xAB, 9, 9, 9 or similar
  // leftovers.
  EXPECT_EQ(DataWrites(TakeMemoryLog()), std::vector{Wrote(4, {0xAB, 0, 0, 0})});
}

TEST_F(CommandChannelTest, ReadBytesOfCountZeroAnswersTheHeaderAlone) {
  StartChannel();
  Answer answer = Run(CommandReadBytes, Header(0x42, 0));
  // A count of 0 is a valid request and not an error: the answer is just the echoed header, with
  // no memory bytes behind it.
  EXPECT_EQ(answer.result, kCommandSucceeded);
  EXPECT_EQ(answer.data, Header(0x42, 0));
}

TEST_F(CommandChannelTest, DataOfAnotherTypeFails) {
  StartChannel();
  // A DWORD is four bytes long, just the size of a header, so the length cannot be what fails this
  // command. Only the value's type can.
  ASSERT_EQ(Registry().SetDword(kSettingsKey, "Data", 0x00040010), STATUS_SUCCESS);
  // Run is given no data here and leaves the value in the registry as it is, which is how the
  // wrongly typed "Data" reaches the channel.
  Answer dword = Run(CommandReadBytes);
  EXPECT_EQ(dword.result, kCommandFailed);
  // The text is longer than a header, so again it is the type and not the size that must make the
  // write fail.
  ASSERT_EQ(Registry().SetString(kSettingsKey, "Data", "0123456789"), STATUS_SUCCESS);
  Answer text = Run(CommandWriteBytes);
  EXPECT_EQ(text.result, kCommandFailed);
  EXPECT_TRUE(DataWrites(TakeMemoryLog()).empty());

  ASSERT_EQ(Registry().DeleteValue(kSettingsKey, "Data"), STATUS_SUCCESS);
  Answer missing = Run(CommandReadBytes);
  EXPECT_EQ(missing.result, kCommandFailed);
  // A failed read must not create "Data": a client that finds the value could take it for an
  // answer.
  EXPECT_FALSE(missing.data);
}

TEST_F(CommandChannelTest, ReadListStopsAtTheTerminator) {
  StartChannel();
  // The first word read is already the terminator, which is a valid empty list. The answer is a
  // cleared header alone, and the terminator is not part of it.
  Answer blank = Run(CommandReadList);
  EXPECT_EQ(blank.result, kCommandSucceeded);
  EXPECT_EQ(blank.data, Header(0, 0));

  ASSERT_EQ(Run(CommandWriteList, Concat(Header(0, 0), {0x01, 0x02, 0x03, 0x04})).result, kCommandSucceeded);
  Answer list = Run(CommandReadList);
  EXPECT_EQ(list.result, kCommandSucceeded);
  EXPECT_EQ(list.data, (Bytes{0, 0, 0, 0, 0x01, 0x02, 0x03, 0x04}));
  // Word by word from address 8: three words read, the third the terminator.
  const std::vector<MemoryTransaction> reads = Reads(TakeMemoryLog());
  ASSERT_EQ(reads.size(), 3u);
  // The words are at 8, 10 and 12. The terminator is read from the bus but left out of the answer,
  // which ends with 0x03, 0x04.
  EXPECT_EQ(reads[2], (MemoryTransaction{true, 12, {0xFF, 0xFF}}));
}

TEST_F(CommandChannelTest, ReadListWithoutTerminatorFails) {
  StartChannel();
  // No 0xFF 0xFF word anywhere in the 256 bytes: the reads wrap round until the buffer is full.
  ASSERT_EQ(Run(CommandWriteBytes, Concat(Header(0, 256), Filled(256, 0x00))).result, kCommandSucceeded);
  // The limit is stated here because this command needs 254 transactions before it gives up, far
  // more than the other commands of this test class.
  Answer answer = Run(CommandReadList, std::nullopt, 60 * host::kSecond);
  ASSERT_TRUE(answer.answered);
  EXPECT_EQ(answer.result, kCommandFailed);
  // The buffer has 512 - 4 = 508 bytes for the list, so the full buffer is what ends the loop,
  // after almost two rounds of the 256 addresses.
  EXPECT_EQ(Reads(TakeMemoryLog()).size(), 254u);  // 508 payload bytes, two at a time
}

// Register 0x01 selects the memory's bus mode before every command: HV7131R (0) and OV7648 (2)
// share the bus in mode 2. A write also sets register 0x02 = 0x10.
TEST_F(CommandChannelTest, BusModeFollowsTheSensor) {
  // Each pass builds a channel for another sensor number, and the StopChannel at its end clears
  // the way for the next pass.
  for (LONG sensor = 0; sensor < 7; ++sensor) {
    SCOPED_TRACE(sensor);
    StartChannel(BlankMemory(), sensor);
    const uint8_t mode = (sensor == 0 || sensor == 2) ? 2 : 0;
    ASSERT_EQ(Run(CommandReadId).result, kCommandSucceeded);
    auto writes = TakeRegisterWrites();
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes[0], (std::pair<uint16_t, Bytes>{0x01, {mode}}));
    // For a read, the register after the mode is 0x08 directly: register 0x02 is set for writes
    // only.
    EXPECT_EQ(writes[1].first, 0x08);

    ASSERT_EQ(Run(CommandWriteId, Concat(Header(0, 0), {1, 2, 3, 4})).result, kCommandSucceeded);
    writes = TakeRegisterWrites();
    ASSERT_GE(writes.size(), 3u);
    EXPECT_EQ(writes[0], (std::pair<uint16_t, Bytes>{0x01, {mode}}));
    EXPECT_EQ(writes[1], (std::pair<uint16_t, Bytes>{0x02, {0x10}}));
    // The fourth to seventh bytes are the id and the 0x04 before them is its memory address. The
    // order of the three writes counts too: mode and register 0x02 have to be in place before this
    // one.
    EXPECT_EQ(writes[2], (std::pair<uint16_t, Bytes>{0x08, {0xD0, 0x50, 0x04, 1, 2, 3, 4, 0x10}}));
    StopChannel();
  }
}

TEST_F(CommandChannelTest, BusFailureIsReportedAsFailure) {
  StartChannel();
  // The camera goes away while the channel's thread keeps running, so commands are still taken up
  // and must be answered with a failure.
  Camera().Disconnect();
  // A marker byte no answer could consist of, since an answer begins with a four-byte header. If
  // it is still there afterwards, the failed command did not write "Data".
  ASSERT_EQ(Registry().SetValue(kSettingsKey, host::RegistryValue::Binary("Data", {0xEE})), STATUS_SUCCESS);
  // Only the two commands without input can be used with the marker. A read of bytes would already
  // fail because one byte is no header, which would say nothing about the bus.
  for (ULONG command : {CommandReadId, CommandReadList}) {
    Answer answer = Run(command);
    ASSERT_TRUE(answer.answered);
    EXPECT_EQ(answer.result, kCommandFailed);
    EXPECT_EQ(answer.data, Bytes{0xEE}) << "no answer data for a failed read";
  }
  EXPECT_EQ(Run(CommandWriteBytes, Concat(Header(0, 4), {1, 2, 3, 4})).result, kCommandFailed);
}

// A camera without the memory: every transaction ends unacknowledged, and the channel says so
// instead of answering zeros for a read and success for a write that went nowhere.
TEST_F(CommandChannelTest, AMemoryThatDoesNotAnswerFailsEveryCommand) {
  sim::SimConfig config = BlankMemory();
  config.eeprom = sim::EepromContent::Absent;
  StartChannel(config);
  for (ULONG command : {CommandReadId, CommandReadList, CommandReadBytes}) {
    SCOPED_TRACE(command);
    // Only CommandReadBytes needs this header, to ask for four bytes from address 0. Without it
    // that command would fail for its input and not for the silent memory.
    const Answer answer = Run(command, Header(0, 4));
    ASSERT_TRUE(answer.answered);
    EXPECT_EQ(answer.result, kCommandFailed);
  }
  EXPECT_EQ(Run(CommandWriteBytes, Concat(Header(0, 4), {1, 2, 3, 4})).result, kCommandFailed);
  EXPECT_EQ(Run(CommandWriteId, Concat(Header(0, 0), {0xDE, 0xAD, 0xBE, 0xEF})).result, kCommandFailed);
}

TEST_F(CommandChannelTest, OnlyStatusOneStartsACommand) {
  StartChannel();
  // "CMD" holds a valid command throughout, so the status value alone keeps it from running.
  ASSERT_EQ(Registry().SetDword(kSettingsKey, "CMD", CommandReadId), STATUS_SUCCESS);
  for (ULONG status : {0u, 2u, 3u}) {
    ASSERT_EQ(Registry().SetDword(kSettingsKey, "CMDStatus", status), STATUS_SUCCESS);
    host::SleepFor(3 * kPoll);
    host::RegistryValue value;
    // 99 is none of the statuses tried, so a value that was not read cannot pass for an unchanged
    // one.
    ULONG still = 99;
    ASSERT_EQ(Registry().GetValue(kSettingsKey, "CMDStatus", &value), STATUS_SUCCESS);
    ASSERT_TRUE(value.GetDword(&still));
    EXPECT_EQ(still, status);
  }
  // The status is checked for its type as well: the text "1" is not the number 1 and starts
  // nothing.
  ASSERT_EQ(Registry().SetString(kSettingsKey, "CMDStatus", "1"), STATUS_SUCCESS);
  host::SleepFor(3 * kPoll);
  host::RegistryValue result;
  // No command has run in this test, so "CMDResult" must not even exist.
  EXPECT_NE(Registry().GetValue(kSettingsKey, "CMDResult", &result), STATUS_SUCCESS);
  EXPECT_TRUE(TakeMemoryLog().empty());
}

TEST_F(CommandChannelTest, StopEndsTheThread) {
  StartChannel();
  EXPECT_EQ(host::LiveSystemThreads(), 1);
  StopChannel();
  host::WaitForSystemThreads();
  EXPECT_EQ(host::LiveSystemThreads(), 0);
}

TEST_F(CommandChannelTest, NoChannelWithoutAThreadOrATarget) {
  testsupport::SimChannel port(BlankMemory());
  // Taken after the port is built, so that any difference at the end comes from the attempts to
  // create a channel.
  const int64_t blocks = host::GetPoolCounts(ORB_POOL_TAG).outstandingBlocks;
  std::u16string path = u"\\Registry\\MACHINE\\X";
  // Both lengths count bytes, not characters: the 19 characters give a length of 38 and, with the
  // terminating null, a capacity of 40. The structure points into path, which must stay unchanged
  // while it is in use.
  UNICODE_STRING text{static_cast<USHORT>(path.size() * 2), static_cast<USHORT>(path.size() * 2 + 2),
                      reinterpret_cast<PWSTR>(path.data())};

  // With a complete target, thread creation is the only step that can fail here. The block count
  // below then shows that the channel's memory was given back.
  host::SetSystemThreadCreationFails(true);
  EXPECT_EQ(CreateCommandChannel(CommandChannelTarget{nullptr, &port, &text, 3}), nullptr);
  // Switched back at once, or the next calls would return null for the missing thread and not for
  // their incomplete target.
  host::SetSystemThreadCreationFails(false);
  EXPECT_EQ(CreateCommandChannel(CommandChannelTarget{nullptr, nullptr, &text, 3}), nullptr);
  EXPECT_EQ(CreateCommandChannel(CommandChannelTarget{nullptr, &port, nullptr, 3}), nullptr);
  // The cast selects the overload that takes a device extension; a bare nullptr would not say
  // which one is meant.
  EXPECT_EQ(CreateCommandChannel(static_cast<DeviceExtension*>(nullptr)), nullptr);
  EXPECT_EQ(host::GetPoolCounts(ORB_POOL_TAG).outstandingBlocks, blocks);
  EXPECT_EQ(host::LiveSystemThreads(), 0);
}

}  // namespace
}  // namespace service_mode_test
