// TrackPublisher: what the screens and the host's media controls are shown of the current
// song, its cover and details, and the playback state.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/async/listeners.h"
#include "app/async/scheduler.h"
#include "app/async/task.h"
#include "app/library/album.h"
#include "app/library/track.h"
#include "app/platform/audio_player.h"
#include "app/platform/media_session.h"
#include "app/playback/play_queue.h"
#include "app/playback/playback_links.h"

namespace hv {

/// Owned by the engine, which keeps the values it publishes (they are the engine's public
/// face); the publisher alone decides what goes into them for a song. Cover and details
/// looked up for a song are shown only while it is still the current one. Loop thread only.
class TrackPublisher {
 public:
  using LogLine = std::function<void(const std::string&)>;
  using Start = std::function<void(Task<void> task, std::string what)>;

  /// The engine's published values; they must outlive the publisher.
  struct Values {
    TrackNotifier& nowPlaying;
    Observable<Duration>& position;
    Observable<Duration>& duration;
    Observable<std::shared_ptr<const OnlineInfo>>& onlineInfo;
    Observable<std::optional<std::string>>& streamTitle;
    platform::MediaSession& session;
  };

  /// How the heard player stands, for the playback state.
  struct Heard {
    const platform::AudioPlayer& active;
    bool holding = false;
    bool playing = false;
    Duration position{};
    bool shuffled = false;
    std::optional<int> queueIndex;
  };

  TrackPublisher(Values values, std::shared_ptr<PlaybackLookup> lookup, std::string coverAuthority,
                 LogLine log, Start start);
  TrackPublisher(const TrackPublisher&) = delete;
  TrackPublisher& operator=(const TrackPublisher&) = delete;

  TrackRef current() const { return _v.nowPlaying.value(); }
  const platform::MediaSession& session() const { return _v.session; }
  /// Shows `song` as the current one, from its start, and looks up its cover and details;
  /// `next` gets a head start on its cover.
  void publishTrack(const TrackRef& song, const TrackRef& next);
  /// The library's newer record of the current song: its texts replace the shown ones.
  void replaceCurrent(const TrackRef& fresh);
  void durationKnown(Duration reported);
  /// A radio stream's announced title, shown as the song's title while it plays.
  void streamTitleAnnounced(const std::string& announced);
  void publishQueue(const PlayQueue& queue);
  void publishState(const std::function<void(platform::MediaPlaybackState&)>& change);
  /// The whole playback state as `heard` stands, with the controls that fit it.
  void publishPlayback(const Heard& heard);

 private:
  Task<void> _fetchExtras(TrackRef song);
  std::optional<std::string> _artFor(const Track& song) const;
  static platform::MediaItem _withArt(platform::MediaItem item,
                                      const std::optional<std::string>& uri);

  Values _v;
  std::shared_ptr<PlaybackLookup> _lookup;
  std::string _coverAuthority;
  LogLine _log;
  Start _start;
};

}  // namespace hv
