// PeerLink: one peer connection to a computer and its channel "hv", from the offer it makes
// to its close.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/async/listeners.h"
#include "app/async/scheduler.h"
#include "app/async/task.h"
#include "app/platform/peer_connection.h"

namespace hv {

/// Made around a new peer connection, negotiated once, then attached to the handler that
/// keeps it. Until attached it tells nobody anything; going, it closes its channel and
/// peer connection. Loop thread only.
class PeerLink {
 public:
  /// What a kept link tells its keeper.
  class Handler {
   public:
    virtual ~Handler() = default;
    virtual void onLinkFrame(PeerLink& link, const Bytes& frame) = 0;
    /// The channel closed: nothing pending on it will be answered.
    virtual void onLinkChannelClosed(PeerLink& link) = 0;
    /// The connection closed, failed, or stayed disconnected past its grace.
    virtual void onLinkLost(PeerLink& link, const std::string& reason) = 0;
  };

  /// Carries the gathered offer to the computer and gives its answer's SDP.
  using Exchange = std::function<Task<std::string>(platform::SessionDescription offer)>;

  explicit PeerLink(std::unique_ptr<platform::PeerConnection> peer);
  ~PeerLink();
  PeerLink(const PeerLink&) = delete;
  PeerLink& operator=(const PeerLink&) = delete;

  /// Makes the offer (gathering for at most a few seconds), exchanges it, takes the answer
  /// and waits for the channel to open. Raises `RelayException(cannotConnect)` when the
  /// channel does not open in time, `RelayException` when there is nothing to offer, and
  /// whatever `exchange` or the WebRTC stack raise.
  Task<void> negotiate(Exchange exchange, std::string cannotConnect);
  void attach(Handler& handler);
  bool isOpen() const;
  platform::ConnectedPath path() const;
  /// Raises what the channel raises when the text cannot go.
  void sendText(const std::string& text);

  /// Lets `link` go without a word to its handler, closed on the next turn of the loop,
  /// not inside the callback that may be running now.
  static void closeQuietly(std::unique_ptr<PeerLink> link);

 private:
  void _onPeerState(platform::PeerState state);

  std::shared_ptr<platform::PeerConnection> _peer;
  std::shared_ptr<platform::DataChannel> _channel;
  std::vector<Subscription> _subscriptions;
  Handler* _handler = nullptr;
  TimerHandle _disconnectTimer;
};

}  // namespace hv
