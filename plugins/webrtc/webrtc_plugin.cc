#include "plugins/webrtc/webrtc_plugin.h"

namespace hv::plugins {

// The peer-connection facility joins here when the computer link is built.
void registerWebRtcPlugin(embedding::PluginRegistrar&) {}

}  // namespace hv::plugins
