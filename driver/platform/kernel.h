// Kernel services the driver uses: pool, interlocked operations, spin lock, dispatcher objects,
// waits and sleeps, system threads and the system time.
#pragma once

#include "driver/platform/types.h"

#include <new>  // placement new; a freestanding header

// ---------------------------------------------------------------- pool
#ifndef ORB_KIT
typedef enum _POOL_TYPE { NonPagedPool = 0, PagedPool = 1 } POOL_TYPE;
#endif

// The tag of every allocation of this driver: the bytes "Wdm " in memory order.
#define ORB_POOL_TAG ((ULONG)0x206D6457)

#ifndef ORB_KIT
// Returns null when the pool cannot supply the block, the case PoolNew tests before building
// anything.
extern "C" PVOID ExAllocatePoolWithTag(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag);
extern "C" VOID ExFreePool(PVOID P);
#endif

// Objects of the driver are built in pool memory and torn down explicitly by their owner.
template <class T, class... Args>
T* PoolNew(Args&&... args) {
  // Non-paged memory stays resident, so the object can also be touched at DISPATCH_LEVEL, for
  // instance under a spin lock, where a page fault cannot be served.
  void* memory = ExAllocatePoolWithTag(NonPagedPool, sizeof(T), ORB_POOL_TAG);
  // This test must come before the placement new, which would otherwise construct at address zero.
  // On this path no constructor runs, so arguments passed as rvalues are left unconsumed and still
  // belong to the caller.
  if (memory == nullptr) return nullptr;
  // The cast does the work of std::forward without its header: lvalue arguments stay lvalues,
  // rvalues can be moved from.
  return new (memory) T(static_cast<Args&&>(args)...);
}

// Counterpart of PoolNew. The pointer must be the start of the pool block, so deleting through a
// base class needs a virtual destructor and a base at offset zero. The caller's own pointer is not
// cleared.
template <class T>
void PoolDelete(T* object) {
  if (object == nullptr) return;
  // The destructor runs first because it may still read the members; after ExFreePool the memory
  // belongs to the pool again.
  object->~T();
  ExFreePool(object);
}

