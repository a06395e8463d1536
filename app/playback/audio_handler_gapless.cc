// Songs that follow one another without a gap: readying the heard player with the next
// song, and taking up the song it went on into.
#include "app/playback/audio_handler.h"

namespace hv {

namespace {

// The next track of the same album, on the same disc or first on the next one.
bool followsInAlbum(const Track& current, const Track& next) {
  if (current.album().empty() || current.albumKey() != next.albumKey()) return false;
  if (current.trackNumber() <= 0 || next.trackNumber() <= 0) return false;
  if (next.discNumber() == current.discNumber())
    return next.trackNumber() == current.trackNumber() + 1;
  return next.discNumber() == current.discNumber() + 1 && next.trackNumber() == 1;
}

}  // namespace

std::optional<platform::AudioInput> HarmoviaAudioHandler::_gaplessInputFor(
    const Track& song) const {
  if (song.live()) return std::nullopt;
  if (_prefetch) {
    if (auto copy = _prefetch->cachedFile(song)) return _levelled(song, *copy);
  }
  if (song.isContent()) return platform::ContentUri{song.path()};
  if (song.isNetwork() || song.isRemote()) return std::nullopt;
  return _levelled(song, song.path());
}

// A fade needs the next song in the other player; a gapless transition needs it in the
// heard one, ahead of the end. What comes next is looked at again whenever it may change.
void HarmoviaAudioHandler::_armNext() {
  auto& active = _crossfader.active();
  const auto current = _current();
  const auto next = _queue.next();
  std::optional<platform::AudioInput> input;
  if (!_hold.holding() && current && next && _loadedGeneration == _generation) {
    const bool inAlbumOrder = !_queue.shuffled() && !_queue.playingQueued() &&
                              _queue.upNext().empty() && followsInAlbum(*current, *next);
    if (crossfadeSeconds.value() <= 0 || (inAlbumOrder && !fadeWithinAlbum.value()))
      input = _gaplessInputFor(*next);
  }
  const std::optional<std::string> wanted =
      input ? std::optional<std::string>(next->path()) : std::nullopt;
  if (wanted == _gaplessNext) return;
  if (!input) {
    // Too late: the readied song begins, and the engine then plays the one now due.
    if (active.clearNext()) _gaplessNext.reset();
    return;
  }
  if (active.setNext(std::move(*input))) {
    _gaplessNext = wanted;
  } else if (active.clearNext()) {
    _gaplessNext.reset();
  }
}

// A shuffled list mixes albums: an album's gain would keep their differences.
void HarmoviaAudioHandler::_applyLevelling() {
  const auto wanted = levelling.value();
  _crossfader.setLevelling(wanted == platform::Levelling::album && _queue.shuffled()
                               ? platform::Levelling::song
                               : wanted);
}

void HarmoviaAudioHandler::_onContinued() {
  const auto expected = std::exchange(_gaplessNext, std::nullopt);
  // A skip or a new list under way replaces this player anyway.
  if (_loading) return;
  const auto next = _queue.next();
  if (!expected || !next || next->path() != *expected) {
    _log("The next song changed as the song before ended: loading it");
    _start(_advance(+1, Duration::zero()), "playing the song now due");
    return;
  }
  const bool fromUpNext = !_queue.upNext().empty();
  const auto step = _queue.step(+1);
  if (!step) return;
  if (fromUpNext) upNext.set(_queue.upNext());
  const TrackRef song = _queue.select(*step);
  _loadedGeneration = ++_generation;
  _lastPath = song->path();
  _retryCount = 0;
  _retryPosition = Duration::zero();
  _lastGoodPosition = Duration::zero();
  _failures = 0;
  _prefetchRequested = false;
  _log("Playing on into " + song->title() + " without a gap");
  _publishTrack(song);
  _publishQueue();
  if (auto length = _crossfader.active().duration(); length && *length > Duration::zero())
    _onDuration(*length);
  _broadcast();
  _armNext();
}

}  // namespace hv
