// EnrichPass: one pass of the web song readers over the songs not yet read.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/async/completer.h"
#include "app/async/listeners.h"
#include "app/async/task.h"
#include "app/library/track.h"
#include "app/sources/web_tag_probe.h"

namespace hv {

/// (done, total) of the running pass; none when no enrichment runs.
using EnrichProgress = Observable<std::optional<std::pair<int, int>>>;

/// A read abandoned because another song's failure stopped the pass.
class PassStopped : public std::exception {
 public:
  const char* what() const noexcept override { return "stopped"; }
};

/// The shared state of one pass's workers. They change it only between their waits, so it
/// needs no lock. A failure stops the pass: reads in flight are abandoned at once, while a
/// library write or cover store in progress is let finish, so nothing half-written stays.
/// Loop thread only.
class EnrichPass {
 public:
  EnrichPass(std::vector<TrackRef> tracks, EnrichProgress& progress);
  EnrichPass(const EnrichPass&) = delete;
  EnrichPass& operator=(const EnrichPass&) = delete;

  const std::vector<TrackRef> pending;
  std::size_t next = 0;
  /// The folders whose picture a worker is reading.
  std::set<std::string> claimed;
  std::map<std::string, Track> results;
  std::exception_ptr failure;

  bool stopped() const { return failure != nullptr; }

  void showProgress();
  void finishOne();
  /// Starts `count` workers made by `makeWorker`; a worker's failure stops the pass.
  void start(int count, const std::function<Task<void>()>& makeWorker);
  /// Completes once every worker has ended.
  Task<void> ended();
  /// Stops the pass with `error` (the first failure wins) and abandons the other reads.
  void stop(std::exception_ptr error);
  /// Runs `reading` unless the pass stops first; then it is abandoned and `PassStopped`
  /// raised.
  Task<ProbeOutcome> guard(Task<ProbeOutcome> reading);

 private:
  static Task<void> _runWorker(EnrichPass& pass, Task<void> work);

  EnrichProgress& _progress;
  int _done = 0;
  int _running = 0;
  Completer<void> _allEnded;
  std::map<int, std::function<void()>> _reads;
  int _nextRead = 0;
  // Last: the workers end before the state they use.
  TaskScope _workers;
};

}  // namespace hv
