// Requests of one kind served a few at a time, the others in the order they came.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <string>

#include "app/async/task.h"

namespace hv::companion {

/// Serves at most `most` jobs at once; the others wait in the order they were added and
/// each starts as soon as one ends. A job's coroutine is made only when its turn comes, so
/// a waiting job costs its closure alone: an app that asks for thousands of files at once
/// holds a few descriptors and buffers, not thousands. A job that fails is reported and
/// the next one goes on. Loop thread only.
class RequestTurns {
 public:
  using Job = std::function<Task<void>()>;

  /// `what` names the jobs in diagnostics ("reading a song").
  RequestTurns(std::size_t most, std::string what);

  void add(Job job);
  /// Drops the waiting jobs and stops the ones being served.
  void cancelAll() noexcept;
  std::size_t serving() const { return _serving; }
  std::size_t waiting() const { return _waiting.size(); }

 private:
  Task<void> _serveInTurn();

  std::size_t _most;
  std::string _what;
  std::deque<Job> _waiting;
  std::size_t _serving = 0;
  // Last, so the serving ends before the rest goes.
  TaskScope _servers;
};

}  // namespace hv::companion
