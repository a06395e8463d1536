/*
 * Remembers the last set of connection kinds and compares each report with it, so repeated or
 * reordered reports stay silent. A spawned coroutine first asks for the present set and subscribes
 * to changes afterwards, which gives the first report something to be compared with. If that
 * question fails, the first report is passed on whatever it holds.
 */
#include "app/core/network_watch.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "app/async/loop_thread.h"
#include "app/async/timers.h"

namespace hv {
namespace {

using platform::ConnectionKinds;

// A report may name a kind more than once; the watcher keeps each kind once, first come.
ConnectionKinds asSet(const ConnectionKinds& report) {
  // The order of first appearance is kept for describe: {"wifi", "vpn", "wifi"} becomes {"wifi",
  // "vpn"}.
  ConnectionKinds set;
  for (const std::string& kind : report)
    if (std::find(set.begin(), set.end(), kind) == set.end()) set.push_back(kind);
  return set;
}

bool sameKinds(ConnectionKinds a, ConnectionKinds b) {
  // Sorting the by-value copies leaves the caller's order alone. Both sides must hold each kind
  // once, since a repeat would make equal sets compare unequal.
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  return a == b;
}

}  // namespace

std::string describe(const ConnectionKinds& kinds) {
  std::string text;
  for (const std::string& kind : kinds) {
    if (kind == "none") continue;
    if (!text.empty()) text += " + ";
    text += kind;
  }
  return text.empty() ? "no network" : text;
}

NetworkWatcher::NetworkWatcher(platform::ConnectivityMonitor& monitor,
                               NetworkChanged networkChanged, PlayLog playLog)
    : _monitor(monitor), _networkChanged(std::move(networkChanged)), _playLog(std::move(playLog)) {}

NetworkWatcher::~NetworkWatcher() = default;

void NetworkWatcher::start() {
  assertOnLoopThread();
  // A second start drops the earlier watch while it is still waiting, instead of running two.
  _watching.cancelAll();
  _watching.spawn(_watch(), "network watcher");
}

Task<void> NetworkWatcher::_watch() {
  try {
    _kept = asSet(co_await withTimeout(_monitor.current(), kStartCheckLimit));
    _playLog("Network at start: " + describe(*_kept));
  } catch (const std::exception&) {
    // A monitor that can't answer in time only costs the start line: the change reports
    // below are still followed.
  }
  _reports = _monitor.onChanged([this](const ConnectionKinds& report) { _onReport(report); });
  _errors = _monitor.onError([this](const std::string& error) { _onError(error); });
}

void NetworkWatcher::_onReport(const ConnectionKinds& report) {
  // The new set is stored before the callback runs, and the old one stays at hand for the text:
  // {"wifi"} followed by {"none"} gives "wifi → no network".
  std::optional<ConnectionKinds> previous = std::exchange(_kept, asSet(report));
  if (previous && sameKinds(*previous, *_kept)) return;
  _networkChanged(previous ? describe(*previous) + " → " + describe(*_kept) : describe(*_kept));
}

void NetworkWatcher::_onError(const std::string& error) {
  _playLog("Network watcher error: " + error);
}

}  // namespace hv
