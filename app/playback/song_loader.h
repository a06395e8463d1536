// SongLoader: loading songs into the idle player and switching to them, and what follows
// when a load fails, a song ends early or the player reports an error.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "app/async/scheduler.h"
#include "app/async/task.h"
#include "app/library/track.h"
#include "app/platform/audio_player.h"
#include "app/playback/crossfader.h"
#include "app/playback/hold_supervisor.h"
#include "app/playback/play_queue.h"
#include "app/playback/song_sources.h"
#include "app/playback/track_publisher.h"

namespace hv {

class GaplessNext;

/// Owned by the engine, next to the parts it works with. Every load takes a new generation:
/// a load, retry or skip that finds a newer generation after it waited ends quietly, as
/// the newer load replaced it. Retries count per song: one more load for a song that failed,
/// a few holds at about the same place, and a skip limit over failures in a row before
/// playback stops with an error. Loop thread only.
class SongLoader {
 public:
  static constexpr const char* kComputerCantRead =
      "Your computer can\u2019t read the song files. Check its music drive.";
  static constexpr const char* kServerUnreachable =
      "Can\u2019t reach the music server. Check this computer\u2019s network connection.";
  static constexpr const char* kLocalUnplayable =
      "These songs can\u2019t be played. Is the drive still connected?";

  struct Options {
    bool autoPlay = true;
    Duration fade{};
    /// The same song going on (after a hold or a stall), not a new one.
    bool resume = false;
    Duration startAt{};
    /// Taking up the last session at start: never plays or holds by itself.
    bool restoring = false;
  };

  /// What the loader (and the gapless readying) asks of the engine.
  struct Hooks {
    /// Moves `delta` songs on through the list and the up-next queue, fading over `fade`.
    std::function<Task<void>(int delta, Duration fade)> advance;
    /// Looks again at what the heard player goes on into without a gap.
    std::function<void()> armNext;
    /// Publishes the playback state again.
    std::function<void()> broadcast;
    std::function<void(const std::string&)> log;
    /// Starts a task the engine keeps until it ends (or the engine goes).
    std::function<void(Task<void> task, std::string what)> start;
  };

  /// The parts the loader works with; they must outlive it.
  struct Parts {
    PlayQueue& queue;
    Crossfader& crossfader;
    HoldSupervisor& hold;
    SongSources& sources;
    TrackPublisher& publisher;
    GaplessNext& gapless;
  };

  SongLoader(Parts parts, Hooks hooks);
  SongLoader(const SongLoader&) = delete;
  SongLoader& operator=(const SongLoader&) = delete;

  /// Loads `step` into the idle player and makes it the heard one, with a fade, at a place,
  /// playing or not as `options` say; completes when the load and what followed it end.
  Task<void> load(PlayQueue::Step step, Options options);
  bool loading() const { return _loading; }
  /// Whether the latest load went through and none is under way.
  bool settled() const { return _loadedGeneration == _generation && !_loading; }
  /// Whether the latest load went through (one may be starting).
  bool loadedLatest() const { return _loadedGeneration == _generation; }
  /// Ends the running load as if it never started.
  void abandon();
  /// Loads the current song again from `at`, as the same song going on, not a new one.
  Task<void> resume(Duration at, bool playing);
  /// Play was pressed on a song stuck loading or buffering: it loads again where it is.
  Task<void> reloadCurrent();
  /// Rebuilds the players and connections and loads the current song again where it was;
  /// at most one at a time, as the hold supervisor allows.
  Task<void> recover(std::string reason);
  /// The heard player went on into `song` without a gap: it counts as loaded, afresh.
  void continuedInto(const TrackRef& song);
  /// Pause came during a load: it ends paused at its start. False when none runs.
  bool pauseLoad();
  /// The song gets its one more load again, as when it was first played.
  void forgetRetry(const std::string& path) { _retriedPaths.erase(path); }

  /// The heard player plays its song well up to `at`.
  void playedWellTo(Duration at) { _lastGoodPosition = at; }
  Duration lastGoodPosition() const { return _lastGoodPosition; }
  /// What the watchdog reads at each tick.
  HoldSupervisor::Watched watched() const;

  // The heard player's events.
  void onTrackCompleted();
  void onPlayerError(const platform::AudioPlayer& player, const std::string& error);
  /// Starts the fade into the next song when the heard one is `crossfadeSeconds` from its end.
  void maybeCrossfadeAdvance(platform::AudioPlayer& active, int crossfadeSeconds);

 private:
  Task<void> _afterFailedLoad(PlayQueue::Step step, Options options, TrackRef song,
                              std::int64_t generation, std::string error);
  /// One more failure in a row: skips on, or stops with `message` once `limit` (at most
  /// the songs there are) failed.
  Task<void> _skipRule(int limit, std::string message);
  /// Whether a network song stopped at `at` may be held again, not skipped.
  bool _mayRetryAt(Duration at);
  TimePoint _now() const { return currentScheduler().now(); }

  Parts _p;
  Hooks _hooks;
  std::int64_t _generation = 0;
  /// The load that last went through.
  std::int64_t _loadedGeneration = -1;
  bool _loading = false;
  /// The load that pause came during: it ends paused at its start instead of playing.
  std::int64_t _pausedLoad = -1;
  std::optional<TimePoint> _loadStartedAt;
  std::optional<std::string> _lastPath;
  int _retryCount = 0;
  Duration _retryPosition{};
  Duration _lastGoodPosition{};
  std::int64_t _advancedForGeneration = -1;
  int _failures = 0;
  std::set<std::string> _retriedPaths;
};

}  // namespace hv
