/*
 * Runs a group of workers over one list of songs and ends them together. An exception from a
 * worker stops the whole pass, and waiting for the end lasts until the last worker is done. Reads
 * go through a guard that registers a way to abandon each one, which stopping the pass then calls.
 */
#include "app/sources/web_enrich_pass.h"

#include <utility>

namespace hv {

EnrichPass::EnrichPass(std::vector<TrackRef> tracks, EnrichProgress& progress)
    : pending(std::move(tracks)), _progress(progress) {}

void EnrichPass::showProgress() {
  _progress.set(std::pair(_done, static_cast<int>(pending.size())));
}

void EnrichPass::finishOne() {
  ++_done;
  showProgress();
}

void EnrichPass::start(int count, const std::function<Task<void>()>& makeWorker) {
  // Set in full before the first spawn, so a worker that ends at once cannot bring it to 0 early.
  _running = count;
  for (int i = 0; i < count; ++i)
    _workers.spawn(_runWorker(*this, makeWorker()), "web song reader");
}

Task<void> EnrichPass::_runWorker(EnrichPass& pass, Task<void> work) {
  try {
    co_await std::move(work);
  } catch (...) {
    pass.stop(std::current_exception());
  }
  // Reached after a failure too, so ended() still completes.
  if (--pass._running == 0) pass._allEnded.complete();
}

Task<void> EnrichPass::ended() {
  auto all = _allEnded;
  co_await all;
}

void EnrichPass::stop(std::exception_ptr error) {
  if (failure) return;
  failure = std::move(error);
  for (auto& [id, abandon] : _reads) abandon();
}

Task<ProbeOutcome> EnrichPass::guard(Task<ProbeOutcome> reading) {
  Completer<ProbeOutcome> outcome;
  auto run = [](Task<ProbeOutcome> inner, Completer<ProbeOutcome> done) -> Task<void> {
    try {
      done.complete(co_await std::move(inner));
    } catch (...) {
      done.fail(std::current_exception());
    }
  };
  const int id = _nextRead++;
  _reads[id] = [outcome]() mutable { outcome.fail(std::make_exception_ptr(PassStopped())); };
  SpawnHandle running = spawn(run(std::move(reading), outcome), "web song read");
  // Whether the read ends, fails or is abandoned, its entry goes and its task is cancelled.
  struct Cleanup {
    EnrichPass& pass;
    int id;
    SpawnHandle& running;
    ~Cleanup() {
      pass._reads.erase(id);
      running.cancel();
    }
  } cleanup{*this, id, running};
  co_return co_await outcome;
}

}  // namespace hv
