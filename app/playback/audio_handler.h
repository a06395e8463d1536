// HarmoviaAudioHandler: the playback engine. It coordinates its parts: the play queue, the
// crossfader with the two players, and the hold supervisor with the watchdog.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/async/listeners.h"
#include "app/async/loop_thread.h"
#include "app/async/scheduler.h"
#include "app/async/task.h"
#include "app/library/album.h"
#include "app/library/library.h"
#include "app/library/track.h"
#include "app/platform/audio_player.h"
#include "app/platform/host_channel.h"
#include "app/platform/http_client.h"
#include "app/platform/media_session.h"
#include "app/playback/crossfader.h"
#include "app/playback/hold_supervisor.h"
#include "app/playback/play_queue.h"
#include "app/playback/playback_links.h"

namespace hv {

/// The one playback engine of the process. Owns the list being played, its order and
/// shuffle, the up-next queue (PlayQueue), two audio players (Crossfader), the holding of
/// network songs and the watchdog (HoldSupervisor), and the media-session values; it loads
/// songs, decides what follows a failure and publishes what the screens show. Playback never raises
/// errors to its callers: a failure becomes a retry, a hold, a skip or an error state in
/// `mediaSession.playbackState`. Lives on the loop; every operation must be called from it.
class HarmoviaAudioHandler {
 public:
  using LogLine = std::function<void(const std::string&)>;

  /// What the engine works with; the references must outlive it.
  struct Collaborators {
    Library& library;
    platform::AudioPlayerFactory& playerFactory;
    platform::UuidGenerator& uuids;
    platform::HttpClient& http;
    platform::TcpConnector& tcp;
    /// The play log.
    LogLine playLog;
    /// Covers and details; none until the metadata lookup exists.
    std::shared_ptr<PlaybackLookup> lookup = nullptr;
    /// The content-URI authority of published covers.
    std::string coverAuthority = "org.harmovia.Harmovia.art";
    platform::PlayerSettings playerSettings = {};
  };

  static constexpr const char* kHoldMessage = HoldSupervisor::kHoldMessage;
  static constexpr const char* kComputerCantRead =
      "Your computer can\u2019t read the song files. Check its music drive.";
  static constexpr const char* kServerUnreachable =
      "Can\u2019t reach the music server. Check this computer\u2019s network connection.";
  static constexpr const char* kLocalUnplayable =
      "These songs can\u2019t be played. Is the drive still connected?";
  static constexpr const char* kNoLongerPaired = "That computer is no longer paired";

  explicit HarmoviaAudioHandler(Collaborators collaborators);
  ~HarmoviaAudioHandler();
  HarmoviaAudioHandler(const HarmoviaAudioHandler&) = delete;
  HarmoviaAudioHandler& operator=(const HarmoviaAudioHandler&) = delete;

  // Services that join after creation (start-up); each may stay unset.
  void setSftp(std::shared_ptr<SshLink> sftp);
  void setServers(std::shared_ptr<ComputerLinks> servers);
  void setPrefetch(std::shared_ptr<DownloadAhead> prefetch) { _prefetch = std::move(prefetch); }
  /// The web source: without it a web song that will not load is held whenever its server
  /// fails to answer the engine's own probe, also when the server refuses it.
  /// It also reads the tags of web and SSH songs played that the library does not hold.
  void setWeb(std::shared_ptr<WebLink> web) {
    _web = web;
    _hold.setWeb(std::move(web));
  }
  /// The download-ahead cache, when there is one.
  DownloadAhead* prefetch() const { return _prefetch.get(); }

  /// The download-ahead switch.
  const bool& prefetchNext() const { return _prefetchNext; }
  void setPrefetchNext(bool on) { _prefetchNext = on; }

  // Values the screens observe.
  TrackNotifier nowPlaying;
  Observable<Duration> position;
  Observable<Duration> duration;
  Observable<std::shared_ptr<const OnlineInfo>> onlineInfo;
  Observable<std::optional<std::string>> streamTitle;
  Observable<bool> shuffled{false};
  /// Whole seconds, 0 = off. Without fading, local songs and downloaded copies follow one
  /// another without a gap.
  Observable<int> crossfadeSeconds{6};
  /// Fading also between the tracks of one album played in order, which otherwise follow
  /// one another without a gap.
  Observable<bool> fadeWithinAlbum{false};
  /// Loudness levelling; album gain only while the list plays in order.
  Observable<platform::Levelling> levelling{platform::Levelling::song};
  Observable<std::optional<std::string>> holdMessage;
  Observable<std::vector<TrackRef>> upNext;
  /// Playback state, queue and current media item, for a host's media controls.
  platform::MediaSession mediaSession;

  /// Whether `song` is the current song and its latest load went through: it plays, or is
  /// ready to. False while it loads, after its load failed and while it is held.
  bool loaded(const Track& song) const;

  /// Replaces the list and plays it from `startIndex` (the first song when none).
  Task<void> playTracks(std::vector<TrackRef> tracks, bool shuffle = false,
                        std::optional<int> startIndex = std::nullopt);
  /// Queues the songs to play next, or plays them when nothing was ever played. Gives the
  /// number of songs given.
  Task<int> addToQueue(std::vector<TrackRef> tracks);
  void removeFromQueue(int index);
  void clearQueue();
  /// The next list songs after the current one, at most 25; never the up-next queue.
  std::vector<TrackRef> upcoming() const;
  /// Plays the song at `index` of `upcoming()` now. The list goes on from there: the songs
  /// before it are passed over (they come again when the list comes round), and the up-next
  /// queue stays, to play after it. An index out of range does nothing.
  Task<void> skipToUpcoming(int index);
  /// Plays song `index` of `upNext` now, taking it out of the queue; the other queued songs
  /// stay, to play after it. An index out of range does nothing.
  Task<void> skipToQueued(int index);
  Task<void> play();
  Task<void> pause();
  Task<void> stop();
  Task<void> seek(Duration to);
  Task<void> skipToNext();
  Task<void> skipToPrevious();
  void setShuffleMode(platform::ShuffleMode mode);
  void toggleShuffle();
  /// Called by the network watcher with the text of the change.
  void networkChanged(const std::string& description);
  Duration crossfade() const { return std::chrono::seconds(crossfadeSeconds.value()); }

