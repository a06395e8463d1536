// Connections, recovery by fresh players, reloading a stuck song, and continuing a held one:
// what the engine does for its hold supervisor.
#include "app/async/loop_thread.h"
#include "app/async/timers.h"
#include "app/playback/audio_handler.h"

namespace hv {

using namespace std::chrono_literals;

// The supervisor decides when to hold, check and recover; these hooks are how it acts on the
// engine. They capture this, so the handler has to outlive whatever holds them.
HoldSupervisor::Hooks HarmoviaAudioHandler::_holdHooks() {
  return HoldSupervisor::Hooks{
      .currentSong = [this] { return _current(); },
      .hasDownloadedCopy =
          [this](const Track& song) {
            return _prefetch && _prefetch->cachedFile(song).has_value();
          },
      .stopPlayers = [this] { _crossfader.stopBoth(); },
      .broadcast = [this] { _broadcast(); },
      .continueHeld = [this](Duration at, bool playing) { return _continueHeld(at, playing); },
      .abandonLoad = [this] { _abandonLoad(); },
      .recover =
          [this](std::string reason) {
            // Started as a task of its own, so the supervisor does not wait for the rebuild that
            // it asked for.
            _start(_recover(std::move(reason)), "recovering playback");
          },
      .log = [this](const std::string& line) { _log(line); },
      .start = [this](Task<void> task,
                      std::string what) { _start(std::move(task), std::move(what)); },
  };
}

// Brings a held song back on new players and a new connection. The players are renewed before the
// load, which would otherwise go into one that may still be stuck on the old connection.
Task<void> HarmoviaAudioHandler::_continueHeld(Duration at, bool playing) {
  const auto song = _current();
  _crossfader.renew();
  if (song) _freshConnectionFor(*song, "starting fresh after holding");
  if (_prefetch) _prefetch->retryFailed();
  auto loading = _resumeCurrent(at, playing);
  co_await std::move(loading);
}

// Loads the current song again from `at`, as the same song going on, not a new one.
Task<void> HarmoviaAudioHandler::_resumeCurrent(Duration at, bool playing) {
  LoadOptions options;
  options.startAt = at;
  options.autoPlay = playing;
  // Keeps the hold standing during the load and sends a failure back into it, instead of treating
  // the song as a new one.
  options.resume = true;
  auto loading = _loadAndPlay(_queue.current(), std::move(options));
  co_await std::move(loading);
}

// Does not interrupt the load itself, which returns at its next check of the generation. Its
// clean-up sees the new number and leaves the flag alone, so the flag and start time have to be
// cleared here.
void HarmoviaAudioHandler::_abandonLoad() {
  ++_generation;
  _loading = false;
  _loadStartedAt.reset();
}

// Starts over with new players and connections at the same place in the song. The guard object
// reports the end of the recovery on every way out; without that, _onPlayerError would go on
// ignoring errors.
Task<void> HarmoviaAudioHandler::_recover(std::string reason) {
  if (!_hold.mayRecover()) co_return;
  _hold.recoveryStarted();
  struct EndOfRecovery {
    HoldSupervisor& hold;
    ~EndOfRecovery() { hold.recoveryEnded(); }
  } endOfRecovery{_hold};
  _log("Recovering: " + reason + ". Rebuilding the players and connections.");
  std::optional<std::string> failure;
  try {
    // Position and playing state are read before renew(), since the new players know neither.
    const auto at = _crossfader.active().position();
    const bool was = _crossfader.active().playing();
    if (_servers) _servers->dropAll();
    if (_sftp) _sftp->resetConnections();
    _crossfader.renew();
    // A load still under way belongs to the discarded players and must not finish into the new
    // ones.
    ++_generation;
    _loading = false;
    if (_current()) {
      auto loading = _resumeCurrent(at, was);
      co_await std::move(loading);
    }
  } catch (const std::exception& error) {
    failure = error.what();
  }
  _log(failure ? "Recovery failed: " + *failure : std::string("Recovered."));
}

Task<void> HarmoviaAudioHandler::_reloadCurrent() {
  const auto song = _current();
  if (!song) co_return;
  const auto at = _crossfader.active().position();
  const std::string reason = "play pressed while stuck";
  _log("Reloading " + song->title() + " at " +
       std::to_string(std::chrono::duration_cast<std::chrono::seconds>(at).count()) + " s (" +
       reason + ")");
  if (song->isNetwork()) _dropConnectionFor(*song, reason);
  // Pressing play is a fresh wish, so the song gets its one retry after a failed load back.
  _retriedPaths.erase(song->path());
  auto loading = _resumeCurrent(at, true);
  co_await std::move(loading);
}

// With a reason the connection is replaced; without one a computer merely has its cooldown cleared
// and an SSH source is left untouched. Web songs have no connection kept here.
void HarmoviaAudioHandler::_freshConnectionFor(const Track& song,
                                               const std::optional<std::string>& reason) {
  if (song.isPc()) {
    auto connection = _servers ? _servers->connectionForTrack(song) : nullptr;
    if (!connection) return;
    connection->clearCooldown();
    if (reason) connection->drop(*reason);
  } else if (song.isSftp() && reason && _sftp) {
    _sftp->resetConnections();
  }
}

// Unlike _freshConnectionFor, this leaves a computer's cooldown in place. SSH connections are
// reset together, not for one song.
void HarmoviaAudioHandler::_dropConnectionFor(const Track& song, const std::string& reason) {
  if (song.isPc()) {
    if (auto connection = _servers ? _servers->connectionForTrack(song) : nullptr)
      connection->drop(reason);
  } else if (song.isSftp() && _sftp) {
    _sftp->resetConnections();
  }
}

// Downloads that failed may work on the new network, so they are tried again and download-ahead
// may ask once more.
void HarmoviaAudioHandler::networkChanged(const std::string& description) {
  assertOnLoopThread();
  _log("Network changed: " + description);
  if (_servers) _servers->networkChanged();
  if (_prefetch) _prefetch->retryFailed();
  _prefetchRequested = false;
  const auto song = _current();
  // A song that is playing is left its connection; resetting it could cut off music that still
  // runs.
  if (song && song->isSftp() && !_crossfader.active().playing() && _sftp) _sftp->resetConnections();
  // A network that changed may be one that works: ask at once.
  if (_hold.holding()) _hold.checkIn(Duration::zero());
}

}  // namespace hv
