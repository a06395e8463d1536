// The file-chooser plugin: the desktop's folder chooser.
#pragma once

#include "embedding/plugin_registry.h"

namespace hv::plugins {

inline constexpr const char* kFileChooserPluginName = "FileChooserPlugin";
void registerFileChooserPlugin(embedding::PluginRegistrar& registrar);

}  // namespace hv::plugins
