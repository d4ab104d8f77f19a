// System threads of the layer. They are host threads that count as clock participants; the handle
// the driver gets is only a token (it closes it at once), so the host keeps the threads itself and
// reclaims them when they return.
#include <atomic>
#include <list>
#include <memory>

#include "driver/platform/kernel.h"
#include "host/kernel/clock.h"
#include "host/kernel/handle.h"
#include "host/kernel/threads.h"

struct _KTHREAD {
  KPRIORITY priority = 8;
};

namespace {

struct ThreadHandle : host::KernelHandle {};

struct ThreadBook {
  std::atomic<bool> creationFails{false};
  int live = 0;                                      // guarded by the scheduler's mutex
  std::list<std::unique_ptr<host::HostThread>> threads;  // guarded by listMutex
  std::mutex listMutex;
};

ThreadBook& Book() {
  static ThreadBook* book = new ThreadBook;
  return *book;
}

thread_local _KTHREAD tCurrentThread;

}  // namespace

extern "C" NTSTATUS PsCreateSystemThread(PHANDLE ThreadHandle, ULONG DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                                         HANDLE ProcessHandle, PCLIENT_ID ClientId, PKSTART_ROUTINE StartRoutine,
                                         PVOID StartContext) {
  ThreadBook& book = Book();
  if (ThreadHandle == nullptr || StartRoutine == nullptr) return STATUS_INVALID_PARAMETER;
  if (book.creationFails.load()) return STATUS_INSUFFICIENT_RESOURCES;
  {
    std::lock_guard<std::mutex> lock(host::SchedulerMutex());
    ++book.live;
  }
  auto thread = std::make_unique<host::HostThread>([StartRoutine, StartContext] {
    StartRoutine(StartContext);
    ThreadBook& b = Book();
    std::lock_guard<std::mutex> lock(host::SchedulerMutex());
    --b.live;
    host::NotifyAll();
  });
  {
    std::lock_guard<std::mutex> lock(book.listMutex);
    book.threads.push_back(std::move(thread));
  }
  *ThreadHandle = static_cast<host::KernelHandle*>(new struct ThreadHandle);
  return STATUS_SUCCESS;
}

extern "C" NTSTATUS PsTerminateSystemThread(NTSTATUS ExitStatus) { return STATUS_SUCCESS; }

extern "C" PKTHREAD KeGetCurrentThread(void) { return &tCurrentThread; }

extern "C" KPRIORITY KeSetPriorityThread(PKTHREAD Thread, KPRIORITY Priority) {
  const KPRIORITY previous = Thread->priority;
  Thread->priority = Priority;
  return previous;
}

extern "C" NTSTATUS ZwClose(HANDLE Handle) {
  if (Handle == nullptr) return STATUS_INVALID_PARAMETER;
  delete static_cast<host::KernelHandle*>(Handle);
  return STATUS_SUCCESS;
}

namespace host {

void SetSystemThreadCreationFails(bool fails) { Book().creationFails.store(fails); }

void WaitForSystemThreads() {
  ThreadBook& book = Book();
  {
    std::unique_lock<std::mutex> lock(SchedulerMutex());
    WaitUntil(lock, kForever, [&book] { return book.live == 0; });
  }
  std::list<std::unique_ptr<HostThread>> finished;
  {
    std::lock_guard<std::mutex> lock(book.listMutex);
    finished.swap(book.threads);
  }
  finished.clear();  // joins: every one has returned
}

int LiveSystemThreads() {
  std::lock_guard<std::mutex> lock(SchedulerMutex());
  return Book().live;
}

}  // namespace host
