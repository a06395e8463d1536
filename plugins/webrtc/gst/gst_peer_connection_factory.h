// Makes peer connections on GStreamer's webrtcbin with libnice.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "app/platform/peer_connection.h"

namespace hv::webrtc {

/// Initialises GStreamer once per process and makes `GstPeerConnection`s. Full SDP after
/// gathering, no trickle; UPnP off. Loop thread only, except `running`.
class GstPeerConnectionFactory final : public platform::PeerConnectionFactory {
 public:
  /// `localAddresses` fixes the addresses connections gather candidates on (tests keep to
  /// 127.0.0.1); by default libnice finds them, with 127.0.0.1 when only loopback is up.
  explicit GstPeerConnectionFactory(std::vector<std::string> localAddresses = {});

  std::unique_ptr<platform::PeerConnection> create(std::vector<std::string> stunServers) override;
  /// Also takes TURN servers; every one is offered to the ICE agent.
  std::unique_ptr<platform::PeerConnection> create(const platform::IceServers& servers) override;

  /// Connections made here whose webrtcbin is not yet taken down: closing one takes it
  /// down on a worker. Any thread.
  int running() const { return _running->load(); }

 private:
  std::vector<std::string> _localAddresses;
  std::shared_ptr<std::atomic<int>> _running = std::make_shared<std::atomic<int>>(0);
};

}  // namespace hv::webrtc
