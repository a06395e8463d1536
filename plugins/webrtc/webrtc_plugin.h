// The WebRTC plugin: peer connections and data channels.
#pragma once

#include "embedding/plugin_registry.h"

namespace hv::plugins {

inline constexpr const char* kWebRtcPluginName = "WebRtcPlugin";
void registerWebRtcPlugin(embedding::PluginRegistrar& registrar);

}  // namespace hv::plugins