  /// What is worth keeping across a restart: the list, its order and place, the up-next
  /// queue, the queued song being played (none when a list song is) and the position.
  struct SavedSession {
    std::vector<TrackRef> tracks{};
    std::vector<int> order{};
    int index = 0;
    bool shuffle = false;
    std::vector<TrackRef> upNext{};
    TrackRef queued{};
    Duration position{};
  };
  SavedSession savedSession() const;
  /// Takes over a saved session and loads its current song paused at its position;
  /// completes when that load is done. An empty list restores nothing; an inconsistent
  /// session raises std::invalid_argument and changes nothing.
  Task<void> restoreSession(SavedSession session);

 private:
  struct LoadOptions {
    bool autoPlay = true;
    Duration fade{};
    bool resume = false;
    Duration startAt{};
    /// Taking up the last session at start: never plays or holds by itself.
    bool restoring = false;
  };

  // Queue and transport (audio_handler_queue.cc).
  Task<void> _advance(int delta, Duration fade);
  /// Loads and plays `step`, fading over `fade`.
  Task<void> _playStep(PlayQueue::Step step, Duration fade);
  void _publishQueue();
  void _queueChanged();
  Duration _manualFade() const;
  void _maybePrefetch(platform::AudioPlayer& active);

  // Loading and the players' events (audio_handler_loading.cc).
  Task<void> _loadAndPlay(PlayQueue::Step step, LoadOptions options);
  Task<void> _afterFailedLoad(PlayQueue::Step step, LoadOptions options, TrackRef song,
                              std::int64_t generation, std::string error);
  Task<void> _skipRule(int limit, std::string message);
  platform::AudioInput _inputFor(const TrackRef& song, std::optional<Duration>& limit);
  /// What levels a song without tags: its measured loudness, from the library, the
  /// download-ahead copy or the computer that holds it.
  std::optional<platform::Loudness> _loudnessOf(const Track& song) const;
  /// The loudness of the song's album in the library, once all its songs are measured.
  std::optional<platform::Loudness> _albumLoudnessOf(const Track& song) const;
  /// The local file at `path` that plays `song`, with what levels it.
  platform::LocalFile _levelled(const Track& song, std::string path) const;
  void _maybeCrossfadeAdvance(platform::AudioPlayer& active);
  // Gapless transitions (audio_handler_gapless.cc).
  void _armNext();
  void _applyLevelling();
  void _onContinued();
  std::optional<platform::AudioInput> _gaplessInputFor(const Track& song) const;
  void _onTrackCompleted();
  void _onPlayerError(const platform::AudioPlayer& player, const std::string& error);
  void _onDuration(Duration reported);
  void _onStreamTitle(const std::string& announced);
  bool _mayRetryAt(Duration at);
  void _publishTrack(const TrackRef& song);
  Task<void> _fetchExtras(TrackRef song);
  std::optional<std::string> _artFor(const Track& song) const;
  static platform::MediaItem _withArt(platform::MediaItem item,
                                      const std::optional<std::string>& uri);
  std::optional<std::string> _recentReadError(const Track& song) const;

  // Connections, recovery and continuing a held song (audio_handler_recovery.cc).
  HoldSupervisor::Hooks _holdHooks();
  Task<void> _continueHeld(Duration at, bool playing);
  Task<void> _resumeCurrent(Duration at, bool playing);
  void _abandonLoad();
  Task<void> _recover(std::string reason);
  Task<void> _reloadCurrent();
  void _freshConnectionFor(const Track& song, const std::optional<std::string>& reason);
  void _dropConnectionFor(const Track& song, const std::string& reason);

  // Publishing and helpers (audio_handler.cc).
  void _broadcast();
  void _tick();
  HoldSupervisor::Watched _watched() const;
  void _onLibraryChanged();
  void _refreshQueueTracks(const std::function<TrackRef(const std::string& path)>& fresher);
  void _readDetailsOfStrangers();
  TimePoint _now() const { return currentScheduler().now(); }
  void _log(const std::string& line) const;
  void _start(Task<void> task, std::string what);
  void _publishState(const std::function<void(platform::MediaPlaybackState&)>& change);
  TrackRef _current() const { return nowPlaying.value(); }

  Collaborators _c;
  Library& _library;
  std::shared_ptr<PlaybackLookup> _lookup;
  std::shared_ptr<SshLink> _sftp;
  std::shared_ptr<ComputerLinks> _servers;
  std::shared_ptr<DownloadAhead> _prefetch;
  std::shared_ptr<WebLink> _web;
  bool _prefetchNext = true;
  bool _prefetchRequested = false;
  int _libraryRevision = -1;

  PlayQueue _queue;
  Crossfader _crossfader;
  HoldSupervisor _hold;

  // Loading.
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
  /// The song the heard player was readied to go on into without a gap.
  std::optional<std::string> _gaplessNext;

  TimerHandle _tickTimer;
  Subscription _libraryListener;
  std::vector<Subscription> _settingListeners;
  /// Reading the tags of the list's songs the library does not hold; a new list ends it.
  TaskScope _readingDetails;
  TaskScope _tasks;
};

}  // namespace hv
