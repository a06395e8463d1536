// Background workers: one function on plain data, away from the event loop.
#pragma once

#include <exception>
#include <functional>
#include <type_traits>

#include "app/async/completer.h"
#include "app/async/task.h"

namespace hv {

/// Runs `job` on a worker thread of a shared pool. Must not touch loop-owned state.
void runOnWorker(std::function<void()> job);

namespace detail {

template <class R>
Task<R> awaitWorkerResult(Completer<R> result) {
  co_return co_await result;
}

}  // namespace detail

/// Runs `fn` on a worker at once and gives a task that resumes the caller on the loop with
/// its result or exception. `fn` must own everything it reads (share nothing with the
/// loop). When the awaiting coroutine is abandoned the function still runs to its end and
/// its result is dropped.
// Not a coroutine itself: g++ 12 destroys a temporary function object twice when a
// coroutine takes it by value inside a co_await expression.
template <class F>
Task<std::invoke_result_t<F>> runInBackground(F fn) {
  using R = std::invoke_result_t<F>;
  Completer<R> result;
  Scheduler& loop = currentScheduler();
  runOnWorker([fn = std::move(fn), result, &loop]() mutable {
    try {
      if constexpr (std::is_void_v<R>) {
        fn();
        loop.post([result]() mutable { result.complete(); });
      } else {
        loop.post([result, value = fn()]() mutable { result.complete(std::move(value)); });
      }
    } catch (...) {
      loop.post([result, error = std::current_exception()]() mutable { result.fail(error); });
    }
  });
  return detail::awaitWorkerResult(std::move(result));
}

}  // namespace hv
