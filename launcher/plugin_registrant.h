// Registers the native plugins with a view, in their fixed order.
#pragma once

#include "embedding/plugin_registry.h"

namespace hv::launcher {

void registerPlugins(embedding::PluginRegistry& registry);

}  // namespace hv::launcher
