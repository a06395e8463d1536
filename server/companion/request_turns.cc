/*
 * Runs queued jobs through a bounded number of coroutines that share one queue: adding a job
 * starts another server while there is room, and a server keeps taking from the front until
 * nothing waits.
 */
#include "server/companion/request_turns.h"

#include <stdexcept>

#include "app/async/diagnostic.h"

namespace hv::companion {

RequestTurns::RequestTurns(std::size_t most, std::string what)
    : _most(most), _what(std::move(what)) {}

void RequestTurns::add(Job job) {
  _waiting.push_back(std::move(job));
  if (_serving < _most) _servers.spawn(_serveInTurn(), _what);
}

void RequestTurns::cancelAll() noexcept {
  _waiting.clear();
  _servers.cancelAll();
}

// One of the `most` places: takes the waiting jobs in order until none is left.
Task<void> RequestTurns::_serveInTurn() {
  ++_serving;
  struct Leaving {
    std::size_t& serving;
    ~Leaving() { --serving; }
  };
  const Leaving leaving{_serving};
  while (!_waiting.empty()) {
    // Held here until the job ends: a lambda coroutine reads its captures from the closure, which
    // popping the queue would otherwise destroy.
    const Job job = std::move(_waiting.front());
    _waiting.pop_front();
    try {
      auto serving = job();
      co_await std::move(serving);
    } catch (const std::exception& error) {
      printDiagnostic("harmovia-server failed " + _what + ": " + error.what());
    }
  }
}

}  // namespace hv::companion
