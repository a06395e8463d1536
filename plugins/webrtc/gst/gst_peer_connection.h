// The peer-connection facility on GStreamer's webrtcbin.
#pragma once

#include <memory>

#include "app/platform/peer_connection.h"
#include "plugins/webrtc/gst/webrtc_peer.h"

namespace hv::webrtc {

/// The application's handle on one `WebRtcPeer`: dropping it closes the connection, also
/// while a negotiation task of it is waiting (that task then fails). Loop thread only.
class GstPeerConnection final : public platform::PeerConnection {
 public:
  explicit GstPeerConnection(std::shared_ptr<WebRtcPeer> peer) : _peer(std::move(peer)) {}
  ~GstPeerConnection() override { _peer->close(); }
  GstPeerConnection(const GstPeerConnection&) = delete;
  GstPeerConnection& operator=(const GstPeerConnection&) = delete;

  std::shared_ptr<platform::DataChannel> createDataChannel(std::string label) override {
    return _peer->createDataChannel(label);
  }
  Task<platform::SessionDescription> createOffer() override { return WebRtcPeer::offer(_peer); }
  Task<platform::SessionDescription> createAnswer(platform::SessionDescription offer) override {
    return WebRtcPeer::answer(_peer, std::move(offer));
  }
  Task<void> acceptAnswer(platform::SessionDescription answer) override {
    return WebRtcPeer::accept(_peer, std::move(answer));
  }
  std::optional<platform::SessionDescription> localDescription() const override {
    return _peer->localDescription();
  }
  platform::PeerState state() const override { return _peer->state(); }
  Subscription onStateChanged(std::function<void(platform::PeerState)> listener) override {
    return _peer->onStateChanged(std::move(listener));
  }
  Subscription onDataChannel(
      std::function<void(std::shared_ptr<platform::DataChannel>)> listener) override {
    return _peer->onDataChannel(std::move(listener));
  }
  platform::ConnectedPath connectedPath() const override { return _peer->connectedPath(); }
  void close() override { _peer->close(); }

 private:
  std::shared_ptr<WebRtcPeer> _peer;
};

}  // namespace hv::webrtc
