// The one way the system runs work on threads: a number of workers on parts
// of a job, the calling thread meanwhile telling progress and asking whether
// to stop, and a worker's exception brought back as the job's error instead
// of ending the process.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "platform/error.h"

namespace halvex {

// What the workers of one RunWorkers call share.
class WorkerGroup {
 public:
  // Whether the workers should end: a worker failed, or someone asked.
  bool StopRequested() const { return stop_.load(std::memory_order_relaxed); }
  // Asks every worker to end at its next look at StopRequested().
  void RequestStop() { stop_.store(true, std::memory_order_relaxed); }
  // Has the caller's tick run soon, without waiting for its period.
  void Wake();

 private:
  friend Error RunWorkers(int, const std::function<void(int, WorkerGroup&)>&,
                          const std::function<void(WorkerGroup&)>&, std::chrono::milliseconds);
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool bWoken_ = false;
  int running_ = 0;
};

// Runs work(k, group) for k = 0 .. count - 1, each on a thread of its own,
// and meanwhile calls tick(group) on the calling thread every `period`, and
// soon after a worker calls Wake(), until every worker has returned; then
// once more. Without a tick a single part runs on the calling thread.
//
// A worker that throws asks the others to stop; the first exception (a
// worker's, or the tick's) comes back as the error: NoMemory for
// std::bad_alloc, WorkerFailed with its text otherwise. Nothing is thrown.
[[nodiscard]] Error RunWorkers(int count, const std::function<void(int k, WorkerGroup& group)>& work,
                               const std::function<void(WorkerGroup& group)>& tick = {},
                               std::chrono::milliseconds period = std::chrono::milliseconds(100));

// The error of the exception being handled; only within a catch block.
Error ErrorOfCurrentException();

// For tests of how each user of RunWorkers takes a worker's failure: the
// RunWorkers call `skip` calls from now has its first part throw
// std::runtime_error(kWorkerFailureForTest) before it works; -1 switches it
// off. WorkerFailureForTestPending() tells whether that call is still to come.
inline constexpr const char* kWorkerFailureForTest = "a worker failed, as the test asked";
void FailWorkerForTest(int skip);
bool WorkerFailureForTestPending();

}  // namespace halvex
