#include "app/playback/gapless_next.h"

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

GaplessNext::GaplessNext(PlayQueue& queue, Crossfader& crossfader, SongSources& sources)
    : _queue(queue), _crossfader(crossfader), _sources(sources) {}

void GaplessNext::arm(const TrackRef& current, const Rules& rules) {
  auto& active = _crossfader.active();
  const auto next = _queue.next();
  std::optional<platform::AudioInput> input;
  if (rules.settled && current && next) {
    const bool inAlbumOrder = !_queue.shuffled() && !_queue.playingQueued() &&
                              _queue.upNext().empty() && followsInAlbum(*current, *next);
    if (rules.crossfadeSeconds <= 0 || (inAlbumOrder && !rules.fadeWithinAlbum))
      input = _sources.gaplessInput(*next);
  }
  const std::optional<std::string> wanted =
      input ? std::optional<std::string>(next->path()) : std::nullopt;
  if (wanted == _path) return;
  if (!input) {
    // Too late: the readied song begins, and the engine then plays the one now due.
    if (active.clearNext()) _path.reset();
    return;
  }
  if (active.setNext(std::move(*input))) {
    _path = wanted;
  } else if (active.clearNext()) {
    _path.reset();
  }
}

}  // namespace hv
