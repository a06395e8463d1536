/*
 * Sets up one WebRTC connection with a data channel and reports its later life to a single
 * handler. `negotiate` subscribes to the channel and the peer, makes the offer, exchanges it for
 * an answer and waits for the channel to open. After `attach`, frames, closing and lasting loss of
 * the network go to the handler; before it, the same callbacks find no handler and do nothing.
 */
#include "app/computer/peer_link.h"

#include <optional>

#include "app/async/completer.h"
#include "app/async/timers.h"
#include "app/computer/pending_request.h"
#include "app/computer/poster/relay_exception.h"

namespace hv {
namespace {

using namespace std::chrono_literals;

constexpr auto kGatheringLimit = 5s;
constexpr auto kOpenLimit = 20s;
constexpr auto kDisconnectGrace = 6s;

constexpr const char* kNoLocalDescription = "Couldn’t prepare a connection.";

}  // namespace

// The channel is created before any offer is made, so that the offer describes it.
PeerLink::PeerLink(std::unique_ptr<platform::PeerConnection> peer)
    : _peer(std::move(peer)), _channel(_peer->createDataChannel("hv")) {}

// Listeners and the timer go first, so closing the channel and the peer does not call back into an
// object being destroyed.
PeerLink::~PeerLink() {
  _subscriptions.clear();
  _disconnectTimer = {};
  if (_channel) _channel->close();
  if (_peer) _peer->close();
}

Task<void> PeerLink::negotiate(Exchange exchange, std::string cannotConnect) {
  Completer<void> opened;
  _subscriptions.push_back(_channel->onOpen([opened]() mutable {
    if (!opened.isCompleted()) opened.complete();
  }));
  _subscriptions.push_back(_channel->onClose([this] {
    if (_handler) _handler->onLinkChannelClosed(*this);
  }));
  _subscriptions.push_back(_channel->onBinary([this](const Bytes& frame) {
    if (_handler) _handler->onLinkFrame(*this, frame);
  }));
  _subscriptions.push_back(
      _peer->onStateChanged([this](platform::PeerState state) { _onPeerState(state); }));

  std::optional<platform::SessionDescription> local;
  try {
    auto offering = _peer->createOffer();
    local = co_await withTimeout(std::move(offering), kGatheringLimit);
  } catch (const TimeoutError&) {
    // Gathering is slow (an unreachable STUN server): go with what was found.
  }
  // After a timeout `local` is still empty, and the peer's current description holds the
  // candidates gathered so far.
  if (!local) local = _peer->localDescription();
  if (!local || local->sdp.empty()) throw RelayException(kNoLocalDescription);
  auto exchanging = exchange(std::move(*local));
  std::string sdp = co_await std::move(exchanging);
  auto accepting = _peer->acceptAnswer({"answer", std::move(sdp)});
  co_await std::move(accepting);
  try {
    auto opening = completionOf(opened);
    // This limit starts once the answer is accepted; the time `exchange` takes is not bounded
    // here.
    co_await withTimeout(std::move(opening), kOpenLimit);
  } catch (const TimeoutError&) {
    throw RelayException(cannotConnect);
  }
}

void PeerLink::attach(Handler& handler) {
  _handler = &handler;
}

bool PeerLink::isOpen() const {
  return _channel && _channel->isOpen();
}

platform::ConnectedPath PeerLink::path() const {
  return _peer->connectedPath();
}

void PeerLink::sendText(const std::string& text) {
  _channel->sendText(text);
}

void PeerLink::_onPeerState(platform::PeerState state) {
  // Only a kept link counts: changes while connecting do not.
  if (!_handler) return;
  switch (state) {
    case platform::PeerState::closed:
      _handler->onLinkLost(*this, "closed");
      break;
    case platform::PeerState::failed:
      _handler->onLinkLost(*this, "network path failed");
      break;
    case platform::PeerState::disconnected:
      // A short drop goes unreported: back to `connected` after 4 s, the timer is cancelled; still
      // away at 6 s, the link is reported lost.
      _disconnectTimer = currentScheduler().after(kDisconnectGrace, [this] {
        if (_handler) _handler->onLinkLost(*this, "network disconnected");
      });
      break;
    case platform::PeerState::connected:
      _disconnectTimer = {};
      break;
    case platform::PeerState::connecting:
      break;
  }
}

void PeerLink::closeQuietly(std::unique_ptr<PeerLink> link) {
  if (!link) return;
  link->_handler = nullptr;
  link->_subscriptions.clear();
  link->_disconnectTimer = {};
  // The posted closure becomes the last owner, so the destructor runs when the loop lets that
  // closure go.
  std::shared_ptr<PeerLink> going = std::move(link);
  currentScheduler().post([going] {});
}

}  // namespace hv
