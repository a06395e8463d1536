// Loading songs into the idle player, switching with or without a crossfade, the player's
// events, the skip rule and the publishing of the current song.
#include <cmath>
#include <numbers>

#include "app/async/diagnostic.h"
#include "app/async/timers.h"
#include "app/library/file_names.h"
#include "app/playback/audio_handler.h"

namespace hv {

using namespace std::chrono_literals;
using platform::AudioPlayer;
using platform::MediaProcessingState;
using platform::ProcessingState;

namespace {

// Names the song's source for the log. The web test comes after the computer and SSH tests, so a
// song that passes one of those is not logged as web, and a content URI falls through to "file".
std::string kindOf(const Track& song) {
  if (song.isPc()) return "computer";
  if (song.isSftp()) return "SSH";
  if (song.isRemote()) return "web";
  return "file";
}

long long wholeSeconds(Duration span) {
  return std::chrono::duration_cast<std::chrono::seconds>(span).count();
}

}  // namespace

// Chooses where the player reads from and sets limit only for sources that may hang on a
// connection. A downloaded copy wins over the song's own source, so a network song that has one
// loads with no time limit. What is thrown here is caught in _loadAndPlay and handled like any
// other failed load.
platform::AudioInput HarmoviaAudioHandler::_inputFor(const TrackRef& song,
                                                     std::optional<Duration>& limit) {
  limit.reset();
  if (_prefetch) {
    if (auto copy = _prefetch->cachedFile(*song)) {
      _log("Playing " + song->title() + " from the downloaded copy");
      return _levelled(*song, *copy);
    }
  }
  if (song->isPc()) {
    limit = 40s;
    auto connection = _servers ? _servers->connectionForTrack(*song) : nullptr;
    if (!connection) throw std::runtime_error(kNoLongerPaired);
    return connection->audioSource(song->sizeBytes(), _c.uuids.v4());
  }
  if (song->isContent()) return platform::ContentUri{song->path()};
  if (song->isSftp()) {
    limit = 30s;
    if (!_sftp) throw std::runtime_error("No SSH source to read " + song->path());
    return _sftp->audioSource(song->path(), _c.uuids.v4());
  }
  if (song->isRemote()) {
    limit = 25s;
    return platform::WebAddress{song->path()};
  }
  return _levelled(*song, song->path());
}

// Loudness travels only with plain files, that is downloaded copies and songs on the device.
// Streams and content URIs are handed to the player without it.
platform::LocalFile HarmoviaAudioHandler::_levelled(const Track& song, std::string path) const {
  return platform::LocalFile{std::move(path), _loudnessOf(song), _albumLoudnessOf(song)};
}

// Pairs each song's loudness with its length in seconds, so a song of 240000 ms goes in as 240.0.
// A song that is alone in its album, or whose album is unknown, gets no album value.
std::optional<platform::Loudness> HarmoviaAudioHandler::_albumLoudnessOf(const Track& song) const {
  const auto album = _c.library.index()->albumByKey(song.albumKey());
  if (!album || album->tracks.size() < 2) return std::nullopt;
  std::vector<std::pair<platform::Loudness, double>> songs;
  for (const auto& track : album->tracks) {
    const auto loudness = track->loudness();
    // An album half measured has no loudness yet: its songs keep their own gains.
    if (!loudness || track->durationMs() <= 0) return std::nullopt;
    songs.emplace_back(*loudness, double(track->durationMs()) / 1000.0);
  }
  return platform::combinedLoudness(songs);
}

std::optional<platform::Loudness> HarmoviaAudioHandler::_loudnessOf(const Track& song) const {
  if (auto known = song.loudness()) return known;
  // The queue holds the song as it was when the list was made; the library's may since have
  // been measured.
  if (const TrackRef current = _c.library.trackByPath(song.path()))
    if (auto measured = current->loudness()) return measured;
  // The last place to ask, for a song that neither the queue's copy nor the library's has a value
  // for.
  if (_prefetch) return _prefetch->loudnessOf(song);
  return std::nullopt;
}

// Loads one step of the queue into the idle player while the old player stays active, and swaps
// them only once the load has succeeded. Failures go to _afterFailedLoad, which may call back into
// this method. An empty list is no obstacle when the step carries a queued song of its own.
Task<void> HarmoviaAudioHandler::_loadAndPlay(PlayQueue::Step step, LoadOptions options) {
  if (_queue.empty() && !step.queued) co_return;
  // A new choice ends any hold. A resumed song keeps its hold until the load has succeeded, so
  // that a failure can carry on holding.
  if (!options.resume) _hold.stopHolding();
  // This load's number. A newer load, stop() or a recovery raises _generation, and this coroutine
  // then gives up at its next comparison instead of touching state that is no longer its own.
  const std::int64_t g = ++_generation;
  _loading = true;
  // Whatever way the load ends, only the load that is still current lets go of the flag.
  struct EndOfLoad {
    HarmoviaAudioHandler& self;
    std::int64_t g;
    ~EndOfLoad() {
      if (self._generation != g) return;
      self._loading = false;
      self._loadStartedAt.reset();
    }
  } endOfLoad{*this, g};

  _crossfader.cancelFade();
  _gaplessNext.reset();
  // Held as a shared pointer because the player is still needed after the waits below, and the
  // crossfader may have replaced its players by then.
  const auto old = _crossfader.activeShared();
  old->clearNext();
  const auto next = _crossfader.idle();
  // Fading needs something to fade from: if the old player is paused, the new song starts at full
  // volume even when a fade was asked for.
  const bool crossfading = options.fade > Duration::zero() && old->playing();
  const TrackRef song = _queue.select(step);
  _loadStartedAt = _now();
  // The retry count belongs to a song, not to a load. Loading the same path again after a hold
  // keeps it, otherwise _mayRetryAt would never reach its limit on a song that breaks at the same
  // spot.
  if (song->path() != _lastPath) {
    _lastPath = song->path();
    _retryCount = 0;
    _retryPosition = Duration::zero();
    _lastGoodPosition = Duration::zero();
  }
  // Without a reason only a cooldown is cleared and a working connection is kept. A resumed song
  // passes a reason, which has the connection dropped as well.
  if (song->isNetwork())
    _freshConnectionFor(*song, options.resume
                                   ? std::optional<std::string>("retrying after lost signal")
                                   : std::nullopt);
  _log("Loading " + song->title() + " (" + kindOf(*song) + ")");
  _publishTrack(song);
  _publishQueue();
  const auto now = _now();
  // Published before the load starts, so the session shows the new song as buffering while the
  // source is still being opened. This also clears the error of an earlier song.
  _publishState([&](platform::MediaPlaybackState& state) {
    state.processingState = MediaProcessingState::buffering;
    state.playing = options.autoPlay;
    state.position = options.startAt;
    state.updateTime = now;
    state.queueIndex = _queue.heardIndex();
    state.errorCode.reset();
    state.errorMessage.clear();
  });
  next->setVolume(crossfading ? 0 : 1);

  // The error is carried out of the try because co_await is not allowed inside a catch handler,
  // and handling the failure has to wait.
  std::optional<std::string> failure;
  try {
    std::optional<Duration> limit;
    auto input = _inputFor(song, limit);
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
  // Must come before anything that acts on the result: a load that was replaced meanwhile may
  // neither report its failure nor start its song.
  if (_generation != g) co_return;
  // pause() reaches only the active player, which is still the old one during a load, so it notes
  // the generation instead. Without this line the song would start although pause was pressed.
  if (_pausedLoad == g) options.autoPlay = false;
  if (failure) {
    auto handling = _afterFailedLoad(step, std::move(options), song, g, std::move(*failure));
    co_await std::move(handling);
    co_return;
  }

  // One success ends the run of failures that _skipRule counts, gives this path its single retry
  // back and lets download-ahead run again for the new song.
  _failures = 0;
  _retriedPaths.erase(song->path());
  _prefetchRequested = false;
  // Logged before stopHolding() below, while the hold can still say how long it lasted.
  if (_hold.holding()) {
    _log("Back: continuing " + song->title() + " from " +
         std::to_string(wholeSeconds(options.startAt)) + " s (held " +
         std::to_string(wholeSeconds(_hold.heldFor())) + " s)");
  }
  _hold.stopHolding();
  // A start within the first second is not worth a seek: 0.8 s plays from the beginning, 90 s
  // seeks.
  if (options.startAt > 1s) {
    try {
      auto seeking = withTimeout(next->seek(options.startAt), 10s);
      co_await std::move(seeking);
    } catch (const std::exception&) {
      // The song plays from its start rather than not at all.
    }
    if (_generation != g) co_return;
  }
  // From here on the new player is the one that events, pause and seek refer to. Doing this before
  // the load succeeded would leave them with a player that has nothing to play.
  _crossfader.makeActive(next);
  _loadedGeneration = g;
  // The player's own length replaces the library's, which _publishTrack put out earlier. A missing
  // or zero length is ignored, so it cannot wipe a known one.
  if (auto length = next->duration(); length && *length > Duration::zero()) _onDuration(*length);
  _broadcast();
  _armNext();
  // The new song starts before the old player is stopped, which keeps the gap short. With a
  // crossfade the old player is not stopped here, as it has to sound on while the new one comes
  // up.
  if (options.autoPlay) {
    next->play();
    if (crossfading) {
      _crossfader.fadeIn(options.fade);
    } else {
      co_await old->stop();
    }
  } else {
    co_await old->stop();
    _broadcast();
  }
}

// Decides between waiting, retrying, holding and skipping. Causes that a retry cannot cure come
// first: an unreadable file on the computer and a broken local file are skipped at once. A network
// song gets one retry, and after that the source's answer decides between a hold and a skip.
Task<void> HarmoviaAudioHandler::_afterFailedLoad(PlayQueue::Step step, LoadOptions options,
                                                  TrackRef song, std::int64_t g,
                                                  std::string error) {
  // Both refer to the song parameter, which was taken by value and so lives in the coroutine frame
  // across all the waits below.
  const auto& path = song->path();
  const auto& title = song->title();
  // A web song's address may hold its password, and the player's error may repeat it.
  printDiagnostic(withPasswordsHidden("Could not load " + path + ": " + error));
  _log("Couldn\u2019t load " + title + ": " + error);
  if (options.restoring) {
    // Music never starts by itself at launch, nor a hold that would probe from there: the
    // song waits, selected and paused, and play takes it up (or holds it) as usual.
    _log(title + " waits, paused, for play");
    // Loading a different song set this to zero. play() starts its hold from the larger of this
    // and the player's position, so the saved place would be lost without it.
    _lastGoodPosition = options.startAt;
    _publishState([&](platform::MediaPlaybackState& state) {
      state.processingState = MediaProcessingState::idle;
      state.playing = false;
      state.position = options.startAt;
    });
    co_return;
  }
  const auto readError = song->isPc() ? _recentReadError(*song) : std::nullopt;
  if (readError) {
    _log(title + ": the computer couldn\u2019t read it (" + *readError + "). Skipping it.");
    _hold.stopHolding();
    _retriedPaths.erase(path);
    // The read error is not tied to a song. Left in place, it would be blamed on the next computer
    // song that fails.
    if (_servers) _servers->clearRecentReadError();
    co_await _skipRule(8, kComputerCantRead);
    co_return;
  }
  if (!song->isNetwork()) {
    _retriedPaths.erase(path);
    co_await _skipRule(5, kLocalUnplayable);
    co_return;
  }
  // The retry or the hold must not run over the connection that has just failed.
  _dropConnectionFor(*song, "a song failed to load");
  if (options.resume) {
    bool reachable = false;
    // For the first attempts the song simply goes on being held. From the sixth on the source is
    // asked, because a song that fails while its server answers would otherwise be held for good.
    if (_hold.attempts() >= 6) {
      auto probing = _hold.sourceReachable(song);
      reachable = co_await std::move(probing);
      if (_generation != g) co_return;
    }
    if (!reachable) {
      _hold.hold("the song couldn\u2019t load", options.startAt, options.autoPlay);
      co_return;
    }
    _log(title + " still won\u2019t load although the server answers: skipping it");
    _hold.stopHolding();
  }
  // The path is remembered across the nested load. A second failure comes through here again,
  // finds the path and goes on to ask the source instead of retrying endlessly.
  if (!_retriedPaths.contains(path)) {
    _retriedPaths.insert(path);
    co_await sleep(3s);
    // Another song may have been chosen, or playback stopped, during the three seconds; the old
    // song must not come back then.
    if (_generation != g) co_return;
    options.resume = false;
    auto loading = _loadAndPlay(step, std::move(options));
    co_await std::move(loading);
    co_return;
  }
  _retriedPaths.erase(path);
  auto asking = _hold.sourceAnswer(song);
  const HoldSupervisor::SourceAnswer answer = co_await std::move(asking);
  if (_generation != g) co_return;
  if (answer.refusal) {
    // The server is there and says no: waiting for a connection would wait for good.
    _log(title + " won\u2019t play: " + *answer.refusal + " Skipping it.");
    auto skipping = _skipRule(5, *answer.refusal);
    co_await std::move(skipping);
    co_return;
  }
  if (!answer.reachable) {
    _hold.hold("the song couldn\u2019t load", options.startAt, options.autoPlay);
    co_return;
  }
  _log(title + " won\u2019t play (the source is reachable): skipping it");
  co_await _skipRule(5, kServerUnreachable);
}

// Skips on after a failure until too many have come in a row, then stops with an error. With limit
// 5 and 20 songs the fifth failure stops; with 3 songs the third does, so a short list is not gone
// round again and again. The clamp's lower bound makes a single song stop at its first failure.
Task<void> HarmoviaAudioHandler::_skipRule(int limit, std::string message) {
  ++_failures;
  const int songs = _queue.size() + static_cast<int>(_queue.upNext().size());
  const int cap = std::clamp(songs, 1, limit);
  if (_failures < cap) {
    co_await _advance(+1, Duration::zero());
    co_return;
  }
  // The next try by the user starts with the full allowance again.
  _failures = 0;
  const auto active = _crossfader.activeShared();
  co_await active->stop();
  _publishState([&](platform::MediaPlaybackState& state) {
    // play() looks for this state and loads the song again instead of just telling the stopped
    // player to go on.
    state.processingState = MediaProcessingState::error;
    state.playing = false;
    state.errorCode = 1;
    state.errorMessage = message;
  });
}

// A value here implies that the song is on a computer and that _servers is set, which is why
// callers may then use _servers without testing it.
std::optional<std::string> HarmoviaAudioHandler::_recentReadError(const Track& song) const {
  if (!song.isPc() || !_servers) return std::nullopt;
  return _servers->recentReadError();
}

// Starts the next song early so that the two overlap. With a crossfade of 6 s a 200 s song is left
// from 194 s on, and a song shorter than 12 s is not crossfaded, as its fades in and out would
// meet. A song already lined up for a gapless change is left to that.
void HarmoviaAudioHandler::_maybeCrossfadeAdvance(AudioPlayer& active) {
  if (_loading || _crossfader.fading() || !active.playing() || _gaplessNext) return;
  const int x = crossfadeSeconds.value();
  if (x <= 0) return;
  const auto length = active.duration();
  if (!length) return;
  if (*length < std::chrono::seconds(2 * x) || _advancedForGeneration == _generation) return;
  if (!_queue.next()) return;
  if (*length - active.position() <= std::chrono::seconds(x)) {
    // Set before the advance is started, so that further calls during the same load do not advance
    // a second time.
    _advancedForGeneration = _generation;
    _start(_advance(+1, crossfade()), "crossfade to the next song");
  }
}

// A dropped connection can look like the end of the song, so a network song's last good position
// is checked first. For a song of 200 s, an end at 150 s is a break and goes to a hold, while one
// at 197 s is within the last five seconds and counts as finished. Once the retries are used up,
// the song is left like a finished one.
void HarmoviaAudioHandler::_onTrackCompleted() {
  if (_loading || _hold.holding()) return;
  const auto song = _current();
  if (song && song->isNetwork() && !song->live()) {
    auto length = _crossfader.active().duration();
    // The shorter length counts, so that an overlong estimate does not make a finished song look
    // cut off.
    if (auto own = song->duration()) length = length ? std::min<Duration>(*length, *own) : *own;
    if (length && *length > 20s && _lastGoodPosition < *length - 5s) {
      const auto readError = _recentReadError(*song);
      // A read error is tested first so that it does not use up one of the retries.
      if (!readError && _mayRetryAt(_lastGoodPosition)) {
        _log(song->title() + " stopped early at " +
             std::to_string(wholeSeconds(_lastGoodPosition)) + " s of " +
             std::to_string(wholeSeconds(*length)) + " s");
        _hold.hold("the song stopped early (connection lost)", _lastGoodPosition, true);
        _hold.checkIn(Duration::zero());
        return;
      }
      if (readError) {
        _log(song->title() + " stopped early: the computer couldn\u2019t read the rest (" +
             *readError + ")");
        _servers->clearRecentReadError();
      }
    }
  }
  if (!_queue.upNext().empty() || _queue.size() > 1) {
    _start(_advance(+1, Duration::zero()), "advancing at the end of a song");
    return;
  }
  _log("End of the list");
  const auto active = _crossfader.activeShared();
  // Paused before the rewind, so that seeking back does not set the song playing again.
  active->pause();
  _start(active->seek(Duration::zero()), "rewinding at the end of the list");
}

void HarmoviaAudioHandler::_onPlayerError(const AudioPlayer& player, const std::string& error) {
  printDiagnostic("Player error: " + error);
  _log("Player error: " + error);
  // Errors of the idle player do not concern the song being heard. A running load reports its own
  // failure, and a recovery or hold is already dealing with the connection; acting here too would
  // skip a song that is about to come back.
  if (!_crossfader.isActive(player) || _loading || _hold.recovering() || _hold.holding()) return;
  const auto song = _current();
  if (!song) return;
  if (auto readError = _recentReadError(*song)) {
    _log(song->title() + ": the computer couldn\u2019t read it (" + *readError + "). Skipping it.");
    _servers->clearRecentReadError();
    _start(_advance(+1, Duration::zero()), "skipping an unreadable song");
    return;
  }
  if (song->isNetwork()) {
    // A failed player may report an earlier position than the one last heard, so the later of the
    // two is where the song goes on.
    const auto at = std::max(_lastGoodPosition, player.position());
    if (_mayRetryAt(at)) {
      // The player may already have stopped because of the error. The published state still tells
      // whether the listener had music on.
      const bool playing = player.playing() || mediaSession.playbackState.value().playing;
      _hold.hold("playback error: " + error, at, playing);
      _hold.checkIn(Duration::zero());
      return;
    }
  }
  _start(_advance(+1, Duration::zero()), "skipping after a player error");
}

// Grants three tries around one place, and each true uses one up. Failing at 60 s is allowed three
// times and refused the fourth; a failure at 71 s is more than 10 s further on and starts a new
// count.
bool HarmoviaAudioHandler::_mayRetryAt(Duration at) {
  if (at > _retryPosition + 10s) _retryCount = 0;
  if (_retryCount >= 3) return false;
  ++_retryCount;
  _retryPosition = at;
  return true;
}

void HarmoviaAudioHandler::_onDuration(Duration reported) {
  duration.set(reported);
  auto item = mediaSession.mediaItem.value();
  // The session's item is republished only when its length differs, which spares its listeners a
  // needless update.
  if (item && item->duration != reported) {
    item->duration = std::chrono::duration_cast<std::chrono::milliseconds>(reported);
    mediaSession.mediaItem.set(std::move(item));
  }
}

std::optional<std::string> HarmoviaAudioHandler::_artFor(const Track& song) const {
  if (!_lookup) return std::nullopt;
  auto name = _lookup->cachedCoverName(song);
  if (!name) return std::nullopt;
  return "content://" + _c.coverAuthority + "/" + *name;
}

// Sets or clears the three Android metadata keys together with artUri. Without the erasing, an
// item that had a cover before would go on showing it through its extras.
platform::MediaItem HarmoviaAudioHandler::_withArt(platform::MediaItem item,
                                                   const std::optional<std::string>& uri) {
  for (const char* key : {"android.media.metadata.ART_URI", "android.media.metadata.ALBUM_ART_URI",
                          "android.media.metadata.DISPLAY_ICON_URI"}) {
    if (uri)
      item.extras[key] = *uri;
    else
      item.extras.erase(key);
  }
  item.artUri = uri.value_or("");
  return item;
}

// Shows the song at once with what is known, before anything is loaded or looked up. The last
// song's details and stream title are cleared first so they never appear beside the new one;
// _fetchExtras and _onDuration fill in the rest later.
void HarmoviaAudioHandler::_publishTrack(const TrackRef& song) {
  nowPlaying.setValue(song);
  onlineInfo.set(nullptr);
  streamTitle.set(std::nullopt);
  position.set(Duration::zero());
  duration.set(song->duration().value_or(std::chrono::milliseconds(0)));
  const auto art = _artFor(*song);
  mediaSession.mediaItem.set(_withArt(song->toMediaItem(), art));
  if (art)
    _log("Cover for " + song->title() + ": " + art->substr(art->rfind('/') + 1));
  else
    _log("Cover for " + song->title() + ": not saved yet, looking it up");
  _start(_fetchExtras(song), "fetching cover and details");
  const auto next = _queue.next();
  if (_lookup && next && !next->live() && !_lookup->cachedCoverName(*next)) {
    auto lookup = _lookup;
    // Captures nothing on purpose: the lambda object is gone while its coroutine still runs,
    // whereas parameters are kept in the coroutine frame.
    auto warmUp = [](std::shared_ptr<PlaybackLookup> source, TrackRef upcoming) -> Task<void> {
      try {
        co_await source->cover(std::move(upcoming));
      } catch (const std::exception&) {
        // Only a head start for the next song; it is looked up again when it plays.
      }
    };
    _start(warmUp(std::move(lookup), next), "looking up the next cover");
  }
}

// Cover and details are fetched in separate try blocks, so that failing to get one does not cost
// the other. After each wait the path is compared with the current song's, because a result that
// comes late must not be put on the song that followed.
Task<void> HarmoviaAudioHandler::_fetchExtras(TrackRef song) {
  if (!_lookup) co_return;
  const auto lookup = _lookup;
  try {
    auto found = co_await lookup->cover(song);
    const auto current = _current();
    if (found && current && current->path() == song->path()) {
      // Asked again after the lookup, which may have saved the cover meanwhile; otherwise the file
      // found is used directly.
      const auto art = _artFor(*song).value_or(fileUri(*found));
      auto item = mediaSession.mediaItem.value();
      if (item && item->artUri != art) {
        mediaSession.mediaItem.set(_withArt(std::move(*item), art));
        _log("Cover for " + song->title() + ": found, " + art.substr(art.rfind('/') + 1));
      }
    }
  } catch (const std::exception&) {
    // No cover is shown; nothing to tell the user.
  }
  try {
    auto details = co_await lookup->info(song);
    const auto current = _current();
    if (current && current->path() == song->path()) onlineInfo.set(std::move(details));
  } catch (const std::exception&) {
    // Same for the details.
  }
}

// Handles titles announced by a live station. Blank announcements and repeats of the title already
// shown are dropped, so the session is updated only on a real change.
void HarmoviaAudioHandler::_onStreamTitle(const std::string& announced) {
  const auto song = _current();
  if (!song || !song->live()) return;
  const auto first = announced.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string::npos) return;
  const auto title = announced.substr(first, announced.find_last_not_of(" \t\r\n\f\v") - first + 1);
  if (streamTitle.value() == title) return;
  streamTitle.set(title);
  if (auto item = mediaSession.mediaItem.value()) {
    item->title = title;
    // The station's own name moves to the artist line, since the title line now holds the
    // announced song.
    item->artist = song->title();
    mediaSession.mediaItem.set(std::move(item));
  }
}

}  // namespace hv
