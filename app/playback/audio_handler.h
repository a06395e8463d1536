// HarmoviaAudioHandler: the playback engine. It coordinates its parts: the play queue and
// its songs' details, the song sources, the publisher of what is playing, the crossfader
// with the two players, the hold supervisor with the watchdog, the gapless readying and
// the song loader.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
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
#include "app/playback/gapless_next.h"
#include "app/playback/hold_supervisor.h"
#include "app/playback/list_details.h"
#include "app/playback/play_queue.h"
#include "app/playback/playback_links.h"
#include "app/playback/song_loader.h"
#include "app/playback/song_sources.h"
#include "app/playback/track_publisher.h"

namespace hv {

/// The one playback engine of the process. Owns the list being played, its order and
/// shuffle, the up-next queue (PlayQueue), the services songs come from (SongSources), two
/// audio players (Crossfader), the holding of network songs and the watchdog
/// (HoldSupervisor), and the media-session values (TrackPublisher fills them); its
/// SongLoader loads songs and decides what follows a failure. Playback never raises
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
  static constexpr const char* kComputerCantRead = SongLoader::kComputerCantRead;
  static constexpr const char* kServerUnreachable = SongLoader::kServerUnreachable;
  static constexpr const char* kLocalUnplayable = SongLoader::kLocalUnplayable;
  static constexpr const char* kNoLongerPaired = SongSources::kNoLongerPaired;

  explicit HarmoviaAudioHandler(Collaborators collaborators);
  ~HarmoviaAudioHandler();
  HarmoviaAudioHandler(const HarmoviaAudioHandler&) = delete;
  HarmoviaAudioHandler& operator=(const HarmoviaAudioHandler&) = delete;

  // Services that join after creation (start-up); each may stay unset.
  void setSftp(std::shared_ptr<SshLink> sftp);
  void setServers(std::shared_ptr<ComputerLinks> servers);
  void setPrefetch(std::shared_ptr<DownloadAhead> prefetch) {
    _sources.setPrefetch(std::move(prefetch));
  }
  /// The web source: without it a web song that will not load is held whenever its server
  /// fails to answer the engine's own probe, also when the server refuses it.
  /// It also reads the tags of web and SSH songs played that the library does not hold.
  void setWeb(std::shared_ptr<WebLink> web) {
    _sources.setWeb(web);
    _hold.setWeb(std::move(web));
  }
  /// The download-ahead cache, when there is one.
  DownloadAhead* prefetch() const { return _sources.prefetch(); }

  /// The download-ahead switch.
  const bool& prefetchNext() const { return _sources.downloadAhead(); }
  void setPrefetchNext(bool on) { _sources.setDownloadAhead(on); }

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
  Task<void> _advance(int delta, Duration fade);
  /// Loads and plays `step`, fading over `fade`.
  Task<void> _playStep(PlayQueue::Step step, Duration fade) {
    return _loader.load(step, {.fade = fade});
  }
  void _queueChanged();
  Duration _manualFade() const;
  void _armNext();
  void _applyLevelling();
  void _broadcast();
  void _tick();

  // What the parts ask of the engine.
  SongLoader::Hooks _loaderHooks();
  HoldSupervisor::Hooks _holdHooks();
  Task<void> _continueHeld(Duration at, bool playing);

  void _log(const std::string& line) const;
  void _start(Task<void> task, std::string what);
  std::function<void(const std::string&)> _logger() {
    return [this](const std::string& line) { _log(line); };
  }
  std::function<void(Task<void>, std::string)> _starter() {
    return [this](Task<void> task, std::string what) { _start(std::move(task), std::move(what)); };
  }
  TrackRef _current() const { return nowPlaying.value(); }

  Collaborators _c;
  Library& _library;

  PlayQueue _queue;
  SongSources _sources;
  TrackPublisher _publisher;
  Crossfader _crossfader;
  HoldSupervisor _hold;
  GaplessNext _gapless;
  SongLoader _loader;
  ListDetails _listDetails;

  TimerHandle _tickTimer;
  std::vector<Subscription> _settingListeners;
  TaskScope _tasks;
};

}  // namespace hv
