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
#include "app/playback/song_loader.h"
#include "app/playback/song_sources.h"
#include "app/playback/track_publisher.h"

namespace hv {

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

  /// `hooks` are the engine's, as the loader has them; `upNextTaken` is called when the
  /// up-next queue lost its first song to the song the player went on into.
  GaplessNext(Parts parts, SongLoader::Hooks hooks, std::function<void()> upNextTaken);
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
  SongLoader::Hooks _hooks;
  std::function<void()> _upNextTaken;
  /// The song the heard player was readied to go on into without a gap.
  std::optional<std::string> _path;
};

}  // namespace hv
