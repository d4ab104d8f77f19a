/*
 * Runs a simulated camera, its bus and a started driver device together, while a second thread
 * does the event thread's work. StartStream sets the run state and sends the reads out before
 * capture goes on. The second thread then sleeps on the camera's semaphore, takes the event bits,
 * and either copies finished slots into frames_ or runs a recovery step. Tests poll frames_,
 * trace_ and the counters from their own thread, so mutex_ guards the two lists and the counters
 * are atomic.
 */
#include "tests/transfers/transfer_rig.h"

#include <gtest/gtest.h>

#include "driver/usb/event_steps.h"
#include "driver/usb/event_thread.h"
#include "driver/usb/frame_assembly.h"
#include "driver/usb/transfers.h"

namespace transfers_test {
namespace {

constexpr USHORT kControlRegister = 0x01;
constexpr UCHAR kCaptureBit = 0x04;
constexpr USHORT kClockDividerRegister = 0x17;
constexpr UCHAR kSlowestDivider = 0x1F;

}  // namespace

TransferRig::TransferRig(const sim::SimConfig& config) {
  std::string error;
  sim_ = sim::SimCamera::Create(config, &error);
  if (!sim_) {
    ADD_FAILURE() << error;
    return;
  }
  sim_->KeepSentFrames(24);
  bus_ = std::make_unique<host::usb::Bus>(*sim_);
  bus_->SetTraceSink([this](const std::string& line) {
    std::lock_guard lock(mutex_);
    trace_.push_back(line);
  });
  device_ = std::make_unique<bring_up::CameraOnStack>();
  const NTSTATUS status = device_->Start(bus_->LowerDeviceObject(), bus_->PhysicalDeviceObject());
  if (!NT_SUCCESS(status)) {
    ADD_FAILURE() << "device start: 0x" << std::hex << status;
    return;
  }
  started_ = true;
  standIn_ = std::make_unique<host::HostThread>([this] { Serve(); });
}

TransferRig::~TransferRig() {
  if (standIn_) {
    // Set before the semaphore is released, because Serve looks at stop_ only after a wake.
    // Joining before the drain below keeps a recovery from sending reads out again.
    stop_ = true;
    KeSetEvent(&camera()->recoveryWake, 0, FALSE);  // a pause between recoveries ends
    KeReleaseSemaphore(&camera()->eventSemaphore, 0, 1, FALSE);
    standIn_->Join();
    standIn_.reset();
  }
  if (device_ && started_) {
    SetCapture(false);
    PauseStreaming(camera());
    // Hung reads end only when their pipe is aborted.
    camera()->AbortPipe(0, VideoIsoPipe);
    camera()->AbortPipe(0, VideoBulkPipe);
    // One read may remain: the button read, which ends with device_.
    EXPECT_TRUE(RunUntil([&] { return ReadLongAcquire(&camera()->inFlight) <= 1; }, 10'000))
        << "video reads still in flight";
  }
  device_.reset();  // aborts the button read and drains it
  // The sink captures this rig, so it goes before the bus does; the bus in turn refers to *sim_,
  // which goes last.
  if (bus_) bus_->SetTraceSink(nullptr);
  bus_.reset();
  sim_.reset();
}

NTSTATUS TransferRig::SelectAlternate(int alternate) {
  UsbCamera* c = camera();
  c->AbortPipe(0, ButtonPipe);
  // The count covers video reads as well, so one that stays out for 1000 simulated ms makes this
  // fail.
  if (!RunUntil([&] { return ReadLongAcquire(&c->inFlight) == 0; }, 1000)) return STATUS_IO_TIMEOUT;
  const NTSTATUS status = c->SelectAlternateSetting(static_cast<ULONG>(alternate), 0);
  if (!NT_SUCCESS(status)) return status;
  return NT_SUCCESS(ArmButtonTransfer(c)) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

NTSTATUS TransferRig::StartStream(int alternate, LONG runState) {
  UsbCamera* c = camera();
  NTSTATUS status = SelectAlternate(alternate);
  if (!NT_SUCCESS(status)) return status;
  WriteLongRelease(&c->isoMode, alternate > 0 ? 1 : 0);
  ResetFrameAssembly(&c->frameAssembly);
  ResetVideoErrorCounts(c);
  // A wake left over from an earlier pause would cut short the first wait between recoveries.
  KeResetEvent(&c->recoveryWake);
  // As stream start does: the state first, so a read that completes at once goes out again.
  InterlockedExchange(&c->runState, runState);
  status = StartVideoTransfers(c);
  if (!NT_SUCCESS(status)) return status;
  SetCapture(true);
  return status;
}

void TransferRig::SetCapture(bool on) {
  const UCHAR control = sim_->BridgeRegister(kControlRegister);
  // Only the capture bit changes: 0x01 becomes 0x05 when turned on, and 0x05 goes back to 0x01.
  camera()->WriteRegister(kControlRegister,
                          on ? static_cast<UCHAR>(control | kCaptureBit) : static_cast<UCHAR>(control & ~kCaptureBit));
}

void TransferRig::SlowClock() { camera()->WriteRegister(kClockDividerRegister, kSlowestDivider); }

void TransferRig::Serve() {
  UsbCamera* c = camera();
  for (;;) {
    KeWaitForSingleObject(&c->eventSemaphore, Executive, KernelMode, FALSE, nullptr);
    if (stop_) return;
    // Fetches and clears both bits in one step, so a bit posted later survives for the next wake.
    // Several posts before a wake count as one.
    const LONG flags = InterlockedAnd(&c->eventFlags, ~static_cast<LONG>(EventFrameReady | EventTransferError));
    if (flags & EventFrameReady) TakeFinishedFrames();
    if (flags & EventTransferError) {
      // Counted before the step and recoveries_ after it, so a difference of one means a recovery
      // is still running.
      ++transferErrors_;
      if (autoRecover_) {
        // The event thread's own step: the pause between fruitless recoveries, then the recovery
        // with its own count.
        RunRecoverStep(c);
        ++recoveries_;
      }
    }
  }
}

void TransferRig::TakeFinishedFrames() {
  for (FrameSlot& slot : camera()->frameAssembly.ring.frameSlots) {
    // One wake can stand for several frames, so every slot is tried. The slot is freed only after
    // its bytes are copied.
    if (!ChangeSlotState(&slot, SlotComplete, SlotProcessing)) continue;
    Bytes frame(slot.buffer, slot.buffer + slot.length);
    ChangeSlotState(&slot, SlotProcessing, SlotFree);
    std::lock_guard lock(mutex_);
    frames_.push_back(std::move(frame));
  }
}

std::vector<Bytes> TransferRig::Frames() const {
  std::lock_guard lock(mutex_);
  return frames_;
}

size_t TransferRig::FrameCount() const {
  std::lock_guard lock(mutex_);
  return frames_.size();
}

int TransferRig::TraceCount(const std::string& text) const {
  std::lock_guard lock(mutex_);
  int n = 0;
  for (const std::string& line : trace_) n += line.find(text) != std::string::npos ? 1 : 0;
  return n;
}

Bytes TransferRig::ExpectedFrame(const std::vector<sim::SentFrame>& sent, size_t k) {
  // The trailing header comes from the next frame, so the last entry, or a gap such as numbers 7
  // and 9, gives an empty result.
  if (k + 1 >= sent.size() || sent[k + 1].number != sent[k].number + 1) return {};
  Bytes expected(sent[k].header.begin(), sent[k].header.end());
  expected.insert(expected.end(), sent[k].payload.begin(), sent[k].payload.end());
  expected.insert(expected.end(), sent[k + 1].header.begin(), sent[k + 1].header.end());
  return expected;
}

long TransferRig::MatchSent(const std::vector<sim::SentFrame>& sent, const Bytes& frame) {
  // Writing k + 1 keeps an empty log from wrapping the unsigned size; three entries try k = 0 and
  // 1.
  for (size_t k = 0; k + 1 < sent.size(); ++k)
    if (ExpectedFrame(sent, k) == frame) return static_cast<long>(k);
  return -1;
}

}  // namespace transfers_test
