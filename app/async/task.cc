#include "app/async/task.h"

#include <algorithm>
#include <vector>

#include "app/async/diagnostic.h"

namespace hv {
namespace detail {

struct SpawnState : std::enable_shared_from_this<SpawnState> {
  std::coroutine_handle<> frame;
  // Cancelled while it ran: ended once it waits again.
  bool cancelRequested = false;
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

// The spawned tasks whose code is on this thread's stack, innermost last.
thread_local std::vector<SpawnState*> running;

bool isRunning(const SpawnState* state) {
  return std::find(running.begin(), running.end(), state) != running.end();
}

void end(SpawnState& state) {
  if (state.frame) std::exchange(state.frame, {}).destroy();
}

// Marks a task as running while its code runs, and ends it afterwards when it cancelled
// itself meanwhile.
class Running {
 public:
  explicit Running(SpawnState* state) : _state(state) {
    if (_state) running.push_back(_state);
  }
  ~Running() {
    if (!_state) return;
    running.pop_back();
    if (_state->cancelRequested && !isRunning(_state)) end(*_state);
  }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

 private:
  SpawnState* _state;
};

}  // namespace

std::shared_ptr<SpawnState> runningSpawn() {
  return running.empty() ? nullptr : running.back()->shared_from_this();
}

void resumeAs(const std::shared_ptr<SpawnState>& owner, std::coroutine_handle<> frame) {
  // Keeps the task's state while it runs, even when its last handle goes meanwhile.
  const auto keep = owner;
  Running scope(keep.get());
  frame.resume();
}

}  // namespace detail

void SpawnHandle::cancel() noexcept {
  if (!_state || !_state->frame) return;
  if (detail::isRunning(_state.get())) {
    _state->cancelRequested = true;
    return;
  }
  detail::end(*_state);
}

bool SpawnHandle::done() const noexcept {
  return !_state || !_state->frame;
}

SpawnHandle spawn(Task<void> task, std::string what) {
  auto state = std::make_shared<detail::SpawnState>();
  auto detached = detail::runDetached(std::move(task), std::move(what));
  detached.handle.promise().state = state;
  state->frame = detached.handle;
  detail::resumeAs(state, detached.handle);
  return SpawnHandle(std::move(state));
}

void TaskScope::spawn(Task<void> task, std::string what) {
  std::erase_if(_tasks, [](const SpawnHandle& handle) { return handle.done(); });
  _tasks.push_back(hv::spawn(std::move(task), std::move(what)));
}

void TaskScope::cancelAll() noexcept {
  for (auto& task : std::exchange(_tasks, {})) task.cancel();
}

std::size_t TaskScope::running() const {
  return static_cast<std::size_t>(
      std::count_if(_tasks.begin(), _tasks.end(), [](const SpawnHandle& h) { return !h.done(); }));
}

}  // namespace hv
