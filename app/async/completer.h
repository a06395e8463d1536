// Completer<T>: a result that a callback delivers to one awaiting coroutine.
#pragma once

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "app/async/loop_thread.h"
#include "app/async/scheduler.h"
#include "app/async/task.h"

namespace hv {

namespace detail {

template <class T>
struct CompleterValue {
  std::optional<T> value;
};
template <>
struct CompleterValue<void> {};

}  // namespace detail

/// Bridges a callback to a coroutine: the callback calls `complete` or `fail`, the
/// coroutine `co_await`s the completer. The waiter resumes from the loop's queue, never
/// inside `complete`, so the completing code finishes first. Copies share one result;
/// only the first completion counts. One waiter at a time. Loop thread only.
template <class T>
class Completer {
  struct State : detail::CompleterValue<T> {
    Scheduler* scheduler = &currentScheduler();
    bool completed = false;
    std::exception_ptr error;
    std::coroutine_handle<> waiter;
    std::shared_ptr<detail::SpawnState> waiterTask;
  };

 public:
  Completer() : _state(std::make_shared<State>()) {}

  template <class U = T>
  requires(!std::is_void_v<U>) void complete(U value) {
    assertOnLoopThread();
    if (_state->completed) return;
    _state->value.emplace(std::move(value));
    finish();
  }
  template <class U = T>
  requires std::is_void_v<U>
  void complete() {
    assertOnLoopThread();
    if (_state->completed) return;
    finish();
  }
  void fail(std::exception_ptr error) {
    assertOnLoopThread();
    if (_state->completed) return;
    _state->error = std::move(error);
    finish();
  }
  bool isCompleted() const noexcept { return _state->completed; }

  class Awaiter {
   public:
    explicit Awaiter(std::shared_ptr<State> state) : _state(std::move(state)) {}
    Awaiter(const Awaiter&) = delete;
    Awaiter& operator=(const Awaiter&) = delete;
    // An abandoned waiter must never be resumed.
    ~Awaiter() {
      if (_state->waiter != _self) return;
      _state->waiter = {};
      _state->waiterTask = nullptr;
    }
    bool await_ready() const noexcept { return _state->completed; }
    void await_suspend(std::coroutine_handle<> self) {
      if (_state->waiter) throw std::logic_error("Completer awaited twice at once");
      _self = self;
      _state->waiter = self;
      _state->waiterTask = detail::runningSpawn();
    }
    T await_resume() {
      if (_state->error) std::rethrow_exception(_state->error);
      if constexpr (!std::is_void_v<T>) return std::move(*_state->value);
    }

   private:
    std::shared_ptr<State> _state;
    std::coroutine_handle<> _self;
  };

  Awaiter operator co_await() const { return Awaiter(_state); }

 private:
  void finish() {
    _state->completed = true;
    _state->scheduler->post([state = _state] {
      auto task = std::exchange(state->waiterTask, nullptr);
      if (auto waiter = std::exchange(state->waiter, {})) detail::resumeAs(task, waiter);
    });
  }

  std::shared_ptr<State> _state;
};

}  // namespace hv
