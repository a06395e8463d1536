// SharedOperation<T>: one running operation whose result any number of callers await.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/async/async_event.h"
#include "app/async/task.h"

namespace hv {

/// Gives a share of the object that owns a running operation, so that the operation can
/// hold it alive to its end; empty when nothing shares it.
using KeepAlive = std::function<std::shared_ptr<const void>()>;

/// Created first (so it can be filed under its key), then started once; every `result()`
/// gives the operation's value or raises its error. The operation runs to its end even when
/// nobody waits any more. Loop thread only.
template <class T>
class SharedOperation {
 public:
  SharedOperation() : _state(std::make_shared<State>()) {}

  void start(Task<T> work, std::string what) {
    spawn(run(std::move(work), _state), std::move(what));
  }

  Task<T> result() const { return waitFor(_state); }
  bool done() const { return _state->done; }

 private:
  struct State {
    bool done = false;
    std::optional<T> value;
    std::exception_ptr error;
    AsyncEvent ended;
  };

  static Task<void> run(Task<T> work, std::shared_ptr<State> state) {
    try {
      state->value.emplace(co_await std::move(work));
    } catch (...) {
      state->error = std::current_exception();
    }
    state->done = true;
    state->ended.notifyAll();
  }

  static Task<T> waitFor(std::shared_ptr<State> state) {
    if (!state->done) co_await state->ended.wait();
    if (state->error) std::rethrow_exception(state->error);
    co_return *state->value;
  }

  std::shared_ptr<State> _state;
};

}  // namespace hv
