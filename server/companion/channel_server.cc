/*
 * Takes the offers of apps and keeps one link per app and lane. An offer first waits for its ICE
 * servers, then replaces the earlier link of its lane, passes the limit on apps and gets a new
 * link that makes the answer. A link that ends posts a sweep to the loop; until that runs it is
 * still listed, which is why the counts skip ended links.
 */
#include "server/companion/channel_server.h"

#include <algorithm>
#include <set>

#include "app/async/diagnostic.h"
#include "app/async/scheduler.h"
#include "app/computer/protocol/link_text.h"

namespace hv::companion {

ChannelServer::ChannelServer(platform::PeerConnectionFactory& peers, IceServerList ice,
                             ServedLibrary library, std::size_t mostApps)
    : _peers(peers), _ice(std::move(ice)), _library(std::move(library)), _mostApps(mostApps) {}

ChannelServer::~ChannelServer() = default;

std::size_t ChannelServer::connected() const {
  // A set, because an app with its main link and three lanes has four links but is one app.
  std::set<std::string> apps;
  for (const auto& held : _links)
    if (!held.link->hasEnded()) apps.insert(held.link->appKey());
  return apps.size();
}

std::size_t ChannelServer::links() const {
  return std::size_t(std::count_if(_links.begin(), _links.end(),
                                   [](const auto& held) { return !held.link->hasEnded(); }));
}

bool ChannelServer::_hasApp(const std::string& appKey) const {
  return std::any_of(_links.begin(), _links.end(), [&](const auto& held) {
    return !held.link->hasEnded() && held.link->appKey() == appKey;
  });
}

Task<std::string> ChannelServer::answer(std::string appKey, std::string offerSdp, int lane) {
  // Asked first: a newer offer of the same app that comes meanwhile lets this link go.
  auto choosing = _ice.next();
  const platform::IceServers servers = co_await std::move(choosing);
  // Nothing is awaited from here until the new link is listed, so two offers at once cannot both
  // take the last place.
  std::erase_if(
      _links, [&](const auto& held) { return held.lane == lane && held.link->appKey() == appKey; });
  _sweep();
  // With a limit of 4 and four apps connected, a fifth is refused while another lane of one of the
  // four goes through. An app whose only link was just replaced counts as new, but has freed its
  // own place.
  if (!_hasApp(appKey) && connected() >= _mostApps) {
    throw OfferRefused(link::withName(kTooManyApps, _library.name));
  }
  std::weak_ptr<ChannelServer*> self = _self;
  auto link = std::make_shared<AppLink>(appKey, _peers.create(servers), _library, [self] {
    // Never inside the link's own call: it goes on the next turn of the loop.
    currentScheduler().post([self] {
      if (auto server = self.lock()) (*server)->_sweep();
    });
  });
  _links.push_back({lane, link});
  if (lane == 0)
    printDiagnostic("harmovia-server an app connects (" + std::to_string(connected()) +
                    " connected)");
  else
    printDiagnostic("harmovia-server an app opens lane " + std::to_string(lane));
  try {
    auto answering = link->answer(std::move(offerSdp));
    std::string sdp = co_await std::move(answering);
    _ice.gathered({"answer", sdp});
    co_return sdp;
  } catch (...) {
    // Looks for this very link, not for the app and lane: a newer offer may have put its own link
    // there during the wait.
    std::erase_if(_links, [&](const auto& held) { return held.link == link; });
    throw;
  }
}

void ChannelServer::_sweep() {
  std::erase_if(_links, [](const auto& held) { return held.link->hasEnded(); });
}

}  // namespace hv::companion
