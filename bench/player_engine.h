// The engine on real GStreamer players into a synchronised fakesink, built as the program
// builds it, for the benchmarks that time it.
#pragma once

#include <memory>

#include "app/platform/desktop/glib_uuid_generator.h"
#include "app/platform/soup/gio_tcp_connector.h"
#include "app/platform/soup/soup_http_client.h"
#include "app/playback/audio_handler.h"
#include "plugins/media/gst/gst_audio_player_factory.h"

namespace hv::bench {

/// Needs a scheduler in scope for as long as it lives.
class PlayerEngine {
 public:
  explicit PlayerEngine(Library& library);
  ~PlayerEngine();
  PlayerEngine(const PlayerEngine&) = delete;
  PlayerEngine& operator=(const PlayerEngine&) = delete;

  bool playingWithData() const;
  /// Milliseconds from playTracks of `track` to playing with data ready, after a stop.
  /// Throws std::runtime_error when the song does not play within 10 s.
  double timeToPlay(const TrackRef& track);

  media::GstAudioPlayerFactory players{"fakesink sync=true"};
  platform::GLibUuidGenerator uuids;
  platform::SoupHttpClient http;
  platform::GioTcpConnector tcp;
  std::unique_ptr<HarmoviaAudioHandler> engine;
};

}  // namespace hv::bench
