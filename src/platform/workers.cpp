/*
 * Runs a job's parts on threads while the calling thread alternates between waiting and ticking.
 * The group's mutex guards the running count and the woken flag; the stop flag is an atomic that
 * work must poll. Exceptions from parts, tick or thread creation meet in one handler that keeps
 * the first and requests a stop. Joining precedes the return, as the threads use the caller's
 * locals by reference.
 */
#include "platform/workers.h"

#include <exception>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

namespace halvex {

namespace {
std::atomic<int> g_failIn{-1};  // RunWorkers calls to let by before one fails
}  // namespace

void FailWorkerForTest(int skip) { g_failIn.store(skip); }
bool WorkerFailureForTestPending() { return g_failIn.load() >= 0; }

void WorkerGroup::Wake() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    bWoken_ = true;
  }
  wake_.notify_one();
}

Error ErrorOfCurrentException() {
  Error e;
  try {
    throw;
  } catch (const std::bad_alloc&) {
    e.code = ErrorCode::NoMemory;
  } catch (const std::exception& x) {
    e.code = ErrorCode::WorkerFailed;
    e.sText = x.what();
  } catch (...) {
    e.code = ErrorCode::WorkerFailed;
    e.sText = "an unknown exception";
  }
  return e;
}

Error RunWorkers(int count, const std::function<void(int, WorkerGroup&)>& givenWork,
                 const std::function<void(WorkerGroup&)>& tick, std::chrono::milliseconds period) {
  int failIn = g_failIn.load(std::memory_order_relaxed);
  // Counts down one per call: from 1, this call swaps in 0 and runs normally, the next swaps in -1
  // and fails.
  const bool failHere = failIn >= 0 && g_failIn.compare_exchange_strong(failIn, failIn - 1) && failIn == 0;
  const auto work = [&](int k, WorkerGroup& group) {
    if (failHere && k == 0) throw std::runtime_error(kWorkerFailureForTest);
    givenWork(k, group);
  };
  WorkerGroup group;
  std::mutex failed;
  Error first;
  auto fail = [&] {
    Error e = ErrorOfCurrentException();
    group.RequestStop();
    std::lock_guard<std::mutex> lock(failed);
    if (!first) first = std::move(e);
  };
  if (count <= 0) return {};
  if (count == 1 && !tick) {
    try {
      work(0, group);
    } catch (...) {
      fail();
    }
    return first;
  }
  group.running_ = count;
  std::vector<std::thread> threads;
  threads.reserve(static_cast<std::size_t>(count));
  auto body = [&](int k) {
    try {
      work(k, group);
    } catch (...) {
      fail();
    }
    {
      // Without the lock, the change could fall between the caller's test and its sleep, losing
      // the notification until the period ends.
      std::lock_guard<std::mutex> lock(group.mutex_);
      --group.running_;
    }
    group.wake_.notify_one();
  };
  for (int k = 0; k < count; ++k) {
    try {
      threads.emplace_back(body, k);
    } catch (...) {
      // No thread to be had: those started are told to stop, and the parts
      // that got none count as ended.
      fail();
      std::lock_guard<std::mutex> lock(group.mutex_);
      // With count 4 and a failure at k = 2, takes off 2; the two started threads count themselves
      // down.
      group.running_ -= count - k;
      break;
    }
  }
  std::unique_lock<std::mutex> lock(group.mutex_);
  for (;;) {
    group.wake_.wait_for(lock, period, [&] { return group.bWoken_ || group.running_ == 0; });
    group.bWoken_ = false;
    // Read before the tick, so a last tick follows the final worker's end.
    const bool done = group.running_ == 0;
    lock.unlock();
    if (tick) {
      try {
        tick(group);
      } catch (...) {
        fail();
      }
    }
    if (done) break;
    lock.lock();
  }
  for (std::thread& t : threads) t.join();
  return first;
}

}  // namespace halvex
