#include "app/async/task.h"

#include "app/async/diagnostic.h"

namespace hv {
namespace detail {

struct SpawnState {
  std::coroutine_handle<> frame;
};

// The frame that owns a spawned task: it starts at once and frees itself at the end.
struct Detached {
  struct promise_type {
    Detached get_return_object() noexcept {
      return Detached{std::coroutine_handle<promise_type>::from_promise(*this)};
    }
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_never final_suspend() noexcept { return {}; }
    void return_void() noexcept {}
    void unhandled_exception() noexcept {}
    ~promise_type() {
      if (state) state->frame = {};
    }
    std::shared_ptr<SpawnState> state;
  };
  std::coroutine_handle<promise_type> handle;
};

namespace {

Detached runDetached(Task<void> task, std::string what) {
  try {
    co_await std::move(task);
  } catch (const std::exception& error) {
    printDiagnostic(what + " failed: " + error.what());
  } catch (...) {
    printDiagnostic(what + " failed with an unknown error");
  }
}

}  // namespace
}  // namespace detail

void SpawnHandle::cancel() noexcept {
  if (_state && _state->frame) std::exchange(_state->frame, {}).destroy();
}

bool SpawnHandle::done() const noexcept {
  return !_state || !_state->frame;
}

SpawnHandle spawn(Task<void> task, std::string what) {
  auto state = std::make_shared<detail::SpawnState>();
  auto detached = detail::runDetached(std::move(task), std::move(what));
  detached.handle.promise().state = state;
  state->frame = detached.handle;
  detached.handle.resume();
  return SpawnHandle(std::move(state));
}

}  // namespace hv
