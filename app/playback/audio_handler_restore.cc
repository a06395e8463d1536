// Taking the list state out of the engine and putting it back after a restart.
#include <algorithm>
#include <stdexcept>

#include "app/playback/audio_handler.h"

namespace hv {

HarmoviaAudioHandler::SavedSession HarmoviaAudioHandler::savedSession() const {
  assertOnLoopThread();
  SavedSession session;
  session.tracks = _tracks;
  session.order = _order;
  session.index = _index;
  session.shuffle = _shuffle;
  session.upNext = _upNext;
  if (_playingQueued) session.queued = _queuedTrack;
  // While a song is held the player's position is meaningless; the held one is where it
  // continues.
  session.position = _holding ? _heldPosition : position.value();
  return session;
}

Task<void> HarmoviaAudioHandler::restoreSession(SavedSession session) {
  assertOnLoopThread();
  const int n = static_cast<int>(session.tracks.size());
  if (n == 0) co_return;
  std::vector<int> sorted = session.order;
  std::sort(sorted.begin(), sorted.end());
  bool permutation = static_cast<int>(sorted.size()) == n;
  for (int i = 0; permutation && i < n; ++i) permutation = sorted[i] == i;
  if (!permutation) throw std::invalid_argument("the play order does not match the list");
  if (session.index < 0 || session.index >= n)
    throw std::invalid_argument("the place in the list is outside it");
  const auto missing = [](const TrackRef& song) { return !song; };
  if (std::any_of(session.tracks.begin(), session.tracks.end(), missing) ||
      std::any_of(session.upNext.begin(), session.upNext.end(), missing))
    throw std::invalid_argument("a song of the list is missing");

  _tracks = std::move(session.tracks);
  _order = std::move(session.order);
  _index = session.index;
  _shuffle = session.shuffle;
  shuffled.set(_shuffle);
  _upNext = std::move(session.upNext);
  upNext.set(_upNext);
  _prefetchRequested = false;
  const TrackRef current = session.queued ? session.queued : _tracks[_order[_index]];
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(session.position);
  _log("Resume " + current->title() + " at " + std::to_string(seconds.count()) + " s");
  LoadOptions options;
  options.autoPlay = false;
  options.queued = std::move(session.queued);
  options.startAt = session.position;
  options.restoring = true;
  co_await _loadAndPlay(_index, std::move(options));
}

}  // namespace hv
