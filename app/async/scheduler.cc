#include "app/async/scheduler.h"

#include <cassert>

namespace hv {
namespace {

// The start-up holder of the loop's scheduler; only SchedulerScope writes it.
Scheduler*& installedScheduler() {
  static Scheduler* scheduler = nullptr;
  return scheduler;
}

}  // namespace

Scheduler& currentScheduler() {
  assert(installedScheduler() != nullptr && "no scheduler installed");
  return *installedScheduler();
}

SchedulerScope::SchedulerScope(Scheduler& scheduler) : _previous(installedScheduler()) {
  installedScheduler() = &scheduler;
}

SchedulerScope::~SchedulerScope() {
  installedScheduler() = _previous;
}

}  // namespace hv
