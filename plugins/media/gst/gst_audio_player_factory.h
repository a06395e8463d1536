// Makes the desktop audio players.
#pragma once

#include <memory>
#include <string>

#include "app/platform/audio_player.h"

namespace hv::media {

/// Initialises GStreamer once per process and makes `GstAudioPlayer`s that play into
/// `audioSink` (a pipeline description such as "autoaudiosink" or "fakesink sync=true").
class GstAudioPlayerFactory final : public platform::AudioPlayerFactory {
 public:
  explicit GstAudioPlayerFactory(std::string audioSink = "autoaudiosink");

  std::unique_ptr<platform::AudioPlayer> create(const platform::PlayerSettings& settings) override;

 private:
  std::string _audioSink;
};

}  // namespace hv::media
