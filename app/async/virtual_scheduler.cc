/*
 * Runs posted callbacks and timers on the calling thread, against a clock that moves only during a
 * run. Timers are keyed by due time and then by a growing sequence number, so those due together
 * fire in the order they were scheduled. A run empties the posted queue before it takes each
 * timer, then sets the clock to that timer's due time. The mutex guards the posted queue alone.
 */
#include "app/async/virtual_scheduler.h"

#include <stdexcept>

#include "app/async/loop_thread.h"

namespace hv {
namespace {

// Guards tests against work that keeps queueing itself forever.
constexpr int kMaxStepsPerRun = 10'000'000;

}  // namespace

struct VirtualScheduler::Timer {
  std::function<void()> fn;
  Duration period;
  bool cancelled = false;
};

class VirtualScheduler::TimerTarget final : public TimerHandle::Target {
 public:
  explicit TimerTarget(std::weak_ptr<Timer> timer) : _timer(std::move(timer)) {}
  // Only sets a flag: the entry stays in the map until it falls due, when `runFor` drops it
  // without calling it.
  void cancel() noexcept override {
    if (auto timer = _timer.lock()) timer->cancelled = true;
  }

 private:
  std::weak_ptr<Timer> _timer;
};

VirtualScheduler::VirtualScheduler() : _now(TimePoint{} + std::chrono::hours(1)) {}

void VirtualScheduler::post(std::function<void()> fn) {
  {
    std::lock_guard lock(_readyMutex);
    _ready.push_back(std::move(fn));
  }
  _readyArrived.notify_all();
}

TimerHandle VirtualScheduler::after(Duration delay, std::function<void()> fn) {
  assertOnLoopThread();
  return schedule(delay, Duration::zero(), std::move(fn));
}

TimerHandle VirtualScheduler::every(Duration period, std::function<void()> fn) {
  assertOnLoopThread();
  if (period <= Duration::zero()) throw std::invalid_argument("timer period must be positive");
  return schedule(period, period, std::move(fn));
}

TimerHandle VirtualScheduler::schedule(Duration delay, Duration period, std::function<void()> fn) {
  auto timer = std::make_shared<Timer>(Timer{std::move(fn), period});
  _timers.emplace(std::pair(_now + std::max(delay, Duration::zero()), _nextSequence++), timer);
  return TimerHandle(std::make_shared<TimerTarget>(timer));
}

bool VirtualScheduler::runOneReady() {
  std::function<void()> fn;
  {
    std::lock_guard lock(_readyMutex);
    if (_ready.empty()) return false;
    fn = std::move(_ready.front());
    _ready.pop_front();
  }
  // Called after the lock is released, because the callback may itself `post`, which takes the
  // same mutex.
  fn();
  return true;
}

void VirtualScheduler::runUntilIdle() {
  runFor(Duration::zero());
}

void VirtualScheduler::runFor(Duration span) {
  const TimePoint end = _now + span;
  for (int step = 0; step < kMaxStepsPerRun; ++step) {
    if (runOneReady()) continue;
    auto next = _timers.begin();
    if (next == _timers.end() || next->first.first > end) {
      _now = end;
      return;
    }
    auto timer = next->second;
    _now = next->first.first;
    _timers.erase(next);
    if (timer->cancelled) continue;
    // Re-armed before the call, so a callback can cancel its own next firing. With a period of 800
    // ms, a run of 2 s fires at 800 and 1600 and leaves 2400 queued.
    if (timer->period > Duration::zero())
      _timers.emplace(std::pair(_now + timer->period, _nextSequence++), timer);
    timer->fn();
  }
  throw std::runtime_error("virtual scheduler: work never settled");
}

std::size_t VirtualScheduler::pendingTimers() const {
  std::size_t count = 0;
  for (const auto& [due, timer] : _timers) count += timer->cancelled ? 0 : 1;
  return count;
}

bool VirtualScheduler::waitForPosted(std::chrono::milliseconds limit) {
  {
    std::unique_lock lock(_readyMutex);
    if (!_readyArrived.wait_for(lock, limit, [this] { return !_ready.empty(); })) return false;
  }
  runUntilIdle();
  return true;
}

}  // namespace hv
