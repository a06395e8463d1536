// The list, the up-next queue, shuffle, the transport and download-ahead.
#include <algorithm>

#include "app/async/loop_thread.h"
#include "app/async/timers.h"
#include "app/playback/audio_handler.h"

namespace hv {

using namespace std::chrono_literals;
using platform::MediaProcessingState;
using platform::ProcessingState;

namespace {

// Shared by upcoming() and skipToUpcoming(), so that every index the list can show is one that can
// be skipped to.
constexpr std::size_t kUpcomingLimit = 25;
// What download-ahead is given: the current song and this many after it.
constexpr std::size_t kDownloadedAhead = 2;

}  // namespace

// Replaces the list and plays from it. An empty request leaves the present list and song as they
// are.
Task<void> HarmoviaAudioHandler::playTracks(std::vector<TrackRef> tracks, bool shuffle,
                                            std::optional<int> startIndex) {
  assertOnLoopThread();
  if (tracks.empty()) co_return;
  // Counted before the tracks are moved into the queue.
  const int n = static_cast<int>(tracks.size());
  _log("Play " + std::to_string(n) + " songs" + (shuffle ? " (shuffled)" : ""));
  const int start = _queue.replace(std::move(tracks), shuffle, startIndex);
  shuffled.set(shuffle);
  _applyLevelling();
  _publishQueue();
  _readDetailsOfStrangers();
  LoadOptions options;
  options.fade = _manualFade();
  // The null song means that the step is a place in the list, not a song from up-next.
  auto loading = _loadAndPlay(PlayQueue::Step{start, nullptr}, std::move(options));
  co_await std::move(loading);
}

// With nothing in the list there is nothing to queue behind, so the songs become the list and
// start playing. In that case the call returns only after the first load has been dealt with.
Task<int> HarmoviaAudioHandler::addToQueue(std::vector<TrackRef> tracks) {
  assertOnLoopThread();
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

// Everything that depends on which song follows is renewed after a change to up-next: the
// published lists, the one allowed download-ahead request and the song armed to come next.
void HarmoviaAudioHandler::_queueChanged() {
  upNext.set(_queue.upNext());
  _prefetchRequested = false;
  _publishQueue();
  _armNext();
}

void HarmoviaAudioHandler::removeFromQueue(int index) {
  assertOnLoopThread();
  // An index that removes nothing leaves the published lists alone.
  if (_queue.removeFromUpNext(index)) _queueChanged();
}

void HarmoviaAudioHandler::clearQueue() {
  assertOnLoopThread();
  _queue.clearUpNext();
  _queueChanged();
}

// Any mode other than none counts as shuffled. The list is published only if its order changed,
// but the rest runs either way, so repeating a mode does no harm.
void HarmoviaAudioHandler::setShuffleMode(platform::ShuffleMode mode) {
  assertOnLoopThread();
  const bool on = mode != platform::ShuffleMode::none;
  if (_queue.setShuffle(on)) _publishQueue();
  shuffled.set(on);
  _prefetchRequested = false;
  _broadcast();
  _applyLevelling();
  _armNext();
}

void HarmoviaAudioHandler::toggleShuffle() {
  assertOnLoopThread();
  setShuffleMode(_queue.shuffled() ? platform::ShuffleMode::none : platform::ShuffleMode::all);
}

Task<void> HarmoviaAudioHandler::_advance(int delta, Duration fade) {
  // Must be read before step(), which may take the song out of up-next. Going back does not draw
  // on up-next, hence the test for a positive delta.
  const bool fromUpNext = delta > 0 && !_queue.upNext().empty();
  const auto step = _queue.step(delta);
  // Nothing lies in that direction: the current song is left as it is.
  if (!step) co_return;
  if (fromUpNext) upNext.set(_queue.upNext());
  auto playing = _playStep(*step, fade);
  co_await std::move(playing);
}

Task<void> HarmoviaAudioHandler::_playStep(PlayQueue::Step step, Duration fade) {
  LoadOptions options;
  options.fade = fade;
  auto loading = _loadAndPlay(step, std::move(options));
  co_await std::move(loading);
}

// A change by hand fades for a fixed 700 ms, however long the automatic crossfade is set. With
// crossfading off there is no fade.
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
  // Index 0 is the song after the current one, hence the added 1; index 24 is the last one
  // accepted.
  const auto step = _queue.stepAhead(index + 1);
  if (!step) co_return;
  auto playing = _playStep(*step, _manualFade());
  co_await std::move(playing);
}

Task<void> HarmoviaAudioHandler::skipToQueued(int index) {
  assertOnLoopThread();
  const auto step = _queue.takeFromUpNext(index);
  if (!step) co_return;
  // The song has left up-next, so the shown list is corrected before the load, which can take a
  // while.
  upNext.set(_queue.upNext());
  auto playing = _playStep(*step, _manualFade());
  co_await std::move(playing);
}

std::vector<TrackRef> HarmoviaAudioHandler::upcoming() const {
  assertOnLoopThread();
  return _queue.upcomingInList(kUpcomingLimit);
}

void HarmoviaAudioHandler::_publishQueue() {
  std::vector<platform::MediaItem> queue;
  for (const auto& song : _queue.asHeard()) queue.push_back(song->toMediaItem());
  mediaSession.queue.set(std::move(queue));
}

// Does whatever brings the music back from the present state. An empty list plays the whole
// library shuffled, a held song is checked at once, and a healthy player just goes on. What is
// left is a player that is idle, stuck or failed: local songs are loaded again, while network
// songs go through a hold, which deals with the connection first.
Task<void> HarmoviaAudioHandler::play() {
  assertOnLoopThread();
  if (_queue.empty()) {
    if (!_library.tracks().empty()) {
      auto everything = _library.tracks();
      co_await playTracks(std::move(everything), true);
    }
    co_return;
  }
  if (_hold.holding()) {
    _hold.setHoldPlaying(true);
    _hold.checkIn(Duration::zero());
    _broadcast();
    co_await _hold.supervise();
    co_return;
  }
  auto& active = _crossfader.active();
  const auto state = active.processingState();
  // Buffering counts as stuck only when no load of ours is running, since a load has its own time
  // limits.
  const bool stuck = (state == ProcessingState::buffering || state == ProcessingState::loading) &&
                     !_loading && _hold.stuckBuffering();
  const bool failed =
      mediaSession.playbackState.value().processingState == MediaProcessingState::error;
  if (state != ProcessingState::idle && !stuck && !failed) {
    // A fade cut short by pause() may have left the volume low. While a fade runs, the volume
    // belongs to it.
    if (!_crossfader.fading()) active.setVolume(1);
    active.play();
    co_return;
  }
  const auto current = _current();
  if (!current || !current->isNetwork()) {
    // An idle player has no position to return to, so the song starts from the beginning.
    // Otherwise the reload goes on from where the player stands.
    if (state == ProcessingState::idle) {
      auto loading = _loadAndPlay(_queue.current(), LoadOptions{});
      co_await std::move(loading);
    } else {
      co_await _reloadCurrent();
    }
    co_return;
  }
  // A stuck player may report less than was already heard, so the later position is taken.
  _hold.hold("play pressed while stuck", std::max(_lastGoodPosition, active.position()), true);
  _hold.checkIn(Duration::zero());
  co_await _hold.supervise();
}

Task<void> HarmoviaAudioHandler::pause() {
  assertOnLoopThread();
  // Nothing is playing during a hold. Only the wish changes, so that the song comes back paused.
  if (_hold.holding()) {
    _hold.setHoldPlaying(false);
    _broadcast();
    co_return;
  }
  _crossfader.cancelFade();
  _crossfader.active().pause();
  if (_loading) {
    // _loadAndPlay compares this with its own generation once the song is loaded, and then leaves
    // it paused. The number ties the pause to this load, so a later song is not affected.
    _pausedLoad = _generation;
    _publishState([](platform::MediaPlaybackState& state) { state.playing = false; });
  }
}

Task<void> HarmoviaAudioHandler::stop() {
  assertOnLoopThread();
  // Ended first, because a hold left standing could bring the song back after the stop.
  _hold.stopHolding();
  _crossfader.cancelFade();
  // A running load ends here: it would otherwise count the stopped player as a failure and
  // skip on to the next song, which would play.
  _abandonLoad();
  co_await _crossfader.stopAll();
  _publishState([](platform::MediaPlaybackState& state) {
    state.processingState = MediaProcessingState::idle;
    state.playing = false;
  });
}

Task<void> HarmoviaAudioHandler::seek(Duration to) {
  assertOnLoopThread();
  // Shared ownership keeps the player alive during the seek, even if the crossfader renews its
  // players meanwhile.
  auto active = _crossfader.activeShared();
  co_await active->seek(to);
}

// Asks once for the current song and those after it to be downloaded. It waits until the current
// song is buffered to within a second of its end or has played for 3 s, so downloads do not
// compete with a song that is just starting. If the length is unknown, only the 3 s count.
void HarmoviaAudioHandler::_maybePrefetch(platform::AudioPlayer& active) {
  if (_prefetchRequested || _loading || !_prefetchNext || !_prefetch) return;
  const auto length = active.duration();
  if ((!length || active.bufferedPosition() < *length - 1s) && active.position() < 3s) return;
  // Stays set until a load, a change of the queue or shuffle, or a new network makes another
  // request worthwhile.
  _prefetchRequested = true;
  const auto current = _current();
  std::vector<TrackRef> wanted;
  if (current && !current->live()) wanted.push_back(current);
  for (auto& song : _queue.comingUp(kDownloadedAhead)) wanted.push_back(std::move(song));
  if (!wanted.empty()) _prefetch->want(std::move(wanted), current);
}

}  // namespace hv
