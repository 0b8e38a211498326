// The worker helper: every part runs, the caller's tick runs on the caller's
// thread while they work and once after, and an exception on a worker stops
// the others and comes back as the error instead of ending the process.
#include "platform/workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

namespace halvex {
namespace {

TEST(WorkersTest, EveryPartRunsAndTheTickStaysOnTheCallersThread) {
  for (const int count : {1, 2, 5}) {
    std::vector<std::atomic<int>> ran(static_cast<std::size_t>(count));
    const std::thread::id caller = std::this_thread::get_id();
    int ticks = 0;
    bool tickElsewhere = false;
    const Error e = RunWorkers(
        count,
        [&](int k, WorkerGroup& group) {
          ++ran[static_cast<std::size_t>(k)];
          group.Wake();
        },
        [&](WorkerGroup&) {
          ++ticks;
          tickElsewhere = tickElsewhere || std::this_thread::get_id() != caller;
        },
        std::chrono::milliseconds(1));
    EXPECT_FALSE(e) << count;
    for (const auto& r : ran) EXPECT_EQ(r.load(), 1) << count;
    EXPECT_GE(ticks, 1) << count;  // at least the one after the last part
    EXPECT_FALSE(tickElsewhere) << count;
  }
}

TEST(WorkersTest, ASinglePartWithoutATickRunsOnTheCaller) {
  std::thread::id where;
  ASSERT_FALSE(RunWorkers(1, [&](int, WorkerGroup&) { where = std::this_thread::get_id(); }));
  EXPECT_EQ(where, std::this_thread::get_id());
}

// A part that throws ends with the error it stands for; the others are asked
// to stop and do, and nothing escapes.
TEST(WorkersTest, AnExceptionStopsTheOthersAndBecomesTheError) {
  struct Case {
    const char* name;
    void (*raise)();
    ErrorCode code;
    const char* text;
  } cases[] = {{"bad_alloc", [] { throw std::bad_alloc(); }, ErrorCode::NoMemory, ""},
               {"runtime_error", [] { throw std::runtime_error("a fault"); }, ErrorCode::WorkerFailed, "a fault"},
               {"int", [] { throw 7; }, ErrorCode::WorkerFailed, "an unknown exception"}};
  for (const Case& c : cases) {
    for (const int count : {1, 3}) {
      std::atomic<int> stopped{0};
      const Error e = RunWorkers(count, [&](int k, WorkerGroup& group) {
        if (k == 0) c.raise();
        while (!group.StopRequested()) std::this_thread::yield();
        ++stopped;
      });
      EXPECT_EQ(e.code, c.code) << c.name << " " << count;
      EXPECT_EQ(e.sText, c.text) << c.name;
      EXPECT_EQ(stopped.load(), count - 1) << c.name;
    }
  }
}

TEST(WorkersTest, TheTicksExceptionStopsTheWorkersToo) {
  const Error e = RunWorkers(
      2,
      [](int, WorkerGroup& group) {
        while (!group.StopRequested()) std::this_thread::yield();
      },
      [](WorkerGroup&) { throw std::runtime_error("the observer failed"); }, std::chrono::milliseconds(1));
  EXPECT_EQ(e.code, ErrorCode::WorkerFailed);
  EXPECT_EQ(e.sText, "the observer failed");
}

// The test hook lets the calls it is told to by and fails the next one's
// first part, once.
TEST(WorkersTest, TheTestHookFailsTheCallItNamesOnce) {
  FailWorkerForTest(1);
  int ran = 0;
  const auto work = [&](int, WorkerGroup&) { ++ran; };
  EXPECT_FALSE(RunWorkers(1, work));
  EXPECT_TRUE(WorkerFailureForTestPending());
  const Error e = RunWorkers(1, work);
  EXPECT_EQ(e.code, ErrorCode::WorkerFailed);
  EXPECT_EQ(e.sText, kWorkerFailureForTest);
  EXPECT_FALSE(WorkerFailureForTestPending());
  EXPECT_FALSE(RunWorkers(1, work));
  EXPECT_EQ(ran, 2);
}

}  // namespace
}  // namespace halvex
