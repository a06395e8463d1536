// Waiting on the scheduler's clock: sleep and withTimeout.
#pragma once

#include <coroutine>
#include <stdexcept>

#include "app/async/completer.h"
#include "app/async/scheduler.h"
#include "app/async/task.h"

namespace hv {

/// Raised by `withTimeout` when the time limit passes first.
class TimeoutError : public std::runtime_error {
 public:
  TimeoutError() : std::runtime_error("The operation took too long") {}
};

/// The awaiter of `sleep`; its timer goes with it when the sleep is abandoned.
class SleepAwaiter {
 public:
  explicit SleepAwaiter(Duration delay) : _delay(delay) {}
  SleepAwaiter(const SleepAwaiter&) = delete;
  SleepAwaiter& operator=(const SleepAwaiter&) = delete;

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> self) {
    _timer = currentScheduler().after(
        _delay, [self, task = detail::runningSpawn()] { detail::resumeAs(task, self); });
  }
  void await_resume() noexcept { _timer = {}; }

 private:
  Duration _delay;
  TimerHandle _timer;
};

/// Waits `delay` on the current scheduler's clock.
inline SleepAwaiter sleep(Duration delay) {
  return SleepAwaiter(delay);
}

/// Runs `task` with a time limit. When the limit passes first the task is abandoned where
/// it waits and `TimeoutError` is raised; otherwise its result or exception comes back.
template <class T>
Task<T> withTimeout(Task<T> task, Duration limit) {
  Completer<T> outcome;
  auto run = [](Task<T> inner, Completer<T> done) -> Task<void> {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(inner);
        done.complete();
      } else {
        done.complete(co_await std::move(inner));
      }
    } catch (...) {
      done.fail(std::current_exception());
    }
  };
  TaskScope running;
  running.spawn(run(std::move(task), outcome), "timed task");
  const TimerHandle timer = currentScheduler().after(
      limit, [outcome]() mutable { outcome.fail(std::make_exception_ptr(TimeoutError())); });
  co_return co_await outcome;
}

}  // namespace hv
