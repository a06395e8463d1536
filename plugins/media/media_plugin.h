// The media plugin: the native media libraries behind the audio player.
#pragma once

#include "embedding/plugin_registry.h"

namespace hv::plugins {

inline constexpr const char* kMediaPluginName = "MediaPlugin";
void registerMediaPlugin(embedding::PluginRegistrar& registrar);

}  // namespace hv::plugins
