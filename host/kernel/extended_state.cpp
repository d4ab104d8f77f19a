// The extended processor state on the host: a user-mode process keeps its own AVX registers across
// thread switches, so a save only records the nesting the kernel would check. Saves nest per thread
// and must be restored in reverse order; anything else corrupts a real thread's state, so it stops
// the process at once.
#include "host/kernel/extended_state.h"

#include <atomic>
#include <cstdlib>

#include "driver/platform/processor.h"

namespace {

std::atomic<int64_t> g_saves{0};
std::atomic<int64_t> g_restores{0};
std::atomic<int64_t> g_refused{0};
std::atomic<bool> g_saveFails{false};

thread_local XSTATE_SAVE* t_top = nullptr;
thread_local UCHAR t_threadMarker;  // its address stands for the thread

}  // namespace

extern "C" NTSTATUS KeSaveExtendedProcessorState(ULONG64 Mask, PXSTATE_SAVE XStateSave) {
  if (g_saveFails.load(std::memory_order_relaxed)) {
    g_refused.fetch_add(1, std::memory_order_relaxed);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  XStateSave->Prev = t_top;
  XStateSave->Thread = reinterpret_cast<struct _KTHREAD*>(&t_threadMarker);
  XStateSave->Level = static_cast<UCHAR>(t_top != nullptr ? t_top->Level + 1 : 1);
  XStateSave->XStateContext.Mask = Mask;
  XStateSave->XStateContext.Length = 0;
  XStateSave->XStateContext.Reserved1 = 0;
  XStateSave->XStateContext.Area = nullptr;
  XStateSave->XStateContext.Buffer = nullptr;
  t_top = XStateSave;
  g_saves.fetch_add(1, std::memory_order_relaxed);
  return STATUS_SUCCESS;
}

extern "C" VOID KeRestoreExtendedProcessorState(PXSTATE_SAVE XStateSave) {
  if (XStateSave != t_top || XStateSave->Thread != reinterpret_cast<struct _KTHREAD*>(&t_threadMarker))
    std::abort();
  t_top = XStateSave->Prev;
  g_restores.fetch_add(1, std::memory_order_relaxed);
}

namespace host {

ExtendedStateCounts GetExtendedStateCounts() {
  ExtendedStateCounts c;
  c.saves = g_saves.load(std::memory_order_relaxed);
  c.restores = g_restores.load(std::memory_order_relaxed);
  c.refused = g_refused.load(std::memory_order_relaxed);
  return c;
}

void SetExtendedStateSaveFails(bool fails) { g_saveFails.store(fails, std::memory_order_relaxed); }

}  // namespace host
