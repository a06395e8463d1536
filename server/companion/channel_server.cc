/*
 * Takes connection offers from apps and gives each accepted one an `AppLink`, kept in `_links`.
 * `answer` makes room first, checks the limit next, and only then creates a link and awaits its
 * reply. A link that ends posts `_sweep` to the scheduler, so for a moment `_links` can still hold
 * ended links.
 */
#include "server/companion/channel_server.h"

#include <algorithm>

#include "app/async/diagnostic.h"
#include "app/async/scheduler.h"

namespace hv::companion {

ChannelServer::ChannelServer(platform::PeerConnectionFactory& peers,
                             std::vector<std::string> stunServers, ServedLibrary library,
                             std::size_t mostApps)
    : _peers(peers),
      _stunServers(std::move(stunServers)),
      _library(std::move(library)),
      _mostApps(mostApps) {}

ChannelServer::~ChannelServer() = default;

std::size_t ChannelServer::connected() const {
  return std::size_t(std::count_if(_links.begin(), _links.end(),
                                   [](const auto& link) { return !link->hasEnded(); }));
}

Task<std::string> ChannelServer::answer(std::string appKey, std::string offerSdp) {
  // Dropped before the limit is checked: with 4 of 4 connected, an app offering again leaves 3 and
  // gets in.
  std::erase_if(_links, [&](const auto& link) { return link->appKey() == appKey; });
  _sweep();
  if (connected() >= _mostApps) {
    std::string sentence = kTooManyApps;
    sentence.replace(sentence.find("{name}"), 6, _library.name);
    throw OfferRefused(sentence);
  }
  std::weak_ptr<ChannelServer*> self = _self;
  auto link = std::make_shared<AppLink>(appKey, _peers.create(_stunServers), _library, [self] {
    // Never inside the link's own call: it goes on the next turn of the loop.
    currentScheduler().post([self] {
      if (auto server = self.lock()) (*server)->_sweep();
    });
  });
  _links.push_back(link);
  printDiagnostic("harmovia-server an app connects (" + std::to_string(connected()) +
                  " connected)");
  try {
    auto answering = link->answer(std::move(offerSdp));
    co_return co_await std::move(answering);
  } catch (...) {
    // Erased by pointer, not by app key, so a failed older answer can't take out the newer link of
    // the same app.
    std::erase(_links, link);
    throw;
  }
}

void ChannelServer::_sweep() {
  std::erase_if(_links, [](const auto& link) { return link->hasEnded(); });
}

}  // namespace hv::companion
