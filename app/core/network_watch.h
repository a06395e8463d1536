// The network watcher: tells the playback engine each time the set of connection kinds
// changes, so a song held on a lost connection can continue as soon as the network is back.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "app/async/listeners.h"
#include "app/async/scheduler.h"
#include "app/async/task.h"
#include "app/platform/connectivity_monitor.h"

namespace hv {

/// The text form of a set of connection kinds: the kinds other than "none" joined by
/// " + " in the set's order, or "no network" when nothing else is left.
std::string describe(const platform::ConnectionKinds& kinds);

/// Follows a connectivity monitor for the life of the process. `start` asks the monitor
/// for the present set (at most 5 s) and writes it to the play log, then listens to change
/// reports: each report that changes the kinds goes to `networkChanged` ("wifi → no
/// network", or the new set's text alone when no set was known), each error of the report
/// stream to the play log. The caller keeps the watcher (and the monitor) alive while it
/// watches; destroying it stops the watching. Loop thread only.
class NetworkWatcher {
 public:
  using NetworkChanged = std::function<void(const std::string& description)>;
  using PlayLog = std::function<void(const std::string& line)>;

  static constexpr Duration kStartCheckLimit = std::chrono::seconds(5);

  NetworkWatcher(platform::ConnectivityMonitor& monitor, NetworkChanged networkChanged,
                 PlayLog playLog);
  ~NetworkWatcher();
  NetworkWatcher(const NetworkWatcher&) = delete;
  NetworkWatcher& operator=(const NetworkWatcher&) = delete;

  /// Starts watching without waiting; call once.
  void start();

 private:
  Task<void> _watch();
  void _onReport(const platform::ConnectionKinds& report);
  void _onError(const std::string& error);

  platform::ConnectivityMonitor& _monitor;
  NetworkChanged _networkChanged;
  PlayLog _playLog;
  /// The last set of kinds, each kind once; none before the first answer or report.
  std::optional<platform::ConnectionKinds> _kept;
  Subscription _reports;
  Subscription _errors;
  TaskScope _watching;
};

}  // namespace hv
