/*
 * Checks how coroutine tasks start, wait, hand on results and errors, and end early. Tasks await
 * one another down to a `sleep`, whose timer sits in the virtual scheduler; `runVirtual` plays one
 * to its result, while `spawn` and `TaskScope` leave it running until the scheduler moves on or it
 * is cancelled. The cancelling tests count destroyed frames and pending timers to show that
 * nothing stays behind.
 */
#include "app/async/task.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "app/async/timers.h"
#include "app/async/virtual_scheduler.h"
#include "tests/support/loop.h"

namespace hv {
namespace {

using namespace std::chrono_literals;

Task<int> constant(int value) {
  co_return value;
}

// Waits 1 s and then 2 s around two awaits that finish at once, so `addLater(2, 3)` gives 5 after
// 3 virtual seconds.
Task<int> addLater(int a, int b) {
  co_await sleep(1s);
  int left = co_await constant(a);
  co_await sleep(2s);
  co_return left + co_await constant(b);
}

Task<std::string> describe() {
  int sum = co_await addLater(2, 3);
  co_return "sum " + std::to_string(sum);
}

// The wait comes first so that the error is thrown after a resumption, not while the caller is
// still starting the task.
Task<int> failing() {
  co_await sleep(10ms);
  throw std::runtime_error("broken pipe");
}

class TaskTest : public ::testing::Test {
 protected:
  VirtualScheduler scheduler;
  SchedulerScope scope{scheduler};
};

TEST_F(TaskTest, AChainOfAwaitedTasksDeliversItsResultAfterItsWaits) {
  const auto start = scheduler.now();
  EXPECT_EQ(test::runVirtual(scheduler, describe()), "sum 5");
  EXPECT_GE(scheduler.now() - start, 3s);
}

TEST_F(TaskTest, AnExceptionTravelsToTheAwaitingTask) {
  auto outer = []() -> Task<std::string> {
    try {
      co_await failing();
    } catch (const std::runtime_error& error) {
      co_return error.what();
    }
    co_return "no error";
  };
  EXPECT_EQ(test::runVirtual(scheduler, outer()), "broken pipe");
}

TEST_F(TaskTest, ManyImmediateAwaitsDoNotGrowTheStack) {
  auto loop = []() -> Task<long> {
    long total = 0;
    // `constant` finishes without waiting. If each of these awaits left a frame on the stack,
    // 200,000 of them would overflow it.
    for (int i = 0; i < 200'000; ++i) total += co_await constant(1);
    co_return total;
  };
  EXPECT_EQ(test::runVirtual(scheduler, loop()), 200'000);
}

TEST_F(TaskTest, SpawnStartsAtOnceAndReportsFailuresWithoutThrowing) {
  bool started = false;
  auto task = [&]() -> Task<void> {
    started = true;
    co_await failing();
  };
  // The failure is reported on standard output, so the capture has to begin before the task can
  // fail.
  testing::internal::CaptureStdout();
  SpawnHandle handle = spawn(task(), "test job");
  EXPECT_TRUE(started);
  // The task is still in the 10 ms wait of `failing`.
  EXPECT_FALSE(handle.done());
  scheduler.runFor(1s);
  EXPECT_TRUE(handle.done());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "test job failed: broken pipe\n");
}

TEST_F(TaskTest, AbandoningATaskMidWaitCancelsItsTimersAndNeverResumesIt) {
  bool resumedAfterWait = false;
  int destroyed = 0;
  struct Guard {
    int& count;
    ~Guard() { ++count; }
  };
  auto waiting = [&]() -> Task<void> {
    Guard guard{destroyed};
    co_await sleep(45s);
    resumedAfterWait = true;
  };
  auto outer = [&]() -> Task<void> {
    Guard guard{destroyed};
    co_await waiting();
  };
  SpawnHandle handle = spawn(outer());
  scheduler.runFor(1s);
  EXPECT_EQ(scheduler.pendingTimers(), 1u);
  handle.cancel();
  // Both frames are gone as soon as `cancel` returns: the outer one and the one it was awaiting.
  EXPECT_EQ(destroyed, 2);
  EXPECT_TRUE(handle.done());
  // Goes past the 45 s mark, where a timer left behind would have resumed the task.
  scheduler.runFor(60s);
  EXPECT_FALSE(resumedAfterWait);
  EXPECT_EQ(scheduler.pendingTimers(), 0u);
  handle.cancel();  // harmless once gone
}

TEST_F(TaskTest, AScopeEndsItsTasksWhenItGoesAndLetsFinishedOnesGo) {
  int finished = 0;
  int resumed = 0;
  auto quick = [&]() -> Task<void> {
    co_await sleep(1s);
    ++finished;
  };
  auto slow = [&]() -> Task<void> {
    co_await sleep(1h);
    ++resumed;
  };
  {
    TaskScope tasks;
    tasks.spawn(quick());
    tasks.spawn(slow());
    EXPECT_EQ(tasks.running(), 2u);
    // After 2 s the quick task has ended and no longer counts; the slow one goes with the scope,
    // together with its timer.
    scheduler.runFor(2s);
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(tasks.running(), 1u);
  }
  scheduler.runFor(2h);
  EXPECT_EQ(resumed, 0);
  EXPECT_EQ(scheduler.pendingTimers(), 0u);
}

// A task that, while it runs, cancels itself (here through the scope of the object it
// belongs to) ends where it next waits: the step it is in finishes, nothing after the wait
// runs.
TEST_F(TaskTest, ATaskThatCancelsItselfEndsAtItsNextWait) {
  std::vector<std::string> steps;
  int destroyed = 0;
  struct Guard {
    int& count;
    ~Guard() { ++count; }
  };
  TaskScope tasks;
  auto selfCancelling = [&]() -> Task<void> {
    Guard guard{destroyed};
    co_await sleep(1s);
    // The frame can't be destroyed here, since its own code is still running, so the guard counts
    // it only once the task reaches the next `sleep`.
    tasks.cancelAll();
    steps.push_back("after the cancel");
    co_await sleep(1s);
    steps.push_back("after the next wait");
  };
  tasks.spawn(selfCancelling());
  scheduler.runFor(5s);
  EXPECT_EQ(steps, (std::vector<std::string>{"after the cancel"}));
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(scheduler.pendingTimers(), 0u);
}

}  // namespace
}  // namespace hv
