/*
 * Compares the song that should follow without a gap with the one the heard player was last
 * readied with, and touches the player only when they differ, so arm may be called freely. When
 * the player goes on by itself, the queue is moved along to match, or the song now due is loaded
 * if the two no longer agree.
 */
#include "app/playback/gapless_next.h"

namespace hv {

namespace {

// The next track of the same album, on the same disc or first on the next one.
bool followsInAlbum(const Track& current, const Track& next) {
  if (current.album().empty() || current.albumKey() != next.albumKey()) return false;
  if (current.trackNumber() <= 0 || next.trackNumber() <= 0) return false;
  // Disc 1 track 12 is followed by disc 1 track 13 or disc 2 track 1, but not by disc 2 track 2.
  if (next.discNumber() == current.discNumber())
    return next.trackNumber() == current.trackNumber() + 1;
  return next.discNumber() == current.discNumber() + 1 && next.trackNumber() == 1;
}

}  // namespace

GaplessNext::GaplessNext(Parts parts, SongLoader::Hooks hooks, std::function<void()> upNextTaken)
    : _p(parts), _hooks(std::move(hooks)), _upNextTaken(std::move(upNextTaken)) {}

void GaplessNext::arm(const TrackRef& current, const Rules& rules) {
  auto& active = _p.crossfader.active();
  const auto next = _p.queue.next();
  std::optional<platform::AudioInput> input;
  if (rules.settled && current && next) {
    // Album order counts only while the list plays straight through; with shuffle or queued songs,
    // neighbours from one album are chance, and the crossfade applies.
    const bool inAlbumOrder = !_p.queue.shuffled() && !_p.queue.playingQueued() &&
                              _p.queue.upNext().empty() && followsInAlbum(*current, *next);
    if (rules.crossfadeSeconds <= 0 || (inAlbumOrder && !rules.fadeWithinAlbum))
      input = _p.sources.gaplessInput(*next);
  }
  const std::optional<std::string> wanted =
      input ? std::optional<std::string>(next->path()) : std::nullopt;
  if (wanted == _path) return;
  if (!input) {
    // Too late: the readied song begins, and the engine then plays the one now due.
    if (active.clearNext()) _path.reset();
    return;
  }
  // When the player refuses the new song, the old one is taken back. If that fails too, _path goes
  // on naming the old song, which lets onContinued notice the mismatch.
  if (active.setNext(std::move(*input))) {
    _path = wanted;
  } else if (active.clearNext()) {
    _path.reset();
  }
}

void GaplessNext::onContinued() {
  const auto expected = std::exchange(_path, std::nullopt);
  // A skip or a new list under way replaces this player anyway.
  if (_p.loader.loading()) return;
  const auto next = _p.queue.next();
  if (!expected || !next || next->path() != *expected) {
    _hooks.log("The next song changed as the song before ended: loading it");
    _hooks.start(_hooks.advance(+1, Duration::zero()), "playing the song now due");
    return;
  }
  // Asked before the step, which may take the song off the up-next queue.
  const bool fromUpNext = !_p.queue.upNext().empty();
  const auto step = _p.queue.step(+1);
  if (!step) return;
  if (fromUpNext) _upNextTaken();
  const TrackRef song = _p.queue.select(*step);
  _p.loader.continuedInto(song);
  _p.sources.comingUpChanged();
  _hooks.log("Playing on into " + song->title() + " without a gap");
  _p.publisher.publishTrack(song, _p.queue.next());
  _p.publisher.publishQueue(_p.queue);
  if (auto length = _p.crossfader.active().duration(); length && *length > Duration::zero())
    _p.publisher.durationKnown(*length);
  _hooks.broadcast();
  // Last, since what follows depends on the song that has just become current.
  _hooks.armNext();
}

}  // namespace hv
