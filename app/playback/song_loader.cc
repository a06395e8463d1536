/*
 * Brings the song chosen from the queue into the idle player, makes that player the heard one and
 * decides what follows when this goes wrong. A load selects the song, gets its input from the
 * sources, waits for the player, perhaps seeks, then swaps the players through the crossfader. A
 * failed load is tried again, held or skipped, and skips go back through the engine's advance
 * hook. Early ends and errors of the heard player lead to a hold or an advance too. Another load
 * can start during a wait, so loads and retries compare their own generation with the latest
 * before going on.
 */
#include "app/playback/song_loader.h"

#include <algorithm>

#include "app/async/diagnostic.h"
#include "app/async/timers.h"
#include "app/library/file_names.h"
#include "app/playback/gapless_next.h"

namespace hv {

using namespace std::chrono_literals;
using platform::AudioPlayer;
using platform::MediaProcessingState;

namespace {

std::string kindOf(const Track& song) {
  if (song.isPc()) return "computer";
  if (song.isSftp()) return "SSH";
  if (song.isRemote()) return "web";
  return "file";
}

// Cuts off the fraction for the log lines: 59.9 s is shown as 59.
long long wholeSeconds(Duration span) {
  return std::chrono::duration_cast<std::chrono::seconds>(span).count();
}

}  // namespace

SongLoader::SongLoader(Parts parts, Hooks hooks) : _p(parts), _hooks(std::move(hooks)) {}

Task<void> SongLoader::load(PlayQueue::Step step, Options options) {
  if (_p.queue.empty() && !step.queued) co_return;
  // A resumed load keeps the hold going, because its attempt count decides in _afterFailedLoad
  // when the server is probed, and a load that succeeds logs how long the hold lasted before
  // ending it.
  if (!options.resume) _p.hold.stopHolding();
  const std::int64_t g = ++_generation;
  _loading = true;
  // Whatever way the load ends, only the load that is still current lets go of the flag.
  struct EndOfLoad {
    SongLoader& self;
    std::int64_t g;
    ~EndOfLoad() {
      if (self._generation != g) return;
      self._loading = false;
      self._loadStartedAt.reset();
    }
  } endOfLoad{*this, g};

  _p.crossfader.cancelFade();
  _p.gapless.forget();
  const auto old = _p.crossfader.activeShared();
  // The old player may go on sounding while the new song loads, so it must not run on by itself
  // into the song readied behind it.
  old->clearNext();
  const auto next = _p.crossfader.idle();
  const bool crossfading = options.fade > Duration::zero() && old->playing();
  const TrackRef song = _p.queue.select(step);
  _loadStartedAt = _now();
  // Loading the same song again keeps its retry count and place. Otherwise a song that breaks at
  // one spot would get new tries after each hold, without end.
  if (song->path() != _lastPath) {
    _lastPath = song->path();
    _retryCount = 0;
    _retryPosition = Duration::zero();
    _lastGoodPosition = Duration::zero();
  }
  if (song->isNetwork())
    _p.sources.freshConnectionFor(
        *song,
        options.resume ? std::optional<std::string>("retrying after lost signal") : std::nullopt);
  _hooks.log("Loading " + song->title() + " (" + kindOf(*song) + ")");
  _p.publisher.publishTrack(song, _p.queue.next());
  _p.publisher.publishQueue(_p.queue);
  const auto now = _now();
  _p.publisher.publishState([&](platform::MediaPlaybackState& state) {
    state.processingState = MediaProcessingState::buffering;
    state.playing = options.autoPlay;
    state.position = options.startAt;
    state.updateTime = now;
    state.queueIndex = _p.queue.heardIndex();
    state.errorCode.reset();
    state.errorMessage.clear();
  });
  next->setVolume(crossfading ? 0 : 1);

  // The error is carried out of the try block because C++ allows no co_await in a catch handler,
  // and handling the failure waits. Finding the input is inside the try as well, so a computer
  // that is no longer paired counts as a failed load.
  std::optional<std::string> failure;
  try {
    std::optional<Duration> limit;
    auto input = _p.sources.input(song, limit);
    if (limit) {
      auto loading = withTimeout(next->load(std::move(input)), *limit);
      co_await std::move(loading);
    } else {
      auto loading = next->load(std::move(input));
      co_await std::move(loading);
    }
  } catch (const std::exception& error) {
    failure = error.what();
  }
  if (_generation != g) co_return;
  // The mark is the generation of the load that was paused, so one left by an earlier load does
  // not match. Changing the options here also carries the pause into a hold or a retry after a
  // failure.
  if (_pausedLoad == g) options.autoPlay = false;
  if (failure) {
    auto handling = _afterFailedLoad(step, std::move(options), song, g, std::move(*failure));
    co_await std::move(handling);
    co_return;
  }

  _failures = 0;
  _retriedPaths.erase(song->path());
  _p.sources.comingUpChanged();
  if (_p.hold.holding()) {
    _hooks.log("Back: continuing " + song->title() + " from " +
               std::to_string(wholeSeconds(options.startAt)) + " s (held " +
               std::to_string(wholeSeconds(_p.hold.heldFor())) + " s)");
  }
  _p.hold.stopHolding();
  if (options.startAt > 1s) {
    try {
      auto seeking = withTimeout(next->seek(options.startAt), 10s);
      co_await std::move(seeking);
    } catch (const std::exception&) {
      // The song plays from its start rather than not at all.
    }
    if (_generation != g) co_return;
  }
  // From here the new player is the heard one. loadedLatest() turns true with the next line, but
  // settled() stays false during the hooks below, as the loading flag falls only when the load
  // ends.
  _p.crossfader.makeActive(next);
  _loadedGeneration = g;
  if (auto length = next->duration(); length && *length > Duration::zero())
    _p.publisher.durationKnown(*length);
  _hooks.broadcast();
  _hooks.armNext();
  if (options.autoPlay) {
    next->play();
    // With a fade the old player is left sounding for the crossfader; without one it is stopped
    // here, after the new one has started.
    if (crossfading) {
      _p.crossfader.fadeIn(options.fade);
    } else {
      co_await old->stop();
    }
  } else {
    co_await old->stop();
    _hooks.broadcast();
  }
}

// The first case that matches decides: a restored session waits, a computer's read error or a
// failed local file is skipped, and a network song is held, loaded once more or skipped, depending
// on what its source answers. This runs inside the failed load, so loading() stays true through
// its waits.
Task<void> SongLoader::_afterFailedLoad(PlayQueue::Step step, Options options, TrackRef song,
                                        std::int64_t g, std::string error) {
  const auto& path = song->path();
  const auto& title = song->title();
  // A web song's address may hold its password, and the player's error may repeat it.
  printDiagnostic(withPasswordsHidden("Could not load " + path + ": " + error));
  _hooks.log("Couldn\u2019t load " + title + ": " + error);
  if (options.restoring) {
    // Music never starts by itself at launch, nor a hold that would probe from there: the
    // song waits, selected and paused, and play takes it up (or holds it) as usual.
    _hooks.log(title + " waits, paused, for play");
    _lastGoodPosition = options.startAt;
    _p.publisher.publishState([&](platform::MediaPlaybackState& state) {
      state.processingState = MediaProcessingState::idle;
      state.playing = false;
      state.position = options.startAt;
    });
    co_return;
  }
  const auto readError = song->isPc() ? _p.sources.recentReadError(*song) : std::nullopt;
  if (readError) {
    _hooks.log(title + ": the computer couldn\u2019t read it (" + *readError + "). Skipping it.");
    _p.hold.stopHolding();
    _retriedPaths.erase(path);
    _p.sources.clearRecentReadError();
    co_await _skipRule(8, kComputerCantRead);
    co_return;
  }
  if (!song->isNetwork()) {
    _retriedPaths.erase(path);
    co_await _skipRule(5, kLocalUnplayable);
    co_return;
  }
  _p.sources.dropConnectionFor(*song, "a song failed to load");
  if (options.resume) {
    bool reachable = false;
    // Below six attempts the hold simply goes on. From six the source is probed as well, since a
    // source that answers means that waiting for the connection will not help this song.
    if (_p.hold.attempts() >= 6) {
      auto probing = _p.hold.sourceReachable(song);
      reachable = co_await std::move(probing);
      if (_generation != g) co_return;
    }
    if (!reachable) {
      _p.hold.hold("the song couldn\u2019t load", options.startAt, options.autoPlay);
      co_return;
    }
    _hooks.log(title + " still won\u2019t load although the server answers: skipping it");
    _p.hold.stopHolding();
  }
  // The first failure notes the path, waits 3 s and loads again. If that load fails too, it finds
  // the path here, removes it and asks the source instead, so the retry cannot loop.
  if (!_retriedPaths.contains(path)) {
    _retriedPaths.insert(path);
    co_await sleep(3s);
    if (_generation != g) co_return;
    // Cleared so that a second failure gets past the hold branch above. The inner load takes a new
    // generation, so it is the one that lowers the loading flag, not the outer load.
    options.resume = false;
    auto loading = load(step, std::move(options));
    co_await std::move(loading);
    co_return;
  }
  _retriedPaths.erase(path);
  auto asking = _p.hold.sourceAnswer(song);
  const HoldSupervisor::SourceAnswer answer = co_await std::move(asking);
  if (_generation != g) co_return;
  if (answer.refusal) {
    // The server is there and says no: waiting for a connection would wait for good.
    _hooks.log(title + " won\u2019t play: " + *answer.refusal + " Skipping it.");
    auto skipping = _skipRule(5, *answer.refusal);
    co_await std::move(skipping);
    co_return;
  }
  if (!answer.reachable) {
    _p.hold.hold("the song couldn\u2019t load", options.startAt, options.autoPlay);
    co_return;
  }
  _hooks.log(title + " won\u2019t play (the source is reachable): skipping it");
  co_await _skipRule(5, kServerUnreachable);
}

Task<void> SongLoader::_skipRule(int limit, std::string message) {
  ++_failures;
  const int songs = _p.queue.size() + static_cast<int>(_p.queue.upNext().size());
  // The cap is the number of songs, but at least 1 and at most the limit. With 3 songs and a limit
  // of 5, failures one and two advance and the third stops with the error; with 20 songs the fifth
  // does. A song that loads sets the count back to zero.
  const int cap = std::clamp(songs, 1, limit);
  if (_failures < cap) {
    co_await _hooks.advance(+1, Duration::zero());
    co_return;
  }
  _failures = 0;
  const auto active = _p.crossfader.activeShared();
  co_await active->stop();
  _p.publisher.publishState([&](platform::MediaPlaybackState& state) {
    state.processingState = MediaProcessingState::error;
    state.playing = false;
    state.errorCode = 1;
    state.errorMessage = message;
  });
}

Task<void> SongLoader::resume(Duration at, bool playing) {
  auto loading = load(_p.queue.current(), {.autoPlay = playing, .resume = true, .startAt = at});
  co_await std::move(loading);
}

Task<void> SongLoader::reloadCurrent() {
  const auto song = _p.publisher.current();
  if (!song) co_return;
  const auto at = _p.crossfader.active().position();
  const std::string reason = "play pressed while stuck";
  _hooks.log("Reloading " + song->title() + " at " + std::to_string(wholeSeconds(at)) + " s (" +
             reason + ")");
  if (song->isNetwork()) _p.sources.dropConnectionFor(*song, reason);
  _retriedPaths.erase(song->path());
  auto loading = resume(at, true);
  co_await std::move(loading);
}

Task<void> SongLoader::recover(std::string reason) {
  if (!_p.hold.mayRecover()) co_return;
  _p.hold.recoveryStarted();
  struct EndOfRecovery {
    HoldSupervisor& hold;
    ~EndOfRecovery() { hold.recoveryEnded(); }
  } endOfRecovery{_p.hold};
  _hooks.log("Recovering: " + reason + ". Rebuilding the players and connections.");
  std::optional<std::string> failure;
  try {
    // Place and playing state have to be read before renew() replaces the players they come from.
    const auto at = _p.crossfader.active().position();
    const bool was = _p.crossfader.active().playing();
    _p.sources.dropAll();
    _p.crossfader.renew();
    // Outdates a load still waiting on one of the old players, so that it cannot carry on after
    // the rebuild.
    abandon();
    if (_p.publisher.current()) {
      auto loading = resume(at, was);
      co_await std::move(loading);
    }
  } catch (const std::exception& error) {
    failure = error.what();
  }
  _hooks.log(failure ? "Recovery failed: " + *failure : std::string("Recovered."));
}

void SongLoader::abandon() {
  // The abandoned load finds itself outdated at its next check, and its EndOfLoad then leaves the
  // flag and start time alone, so both are cleared here.
  ++_generation;
  _loading = false;
  _loadStartedAt.reset();
}

bool SongLoader::pauseLoad() {
  if (!_loading) return false;
  _pausedLoad = _generation;
  return true;
}

HoldSupervisor::Watched SongLoader::watched() const {
  return {.loading = _loading,
          .loadStartedAt = _loadStartedAt,
          .song = _p.publisher.current(),
          .lastGoodPosition = _lastGoodPosition};
}

void SongLoader::maybeCrossfadeAdvance(AudioPlayer& active, int crossfadeSeconds) {
  if (_loading || _p.crossfader.fading() || !active.playing() || _p.gapless.armed()) return;
  const int x = crossfadeSeconds;
  if (x <= 0) return;
  const auto length = active.duration();
  if (!length) return;
  // With a fade of 5 s, a song under 10 s gets none, and a 180 s song starts it at 175 s. The
  // generation check lets this happen once per loaded song, even if called again before the next
  // load begins.
  if (*length < std::chrono::seconds(2 * x) || _advancedForGeneration == _generation) return;
  if (!_p.queue.next()) return;
  if (*length - active.position() <= std::chrono::seconds(x)) {
    _advancedForGeneration = _generation;
    _hooks.start(_hooks.advance(+1, std::chrono::seconds(x)), "crossfade to the next song");
  }
}

void SongLoader::onTrackCompleted() {
  if (_loading || _p.hold.holding()) return;
  const auto song = _p.publisher.current();
  if (song && song->isNetwork() && !song->live()) {
    auto length = _p.crossfader.active().duration();
    // The shorter of the player's length and the song's own counts. A 240 s song last heard well
    // at 100 s stopped early, while one at 236 s is taken as finished, being within 5 s of the
    // end.
    if (auto own = song->duration()) length = length ? std::min<Duration>(*length, *own) : *own;
    if (length && *length > 20s && _lastGoodPosition < *length - 5s) {
      const auto readError = _p.sources.recentReadError(*song);
      // The read error is checked first because _mayRetryAt uses up a try whenever it says yes.
      if (!readError && _mayRetryAt(_lastGoodPosition)) {
        _hooks.log(song->title() + " stopped early at " +
                   std::to_string(wholeSeconds(_lastGoodPosition)) + " s of " +
                   std::to_string(wholeSeconds(*length)) + " s");
        _p.hold.hold("the song stopped early (connection lost)", _lastGoodPosition, true);
        _p.hold.checkIn(Duration::zero());
        return;
      }
      if (readError) {
        _hooks.log(song->title() + " stopped early: the computer couldn\u2019t read the rest (" +
                   *readError + ")");
        _p.sources.clearRecentReadError();
      }
    }
  }
  if (!_p.queue.upNext().empty() || _p.queue.size() > 1) {
    _hooks.start(_hooks.advance(+1, Duration::zero()), "advancing at the end of a song");
    return;
  }
  _hooks.log("End of the list");
  const auto active = _p.crossfader.activeShared();
  active->pause();
  _hooks.start(active->seek(Duration::zero()), "rewinding at the end of the list");
}

void SongLoader::onPlayerError(const AudioPlayer& player, const std::string& error) {
  printDiagnostic("Player error: " + error);
  _hooks.log("Player error: " + error);
  // Errors of the idle player are ignored, and a load under way reports its failure through its
  // own exception.
  if (!_p.crossfader.isActive(player) || _loading || _p.hold.recovering() || _p.hold.holding())
    return;
  const auto song = _p.publisher.current();
  if (!song) return;
  if (auto readError = _p.sources.recentReadError(*song)) {
    _hooks.log(song->title() + ": the computer couldn\u2019t read it (" + *readError +
               "). Skipping it.");
    _p.sources.clearRecentReadError();
    _hooks.start(_hooks.advance(+1, Duration::zero()), "skipping an unreadable song");
    return;
  }
  if (song->isNetwork()) {
    const auto at = std::max(_lastGoodPosition, player.position());
    if (_mayRetryAt(at)) {
      // A player that has failed may no longer count as playing, so the published state is asked
      // too; otherwise the song could come back paused.
      const bool playing = player.playing() || _p.publisher.session().playbackState.value().playing;
      _p.hold.hold("playback error: " + error, at, playing);
      _p.hold.checkIn(Duration::zero());
      return;
    }
  }
  _hooks.start(_hooks.advance(+1, Duration::zero()), "skipping after a player error");
}

bool SongLoader::_mayRetryAt(Duration at) {
  // Three tries are allowed around one place, which moves along with each try. Stops at 100, 105
  // and 108 s are retried and a fourth at 112 s is refused, but one at 125 s lies more than 10 s
  // past 108 and starts a new count.
  if (at > _retryPosition + 10s) _retryCount = 0;
  if (_retryCount >= 3) return false;
  ++_retryCount;
  _retryPosition = at;
  return true;
}

void SongLoader::continuedInto(const TrackRef& song) {
  // Taking a new generation and marking it loaded at once makes the song count as settled, and
  // lets maybeCrossfadeAdvance work for it again.
  _loadedGeneration = ++_generation;
  _lastPath = song->path();
  _retryCount = 0;
  _retryPosition = Duration::zero();
  _lastGoodPosition = Duration::zero();
  _failures = 0;
}

}  // namespace hv
