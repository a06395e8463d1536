#include "launcher/plugin_registrant.h"

#include "plugins/file_chooser/file_chooser_plugin.h"
#include "plugins/media/media_plugin.h"
#include "plugins/webrtc/webrtc_plugin.h"

namespace hv::launcher {

void registerPlugins(embedding::PluginRegistry& registry) {
  // Each registrar is released as soon as its plugin has registered.
  plugins::registerFileChooserPlugin(*registry.registrarForPlugin(plugins::kFileChooserPluginName));
  plugins::registerWebRtcPlugin(*registry.registrarForPlugin(plugins::kWebRtcPluginName));
  plugins::registerMediaPlugin(*registry.registrarForPlugin(plugins::kMediaPluginName));
}

}  // namespace hv::launcher
