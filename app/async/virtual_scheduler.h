// A scheduler on virtual time, for tests: waits of minutes run in microseconds.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>

#include "app/async/scheduler.h"

namespace hv {

/// Runs queued work when asked and moves its clock only when told to. `post` is
/// thread-safe, so background workers can hand results back; the rest is for the
/// test's own thread.
class VirtualScheduler final : public Scheduler {
 public:
  VirtualScheduler();

  TimePoint now() const override { return _now; }
  void post(std::function<void()> fn) override;
  TimerHandle after(Duration delay, std::function<void()> fn) override;
  TimerHandle every(Duration period, std::function<void()> fn) override;

  /// Runs queued work and timers due now until nothing is left; the clock stands still.
  void runUntilIdle();
  /// Moves the clock forward by `span`, firing every timer due on the way in order.
  void runFor(Duration span);
  /// Blocks (in real time, at most `limit`) until another thread posts work, then runs it.
  /// Returns false when nothing arrived in time.
  bool waitForPosted(std::chrono::milliseconds limit);
  /// Number of timers still waiting (cancelled ones not counted).
  std::size_t pendingTimers() const;

 private:
  struct Timer;
  class TimerTarget;

  bool runOneReady();
  TimerHandle schedule(Duration delay, Duration period, std::function<void()> fn);

  TimePoint _now;
  std::uint64_t _nextSequence = 0;
  std::map<std::pair<TimePoint, std::uint64_t>, std::shared_ptr<Timer>> _timers;
  std::mutex _readyMutex;
  std::condition_variable _readyArrived;
  std::deque<std::function<void()>> _ready;
};

}  // namespace hv
