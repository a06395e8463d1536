#include "app/async/scheduler.h"

#include <atomic>
#include <cassert>
#include <cstdio>
#include <cstdlib>

#include "app/async/loop_thread.h"

namespace hv {
namespace {

// The start-up holder of the loop's scheduler; only SchedulerScope writes it.
Scheduler*& installedScheduler() {
  static Scheduler* scheduler = nullptr;
  return scheduler;
}

// The thread that installed it; only SchedulerScope writes it, any thread reads it.
std::atomic<std::thread::id>& loopThread() {
  static std::atomic<std::thread::id> thread;
  return thread;
}

}  // namespace

Scheduler& currentScheduler() {
  assert(installedScheduler() != nullptr && "no scheduler installed");
  return *installedScheduler();
}

SchedulerScope::SchedulerScope(Scheduler& scheduler)
    : _previous(installedScheduler()), _previousThread(loopThread().load()) {
  installedScheduler() = &scheduler;
  loopThread() = std::this_thread::get_id();
}

SchedulerScope::~SchedulerScope() {
  installedScheduler() = _previous;
  loopThread() = _previousThread;
}

bool onLoopThread() noexcept {
  const std::thread::id loop = loopThread().load(std::memory_order_relaxed);
  return loop == std::thread::id() || loop == std::this_thread::get_id();
}

namespace detail {

void calledOffLoopThread(const CallSite& where) noexcept {
  std::fprintf(stderr, "%s:%u: %s was called off the loop thread\n", where.file, where.line,
               where.function);
  std::abort();
}

}  // namespace detail
}  // namespace hv
