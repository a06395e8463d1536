/*
 * Puts a GStreamer-based peer connection factory among the registrar's facilities, under the
 * `platform::PeerConnectionFactory` interface.
 */
#include "plugins/webrtc/webrtc_plugin.h"

#include <memory>

#include "app/platform/facility_registry.h"
#include "plugins/webrtc/gst/gst_peer_connection_factory.h"

namespace hv::plugins {

void registerWebRtcPlugin(embedding::PluginRegistrar& registrar) {
  registrar.facilities().provide<platform::PeerConnectionFactory>(
      std::make_shared<webrtc::GstPeerConnectionFactory>());
}

}  // namespace hv::plugins
