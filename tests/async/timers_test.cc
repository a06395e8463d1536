/*
 * Checks sleeps, time limits, timers and completers, mostly in virtual time and lastly on the real
 * GLib loop. Timers belong to the handles that `after` and `every` return, and tasks resume as the
 * scheduler runs, so a test moves time on with `runVirtual` or `runFor` and then compares what
 * happened and in which order.
 */
#include "app/async/timers.h"

#include <gtest/gtest.h>

#include <chrono>

#include "app/async/completer.h"
#include "app/async/glib_scheduler.h"
#include "app/async/virtual_scheduler.h"
#include "tests/support/loop.h"

namespace hv {
namespace {

using namespace std::chrono_literals;

class TimersTest : public ::testing::Test {
 protected:
  VirtualScheduler scheduler;
  SchedulerScope scope{scheduler};
};

// Sets `finished` only if the wait runs to its end, so a test can tell abandoned work from work
// that merely lost the race.
Task<int> slowValue(Duration delay, int value, bool* finished = nullptr) {
  co_await sleep(delay);
  if (finished) *finished = true;
  co_return value;
}

TEST_F(TimersTest, VirtualTimeJumpsALongWaitInstantly) {
  const auto realStart = std::chrono::steady_clock::now();
  const auto start = scheduler.now();
  test::runVirtual(scheduler, [&]() -> Task<void> { co_await sleep(45s); }());
  // The scheduler's clock moves on by the full wait, while the real clock must show less than 2 s.
  EXPECT_GE(scheduler.now() - start, 45s);
  EXPECT_LT(std::chrono::steady_clock::now() - realStart, 2s);
}

TEST_F(TimersTest, ATimeoutThatLosesGivesTheResult) {
  EXPECT_EQ(test::runVirtual(scheduler, withTimeout(slowValue(2s, 7), 5s)), 7);
  EXPECT_EQ(scheduler.pendingTimers(), 0u) << "the time limit's timer is cancelled";
}

TEST_F(TimersTest, ATimeoutThatWinsRaisesAndAbandonsTheWork) {
  bool finished = false;
  const auto start = scheduler.now();
  EXPECT_THROW(test::runVirtual(scheduler, withTimeout(slowValue(60s, 7, &finished), 5s)),
               TimeoutError);
  EXPECT_LT(scheduler.now() - start, 6s);
  // Passes the 60 s at which the work would have finished had it been left running.
  scheduler.runFor(120s);
  EXPECT_FALSE(finished);
}

TEST_F(TimersTest, ATimeoutPassesTheTasksOwnErrorThrough) {
  auto failing = []() -> Task<void> {
    co_await sleep(1s);
    throw std::invalid_argument("bad input");
  };
  // The error comes at 1 s, before the 5 s limit, and keeps its own type instead of turning into a
  // `TimeoutError`.
  EXPECT_THROW(test::runVirtual(scheduler, withTimeout(failing(), 5s)), std::invalid_argument);
}

TEST_F(TimersTest, EveryRepeatsUntilCancelledAndTimersFireInOrder) {
  std::vector<std::string> fired;
  TimerHandle tick = scheduler.every(250ms, [&] { fired.push_back("tick"); });
  const auto once = scheduler.after(600ms, [&] { fired.push_back("once"); });
  scheduler.runFor(1s);
  tick.cancel();
  scheduler.runFor(1s);
  // Ticks fall at 250, 500, 750 and 1000 ms, with the single timer at 600 ms between them. The
  // tick at exactly 1000 ms still belongs to the first `runFor(1s)`, and none follow the cancel.
  EXPECT_EQ(fired, (std::vector<std::string>{"tick", "tick", "once", "tick", "tick"}));
}

TEST_F(TimersTest, ATimerLivesAsLongAsItsHandle) {
  std::vector<std::string> fired;
  {
    const auto dropped = scheduler.after(1s, [&] { fired.push_back("dropped"); });
  }
  TimerHandle moved = scheduler.after(1s, [&] { fired.push_back("moved"); });
  TimerHandle kept = std::move(moved);
  TimerHandle replaced = scheduler.after(1s, [&] { fired.push_back("replaced"); });
  // Assigning over a handle ends the timer it held, so "replaced" never fires and its successor
  // does at 2 s.
  replaced = scheduler.after(2s, [&] { fired.push_back("replacement"); });
  // A repeating timer may end itself from its own call.
  TimerHandle ticks;
  ticks = scheduler.every(500ms, [&] {
    fired.push_back("tick");
    // The handle is overwritten while its own callback runs, which ends the repetition after the
    // first tick at 500 ms.
    ticks = TimerHandle();
  });
  scheduler.runFor(3s);
  EXPECT_EQ(fired, (std::vector<std::string>{"tick", "moved", "replacement"}));
  EXPECT_EQ(scheduler.pendingTimers(), 0u);
}

TEST_F(TimersTest, ACompleterResumesItsWaiterFromTheQueueNotInsideComplete) {
  Completer<int> answer;
  std::vector<std::string> events;
  auto waiter = [&]() -> Task<void> { events.push_back("got " + std::to_string(co_await answer)); };
  SpawnHandle handle = spawn(waiter());
  // `complete` only queues the waiter, so "completed" is noted before the waiter goes on. The
  // caller can thus finish its own step undisturbed.
  answer.complete(4);
  events.push_back("completed");
  answer.complete(5);  // only the first completion counts
  scheduler.runUntilIdle();
  EXPECT_EQ(events, (std::vector<std::string>{"completed", "got 4"}));
}

TEST(GLibSchedulerTest, TimersAndPostsRunOnTheMainLoop) {
  GLibScheduler loop;
  SchedulerScope scope(loop);
  std::vector<int> order;
  const auto third = loop.after(30ms, [&] { order.push_back(3); });
  TimerHandle cancelled = loop.after(10ms, [&] { order.push_back(99); });
  loop.post([&] { order.push_back(1); });
  cancelled.cancel();
  auto task = [&]() -> Task<void> {
    co_await sleep(15ms);
    order.push_back(2);
  };
  test::runOnLoop(task());
  // `runOnLoop` returns once the task has ended after about 15 ms, so the loop has to go on for
  // the timer at 30 ms. The cancelled one would have added 99 before either.
  ASSERT_TRUE(test::iterateUntil([&] { return order.size() == 3; }, 2s));
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  cancelled.cancel();  // harmless twice
}

}  // namespace
}  // namespace hv
