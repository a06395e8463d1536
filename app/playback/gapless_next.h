// GaplessNext: readying the heard player with the song after it, so the two follow one
// another without a gap.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "app/async/task.h"
#include "app/library/track.h"
#include "app/playback/crossfader.h"
#include "app/playback/play_queue.h"
#include "app/playback/song_sources.h"
#include "app/playback/track_publisher.h"

namespace hv {

class SongLoader;

/// Owned by the engine. A fade needs the next song in the other player; a gapless
/// transition needs it in the heard one, ahead of the end. The engine calls `arm` whenever
/// what comes next may have changed; when the heard player goes on into the readied song,
/// that song becomes the current one. Loop thread only.
class GaplessNext {
 public:
  /// When a song may follow without a gap.
  struct Rules {
    /// Whether the heard player plays the current song as loaded (not held, not loading).
    bool settled = false;
    int crossfadeSeconds = 0;
    bool fadeWithinAlbum = false;
  };

  /// The parts it works with; they must outlive it.
  struct Parts {
    PlayQueue& queue;
    Crossfader& crossfader;
    SongSources& sources;
    TrackPublisher& publisher;
    SongLoader& loader;
  };

  /// What it asks of the engine.
  struct Hooks {
    /// Moves `delta` songs on through the list and the up-next queue, fading over `fade`.
    std::function<Task<void>(int delta, Duration fade)> advance;
    /// The up-next queue lost its first song to the song now playing.
    std::function<void()> upNextTaken;
    /// Publishes the playback state again.
    std::function<void()> broadcast;
    /// Looks again at what the heard player goes on into.
    std::function<void()> armNext;
    std::function<void(const std::string&)> log;
    /// Starts a task the engine keeps until it ends (or the engine goes).
    std::function<void(Task<void> task, std::string what)> start;
  };

  GaplessNext(Parts parts, Hooks hooks);
  GaplessNext(const GaplessNext&) = delete;
  GaplessNext& operator=(const GaplessNext&) = delete;

  /// Readies the heard player with the song after `current` when `rules` let it follow
  /// without a gap, and takes back a readied song that no longer comes next.
  void arm(const TrackRef& current, const Rules& rules);
  /// Whether the heard player is readied with a song.
  bool armed() const { return _path.has_value(); }
  /// Forgets the readied song; the caller clears the player.
  void forget() { _path.reset(); }
  /// The heard player went on into the song it was readied with: that song is now the
  /// current one, or, when the next song changed meanwhile, the one now due is loaded.
  void onContinued();

 private:
  Parts _p;
  Hooks _hooks;
  /// The song the heard player was readied to go on into without a gap.
  std::optional<std::string> _path;
};

}  // namespace hv
