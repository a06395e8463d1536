#include "plugins/webrtc/gst/gst_peer_connection_factory.h"

#include <gst/gst.h>

#include <mutex>

#include "plugins/webrtc/gst/gst_peer_connection.h"
#include "plugins/webrtc/gst/ice_settings.h"
#include "plugins/webrtc/gst/webrtc_peer.h"

namespace hv::webrtc {

GstPeerConnectionFactory::GstPeerConnectionFactory(std::vector<std::string> localAddresses)
    : _localAddresses(std::move(localAddresses)) {
  static std::once_flag initialised;
  std::call_once(initialised, [] { gst_init(nullptr, nullptr); });
}

std::unique_ptr<platform::PeerConnection> GstPeerConnectionFactory::create(
    std::vector<std::string> stunServers) {
  platform::IceServers servers;
  servers.stun = std::move(stunServers);
  return create(servers);
}

std::unique_ptr<platform::PeerConnection> GstPeerConnectionFactory::create(
    const platform::IceServers& servers) {
  const IceSettings ice = IceSettings::choose(servers, _localAddresses);
  return std::make_unique<GstPeerConnection>(WebRtcPeer::start(ice, _running));
}

}  // namespace hv::webrtc
