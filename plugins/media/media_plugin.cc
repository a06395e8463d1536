/*
 * Offers the GStreamer player factory and loudness meter under their platform interfaces, so that
 * users of the facility registry need not know the GStreamer types.
 */
#include "plugins/media/media_plugin.h"

#include <cstdlib>
#include <memory>

#include "app/platform/facility_registry.h"
#include "plugins/media/gst/gst_audio_player_factory.h"
#include "plugins/media/gst/loudness_meter.h"

namespace hv::plugins {

// HARMOVIA_AUDIO_SINK picks another sink ("fakesink sync=true" on a machine without sound).
void registerMediaPlugin(embedding::PluginRegistrar& registrar) {
  // An empty variable counts as unset. It is read once, at registration, so later changes have no
  // effect.
  const char* sink = std::getenv("HARMOVIA_AUDIO_SINK");
  registrar.facilities().provide<platform::AudioPlayerFactory>(
      std::make_shared<media::GstAudioPlayerFactory>(sink && *sink ? sink : "autoaudiosink"));
  registrar.facilities().provide<platform::LoudnessMeter>(
      std::make_shared<media::GstLoudnessMeter>());
}

}  // namespace hv::plugins
