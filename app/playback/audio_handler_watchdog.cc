// The watchdog on the tick, recovery by fresh players, and reloading a stuck song.
#include "app/async/timers.h"
#include "app/playback/audio_handler.h"

namespace hv {

using namespace std::chrono_literals;
using platform::ProcessingState;

// Looks for three kinds of standstill: a load over 45 s, buffering that does not end, and a
// position that does not move. A streamed song is put on hold at its place; others get fresh
// players.
void HarmoviaAudioHandler::_watchdog(platform::AudioPlayer& active) {
  // A held song is silent on purpose and would otherwise look stuck.
  if (_holding) return;
  const auto now = _now();
  const bool streamed = _streamed();
  if (_loading && _loadStartedAt && now - *_loadStartedAt > 45s) {
    if (streamed) {
      // The overdue load is made outdated before the hold begins, so the two do not both claim the
      // song.
      ++_generation;
      _loading = false;
      _loadStartedAt.reset();
      _hold("a song took over 45 s to load", _lastGoodPosition, true);
    } else {
      _start(_recover("a song took over 45 s to load"), "recovering playback");
    }
    return;
  }
  const auto state = active.processingState();
  if (_loading || !active.playing() ||
      (state != ProcessingState::buffering && state != ProcessingState::loading)) {
    // Only an unbroken stretch counts: 7 s of buffering, a moment of ready, then 7 s more never
    // reaches the 8 s limit.
    _bufferingSince.reset();
  } else {
    if (!_bufferingSince) _bufferingSince = now;
    // Streamed music gets 8 s, since a dry buffer points to the connection; the 25 s limit below
    // is what other songs reach.
    if (streamed && now - *_bufferingSince > 8s) {
      _bufferingSince.reset();
      _hold("the buffered music ran out", active.position(), true);
      return;
    }
    if (now - *_bufferingSince > 25s) {
      _bufferingSince.reset();
      _start(_recover("stuck buffering for 25 s"), "recovering playback");
      return;
    }
  }
  const auto song = _current();
  // Live songs are exempt from the position test.
  if (!_loading && active.playing() && state == ProcessingState::ready && song && !song->live() &&
      active.position() == _lastSeenPosition) {
    // Returns without touching _lastProgressAt, so the standstill keeps adding up: with progress
    // last seen at second 100, second 120 still waits and second 121 acts.
    if (now - _lastProgressAt <= 20s) return;
    if (streamed)
      _hold("playback was stuck for 20 s", active.position(), true);
    else
      _start(_recover("playback was stuck for 20 s"), "recovering playback");
    return;
  }
  // Also reached while paused, loading or briefly buffering, so that time never counts towards the
  // 20 s.
  _lastSeenPosition = active.position();
  _lastProgressAt = now;
}

// Puts a new player in both slots and disposes of the old ones. The fade timer is cancelled first,
// because its ticks would work on players that are being replaced.
void HarmoviaAudioHandler::_freshPlayers() {
  _fadeTimer.cancel();
  for (int slot = 0; slot < 2; ++slot) {
    auto old = std::exchange(_players[slot].player, _c.playerFactory.create(_c.playerSettings));
    // Must follow the exchange, so that the slot is attached to its new player.
    _attach(slot);
    _disposeQuietly(std::move(old));
  }
  _active = 0;
}

Task<void> HarmoviaAudioHandler::_recover(std::string reason) {
  if (_recovering || _holding) co_return;
  // Measured from the start of the last recovery: after one at second 0, a request at second 29 is
  // dropped and one at second 30 runs.
  if (_lastRecoveryAt && _now() - *_lastRecoveryAt < 30s) co_return;
  _recovering = true;
  _lastRecoveryAt = _now();
  // Counts as progress, which gives the new players a full 20 s before the position test can fire.
  _lastProgressAt = _now();
  struct EndOfRecovery {
    bool& recovering;
    ~EndOfRecovery() { recovering = false; }
  } endOfRecovery{_recovering};
  _log("Recovering: " + reason + ". Rebuilding the players and connections.");
  std::optional<std::string> failure;
  try {
    // Taken from the old player, which is gone after _freshPlayers().
    const auto at = _activePlayer().position();
    const bool was = _activePlayer().playing();
    if (_servers) _servers->dropAll();
    if (_sftp) _sftp->resetConnections();
    _freshPlayers();
    ++_generation;
    _loading = false;
    if (_current()) {
      LoadOptions options;
      // A song from the up-next list is not the one at _index, so it has to be passed along or the
      // list's song would load instead.
      if (_playingQueued) options.queued = _queuedTrack;
      options.startAt = at;
      options.autoPlay = was;
      options.resume = true;
      co_await _loadAndPlay(_index, std::move(options));
    }
  } catch (const std::exception& error) {
    failure = error.what();
  }
  _log(failure ? "Recovery failed: " + *failure : std::string("Recovered."));
}

Task<void> HarmoviaAudioHandler::_reloadCurrent() {
  const auto song = _current();
  if (!song) co_return;
  const auto at = _activePlayer().position();
  const std::string reason = "play pressed while stuck";
  _log("Reloading " + song->title() + " at " +
       std::to_string(std::chrono::duration_cast<std::chrono::seconds>(at).count()) + " s (" +
       reason + ")");
  // Done before the load, which would otherwise meet the connection that got stuck.
  if (song->isNetwork()) _dropConnectionFor(*song, reason);
  _retriedPaths.erase(song->path());
  LoadOptions options;
  if (_playingQueued) options.queued = _queuedTrack;
  options.startAt = at;
  options.autoPlay = true;
  options.resume = true;
  co_await _loadAndPlay(_index, std::move(options));
}

}  // namespace hv
