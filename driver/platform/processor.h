// Processor identification and the extended processor state (the AVX registers).
//
// x64 kernel code may use the SSE registers freely: the kernel keeps them across interrupts and
// thread switches. The AVX registers it does not keep for a driver: code compiled for AVX2 runs
// only between a successful KeSaveExtendedProcessorState and its KeRestoreExtendedProcessorState.
#pragma once

#include "driver/platform/types.h"

// ---------------------------------------------------------------- processor identification
// CPUID and XGETBV as plain instructions: no run-time library, no start-up code.
struct OrbCpuidResult {
  ULONG eax, ebx, ecx, edx;
};

#if defined(__x86_64__)
inline OrbCpuidResult OrbCpuid(ULONG leaf, ULONG subleaf) {
  OrbCpuidResult r;
  __asm__ __volatile__("cpuid" : "=a"(r.eax), "=b"(r.ebx), "=c"(r.ecx), "=d"(r.edx) : "a"(leaf), "c"(subleaf));
  return r;
}

// The extended control register XCR0: which register sets the operating system saves. Valid only
// when CPUID reports OSXSAVE.
inline ULONGLONG OrbXgetbv0() {
  ULONG low, high;
  __asm__ __volatile__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  return (static_cast<ULONGLONG>(high) << 32) | low;
}
#endif

#ifndef ORB_KIT
// ---------------------------------------------------------------- extended processor state
#define XSTATE_AVX 2
#define XSTATE_MASK_AVX (1ULL << XSTATE_AVX)

typedef struct _XSAVE_AREA* PXSAVE_AREA;

typedef struct _XSTATE_CONTEXT {
  ULONG64 Mask;
  ULONG Length;
  ULONG Reserved1;
  PXSAVE_AREA Area;
  PVOID Buffer;
} XSTATE_CONTEXT, *PXSTATE_CONTEXT;
ORB_ASSERT_SIZE(XSTATE_CONTEXT, 32);

typedef struct _XSTATE_SAVE {
  struct _XSTATE_SAVE* Prev;
  struct _KTHREAD* Thread;
  UCHAR Level;
  XSTATE_CONTEXT XStateContext;
} XSTATE_SAVE, *PXSTATE_SAVE;
ORB_ASSERT_SIZE(XSTATE_SAVE, 56);

// Saves the register sets in Mask for the calling thread (IRQL at most DISPATCH_LEVEL). On failure
// nothing was saved and the registers must not be touched.
extern "C" NTSTATUS KeSaveExtendedProcessorState(ULONG64 Mask, PXSTATE_SAVE XStateSave);
extern "C" VOID KeRestoreExtendedProcessorState(PXSTATE_SAVE XStateSave);

#endif  // ORB_KIT
