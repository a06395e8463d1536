// GaplessNext: readying the heard player with the song after it, so the two follow one
// another without a gap.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "app/library/track.h"
#include "app/playback/crossfader.h"
#include "app/playback/play_queue.h"
#include "app/playback/song_sources.h"

namespace hv {

/// Owned by the engine. A fade needs the next song in the other player; a gapless
/// transition needs it in the heard one, ahead of the end. The engine calls `arm` whenever
/// what comes next may have changed, and `take` when the heard player went on into the
/// readied song. Loop thread only.
class GaplessNext {
 public:
  /// When a song may follow without a gap.
  struct Rules {
    /// Whether the heard player plays the current song as loaded (not held, not loading).
    bool settled = false;
    int crossfadeSeconds = 0;
    bool fadeWithinAlbum = false;
  };

  GaplessNext(PlayQueue& queue, Crossfader& crossfader, SongSources& sources);
  GaplessNext(const GaplessNext&) = delete;
  GaplessNext& operator=(const GaplessNext&) = delete;

  /// Readies the heard player with the song after `current` when `rules` let it follow
  /// without a gap, and takes back a readied song that no longer comes next.
  void arm(const TrackRef& current, const Rules& rules);
  /// Whether the heard player is readied with a song.
  bool armed() const { return _path.has_value(); }
  /// Forgets the readied song; the caller clears the player.
  void forget() { _path.reset(); }
  /// The path of the song the heard player was readied with, forgotten.
  std::optional<std::string> take() { return std::exchange(_path, std::nullopt); }

 private:
  PlayQueue& _queue;
  Crossfader& _crossfader;
  SongSources& _sources;
  /// The song the heard player was readied to go on into without a gap.
  std::optional<std::string> _path;
};

}  // namespace hv
