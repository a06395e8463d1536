// The servers a direct connection finds its addresses through: the STUN servers of the
// build, and the TURN servers the relay hands out for a while.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/async/task.h"
#include "app/platform/peer_connection.h"

namespace hv {

/// Gives the servers for the next connection. The TURN servers come from the relay's signed
/// request "turn/credentials" and are kept until shortly before they expire; when the relay
/// gives none (it offers none, refuses, or cannot be reached) that is one diagnostic line and
/// the connection goes on with the STUN servers alone. The STUN server asked moves on to the
/// next of the list after a connection whose gathering found no public address. Loop thread
/// only; one list serves any number of connections.
class IceServerList {
 public:
  /// Sends the signed request "turn/credentials" and gives the relay's answer.
  using AskRelay = std::function<Task<nlohmann::json>()>;
  /// Credentials are asked for again this long before they expire, so none expires while a
  /// connection is being made.
  static constexpr std::int64_t kRenewBefore = 300;
  /// A relay that offers no TURN server (it does not know the request) is asked again after
  /// this long, not before every connection.
  static constexpr std::int64_t kAskAgainAfterNone = 600;

  /// `who` begins the diagnostic lines ("harmovia-server", "the app").
  IceServerList(std::vector<std::string> stun, AskRelay askRelay,
                std::function<std::int64_t()> unixSeconds, std::string who);

  /// The servers for a connection about to be made; never raises.
  Task<platform::IceServers> next();
  /// Tells what a connection's gathering found: without a public address, the next
  /// connection asks the next STUN server.
  void gathered(const platform::SessionDescription& local);
  /// Forgets the TURN servers kept, so the next connection asks the relay again.
  void forgetTurn();

 private:
  static std::vector<platform::TurnServer> _read(const nlohmann::json& answer,
                                                 std::int64_t& expires);

  std::vector<std::string> _stun;
  std::size_t _stunIndex = 0;
  AskRelay _askRelay;
  std::function<std::int64_t()> _unixSeconds;
  std::string _who;
  std::vector<platform::TurnServer> _turn;
  std::int64_t _turnUntil = 0;
  std::optional<std::int64_t> _noneUntil;
};

}  // namespace hv
