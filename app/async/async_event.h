// AsyncEvent: a point that any number of coroutines wait for until it is signalled.
#pragma once

#include <vector>

#include "app/async/completer.h"
#include "app/async/task.h"

namespace hv {

/// Every `wait()` started before a `notifyAll()` resumes after it (from the loop's queue).
/// Loop thread only.
class AsyncEvent {
 public:
  Task<void> wait() {
    Completer<void> signalled;
    _waiters.push_back(signalled);
    co_await signalled;
  }

  void notifyAll() {
    for (auto& waiter : std::exchange(_waiters, {})) waiter.complete();
  }

 private:
  std::vector<Completer<void>> _waiters;
};

}  // namespace hv
