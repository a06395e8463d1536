#include "plugins/media/media_plugin.h"

namespace hv::plugins {

// The audio-player facility joins here with the playback engine.
void registerMediaPlugin(embedding::PluginRegistrar&) {}

}  // namespace hv::plugins
