// The clock and the queue every asynchronous step of the application runs on.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <utility>

namespace hv {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;
using Duration = Clock::duration;

/// A timer that can still be called off. It owns its timer: the timer is cancelled when
/// the handle goes or is given another one, so keep it as long as the timer should run.
/// Move-only. Loop thread only.
class [[nodiscard]] TimerHandle {
 public:
  struct Target {
    virtual ~Target() = default;
    virtual void cancel() noexcept = 0;
  };

  TimerHandle() = default;
  explicit TimerHandle(std::shared_ptr<Target> target) : _target(std::move(target)) {}
  TimerHandle(TimerHandle&& other) noexcept : _target(std::exchange(other._target, nullptr)) {}
  TimerHandle& operator=(TimerHandle&& other) noexcept {
    if (this != &other) {
      cancel();
      _target = std::exchange(other._target, nullptr);
    }
    return *this;
  }
  TimerHandle(const TimerHandle&) = delete;
  TimerHandle& operator=(const TimerHandle&) = delete;
  ~TimerHandle() { cancel(); }

  /// Stops the timer; harmless when it already fired or was cancelled, and from inside the
  /// timer's own call.
  void cancel() noexcept {
    if (auto target = std::exchange(_target, nullptr)) target->cancel();
  }
  explicit operator bool() const noexcept { return _target != nullptr; }

 private:
  std::shared_ptr<Target> _target;
};

/// Runs work on the application's one event loop. `post` may be called from any thread;
/// everything else belongs to the loop thread.
class Scheduler {
 public:
  virtual ~Scheduler() = default;

  virtual TimePoint now() const = 0;
  /// Queues `fn` to run on the loop soon, after the work already queued. Thread-safe.
  virtual void post(std::function<void()> fn) = 0;
  /// Runs `fn` once, `delay` from now.
  virtual TimerHandle after(Duration delay, std::function<void()> fn) = 0;
  /// Runs `fn` every `period` until the handle is cancelled.
  virtual TimerHandle every(Duration period, std::function<void()> fn) = 0;
};

/// The scheduler of this process, installed once at start-up (or per test) by a
/// `SchedulerScope`. Asking before one is installed is a programming error.
Scheduler& currentScheduler();

/// Installs a scheduler as the current one, and the calling thread as the loop thread (see
/// `onLoopThread`), for its lifetime; then restores the previous ones.
class SchedulerScope {
 public:
  explicit SchedulerScope(Scheduler& scheduler);
  ~SchedulerScope();
  SchedulerScope(const SchedulerScope&) = delete;
  SchedulerScope& operator=(const SchedulerScope&) = delete;

 private:
  Scheduler* _previous;
  std::thread::id _previousThread;
};

}  // namespace hv
