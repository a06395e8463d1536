// Driving a main loop from a test: run tasks to their end, on virtual or real time.
#pragma once

#include <glib.h>

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>

#include "app/async/task.h"
#include "app/async/virtual_scheduler.h"

namespace hv::test {

/// Iterates the default GLib context until `done` holds or `limit` of real time passes.
/// Returns whether `done` held.
bool iterateUntil(const std::function<bool()>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(10));

/// Measures, from its making on, the longest time the default GLib loop went without
/// turning, read off a timer that fires every 10 ms.
class LoopStallMeter {
 public:
  LoopStallMeter();
  ~LoopStallMeter();
  LoopStallMeter(const LoopStallMeter&) = delete;
  LoopStallMeter& operator=(const LoopStallMeter&) = delete;

  /// Up to now: a stall still going on counts too.
  std::chrono::milliseconds longest() const;

 private:
  static gboolean tick(gpointer self);

  gint64 _last;
  gint64 _longest = 0;
  guint _timer;
};

/// Runs a task on the GLib loop until it ends (at most `limit`) and returns its result.
template <class T>
T runOnLoop(Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
  std::exception_ptr error;
  bool finished = false;
  auto run = [&]() -> Task<void> {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(task);
        result.emplace(true);
      } else {
        result.emplace(co_await std::move(task));
      }
    } catch (...) {
      error = std::current_exception();
    }
    finished = true;
  };
  SpawnHandle handle = spawn(run());
  if (!iterateUntil([&] { return finished; }, limit)) {
    handle.cancel();
    throw std::runtime_error("task did not finish in time");
  }
  if (error) std::rethrow_exception(error);
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

/// Runs a task on a virtual scheduler, moving its clock up to `limit`, and returns its result.
/// With `workerWait`, each 10 ms step of the clock also waits up to that long in real time for
/// work that background workers hand back, so work on workers keeps pace with the clock.
template <class T>
T runVirtual(VirtualScheduler& scheduler, Task<T> task, Duration limit = std::chrono::hours(1),
             std::chrono::milliseconds workerWait = {}) {
  std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
  std::exception_ptr error;
  bool finished = false;
  auto run = [&]() -> Task<void> {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(task);
        result.emplace(true);
      } else {
        result.emplace(co_await std::move(task));
      }
    } catch (...) {
      error = std::current_exception();
    }
    finished = true;
  };
  SpawnHandle handle = spawn(run());
  const auto step = std::chrono::milliseconds(10);
  for (Duration waited{}; !finished && waited <= limit; waited += step) {
    scheduler.runFor(step);
    if (!finished && workerWait.count() > 0) scheduler.waitForPosted(workerWait);
  }
  if (!finished) {
    handle.cancel();
    throw std::runtime_error("task did not finish in virtual time");
  }
  if (error) std::rethrow_exception(error);
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

}  // namespace hv::test
