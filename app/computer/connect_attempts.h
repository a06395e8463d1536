// ConnectAttempts: the one connect or check of a connection that its callers share, and the
// cooldown after one that failed.
#pragma once

#include <exception>
#include <memory>
#include <optional>

#include "app/async/async_event.h"
#include "app/async/scheduler.h"
#include "app/async/task.h"

namespace hv {

/// At most one attempt runs; callers that come meanwhile wait for it and hear how it ended.
/// Destroying this object ends the attempt's work. Loop thread only.
class ConnectAttempts {
 public:
  struct Attempt {
    bool done = false;
    std::exception_ptr failure;
    AsyncEvent ended;
  };
  using Handle = std::shared_ptr<Attempt>;

  /// The attempt running now; none when none runs.
  Handle running() const { return _running; }
  /// Runs `work` as the attempt; its end is remembered for `cooldownFailure`.
  Handle start(Task<void> work);
  /// Completes when `attempt` is done; raises its failure.
  static Task<void> wait(Handle attempt);
  /// Ends the running attempt's work, its waiters hearing `failure`.
  void abandon(std::exception_ptr failure);
  /// The failure of the last attempt when it failed less than `cooldown` ago.
  std::optional<std::exception_ptr> cooldownFailure(Duration cooldown) const;
  void clearCooldown();

 private:
  Task<void> _run(Handle attempt, Task<void> work);

  Handle _running;
  std::optional<TimePoint> _failedAt;
  std::exception_ptr _lastFailure;
  // Last, so running work ends before the members it uses go.
  TaskScope _work;
};

}  // namespace hv
