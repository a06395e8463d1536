/*
 * Turns playback commands such as play, pause, skip and queue edits into calls on the queue, the
 * loader, the crossfader's two players and the hold supervisor. A command that starts a song takes
 * a step from the queue and hands it to the loader; the parts report back through the callbacks
 * and hooks wired up here. A timer drives what no event announces: the position, the watchdog,
 * asking ahead and the crossfade at a song's end. While a network song is held, the hold's
 * position and its wish to play stand in for the player's, so the commands and the published state
 * look at the hold first. Commands must run on the loop thread.
 */
#include "app/playback/audio_handler.h"

#include <algorithm>

#include "app/async/loop_thread.h"
#include "app/async/timers.h"

namespace hv {

using namespace std::chrono_literals;
using platform::AudioPlayer;
using platform::MediaPlaybackState;
using platform::MediaProcessingState;
using platform::ProcessingState;

namespace {

// Bounds both the list `upcoming()` gives and the index `skipToUpcoming` takes, so the two must
// stay in step.
constexpr std::size_t kUpcomingLimit = 25;

}  // namespace

// The crossfader's callbacks reach `_hold`, `_gapless` and `_loader`, which are constructed after
// it, so none may fire before this constructor is done. `_publisher` is given the public
// observables and fills them.
HarmoviaAudioHandler::HarmoviaAudioHandler(Collaborators collaborators)
    : _c(std::move(collaborators)),
      _library(_c.library),
      _sources(_c.library, _c.uuids, _logger()),
      _publisher({nowPlaying, position, duration, onlineInfo, streamTitle, mediaSession}, _c.lookup,
                 _c.coverAuthority, _logger(), _starter()),
      _crossfader(
          _c.playerFactory, _c.playerSettings,
          Crossfader::Events{
              .activeStateChanged =
                  [this] {
                    _broadcast();
                    _hold.activeStateChanged(*_crossfader.activeShared(), _loader.watched());
                  },
              .activeCompleted = [this] { _loader.onTrackCompleted(); },
              .activeContinued = [this] { _gapless.onContinued(); },
              .error = [this](const AudioPlayer& player,
                              const std::string& error) { _loader.onPlayerError(player, error); },
              .activeDuration = [this](Duration reported) { _publisher.durationKnown(reported); },
              .activeStreamTitle =
                  [this](const std::string& title) { _publisher.streamTitleAnnounced(title); },
              .start = _starter(),
          }),
      _hold(_holdHooks(), _c.http, _c.tcp, holdMessage),
      _gapless({_queue, _crossfader, _sources, _publisher, _loader}, _loaderHooks(),
               [this] { upNext.set(_queue.upNext()); }),
      _loader({_queue, _crossfader, _hold, _sources, _publisher, _gapless}, _loaderHooks()),
      _listDetails(_c.library, _queue, _sources, _publisher) {
  _tickTimer = currentScheduler().every(250ms, [this] { _tick(); });
  // A new fade setting can change whether the next song is to follow without a gap, so that is
  // decided again at once, not only at the next song.
  _settingListeners.push_back(crossfadeSeconds.subscribe([this](int) { _armNext(); }));
  _settingListeners.push_back(fadeWithinAlbum.subscribe([this](bool) { _armNext(); }));
  _settingListeners.push_back(
      levelling.subscribe([this](platform::Levelling) { _applyLevelling(); }));
}

// Members go in reverse order of declaration: `_tasks`, the setting listeners and the tick timer
// end before the parts they call into. Keep those three declared last.
HarmoviaAudioHandler::~HarmoviaAudioHandler() = default;

void HarmoviaAudioHandler::setSftp(std::shared_ptr<SshLink> sftp) {
  _sources.setSftp(std::move(sftp));
  // The hold takes both links together. Reading them back from `_sources` keeps the other one when
  // only one is set, as in `setServers`.
  _hold.setLinks(_sources.sftp(), _sources.servers());
}

void HarmoviaAudioHandler::setServers(std::shared_ptr<ComputerLinks> servers) {
  _sources.setServers(std::move(servers));
  _hold.setLinks(_sources.sftp(), _sources.servers());
}

// Songs are compared by path, so a different `Track` object for the same path counts as the
// current one.
bool HarmoviaAudioHandler::loaded(const Track& song) const {
  const auto current = _current();
  return _loader.settled() && !_hold.holding() && current && current->path() == song.path();
}

Task<void> HarmoviaAudioHandler::playTracks(std::vector<TrackRef> tracks, bool shuffle,
                                            std::optional<int> startIndex) {
  assertOnLoopThread();
  if (tracks.empty()) co_return;
  const int n = static_cast<int>(tracks.size());
  _log("Play " + std::to_string(n) + " songs" + (shuffle ? " (shuffled)" : ""));
  // `start` is a place in the play order, not in `tracks`; in a step, a null second member means a
  // list song rather than a queued one.
  const int start = _queue.replace(std::move(tracks), shuffle, startIndex);
  shuffled.set(shuffle);
  // Must follow `replace` and come before the load: the levelling depends on whether the new list
  // is shuffled.
  _applyLevelling();
  _publisher.publishQueue(_queue);
  _listDetails.listReplaced();
  auto loading = _playStep(PlayQueue::Step{start, nullptr}, _manualFade());
  co_await std::move(loading);
}

Task<int> HarmoviaAudioHandler::addToQueue(std::vector<TrackRef> tracks) {
  assertOnLoopThread();
  // Counted before the songs are moved into `playTracks` below. In that case the number is given
  // only once the load has ended.
  const int n = static_cast<int>(tracks.size());
  if (n == 0) co_return 0;
  if (!_queue.empty()) {
    _queue.enqueue(tracks);
    _queueChanged();
    _log("Added " + std::to_string(n) + " to the queue");
  } else {
    co_await playTracks(std::move(tracks));
  }
  co_return n;
}

// The common follow-up to an edit of the up-next queue. Re-arming matters because the song already
// readied in the player may no longer be the one due.
void HarmoviaAudioHandler::_queueChanged() {
  upNext.set(_queue.upNext());
  _sources.comingUpChanged();
  _publisher.publishQueue(_queue);
  _armNext();
}

void HarmoviaAudioHandler::removeFromQueue(int index) {
  assertOnLoopThread();
  // When nothing was removed, nothing is published or re-armed.
  if (_queue.removeFromUpNext(index)) _queueChanged();
}

void HarmoviaAudioHandler::clearQueue() {
  assertOnLoopThread();
  _queue.clearUpNext();
  _queueChanged();
}

void HarmoviaAudioHandler::setShuffleMode(platform::ShuffleMode mode) {
  assertOnLoopThread();
  const bool on = mode != platform::ShuffleMode::none;
  // The queue is published only when `setShuffle` returns true; the steps after it run in either
  // case.
  if (_queue.setShuffle(on)) _publisher.publishQueue(_queue);
  shuffled.set(on);
  _sources.comingUpChanged();
  _broadcast();
  _applyLevelling();
  _armNext();
}

void HarmoviaAudioHandler::toggleShuffle() {
  assertOnLoopThread();
  setShuffleMode(_queue.shuffled() ? platform::ShuffleMode::none : platform::ShuffleMode::all);
}

Task<void> HarmoviaAudioHandler::_advance(int delta, Duration fade) {
  // Read before `step`, which may take the last queued song: with one song queued the list is
  // empty afterwards, yet `upNext` must still be refreshed. Going back leaves `upNext` alone.
  const bool fromUpNext = delta > 0 && !_queue.upNext().empty();
  const auto step = _queue.step(delta);
  if (!step) co_return;
  if (fromUpNext) upNext.set(_queue.upNext());
  auto playing = _playStep(*step, fade);
  co_await std::move(playing);
}

// The setting only decides whether a skip fades, not for how long: 6 seconds still gives 700 ms, 0
// gives a plain cut.
Duration HarmoviaAudioHandler::_manualFade() const {
  return crossfadeSeconds.value() >= 1 ? Duration(700ms) : Duration::zero();
}

Task<void> HarmoviaAudioHandler::skipToNext() {
  assertOnLoopThread();
  co_await _advance(+1, _manualFade());
}

Task<void> HarmoviaAudioHandler::skipToPrevious() {
  assertOnLoopThread();
  co_await _advance(-1, _manualFade());
}

Task<void> HarmoviaAudioHandler::skipToUpcoming(int index) {
  assertOnLoopThread();
  if (index < 0 || index >= static_cast<int>(kUpcomingLimit)) co_return;
  // Index 0 of `upcoming()` is the song one step ahead, so the largest index let through, 24, asks
  // for 25 steps.
  const auto step = _queue.stepAhead(index + 1);
  if (!step) co_return;
  auto playing = _playStep(*step, _manualFade());
  co_await std::move(playing);
}

Task<void> HarmoviaAudioHandler::skipToQueued(int index) {
  assertOnLoopThread();
  const auto step = _queue.takeFromUpNext(index);
  if (!step) co_return;
  upNext.set(_queue.upNext());
  auto playing = _playStep(*step, _manualFade());
  co_await std::move(playing);
}

std::vector<TrackRef> HarmoviaAudioHandler::upcoming() const {
  assertOnLoopThread();
  return _queue.upcomingInList(kUpcomingLimit);
}

// Tries the cheapest way first: a fresh shuffled list from the library when nothing is queued,
// then waking a hold, then simply starting the player. Only an idle, stuck or failed player leads
// to a new load or, for a network song, to a hold.
Task<void> HarmoviaAudioHandler::play() {
  assertOnLoopThread();
  if (_queue.empty()) {
    if (!_library.tracks().empty()) {
      auto everything = _library.tracks();
      co_await playTracks(std::move(everything), true);
    }
    co_return;
  }
  // The player is not touched while holding. The wish to play is noted and the check brought
  // forward; `_continueHeld` starts the song when the hold ends.
  if (_hold.holding()) {
    _hold.setHoldPlaying(true);
    _hold.checkIn(Duration::zero());
    _broadcast();
    co_await _hold.supervise();
    co_return;
  }
  auto& active = _crossfader.active();
  const auto state = active.processingState();
  // Buffering during a load of the loader's own is normal, so it counts as stuck only when no load
  // is running and the hold supervisor agrees.
  const bool stuck = (state == ProcessingState::buffering || state == ProcessingState::loading) &&
                     !_loader.loading() && _hold.stuckBuffering();
  const bool failed =
      mediaSession.playbackState.value().processingState == MediaProcessingState::error;
  if (state != ProcessingState::idle && !stuck && !failed) {
    // During a fade the volume belongs to the crossfader; setting it to 1 here would make it jump.
    if (!_crossfader.fading()) active.setVolume(1);
    active.play();
    co_return;
  }
  const auto current = _current();
  if (!current || !current->isNetwork()) {
    if (state == ProcessingState::idle) {
      auto loading = _loader.load(_queue.current(), SongLoader::Options{});
      co_await std::move(loading);
    } else {
      co_await _loader.reloadCurrent();
    }
    co_return;
  }
  // The later of the two positions is kept: a player that has fallen back to 0 after good playback
  // to 42 s is held at 42 s.
  _hold.hold("play pressed while stuck", std::max(_loader.lastGoodPosition(), active.position()),
             true);
  _hold.checkIn(Duration::zero());
  co_await _hold.supervise();
}

Task<void> HarmoviaAudioHandler::pause() {
  assertOnLoopThread();
  // Pausing does not end a hold; it only makes the song come back paused.
  if (_hold.holding()) {
    _hold.setHoldPlaying(false);
    _broadcast();
    co_return;
  }
  _crossfader.cancelFade();
  _crossfader.active().pause();
  // Changes only `playing` in the published state, where `_broadcast` would take the values from
  // the player again.
  if (_loader.pauseLoad()) {
    _publisher.publishState([](platform::MediaPlaybackState& state) { state.playing = false; });
  }
}

Task<void> HarmoviaAudioHandler::stop() {
  assertOnLoopThread();
  _hold.stopHolding();
  _crossfader.cancelFade();
  // A running load ends here: it would otherwise count the stopped player as a failure and
  // skip on to the next song, which would play.
  _loader.abandon();
  // The idle state is published only after both players have stopped. The queue is left as it is,
  // so a later `play()` still finds its list.
  co_await _crossfader.stopAll();
  _publisher.publishState([](platform::MediaPlaybackState& state) {
    state.processingState = MediaProcessingState::idle;
    state.playing = false;
  });
}

Task<void> HarmoviaAudioHandler::seek(Duration to) {
  assertOnLoopThread();
  // Shared ownership keeps this player alive across the wait, even if the crossfader replaces it
  // meanwhile.
  auto active = _crossfader.activeShared();
  co_await active->seek(to);
}

SongLoader::Hooks HarmoviaAudioHandler::_loaderHooks() {
  return SongLoader::Hooks{
      .advance = [this](int delta, Duration fade) { return _advance(delta, fade); },
      .armNext = [this] { _armNext(); },
      .broadcast = [this] { _broadcast(); },
      .log = _logger(),
      .start = _starter(),
  };
}

HoldSupervisor::Hooks HarmoviaAudioHandler::_holdHooks() {
  return HoldSupervisor::Hooks{
      .currentSong = [this] { return _current(); },
      .hasDownloadedCopy = [this](const Track& song) { return _sources.hasDownloadedCopy(song); },
      .stopPlayers = [this] { _crossfader.stopBoth(); },
      .broadcast = [this] { _broadcast(); },
      .continueHeld = [this](Duration at, bool playing) { return _continueHeld(at, playing); },
      .abandonLoad = [this] { _loader.abandon(); },
      .recover =
          [this](std::string reason) {
            // Runs as a task of its own in `_tasks`, so the supervisor does not wait for the
            // recovery.
            _start(_loader.recover(std::move(reason)), "recovering playback");
          },
      .log = _logger(),
      .start = _starter(),
  };
}

Task<void> HarmoviaAudioHandler::_continueHeld(Duration at, bool playing) {
  const auto song = _current();
  // The players are renewed and a fresh connection asked for before `resume`, so that the load
  // does not start on those from before the hold.
  _crossfader.renew();
  if (song) _sources.freshConnectionFor(*song, "starting fresh after holding");
  _sources.retryDownloads();
  auto loading = _loader.resume(at, playing);
  co_await std::move(loading);
}

void HarmoviaAudioHandler::networkChanged(const std::string& description) {
  assertOnLoopThread();
  _log("Network changed: " + description);
  _sources.networkChanged();
  const auto song = _current();
  const auto& sftp = _sources.sftp();
  // SSH connections are reset only when the current song comes over them and is not playing; a
  // song still sounding is left undisturbed.
  if (song && song->isSftp() && !_crossfader.active().playing() && sftp) sftp->resetConnections();
  // A network that changed may be one that works: ask at once.
  if (_hold.holding()) _hold.checkIn(Duration::zero());
}

HarmoviaAudioHandler::SavedSession HarmoviaAudioHandler::savedSession() const {
  assertOnLoopThread();
  SavedSession session;
  session.tracks = _queue.tracks();
  session.order = _queue.order();
  session.index = _queue.index();
  session.shuffle = _queue.shuffled();
  session.upNext = _queue.upNext();
  session.queued = _queue.playingQueued();
  // While a song is held the player's position is meaningless; the held one is where it
  // continues.
  session.position = _hold.holding() ? _hold.heldPosition() : position.value();
  return session;
}

Task<void> HarmoviaAudioHandler::restoreSession(SavedSession session) {
  assertOnLoopThread();
  if (session.tracks.empty()) co_return;
  // Comes before any observable is set: an inconsistent session throws here, and the screens'
  // values stay as they were.
  _queue.restore(std::move(session.tracks), std::move(session.order), session.index,
                 session.shuffle, std::move(session.upNext));
  shuffled.set(_queue.shuffled());
  _applyLevelling();
  upNext.set(_queue.upNext());
  _sources.comingUpChanged();
  const PlayQueue::Step step{_queue.index(), std::move(session.queued)};
  // The index goes through the order: with order {2, 0, 1} and index 1 the song is `tracks()[0]`.
  // A queued song that was playing takes precedence.
  const TrackRef current = step.queued ? step.queued : _queue.tracks()[_queue.order()[step.index]];
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(session.position);
  _log("Resume " + current->title() + " at " + std::to_string(seconds.count()) + " s");
  auto loading =
      _loader.load(step, {.autoPlay = false, .startAt = session.position, .restoring = true});
  co_await std::move(loading);
}

// Called whenever what comes next, or whether it may follow without a gap, may have changed.
void HarmoviaAudioHandler::_armNext() {
  // `settled` is false while a song is held or the latest load has not gone through.
  _gapless.arm(_current(), GaplessNext::Rules{
                               .settled = !_hold.holding() && _loader.loadedLatest(),
                               .crossfadeSeconds = crossfadeSeconds.value(),
                               .fadeWithinAlbum = fadeWithinAlbum.value(),
                           });
}

// A shuffled list mixes albums: an album's gain would keep their differences.
void HarmoviaAudioHandler::_applyLevelling() {
  // Only the value passed on changes, not the setting: with album wanted, shuffling gives song
  // gain, and the next call after shuffling ends gives album gain again.
  const auto wanted = levelling.value();
  _crossfader.setLevelling(wanted == platform::Levelling::album && _queue.shuffled()
                               ? platform::Levelling::song
                               : wanted);
}

void HarmoviaAudioHandler::_broadcast() {
  const auto& active = _crossfader.active();
  // Read once, so that the playing flag and the position come from the same source, either the
  // hold or the player.
  const bool holding = _hold.holding();
  _publisher.publishPlayback(TrackPublisher::Heard{
      .active = active,
      .holding = holding,
      .playing = holding ? _hold.holdPlaying() : active.playing(),
      .position = holding ? _hold.heldPosition() : active.position(),
      .shuffled = _queue.shuffled(),
      .queueIndex = _queue.empty() ? std::nullopt : std::optional<int>(_queue.heardIndex()),
  });
}

void HarmoviaAudioHandler::_tick() {
  // A copy: the watchdog may replace the players while this tick still reads one.
  const auto active = _crossfader.activeShared();
  position.set(active->position());
  // Only sound actually playing moves the last good position, which `play()` falls back on; a
  // buffering player does not count.
  if (active->playing() && active->processingState() == ProcessingState::ready)
    _loader.playedWellTo(active->position());
  _hold.watch(*active, _loader.watched());
  // The watchdog may just have replaced the players, so this call and the crossfade below ask for
  // the active one again instead of using the copy.
  if (!_loader.loading()) _sources.maybeAskAhead(_crossfader.active(), _current(), _queue);
  // A downloaded copy that arrived lets the next web song follow without a gap.
  if (!_gapless.armed()) _armNext();
  _loader.maybeCrossfadeAdvance(_crossfader.active(), crossfadeSeconds.value());
}

void HarmoviaAudioHandler::_log(const std::string& line) const {
  if (_c.playLog) _c.playLog(line);
}

void HarmoviaAudioHandler::_start(Task<void> task, std::string what) {
  _tasks.spawn(std::move(task), std::move(what));
}

}  // namespace hv
