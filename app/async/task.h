// Task<T>: a lazy coroutine that runs when awaited; spawn() starts one without waiting.
//
// How every coroutine awaits, because of g++ 12: a temporary built by aggregate
// initialisation (`Request{...}`, `Request(...)` or `{...}` of a struct without
// constructors, and every lambda) that lives in the full expression of a `co_await` is
// destroyed twice, whatever takes it. So nothing of that kind is ever built inside a
// `co_await` expression: build it as a named local, or name the task that takes it, and
// await a named task by moving it:
//
//     auto job = [file, contents] { writeFile(file, contents); };
//     auto writing = runInBackground(std::move(job));
//     co_await std::move(writing);
//
// A call whose arguments are names, moved locals, literals, arithmetic or the results of
// other calls (`co_await load(std::move(song), "https://" + host)`) may be awaited as it
// stands, except in the condition of an `if` or a loop: there an awaited temporary task
// makes the coroutine loop forever or trap, so name it first:
//
//     auto probing = probe();
//     if (co_await std::move(probing)) ...
#pragma once

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace hv {

template <class T = void>
class Task;

namespace detail {

struct TaskPromiseBase {
  // A task that ends while its awaiter is still starting it hands control back by
  // returning, not by resuming the awaiter: loops of immediately finishing awaits then run
  // in constant stack even where the compiler makes no tail calls (sanitizer builds).
  struct FinalAwaiter {
    bool await_ready() noexcept { return false; }
    template <class Promise>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> self) noexcept {
      auto& promise = self.promise();
      if (promise.starting) {
        promise.endedWhileStarting = true;
        return std::noop_coroutine();
      }
      return promise.continuation;
    }
    void await_resume() noexcept {}
  };

  std::suspend_always initial_suspend() noexcept { return {}; }
  FinalAwaiter final_suspend() noexcept { return {}; }
  void unhandled_exception() noexcept { error = std::current_exception(); }

  std::coroutine_handle<> continuation = std::noop_coroutine();
  std::exception_ptr error;
  bool starting = false;
  bool endedWhileStarting = false;
};

template <class T>
struct TaskPromise : TaskPromiseBase {
  Task<T> get_return_object() noexcept;
  template <class U>
  void return_value(U&& value) {
    result.emplace(std::forward<U>(value));
  }
  T take() {
    if (error) std::rethrow_exception(error);
    return std::move(*result);
  }
  std::optional<T> result;
};

template <>
struct TaskPromise<void> : TaskPromiseBase {
  Task<void> get_return_object() noexcept;
  void return_void() noexcept {}
  void take() {
    if (error) std::rethrow_exception(error);
  }
};

}  // namespace detail

/// A coroutine that starts when first awaited and hands its result or exception to the
/// awaiting coroutine. Owns its frame: destroying a Task abandons the work where it
/// waits (its awaiters' destructors cancel their timers and callbacks). Loop thread only.
template <class T>
class [[nodiscard]] Task {
 public:
  using promise_type = detail::TaskPromise<T>;
  using Handle = std::coroutine_handle<promise_type>;

  explicit Task(Handle handle) noexcept : _handle(handle) {}
  Task(Task&& other) noexcept : _handle(std::exchange(other._handle, {})) {}
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      reset();
      _handle = std::exchange(other._handle, {});
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() { reset(); }

  class Awaiter {
   public:
    explicit Awaiter(Handle handle) noexcept : _handle(handle) {}
    bool await_ready() const noexcept { return _handle.done(); }
    // Returns false (resume the caller at once) when the task ended synchronously.
    bool await_suspend(std::coroutine_handle<> caller) noexcept {
      auto& promise = _handle.promise();
      promise.continuation = caller;
      promise.starting = true;
      _handle.resume();
      promise.starting = false;
      return !promise.endedWhileStarting;
    }
    T await_resume() { return _handle.promise().take(); }

   private:
    Handle _handle;
  };

  Awaiter operator co_await() const& noexcept { return Awaiter(_handle); }
  Awaiter operator co_await() const&& noexcept { return Awaiter(_handle); }

 private:
  void reset() noexcept {
    if (_handle) std::exchange(_handle, {}).destroy();
  }

  Handle _handle;
};

namespace detail {

template <class T>
Task<T> TaskPromise<T>::get_return_object() noexcept {
  return Task<T>(std::coroutine_handle<TaskPromise<T>>::from_promise(*this));
}

inline Task<void> TaskPromise<void>::get_return_object() noexcept {
  return Task<void>(std::coroutine_handle<TaskPromise<void>>::from_promise(*this));
}

struct SpawnState;

/// The spawned task whose code runs on this thread right now, if any. An awaiter keeps it
/// when its coroutine suspends and resumes the coroutine through `resumeAs`, so the task
/// is known to be running while it runs.
std::shared_ptr<SpawnState> runningSpawn();
/// Resumes `frame` as a part of `owner`'s task (`owner` may be null); a cancel the task
/// asked for while running takes effect once it waits again.
void resumeAs(const std::shared_ptr<SpawnState>& owner, std::coroutine_handle<> frame);

}  // namespace detail

/// A started task that nobody awaits. Dropping the handle lets it run on; `cancel`
/// abandons it where it waits. Loop thread only.
class SpawnHandle {
 public:
  SpawnHandle() = default;
  explicit SpawnHandle(std::shared_ptr<detail::SpawnState> state) : _state(std::move(state)) {}

  /// Abandons the task where it waits; harmless once it finished. Called while the task
  /// itself runs (from its own code, or from code it called), the task is abandoned at the
  /// point where it next waits, never in the middle of a step.
  void cancel() noexcept;
  bool done() const noexcept;

 private:
  std::shared_ptr<detail::SpawnState> _state;
};

/// Starts `task` now, without waiting for it. A failure is printed as one diagnostic line
/// naming `what`, never lost silently.
SpawnHandle spawn(Task<void> task, std::string what = "background task");

/// The tasks an object starts and that must not outlive it: each is cancelled when the scope
/// goes, and a finished task leaves the scope by itself. Keep it as the last member, so the
/// tasks end before the rest of the object they use. Loop thread only.
class TaskScope {
 public:
  TaskScope() = default;
  TaskScope(const TaskScope&) = delete;
  TaskScope& operator=(const TaskScope&) = delete;
  ~TaskScope() { cancelAll(); }

  /// Starts `task` now, as `hv::spawn` does, owned by this scope.
  void spawn(Task<void> task, std::string what = "background task");
  /// Cancels every task of the scope (see SpawnHandle::cancel).
  void cancelAll() noexcept;
  /// Tasks still running.
  std::size_t running() const;

 private:
  std::vector<SpawnHandle> _tasks;
};

}  // namespace hv
