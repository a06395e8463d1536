// The apps connected to this computer, each over a peer connection of its own.
#pragma once

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/async/task.h"
#include "app/computer/poster/ice_server_list.h"
#include "app/platform/peer_connection.h"
#include "server/companion/app_link.h"

namespace hv::companion {

/// An offer this computer will not take; the text is the sentence the app shows.
class OfferRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Takes the apps' offers and keeps their links, at most `mostApps` apps at once, each with
/// its main link and up to `AppLink::kLanes` lanes: more peer connections of the same app,
/// which a lossy path gives more speed than one (each has a congestion window of its own).
/// A link leaves as soon as it ends. Loop thread only.
class ChannelServer {
 public:
  static constexpr std::size_t kMostApps = 4;
  static constexpr const char* kTooManyApps =
      "{name} has too many devices connected right now. Try again when one of them stops "
      "playing.";

  /// Each link finds its addresses through the servers `ice` gives at its offer.
  ChannelServer(platform::PeerConnectionFactory& peers, IceServerList ice, ServedLibrary library,
                std::size_t mostApps = kMostApps);
  ~ChannelServer();

  /// The answer to `appKey`'s offer for `lane` (0: its main link), with a new link waiting
  /// for the app's channel. An earlier link of the same app and lane is let go first: an
  /// app keeps one connection per lane, and a new offer means it gave up the old one. A
  /// new app is refused with `OfferRefused` when `mostApps` others are connected; the
  /// lanes of an app already there are never refused. Raises
  /// `platform::PeerConnectionError` when the offer cannot be taken.
  Task<std::string> answer(std::string appKey, std::string offerSdp, int lane = 0);
  /// The apps with a link that has not ended.
  std::size_t connected() const;
  /// The links that have not ended, lanes included.
  std::size_t links() const;

 private:
  struct Held {
    int lane;
    std::shared_ptr<AppLink> link;
  };

  void _sweep();
  bool _hasApp(const std::string& appKey) const;

  platform::PeerConnectionFactory& _peers;
  IceServerList _ice;
  ServedLibrary _library;
  std::size_t _mostApps;
  // Shared with an answer under way, which a newer offer of the same app may overtake.
  std::vector<Held> _links;
  // Lets a posted sweep know whether this object is still there.
  std::shared_ptr<ChannelServer*> _self = std::make_shared<ChannelServer*>(this);
};

}  // namespace hv::companion
