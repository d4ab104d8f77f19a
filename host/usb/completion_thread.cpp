#include "host/usb/completion_thread.h"

#include <mutex>

namespace host::usb {

CompletionThread::CompletionThread() { thread_ = std::make_unique<HostThread>([this] { Run(); }); }

CompletionThread::~CompletionThread() { Stop(); }

void CompletionThread::Post(std::function<void()> work) {
  std::lock_guard<std::mutex> lock(SchedulerMutex());
  // Tests only stopped_, so work running during the final drain can still post follow-up work that
  // gets executed.
  if (stopped_) return;
  queue_.push_back(std::move(work));
  NotifyAll();
}

void CompletionThread::PostAt(int64_t time, std::function<void()> work) {
  std::lock_guard<std::mutex> lock(SchedulerMutex());
  if (stopped_ || stopping_) return;
  timers_.emplace(time, std::move(work));
  NotifyAll();
}

void CompletionThread::Stop() {
  {
    std::lock_guard<std::mutex> lock(SchedulerMutex());
    stopping_ = true;
    NotifyAll();
  }
  if (thread_) thread_->Join();
  // Dropped work is destroyed outside the scheduler's lock.
  std::deque<std::function<void()>> droppedWork;
  std::multimap<int64_t, std::function<void()>> droppedTimers;
  {
    std::lock_guard<std::mutex> lock(SchedulerMutex());
    stopped_ = true;
    droppedWork.swap(queue_);
    droppedTimers.swap(timers_);
  }
}

void CompletionThread::Run() {
  std::unique_lock<std::mutex> lock(SchedulerMutex());
  for (;;) {
    std::function<void()> work;
    if (!queue_.empty()) {
      work = std::move(queue_.front());
      queue_.pop_front();
    } else if (stopping_) {
      return;
    } else if (!timers_.empty() && timers_.begin()->first <= Now()) {
      work = std::move(timers_.begin()->second);
      timers_.erase(timers_.begin());
    } else {
      // The deadline is taken afresh each time: new work, a stop or a new, earlier timer wakes the
      // thread through NotifyAll.
      const int64_t deadline = timers_.empty() ? kForever : timers_.begin()->first;
      WaitUntil(lock, deadline, [this, deadline] {
        return !queue_.empty() || stopping_ || (!timers_.empty() && timers_.begin()->first < deadline);
      });
      continue;
    }
    lock.unlock();
    work();
    work = nullptr;  // captured state is released outside the scheduler's lock
    lock.lock();
  }
}

}  // namespace host::usb
