/*
 * Runs gst_init behind a process-wide once flag in the factory's constructor, so a player made by
 * `create` cannot come before it, however many factories there are.
 */
#include "plugins/media/gst/gst_audio_player_factory.h"

#include <gst/gst.h>

#include <mutex>

#include "plugins/media/gst/gst_audio_player.h"

namespace hv::media {

GstAudioPlayerFactory::GstAudioPlayerFactory(std::string audioSink)
    : _audioSink(std::move(audioSink)) {
  static std::once_flag initialised;
  std::call_once(initialised, [] { gst_init(nullptr, nullptr); });
}

std::unique_ptr<platform::AudioPlayer> GstAudioPlayerFactory::create(
    const platform::PlayerSettings& settings) {
  return std::make_unique<GstAudioPlayer>(settings, _audioSink);
}

}  // namespace hv::media
