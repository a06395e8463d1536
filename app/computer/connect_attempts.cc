/*
 * Runs a connect as a shared attempt: `start` spawns the work, `_run` records its end and wakes
 * those in `wait`, and a failure is kept with its time for the cooldown.
 */
#include "app/computer/connect_attempts.h"

namespace hv {

ConnectAttempts::Handle ConnectAttempts::start(Task<void> work) {
  auto attempt = std::make_shared<Attempt>();
  _running = attempt;
  _work.spawn(_run(attempt, std::move(work)), "connecting to a computer");
  return attempt;
}

Task<void> ConnectAttempts::_run(Handle attempt, Task<void> work) {
  try {
    co_await std::move(work);
    clearCooldown();
  } catch (...) {
    attempt->failure = std::current_exception();
    _failedAt = currentScheduler().now();
    _lastFailure = attempt->failure;
  }
  attempt->done = true;
  // After `abandon` and a new `start`, `_running` may be another attempt, which must stay.
  if (_running == attempt) _running.reset();
  attempt->ended.notifyAll();
}

Task<void> ConnectAttempts::wait(Handle attempt) {
  while (!attempt->done) co_await attempt->ended.wait();
  if (attempt->failure) std::rethrow_exception(attempt->failure);
}

void ConnectAttempts::abandon(std::exception_ptr failure) {
  _work.cancelAll();
  if (!_running) return;
  // Callers waiting on a connect nobody runs any more hear it ended.
  const auto attempt = std::exchange(_running, nullptr);
  // Set before the wake-up, because `wait` reads both fields once it resumes.
  attempt->failure = std::move(failure);
  attempt->done = true;
  attempt->ended.notifyAll();
}

std::optional<std::exception_ptr> ConnectAttempts::cooldownFailure(Duration cooldown) const {
  // With a cooldown of 5 s, a failure at 10 s is returned until just before 15 s.
  if (!_failedAt || currentScheduler().now() - *_failedAt >= cooldown) return std::nullopt;
  return _lastFailure;
}

void ConnectAttempts::clearCooldown() {
  _failedAt.reset();
  _lastFailure = nullptr;
}

}  // namespace hv
