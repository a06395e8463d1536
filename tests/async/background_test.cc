/*
 * Checks that a job given to `runInBackground` runs on another thread, that the awaiting task
 * resumes on the loop thread with the result, and that an exception of the job is raised in that
 * task. The tests use a real GLib loop, which `runOnLoop` drives until the task ends.
 */
#include "app/async/background.h"

#include <gtest/gtest.h>

#include <thread>

#include "app/async/glib_scheduler.h"
#include "tests/support/loop.h"

namespace hv {
namespace {

TEST(BackgroundTest, AWorkersResultArrivesOnTheLoopThread) {
  GLibScheduler loop;
  SchedulerScope scope(loop);
  const auto loopThread = std::this_thread::get_id();
  std::thread::id workerThread, resumedOn;
  auto task = [&]() -> Task<int> {
    auto job = [&workerThread] {
      workerThread = std::this_thread::get_id();
      return 42;
    };
    int value = co_await runInBackground(std::move(job));
    resumedOn = std::this_thread::get_id();
    co_return value;
  };
  EXPECT_EQ(test::runOnLoop(task()), 42);
  // An id that was never set would differ too; the 42 above shows that the job ran.
  EXPECT_NE(workerThread, loopThread);
  EXPECT_EQ(resumedOn, loopThread);
}

TEST(BackgroundTest, AWorkersExceptionReachesTheAwaitingTask) {
  GLibScheduler loop;
  SchedulerScope scope(loop);
  auto task = []() -> Task<void> {
    auto job = [] { throw std::runtime_error("unreadable"); };
    co_await runInBackground(std::move(job));
  };
  EXPECT_THROW(test::runOnLoop(task()), std::runtime_error);
}

}  // namespace
}  // namespace hv
