// The direct connections to the paired computers, one per computer, and what they ask of
// the registry that owns them: signed exchanges, sessions, peers, and a word when one
// connects.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/async/scheduler.h"
#include "app/computer/paired_server.h"
#include "app/computer/pc_connection.h"
#include "app/computer/poster/ice_server_list.h"
#include "app/computer/relay_signalling.h"
#include "app/computer/signed_exchange.h"
#include "app/platform/peer_connection.h"

namespace hv {

/// A connection is made on first use and kept until its computer is removed or the map
/// goes; either abandons it, so its work ends and it never calls back. Loop thread only.
class ComputerConnections : private PcConnection::Registry {
 public:
  struct Collaborators {
    SignedExchange& exchange;
    RelaySignalling& signalling;
    IceServerList& ice;
    /// Makes the peers; none in a build without direct connections.
    platform::PeerConnectionFactory* peers;
    std::function<void(const std::string&)> playLog;
    std::function<std::int64_t()> unixSeconds;
    /// A connection to the computer was made, going the way the path says.
    std::function<void(const PairedServer&, platform::ConnectedPath)> connected;
  };

  explicit ComputerConnections(Collaborators collaborators);
  ~ComputerConnections() override;
  ComputerConnections(const ComputerConnections&) = delete;
  ComputerConnections& operator=(const ComputerConnections&) = delete;

  /// The connection to `server`, made on first use.
  std::shared_ptr<PcConnection> connection(const PairedServer& server);
  /// Whether `link` is still the live connection of the computer `id`.
  bool holds(const std::string& id, const std::shared_ptr<PcConnection>& link) const;
  /// Takes the computer's connection out and abandons it, for good: a sync or a song still
  /// holding it must not reconnect to a removed computer.
  void remove(const std::string& id);
  /// Abandons every connection, while what their running work waits on is still there.
  void abandonAll();
  /// Open connections are checked before their next use, failed ones retried at once.
  void networkChanged();
  /// Drops every connection, giving `reason` to the play log.
  void dropAll(const std::string& reason);

  /// The last error a computer sent, when it came at most 20 s ago.
  std::optional<std::string> recentComputerError() const;
  void clearRecentComputerError();

 private:
  Task<nlohmann::json> exchangeSigned(PairedServer server, std::string session,
                                      nlohmann::ordered_json payload) override;
  std::string newSession() const override;
  Task<std::unique_ptr<platform::PeerConnection>> createPeer() override;
  void gathered(const platform::SessionDescription& local) override;
  void connectedThrough(const PairedServer& server, platform::ConnectedPath path) override;
  void playLog(const std::string& line) override;
  void recordComputerError(std::string message) override;
  std::int64_t unixSeconds() const override;

  Collaborators _with;
  std::map<std::string, std::shared_ptr<PcConnection>> _connections;
  std::optional<std::pair<TimePoint, std::string>> _recentComputerError;
};

}  // namespace hv
