// Holding a network song through a lost connection, its supervisor and the probes.
#include <algorithm>

#include "app/async/timers.h"
#include "app/playback/audio_handler.h"

namespace hv {

using namespace std::chrono_literals;

namespace {

long long wholeSeconds(Duration span) {
  return std::chrono::duration_cast<std::chrono::seconds>(span).count();
}

struct HostPort {
  std::string host;
  int port = 22;
};

// "sftp://user@host:port/path" → host and port; IPv6 hosts come in brackets.
HostPort sshHostOf(const std::string& url) {
  auto rest = url.substr(std::min(url.size(), url.find("://") + 3));
  rest = rest.substr(0, rest.find('/'));
  // The last '@' ends the user part, so an '@' within the user name does not cut the host short.
  if (auto at = rest.rfind('@'); at != std::string::npos) rest = rest.substr(at + 1);
  HostPort target;
  std::string portText;
  // Brackets are tried first because an IPv6 host has colons of its own: "me@[::1]:2222" gives
  // host "::1" and port text "2222", while "nas:2222" is split at its first colon below.
  if (!rest.empty() && rest.front() == '[') {
    const auto close = rest.find(']');
    target.host = rest.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    if (close != std::string::npos && close + 1 < rest.size() && rest[close + 1] == ':')
      portText = rest.substr(close + 2);
  } else if (auto colon = rest.find(':'); colon != std::string::npos) {
    target.host = rest.substr(0, colon);
    portText = rest.substr(colon + 1);
  } else {
    target.host = rest;
  }
  // An empty, non-numeric or longer port text leaves 22 in place. The limit of five digits also
  // keeps std::stoi from throwing on overflow.
  if (!portText.empty() && portText.size() <= 5 &&
      std::all_of(portText.begin(), portText.end(), [](char c) { return c >= '0' && c <= '9'; }))
    target.port = std::stoi(portText);
  return target;
}

// Any HTTP answer, whatever its status, means the way to the server works.
Task<bool> answersHttp(platform::HttpClient& http, std::string method, std::string url,
                       Duration limit) {
  try {
    platform::HttpRequest request;
    request.method = std::move(method);
    request.url = std::move(url);
    request.timeout = limit;
    // The limit bounds both the request and the wait for it; running into it throws, which counts
    // as no answer.
    auto sending = withTimeout(http.send(std::move(request)), limit);
    auto response = co_await std::move(sending);
    co_return true;
  } catch (const std::exception&) {
    co_return false;
  }
}

}  // namespace

bool HarmoviaAudioHandler::_streamed() const {
  const auto song = _current();
  return song && song->isNetwork() && !song->live();
}

void HarmoviaAudioHandler::_hold(const std::string& reason, Duration at, bool playing) {
  const bool wasHolding = _holding;
  _holding = true;
  _heldPosition = at;
  _holdPlaying = playing;
  // A failed reconnect comes through here again while still holding. It may update the position
  // and the play intent, but the start time, the attempt count and the next check must survive, or
  // the growing waits in _supervise would begin anew each time.
  if (!wasHolding) {
    _holdStartedAt = _now();
    _attempts = 0;
    _nextCheckAt = _now() + 1s;
    const auto song = _current();
    _log("HOLD: " + (song ? song->title() : std::string("song")) + " at " +
         std::to_string(wholeSeconds(at)) + " s (" + reason +
         "). Continuing when the connection is back.");
  }
  holdMessage.set(std::string(kHoldMessage));
  _fadeTimer.cancel();
  for (auto& slot : _players) _stopQuietly(slot.player);
  _broadcast();
  if (!_superviseTimer)
    _superviseTimer =
        currentScheduler().every(2s, [this] { _start(_supervise(), "checking a held song"); });
}

Task<void> HarmoviaAudioHandler::_enterWaiting(Duration startAt, bool autoPlay) {
  _hold("the song couldn\u2019t load", startAt, autoPlay);
  co_return;
}

// Raising the token cuts off an attempt still in flight: when it returns to _supervise, it no
// longer matches and leaves the running flag alone.
void HarmoviaAudioHandler::_stopHolding() {
  if (!_holding) return;
  _holding = false;
  _superviseTimer.cancel();
  _attemptRunning = false;
  ++_attemptToken;
  holdMessage.set(std::nullopt);
}

// One tick of the 2 s timer. It ends the hold if no song is left, lets a running attempt go on,
// and otherwise probes the network and reloads the song at the held position. Ticks overlap with
// the awaits below, so _probing and _attemptRunning keep a second probe or attempt from starting.
Task<void> HarmoviaAudioHandler::_supervise() {
  if (!_holding) {
    _superviseTimer.cancel();
    co_return;
  }
  const auto song = _current();
  if (!song) {
    _stopHolding();
    co_return;
  }
  if (_attemptRunning) {
    if (!_attemptStartedAt || _now() - *_attemptStartedAt < 40s) co_return;
    _log("Reconnect attempt hung for 40 s: abandoning it and starting fresh");
    _attemptRunning = false;
    ++_attemptToken;
    // A new generation makes the hung load give up at its next check. Such a load no longer resets
    // the loading state itself, so that is done here.
    ++_generation;
    _loading = false;
    _loadStartedAt.reset();
    _nextCheckAt = _now();
  }
  if (_now() < _nextCheckAt || _probing) co_return;
  const auto checkStarted = _now();
  // A downloaded copy needs no network, so the probe is skipped and the song goes on even while
  // offline.
  const bool copy = _prefetch && _prefetch->cachedFile(*song);
  if (!copy) {
    _probing = true;
    bool up = false;
    try {
      up = co_await _internetUp(song);
    } catch (const std::exception&) {
      up = false;
    }
    // Cleared before the checks that may return early; left set, it would block the checks on
    // later ticks.
    _probing = false;
    // The hold may have ended or the song changed while the probe was waiting.
    if (!_holding || _current() != song) co_return;
    if (!up) {
      _nextCheckAt = _now() + 4s;
      // Probes fail every few seconds, so this line is logged again only after more than 60 s.
      if (!_lastStillLogAt || checkStarted - *_lastStillLogAt > 60s) {
        _lastStillLogAt = checkStarted;
        const auto held = _holdStartedAt ? _now() - *_holdStartedAt : Duration::zero();
        _log("Still no connection (holding for " + std::to_string(wholeSeconds(held)) + " s)");
      }
      co_return;
    }
  }
  ++_attempts;
  const auto token = ++_attemptToken;
  _attemptRunning = true;
  _attemptStartedAt = _now();
  // The wait grows with the attempts and stops at 20 s: 5, 10, 15, 20, 20 and so on.
  _nextCheckAt = _now() + std::chrono::seconds(std::min(5 * _attempts, 20));
  const auto at = std::to_string(wholeSeconds(_heldPosition));
  if (copy)
    _log("Continuing " + song->title() + " at " + at + " s from the downloaded copy");
  else
    _log("Connection works: reconnecting and continuing " + song->title() + " at " + at +
         " s (attempt " + std::to_string(_attempts) + ")");
  _freshPlayers();
  _freshConnectionFor(*song, "starting fresh after holding");
  if (_prefetch) _prefetch->retryFailed();
  LoadOptions options;
  if (_playingQueued) options.queued = _queuedTrack;
  options.startAt = _heldPosition;
  options.autoPlay = _holdPlaying;
  // Marks the load as part of the hold, so that _loadAndPlay does not end the hold before the song
  // has really loaded.
  options.resume = true;
  std::optional<std::string> failure;
  try {
    co_await _loadAndPlay(_index, std::move(options));
  } catch (const std::exception& error) {
    failure = error.what();
  }
  if (failure) _log("Reconnect attempt failed: " + *failure);
  // An attempt abandoned after 40 s may still return here; the token keeps it from clearing the
  // flag of a newer one.
  if (_attemptToken == token) _attemptRunning = false;
}

// A cheap test of the way out, run before each attempt without a copy. For a paired computer it
// asks the relay and not the computer, and for SSH it only opens a TCP connection, without logging
// in. Where there is nothing to probe it answers true, so the attempt itself decides.
Task<bool> HarmoviaAudioHandler::_internetUp(TrackRef song) {
  if (song->isPc()) {
    std::string base = _servers ? _servers->relayBaseUrl() : std::string();
    while (!base.empty() && base.back() == '/') base.pop_back();
    if (base.empty()) co_return true;
    co_return co_await answersHttp(_c.http, "GET", base + "/", 6s);
  }
  if (song->isRemote()) co_return co_await answersHttp(_c.http, "HEAD", song->path(), 6s);
  if (song->isSftp()) {
    const auto target = sshHostOf(song->path());
    try {
      auto connecting = withTimeout(_c.tcp.connect(target.host, target.port, 6s), 6s);
      co_await std::move(connecting);
      co_return true;
    } catch (const std::exception&) {
      co_return false;
    }
  }
  co_return true;
}

// Goes further than _internetUp: the computer must answer a hello, and the SSH source is asked
// about the song's own path. True means that a failed load is not put down to the connection,
// which is also the answer when there is no connection or source to ask.
Task<bool> HarmoviaAudioHandler::_sourceReachable(TrackRef song) {
  if (song->isPc()) {
    auto connection = _servers ? _servers->connectionForTrack(*song) : nullptr;
    if (!connection) co_return true;
    connection->clearCooldown();
    try {
      auto hello = withTimeout(connection->hello(), 15s);
      co_await std::move(hello);
      co_return true;
    } catch (const std::exception&) {
      co_return false;
    }
  }
  if (song->isSftp()) {
    if (!_sftp) co_return true;
    const auto sftp = _sftp;
    try {
      auto opening = withTimeout(sftp->serverAnswers(song->path()), 15s);
      co_return co_await std::move(opening);
    } catch (const std::exception&) {
      co_return false;
    }
  }
  if (song->isRemote()) co_return co_await answersHttp(_c.http, "HEAD", song->path(), 10s);
  co_return true;
}

// Without a reason this only ends a computer's cooldown and leaves open connections alone; with
// one, the computer's connection is dropped or the SSH connections are reset as well.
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

void HarmoviaAudioHandler::_dropConnectionFor(const Track& song, const std::string& reason) {
  if (song.isPc()) {
    if (auto connection = _servers ? _servers->connectionForTrack(song) : nullptr)
      connection->drop(reason);
  } else if (song.isSftp() && _sftp) {
    _sftp->resetConnections();
  }
}

void HarmoviaAudioHandler::networkChanged(const std::string& description) {
  assertOnLoopThread();
  _log("Network changed: " + description);
  if (_servers) _servers->networkChanged();
  if (_prefetch) _prefetch->retryFailed();
  _prefetchRequested = false;
  const auto song = _current();
  // A song that is playing may still be reading over SSH, so the connections are reset only when
  // the active player is not playing.
  if (song && song->isSftp() && !_activePlayer().playing() && _sftp) _sftp->resetConnections();
  // Cuts short a wait of up to 20 s, since a new network is a good moment to try.
  if (_holding) _nextCheckAt = _now() + 1s;
}

}  // namespace hv