// ---------------------------------------------------------------- interlocked operations
#ifndef ORB_KIT
inline LONG InterlockedIncrement(LONG volatile* p) { return __atomic_add_fetch(p, 1, __ATOMIC_SEQ_CST); }
// Returns the new value, so of two holders dropping a count of 2, one gets 1 and the other gets 0
// and knows it was last.
inline LONG InterlockedDecrement(LONG volatile* p) { return __atomic_sub_fetch(p, 1, __ATOMIC_SEQ_CST); }
inline LONG InterlockedExchange(LONG volatile* p, LONG v) { return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST); }
// Returns the value before the addition, unlike InterlockedIncrement: with 5 stored and v = 3 it
// returns 5 and leaves 8.
inline LONG InterlockedExchangeAdd(LONG volatile* p, LONG v) { return __atomic_fetch_add(p, v, __ATOMIC_SEQ_CST); }
inline LONG InterlockedOr(LONG volatile* p, LONG v) { return __atomic_fetch_or(p, v, __ATOMIC_SEQ_CST); }
// v names the bits to keep. Clearing bit 0x2 of 0x3 takes v = ~0x2, returns the old 0x3 and leaves
// 0x1.
inline LONG InterlockedAnd(LONG volatile* p, LONG v) { return __atomic_fetch_and(p, v, __ATOMIC_SEQ_CST); }
// Returns the old value whether or not the store happened; the caller detects success by comparing
// it with the comparand it passed. With 7 stored and comparand 5, nothing is written and 7 comes
// back.
inline LONG InterlockedCompareExchange(LONG volatile* p, LONG exchange, LONG comparand) {
  // On failure the builtin writes the current value into the local comparand; on success comparand
  // already equals the old value. The false argument selects the strong form, since a spurious
  // failure would return the comparand and look like success.
  __atomic_compare_exchange_n(p, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}
inline LONGLONG InterlockedExchange64(LONGLONG volatile* p, LONGLONG v) {
  return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST);
}
inline LONGLONG InterlockedCompareExchange64(LONGLONG volatile* p, LONGLONG exchange, LONGLONG comparand) {
  __atomic_compare_exchange_n(p, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}
// Swapping in null takes the pointer over: of several racing callers, one receives it and the rest
// get null.
inline PVOID InterlockedExchangePointer(PVOID volatile* p, PVOID v) {
  return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST);
}
// With a null comparand this publishes a pointer once; a caller that gets non-null back lost the
// race and still owns its own object.
inline PVOID InterlockedCompareExchangePointer(PVOID volatile* p, PVOID exchange, PVOID comparand) {
  __atomic_compare_exchange_n(p, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}
#endif

// Plain atomic loads and stores of shared flags (the kit's ReadNoFence/WriteNoFence family).
inline LONG ReadLongAcquire(LONG const volatile* p) { return __atomic_load_n(p, __ATOMIC_ACQUIRE); }
// Writes made before this store are visible to a thread that reads the stored value with
// ReadLongAcquire. A load followed by a store is not one atomic step; updates by several writers
// need the interlocked functions.
inline void WriteLongRelease(LONG volatile* p, LONG v) { __atomic_store_n(p, v, __ATOMIC_RELEASE); }
inline ULONG ReadULongAcquire(ULONG const volatile* p) { return __atomic_load_n(p, __ATOMIC_ACQUIRE); }
inline void WriteULongRelease(ULONG volatile* p, ULONG v) { __atomic_store_n(p, v, __ATOMIC_RELEASE); }
inline UCHAR ReadUCharAcquire(UCHAR const volatile* p) { return __atomic_load_n(p, __ATOMIC_ACQUIRE); }
inline void WriteUCharRelease(UCHAR volatile* p, UCHAR v) { __atomic_store_n(p, v, __ATOMIC_RELEASE); }
inline LONGLONG ReadLong64Acquire(LONGLONG const volatile* p) { return __atomic_load_n(p, __ATOMIC_ACQUIRE); }
inline void WriteLong64Release(LONGLONG volatile* p, LONGLONG v) { __atomic_store_n(p, v, __ATOMIC_RELEASE); }
// The qualifiers apply to the pointer variable, not to what it points to. Pairing with
// WritePointerRelease lets the reader see the fields filled in before publication.
inline PVOID ReadPointerAcquire(PVOID const volatile* p) { return __atomic_load_n(p, __ATOMIC_ACQUIRE); }
inline void WritePointerRelease(PVOID volatile* p, PVOID v) { __atomic_store_n(p, v, __ATOMIC_RELEASE); }

#ifndef ORB_KIT
// ---------------------------------------------------------------- spin lock
typedef ULONG_PTR KSPIN_LOCK;
typedef KSPIN_LOCK* PKSPIN_LOCK;
#define PASSIVE_LEVEL 0
#define DISPATCH_LEVEL 2

extern "C" VOID KeInitializeSpinLock(PKSPIN_LOCK SpinLock);
// Returns the previous IRQL, which the caller must keep for the release. The lock is not
// recursive: acquiring it again on the same processor deadlocks.
extern "C" KIRQL KeAcquireSpinLockRaiseToDpc(PKSPIN_LOCK SpinLock);
// NewIrql must be the value from the matching acquire. Nested locks are released in reverse order,
// or the IRQL would drop while one is still held.
extern "C" VOID KeReleaseSpinLock(PKSPIN_LOCK SpinLock, KIRQL NewIrql);

// ---------------------------------------------------------------- dispatcher objects
typedef enum _EVENT_TYPE { NotificationEvent = 0, SynchronizationEvent = 1 } EVENT_TYPE;
typedef enum _KWAIT_REASON { Executive = 0 } KWAIT_REASON;
typedef enum _MODE { KernelMode = 0, UserMode = 1 } MODE;
typedef CHAR KPROCESSOR_MODE;


// Waitable objects begin with this header, which is why KeWaitForSingleObject can take a plain
// PVOID.
typedef struct _DISPATCHER_HEADER {
  UCHAR Type;
  UCHAR Signalling;
  UCHAR Size;
  BOOLEAN DpcActive;
  // Zero means not signalled; for a semaphore this is the remaining count.
  LONG SignalState;
  // The list head links to its own address when empty, so an initialized object must not be copied
  // or moved.
  LIST_ENTRY WaitListHead;
} DISPATCHER_HEADER;
ORB_ASSERT_SIZE(DISPATCHER_HEADER, 24);

typedef struct _KEVENT {
  DISPATCHER_HEADER Header;
} KEVENT, *PKEVENT, *PRKEVENT;
ORB_ASSERT_SIZE(KEVENT, 24);

typedef struct _KSEMAPHORE {
  DISPATCHER_HEADER Header;
  // Highest count allowed. The record takes 24 + 4 bytes and is padded to 32 for the header's
  // 8-byte alignment.
  LONG Limit;
} KSEMAPHORE, *PKSEMAPHORE, *PRKSEMAPHORE;
ORB_ASSERT_SIZE(KSEMAPHORE, 32);

// A notification event stays set and releases all waiters until it is cleared; a synchronization
// event releases one and resets itself.
extern "C" VOID KeInitializeEvent(PRKEVENT Event, EVENT_TYPE Type, BOOLEAN State);
extern "C" LONG KeSetEvent(PRKEVENT Event, KPRIORITY Increment, BOOLEAN Wait);
extern "C" VOID KeClearEvent(PRKEVENT Event);
// Does what KeClearEvent does but also returns the previous state.
extern "C" LONG KeResetEvent(PRKEVENT Event);
extern "C" LONG KeReadStateEvent(PRKEVENT Event);
extern "C" VOID KeInitializeSemaphore(PRKSEMAPHORE Semaphore, LONG Count, LONG Limit);
extern "C" LONG KeReleaseSemaphore(PRKSEMAPHORE Semaphore, KPRIORITY Increment, LONG Adjustment, BOOLEAN Wait);
extern "C" LONG KeReadStateSemaphore(PRKSEMAPHORE Semaphore);

// Timeout: null waits forever; negative is relative, in 100-ns units. Returns STATUS_SUCCESS or
// STATUS_TIMEOUT.
extern "C" NTSTATUS KeWaitForSingleObject(PVOID Object, KWAIT_REASON WaitReason, KPROCESSOR_MODE WaitMode,
                                          BOOLEAN Alertable, PLARGE_INTEGER Timeout);
// A relative sleep of 10 ms is an Interval of -100000.
extern "C" NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE WaitMode, BOOLEAN Alertable, PLARGE_INTEGER Interval);

