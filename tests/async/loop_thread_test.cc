/*
 * Checks how `onLoopThread` tells the loop's thread from others, and that calls belonging to the
 * loop end a debug build when made elsewhere. Installing a scheduler through a `SchedulerScope` is
 * what ties the loop to the current thread, and leaving the scope undoes it.
 */
#include "app/async/loop_thread.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/async/completer.h"
#include "app/async/listeners.h"
#include "app/async/virtual_scheduler.h"

namespace hv {
namespace {

using namespace std::chrono_literals;

TEST(LoopThreadTest, TheLoopThreadIsTheOneThatInstalledTheScheduler) {
  bool onAnotherThread = false;
  std::thread([&] { onAnotherThread = onLoopThread(); }).join();
  EXPECT_TRUE(onAnotherThread) << "with no scheduler installed every thread counts";

  VirtualScheduler scheduler;
  {
    SchedulerScope scope(scheduler);
    // The flag is true from the first part, so the thread has to overwrite it for the check below
    // to hold; `join` makes its write visible here.
    std::thread([&] { onAnotherThread = onLoopThread(); }).join();
    EXPECT_TRUE(onLoopThread());
    EXPECT_FALSE(onAnotherThread);
  }
  std::thread([&] { onAnotherThread = onLoopThread(); }).join();
  EXPECT_TRUE(onAnotherThread) << "the scope restores the state before it";
}

TEST(LoopThreadTest, LoopOwnedCallsFromAnotherThreadEndTheProgramNamingTheFunction) {
#ifdef NDEBUG
  GTEST_SKIP() << "the check is compiled out of release builds";
#endif
  // In this style the child process starts the test program afresh instead of only forking, which
  // suits a test that uses threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  VirtualScheduler scheduler;
  SchedulerScope scope(scheduler);
  ListenerList<> listeners;
  Observable<int> value;
  Completer<void> completer;
  const std::vector<std::pair<std::string, std::function<void()>>> calls = {
      {"ListenerList<Args>::notify", [&] { listeners.notify(); }},
      {"Observable<T>::set", [&] { value.set(1); }},
      {"Completer<T>::complete", [&] { completer.complete(); }},
      {"VirtualScheduler::after", [&] { const auto timer = scheduler.after(1s, [] {}); }},
      {"VirtualScheduler::every", [&] { const auto timer = scheduler.every(1s, [] {}); }},
  };
  for (const auto& [function, call] : calls) {
    // The statement runs in a child process, so the objects here stay untouched and the same call
    // can follow on this thread.
    EXPECT_DEATH(std::thread(call).join(), function + ".* was called off the loop thread");
    call();  // on the loop thread it passes
  }
}

}  // namespace
}  // namespace hv
