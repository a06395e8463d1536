// Taking the list state out of the engine and putting it back after a restart.
#include "app/async/loop_thread.h"
#include "app/playback/audio_handler.h"

namespace hv {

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
  _queue.restore(std::move(session.tracks), std::move(session.order), session.index,
                 session.shuffle, std::move(session.upNext));
  shuffled.set(_queue.shuffled());
  _applyLevelling();
  upNext.set(_queue.upNext());
  _prefetchRequested = false;
  const PlayQueue::Step step{_queue.index(), std::move(session.queued)};
  const TrackRef current = step.queued ? step.queued : _queue.tracks()[_queue.order()[step.index]];
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(session.position);
  _log("Resume " + current->title() + " at " + std::to_string(seconds.count()) + " s");
  LoadOptions options;
  options.autoPlay = false;
  options.startAt = session.position;
  options.restoring = true;
  auto loading = _loadAndPlay(step, std::move(options));
  co_await std::move(loading);
}

}  // namespace hv