// ---------------------------------------------------------------- deferred and asynchronous calls
// Records the driver never queues itself but meets inside the I/O manager's (IRP, DEVICE_OBJECT).
struct _KDPC;
struct _KAPC;
typedef VOID (*PKDEFERRED_ROUTINE)(struct _KDPC* Dpc, PVOID DeferredContext, PVOID SystemArgument1,
                                   PVOID SystemArgument2);
typedef VOID (*PKNORMAL_ROUTINE)(PVOID NormalContext, PVOID SystemArgument1, PVOID SystemArgument2);
typedef VOID (*PKKERNEL_ROUTINE)(struct _KAPC* Apc, PKNORMAL_ROUTINE* NormalRoutine, PVOID* NormalContext,
                                 PVOID* SystemArgument1, PVOID* SystemArgument2);
typedef VOID (*PKRUNDOWN_ROUTINE)(struct _KAPC* Apc);

typedef struct _KDPC {
  UCHAR Type;
  UCHAR Importance;
  volatile USHORT Number;
  LIST_ENTRY DpcListEntry;
  PKDEFERRED_ROUTINE DeferredRoutine;
  PVOID DeferredContext;
  PVOID SystemArgument1;
  PVOID SystemArgument2;
  volatile PVOID DpcData;
} KDPC, *PKDPC, *PRKDPC;
ORB_ASSERT_SIZE(KDPC, 64);

// The fields end at byte 83, and pointer alignment rounds the record up to 88.
typedef struct _KAPC {
  UCHAR Type;
  UCHAR SpareByte0;
  UCHAR Size;
  UCHAR SpareByte1;
  ULONG SpareLong0;
  struct _KTHREAD* Thread;
  LIST_ENTRY ApcListEntry;
  PKKERNEL_ROUTINE KernelRoutine;
  PKRUNDOWN_ROUTINE RundownRoutine;
  PKNORMAL_ROUTINE NormalRoutine;
  PVOID NormalContext;
  PVOID SystemArgument1;
  PVOID SystemArgument2;
  CHAR ApcStateIndex;
  KPROCESSOR_MODE ApcMode;
  BOOLEAN Inserted;
} KAPC, *PKAPC, *PRKAPC;
ORB_ASSERT_SIZE(KAPC, 88);

// ---------------------------------------------------------------- threads
typedef struct _KTHREAD* PKTHREAD;
typedef VOID (*PKSTART_ROUTINE)(PVOID StartContext);
typedef struct _OBJECT_ATTRIBUTES* POBJECT_ATTRIBUTES;
typedef struct _CLIENT_ID* PCLIENT_ID;
#define THREAD_ALL_ACCESS ((ACCESS_MASK)0x001FFFFF)
#define LOW_REALTIME_PRIORITY 16

// The creator closes the returned handle with ZwClose, which does not stop the thread.
// StartContext must stay valid for as long as the routine uses it.
extern "C" NTSTATUS PsCreateSystemThread(PHANDLE ThreadHandle, ULONG DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                                         HANDLE ProcessHandle, PCLIENT_ID ClientId, PKSTART_ROUTINE StartRoutine,
                                         PVOID StartContext);
// Ends the calling system thread. On the Linux host it returns, and the thread ends when its routine
// returns: call it as the routine's last statement.
extern "C" NTSTATUS PsTerminateSystemThread(NTSTATUS ExitStatus);
extern "C" PKTHREAD KeGetCurrentThread(void);
extern "C" KPRIORITY KeSetPriorityThread(PKTHREAD Thread, KPRIORITY Priority);
extern "C" NTSTATUS ZwClose(HANDLE Handle);

// ---------------------------------------------------------------- time
// System time: 100-ns units since 1601-01-01. Interrupt time: 100-ns units since start.
extern "C" VOID KeQuerySystemTime(PLARGE_INTEGER CurrentTime);
// Setting the system clock does not move this one, so it suits measuring durations.
extern "C" ULONGLONG KeQueryInterruptTime(void);

#endif  // ORB_KIT

// Object types of the dispatcher header, as the kernel numbers them.
#define ORB_EVENT_NOTIFICATION_OBJECT 0
// Both event values equal those of EVENT_TYPE.
#define ORB_EVENT_SYNCHRONIZATION_OBJECT 1
#define ORB_SEMAPHORE_OBJECT 5
