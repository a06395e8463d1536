// The list, the up-next queue, shuffle, transport and the refresh after library changes.
#include <algorithm>
#include <numeric>

#include "app/async/timers.h"
#include "app/playback/audio_handler.h"

namespace hv {

using namespace std::chrono_literals;
using platform::MediaProcessingState;
using platform::ProcessingState;

namespace {

constexpr std::size_t kUpcomingLimit = 25;

}  // namespace

void HarmoviaAudioHandler::_shuffleOrder(std::vector<int>& order) {
  for (std::size_t k = order.size(); k-- > 1;) {
    std::uniform_int_distribution<std::size_t> pick(0, k);
    std::swap(order[k], order[pick(_random)]);
  }
}

Task<void> HarmoviaAudioHandler::playTracks(std::vector<TrackRef> tracks, bool shuffle,
                                            std::optional<int> startIndex) {
  assertOnLoopThread();
  if (tracks.empty()) co_return;
  const int n = static_cast<int>(tracks.size());
  _log("Play " + std::to_string(n) + " songs" + (shuffle ? " (shuffled)" : ""));
  _tracks = std::move(tracks);
  _shuffle = shuffle;
  shuffled.set(shuffle);
  _order.resize(n);
  std::iota(_order.begin(), _order.end(), 0);
  // An index outside the list counts as none rather than reading past the list.
  if (startIndex && (*startIndex < 0 || *startIndex >= n)) startIndex.reset();
  int start = startIndex.value_or(0);
  if (shuffle) {
    _shuffleOrder(_order);
    if (startIndex) {
      auto at = std::find(_order.begin(), _order.end(), start);
      std::rotate(_order.begin(), at, at + 1);
    }
    start = 0;
  }
  _publishQueue();
  LoadOptions options;
  options.fade = _manualFade();
  co_await _loadAndPlay(start, std::move(options));
}

Task<int> HarmoviaAudioHandler::addToQueue(std::vector<TrackRef> tracks) {
  assertOnLoopThread();
  const int n = static_cast<int>(tracks.size());
  if (n == 0) co_return 0;
  if (!_order.empty()) {
    _upNext.insert(_upNext.end(), tracks.begin(), tracks.end());
    _queueChanged();
    _log("Added " + std::to_string(n) + " to the queue");
  } else {
    co_await playTracks(std::move(tracks));
  }
  co_return n;
}

void HarmoviaAudioHandler::_queueChanged() {
  upNext.set(_upNext);
  _prefetchRequested = false;
  _publishQueue();
}

void HarmoviaAudioHandler::removeFromQueue(int index) {
  assertOnLoopThread();
  if (index < 0 || index >= static_cast<int>(_upNext.size())) return;
  _upNext.erase(_upNext.begin() + index);
  _queueChanged();
}

void HarmoviaAudioHandler::clearQueue() {
  assertOnLoopThread();
  _upNext.clear();
  _queueChanged();
}

void HarmoviaAudioHandler::setShuffleMode(platform::ShuffleMode mode) {
  assertOnLoopThread();
  const bool on = mode != platform::ShuffleMode::none;
  if (!_order.empty() && on != _shuffle) {
    const int current = _order[_index];
    const int n = static_cast<int>(_tracks.size());
    if (on) {
      std::vector<int> rest;
      for (int i = 0; i < n; ++i)
        if (i != current) rest.push_back(i);
      _shuffleOrder(rest);
      _order = {current};
      _order.insert(_order.end(), rest.begin(), rest.end());
      _index = 0;
    } else {
      std::iota(_order.begin(), _order.end(), 0);
      _index = current;
    }
    _publishQueue();
  }
  _shuffle = on;
  shuffled.set(on);
  _prefetchRequested = false;
  _broadcast();
}

void HarmoviaAudioHandler::toggleShuffle() {
  assertOnLoopThread();
  setShuffleMode(_shuffle ? platform::ShuffleMode::none : platform::ShuffleMode::all);
}

Task<void> HarmoviaAudioHandler::_advance(int delta, Duration fade) {
  LoadOptions options;
  options.fade = fade;
  if (delta > 0 && !_upNext.empty()) {
    options.queued = _upNext.front();
    _upNext.erase(_upNext.begin());
    upNext.set(_upNext);
    co_await _loadAndPlay(_index, std::move(options));
  } else if (!_order.empty()) {
    const int n = static_cast<int>(_order.size());
    const int target = delta < 0 && _playingQueued ? _index : ((_index + delta) % n + n) % n;
    co_await _loadAndPlay(target, std::move(options));
  }
}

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

TrackRef HarmoviaAudioHandler::_nextTrack() const {
  if (!_upNext.empty()) return _upNext.front();
  const int n = static_cast<int>(_order.size());
  if (n < 2) return nullptr;
  return _tracks[_order[(_index + 1) % n]];
}

std::vector<TrackRef> HarmoviaAudioHandler::upcoming() const {
  assertOnLoopThread();
  std::vector<TrackRef> ahead;
  const std::size_t n = _order.size();
  for (std::size_t k = 1; k <= kUpcomingLimit && k < n; ++k)
    ahead.push_back(_tracks[_order[(_index + k) % n]]);
  return ahead;
}

std::vector<TrackRef> HarmoviaAudioHandler::_upcomingTracks() const {
  std::vector<TrackRef> next;
  for (const auto& song : _upNext) {
    if (next.size() == 2) return next;
    next.push_back(song);
  }
  const std::size_t n = _order.size();
  for (std::size_t k = 1; next.size() < 2 && k < n; ++k)
    next.push_back(_tracks[_order[(_index + k) % n]]);
  return next;
}

int HarmoviaAudioHandler::_displayIndex() const {
  if (_order.empty()) return 0;
  return _playingQueued ? _index + 1 : _index;
}

void HarmoviaAudioHandler::_publishQueue() {
  std::vector<platform::MediaItem> queue;
  const int n = static_cast<int>(_order.size());
  for (int k = 0; k < n && k <= _index; ++k) queue.push_back(_tracks[_order[k]]->toMediaItem());
  if (_playingQueued && _queuedTrack) queue.push_back(_queuedTrack->toMediaItem());
  for (const auto& song : _upNext) queue.push_back(song->toMediaItem());
  for (int k = _index + 1; k < n; ++k) queue.push_back(_tracks[_order[k]]->toMediaItem());
  mediaSession.queue.set(std::move(queue));
}

Task<void> HarmoviaAudioHandler::play() {
  assertOnLoopThread();
  if (_order.empty()) {
    if (!_library.tracks().empty()) {
      auto everything = _library.tracks();
      co_await playTracks(std::move(everything), true);
    }
    co_return;
  }
  if (_holding) {
    _holdPlaying = true;
    _nextCheckAt = _now();
    _broadcast();
    co_await _supervise();
    co_return;
  }
  auto& active = _activePlayer();
  const auto state = active.processingState();
  const bool stuck = (state == ProcessingState::buffering || state == ProcessingState::loading) &&
                     !_loading && _bufferingSince && _now() - *_bufferingSince > 8s;
  const bool failed =
      mediaSession.playbackState.value().processingState == MediaProcessingState::error;
  if (state != ProcessingState::idle && !stuck && !failed) {
    if (!_fadeTimer) active.setVolume(1);
    active.play();
    co_return;
  }
  const auto current = _current();
  if (!current || !current->isNetwork()) {
    if (state == ProcessingState::idle) {
      LoadOptions options;
      if (_playingQueued) options.queued = _queuedTrack;
      co_await _loadAndPlay(_index, std::move(options));
    } else {
      co_await _reloadCurrent();
    }
    co_return;
  }
  _hold("play pressed while stuck", std::max(_lastGoodPosition, active.position()), true);
  _nextCheckAt = _now();
  co_await _supervise();
}

Task<void> HarmoviaAudioHandler::pause() {
  assertOnLoopThread();
  if (_holding) {
    _holdPlaying = false;
    _broadcast();
    co_return;
  }
  _cancelFade();
  _activePlayer().pause();
  if (_loading) {
    _pausedLoad = _generation;
    _publishState([](platform::MediaPlaybackState& state) { state.playing = false; });
  }
}

Task<void> HarmoviaAudioHandler::stop() {
  assertOnLoopThread();
  _stopHolding();
  _cancelFade();
  // A running load ends here: it would otherwise count the stopped player as a failure and
  // skip on to the next song, which would play.
  ++_generation;
  _loading = false;
  _loadStartedAt.reset();
  auto first = _players[0].player;
  auto second = _players[1].player;
  co_await first->stop();
  co_await second->stop();
  _publishState([](platform::MediaPlaybackState& state) {
    state.processingState = MediaProcessingState::idle;
    state.playing = false;
  });
}

Task<void> HarmoviaAudioHandler::seek(Duration to) {
  assertOnLoopThread();
  auto active = _players[_active].player;
  co_await active->seek(to);
}

void HarmoviaAudioHandler::_onLibraryChanged() {
  if (_library.revision() == _libraryRevision) return;
  _libraryRevision = _library.revision();
  _refreshQueueTracks();
  _refreshAllLists();
}

void HarmoviaAudioHandler::_refreshQueueTracks() {
  if (_tracks.empty()) return;
  bool changed = false;
  for (auto& song : _tracks) {
    if (auto fresh = _library.trackByPath(song->path()); fresh && fresh != song) {
      song = std::move(fresh);
      changed = true;
    }
  }
  if (!changed) return;
  _publishQueue();
  const auto current = _current();
  const auto fresh = current ? _library.trackByPath(current->path()) : nullptr;
  if (!current || !fresh || current == fresh) return;
  nowPlaying.setValue(fresh);
  if (auto item = mediaSession.mediaItem.value()) {
    if (!fresh->live()) {
      item->title = fresh->title();
      item->artist = fresh->artist();
    }
    item->album = fresh->album();
    item->genre = fresh->genre();
    if (!item->duration) item->duration = fresh->duration();
    mediaSession.mediaItem.set(std::move(item));
  }
  if (current->albumKey() != fresh->albumKey() || current->artist() != fresh->artist())
    _start(_fetchExtras(fresh), "fetching cover and details");
}

void HarmoviaAudioHandler::_refreshAllLists() {
  assertOnLoopThread();
  _browseLists.clear();
  for (auto& [parent, subject] : _browseSubjects) subject->notify();
}

void HarmoviaAudioHandler::_maybePrefetch(platform::AudioPlayer& active) {
  if (_prefetchRequested || _loading || !prefetchNext || !_prefetch) return;
  const auto length = active.duration();
  if ((!length || active.bufferedPosition() < *length - 1s) && active.position() < 3s) return;
  _prefetchRequested = true;
  const auto current = _current();
  std::vector<TrackRef> wanted;
  if (current && !current->live()) wanted.push_back(current);
  for (auto& song : _upcomingTracks()) wanted.push_back(std::move(song));
  if (!wanted.empty()) _prefetch->want(std::move(wanted), current);
}

}  // namespace hv
