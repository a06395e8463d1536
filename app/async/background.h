// Background workers: one function on plain data, away from the event loop.
#pragma once

#include <exception>
#include <functional>
#include <memory>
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

// `fn` wrapped to run on a worker and hand its result or exception to the loop.
template <class F, class R = std::invoke_result_t<F>>
std::function<void()> postingResult(F fn, Completer<R> result, Scheduler& loop) {
  return [fn = std::move(fn), result, &loop]() mutable {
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
  };
}

}  // namespace detail

/// Runs `fn` on a worker at once and gives a task that resumes the caller on the loop with
/// its result or exception. `fn` must own everything it reads (share nothing with the
/// loop). When the awaiting coroutine is abandoned the function still runs to its end and
/// its result is dropped. Name `fn` before awaiting (the awaiting rule in task.h).
template <class F>
Task<std::invoke_result_t<F>> runInBackground(F fn) {
  Completer<std::invoke_result_t<F>> result;
  runOnWorker(detail::postingResult(std::move(fn), result, currentScheduler()));
  return detail::awaitWorkerResult(std::move(result));
}

/// Runs functions on the workers one at a time, in the order they were given, as
/// `runInBackground` does each: the writes, renames and deletions in one folder, which
/// must not overtake each other. Functions still queued when it goes run all the same.
class SerialWorker {
 public:
  SerialWorker();

  template <class F>
  Task<std::invoke_result_t<F>> run(F fn) {
    Completer<std::invoke_result_t<F>> result;
    _enqueue(detail::postingResult(std::move(fn), result, currentScheduler()));
    return detail::awaitWorkerResult(std::move(result));
  }

 private:
  struct Queue;
  void _enqueue(std::function<void()> job);

  std::shared_ptr<Queue> _queue;
};

}  // namespace hv
