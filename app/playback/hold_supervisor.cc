/*
 * Works in two modes that exclude each other. Outside a hold, watch times loading, buffering and
 * progress, and turns a stall into a hold for streamed songs or a recovery for others. In a hold
 * the players are stopped, and timers run supervise, which probes the connection and then asks the
 * engine to continue from the held position, until stopHolding ends it. The probes at the end
 * serve both supervise and callers who want to know whether a song's source answers.
 */
#include "app/playback/hold_supervisor.h"

#include <algorithm>

#include "app/async/timers.h"

namespace hv {

using namespace std::chrono_literals;
using platform::ProcessingState;

namespace {

// A connection that comes back within the first minute of a hold is noticed within half a
// second; a longer outage is asked about less often.
constexpr Duration kQuickRecheck = 500ms;
constexpr Duration kQuickRecheckFor = 60s;
constexpr Duration kRecheck = 4s;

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
  // The last "@" ends the user part, so a user name that contains one does not spill into the
  // host.
  if (auto at = rest.rfind('@'); at != std::string::npos) rest = rest.substr(at + 1);
  HostPort target;
  std::string portText;
  if (!rest.empty() && rest.front() == '[') {
    const auto close = rest.find(']');
    // In "[v6]:2222" the bracket closes at index 3: the host is the two characters from index 1,
    // and the port text starts at index 5.
    target.host = rest.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    if (close != std::string::npos && close + 1 < rest.size() && rest[close + 1] == ':')
      portText = rest.substr(close + 2);
  } else if (auto colon = rest.find(':'); colon != std::string::npos) {
    target.host = rest.substr(0, colon);
    portText = rest.substr(colon + 1);
  } else {
    target.host = rest;
  }
  // At most five characters, all digits, so stoi can neither throw nor overflow. "2222" gives
  // 2222; an empty text or "ssh" leaves 22.
  if (!portText.empty() && portText.size() <= 5 &&
      std::all_of(portText.begin(), portText.end(), [](char c) { return c >= '0' && c <= '9'; }))
    target.port = std::stoi(portText);
  return target;
}

// Any HTTP answer, whatever its status, means the way to the server works.
Task<bool> answersHttp(platform::HttpClient& http, std::string method, std::string url,
                       Duration limit) {
  // The strings are taken by value because the coroutine goes on after the caller's temporaries
  // are gone. Running out of time arrives as an exception like any other failure and gives false.
  try {
    platform::HttpRequest request;
    request.method = std::move(method);
    request.url = std::move(url);
    request.timeout = limit;
    auto sending = withTimeout(http.send(std::move(request)), limit);
    auto response = co_await sending;
    co_return true;
  } catch (const std::exception&) {
    co_return false;
  }
}

}  // namespace

HoldSupervisor::HoldSupervisor(Hooks hooks, platform::HttpClient& http, platform::TcpConnector& tcp,
                               Observable<std::optional<std::string>>& message)
    : _hooks(std::move(hooks)),
      _http(http),
      _tcp(tcp),
      _message(message),
      _nextCheckAt(_now()),
      _lastProgressAt(_now()) {}

void HoldSupervisor::setLinks(std::shared_ptr<SshLink> sftp,
                              std::shared_ptr<ComputerLinks> servers) {
  _sftp = std::move(sftp);
  _servers = std::move(servers);
}

// A live stream does not count as streamed: it has no position to go on from, so its stalls lead
// to a recovery instead of a hold.
bool HoldSupervisor::_streamed(const TrackRef& song) {
  return song && song->isNetwork() && !song->live();
}

// --- The hold ---

void HoldSupervisor::hold(const std::string& reason, Duration at, bool playing) {
  // A second call during a hold updates the position, the play wish and the message, but keeps the
  // start time, the number of attempts and the check already planned.
  const bool wasHolding = _holding;
  // Set before checkIn below, which starts its timer only during a hold.
  _holding = true;
  _heldPosition = at;
  _holdPlaying = playing;
  if (!wasHolding) {
    _holdStartedAt = _now();
    _attempts = 0;
    checkIn(1s);
    const auto song = _hooks.currentSong();
    _hooks.log("HOLD: " + (song ? song->title() : std::string("song")) + " at " +
               std::to_string(wholeSeconds(at)) + " s (" + reason +
               "). Continuing when the connection is back.");
  }
  _message.set(std::string(kHoldMessage));
  _hooks.stopPlayers();
  _hooks.broadcast();
  if (!_superviseTimer)
    _superviseTimer =
        currentScheduler().every(2s, [this] { _hooks.start(supervise(), "checking a held song"); });
}

Duration HoldSupervisor::heldFor() const {
  return _holding && _holdStartedAt ? _now() - *_holdStartedAt : Duration::zero();
}

void HoldSupervisor::stopHolding() {
  if (!_holding) return;
  _holding = false;
  _superviseTimer.cancel();
  _checkTimer.cancel();
  _attemptRunning = false;
  // An attempt still under way now carries an old token, so its end changes nothing in a later
  // hold.
  ++_attemptToken;
  // The watchdog slept through the hold: the song's progress is timed from here, or a
  // song held for over 20 s that goes on from where it stood would count as stuck.
  _lastProgressAt = _now();
  _bufferingSince.reset();
  _message.set(std::nullopt);
}

void HoldSupervisor::checkIn(Duration delay) {
  // Outside a hold only the time is noted. During one, the new timer takes the place of the one
  // before, so the latest call decides when the next check comes.
  _nextCheckAt = _now() + delay;
  // The check runs when it is due, not at the next tick of the supervisor.
  if (_holding)
    _checkTimer = currentScheduler().after(
        delay, [this] { _hooks.start(supervise(), "checking a held song"); });
}

// Both the 2 s timer and the one-shot check start this, so runs can overlap. _attemptRunning and
// _probing turn the extra ones away, and what may have changed during a wait is looked at again
// after it.
Task<void> HoldSupervisor::supervise() {
  if (!_holding) {
    _superviseTimer.cancel();
    co_return;
  }
  const auto song = _hooks.currentSong();
  if (!song) {
    stopHolding();
    co_return;
  }
  if (_attemptRunning) {
    if (!_attemptStartedAt || _now() - *_attemptStartedAt < 40s) co_return;
    _hooks.log("Reconnect attempt hung for 40 s: abandoning it and starting fresh");
    _attemptRunning = false;
    // Should the abandoned attempt end after all, its token no longer matches and it cannot clear
    // the flag of the attempt that follows.
    ++_attemptToken;
    _hooks.abandonLoad();
    // Makes the check due now, so this same run goes on to a fresh attempt.
    _nextCheckAt = _now();
  }
  if (_now() < _nextCheckAt || _probing) co_return;
  const auto checkStarted = _now();
  // A copy on disk needs no connection, so the probe is skipped.
  const bool copy = _hooks.hasDownloadedCopy(*song);
  if (!copy) {
    _probing = true;
    bool up = false;
    try {
      auto probing = internetUp(song);
      up = co_await std::move(probing);
    } catch (const std::exception&) {
      up = false;
    }
    _probing = false;
    // During the probe the user may have ended the hold or another song may have become current;
    // the answer is then of no use.
    if (!_holding || _hooks.currentSong() != song) co_return;
    if (!up) {
      // Held for 59 s, the next check comes in 500 ms; from 60 s on, in 4 s.
      checkIn(heldFor() < kQuickRecheckFor ? kQuickRecheck : kRecheck);
      // Checks may come twice a second, so this is logged at most once a minute.
      if (!_lastStillLogAt || checkStarted - *_lastStillLogAt > 60s) {
        _lastStillLogAt = checkStarted;
        const auto held = _holdStartedAt ? _now() - *_holdStartedAt : Duration::zero();
        _hooks.log("Still no connection (holding for " + std::to_string(wholeSeconds(held)) +
                   " s)");
      }
      co_return;
    }
  }
  ++_attempts;
  const auto token = ++_attemptToken;
  _attemptRunning = true;
  _attemptStartedAt = _now();
  // The waits are 5, 10, 15 and then 20 s, counted from the start of the attempt. A first attempt
  // that fails after 3 s is repeated 2 s later. If it takes 7 s, the check at 5 s is turned away
  // and the next 2 s tick after the failure picks it up.
  checkIn(std::chrono::seconds(std::min(5 * _attempts, 20)));
  const auto at = std::to_string(wholeSeconds(_heldPosition));
  if (copy)
    _hooks.log("Continuing " + song->title() + " at " + at + " s from the downloaded copy");
  else
    _hooks.log("Connection works: reconnecting and continuing " + song->title() + " at " + at +
               " s (attempt " + std::to_string(_attempts) + ")");
  std::optional<std::string> failure;
  try {
    // A return from here does not end the hold; stopHolding does. As long as that has not been
    // called, the next due check tries again.
    auto continuing = _hooks.continueHeld(_heldPosition, _holdPlaying);
    co_await std::move(continuing);
  } catch (const std::exception& error) {
    failure = error.what();
  }
  if (failure) _hooks.log("Reconnect attempt failed: " + *failure);
  // Only the latest attempt may clear the flag; one that was abandoned, or whose hold has ended,
  // leaves it alone.
  if (_attemptToken == token) _attemptRunning = false;
}

// --- The watchdog ---

void HoldSupervisor::watch(platform::AudioPlayer& active, const Watched& engine) {
  // In a hold the players are stopped on purpose, so their silence must not count as a stall.
  if (_holding) return;
  const auto now = _now();
  const bool streamed = _streamed(engine.song);
  if (engine.loading && engine.loadStartedAt && now - *engine.loadStartedAt > 45s) {
    if (streamed) {
      _hooks.abandonLoad();
      // While a song loads, the player's own position says nothing about where the listener was,
      // so the engine's last good one is used.
      hold("a song took over 45 s to load", engine.lastGoodPosition, true);
    } else {
      _hooks.recover("a song took over 45 s to load");
    }
    return;
  }
  const auto state = active.processingState();
  if (engine.loading || !active.playing() ||
      (state != ProcessingState::buffering && state != ProcessingState::loading)) {
    _bufferingSince.reset();
  } else {
    // The stall is timed from the first look that found it and forgotten as soon as the player no
    // longer buffers or loads.
    if (!_bufferingSince) _bufferingSince = now;
    if (_continueFromCopy(active, engine)) return;
    if (streamed && now - *_bufferingSince > 8s) {
      _bufferingSince.reset();
      hold("the buffered music ran out", active.position(), true);
      return;
    }
    // Reached by local songs and live streams; other network songs were already held after 8 s.
    if (now - *_bufferingSince > 25s) {
      _bufferingSince.reset();
      _hooks.recover("stuck buffering for 25 s");
      return;
    }
  }
  const auto& song = engine.song;
  // The position must be exactly the one seen last. Being paused, loading, buffering or live
  // counts as progress and restarts the clock below.
  if (!engine.loading && active.playing() && state == ProcessingState::ready && song &&
      !song->live() && active.position() == _lastSeenPosition) {
    // Returns without touching the clock, so it runs on from the last movement: stuck since second
    // 100, a song is left alone at 120 and acted on at 121.
    if (now - _lastProgressAt <= 20s) return;
    if (streamed)
      hold("playback was stuck for 20 s", active.position(), true);
    else
      _hooks.recover("playback was stuck for 20 s");
    return;
  }
  _lastSeenPosition = active.position();
  _lastProgressAt = now;
}

// Spares a song with a downloaded copy the wait for the next watch. Without a copy nothing happens
// here, and watch does the timing.
void HoldSupervisor::activeStateChanged(platform::AudioPlayer& active, const Watched& engine) {
  const auto state = active.processingState();
  if (_holding || engine.loading || !active.playing() ||
      (state != ProcessingState::buffering && state != ProcessingState::loading))
    return;
  _continueFromCopy(active, engine);
}

bool HoldSupervisor::_continueFromCopy(platform::AudioPlayer& active, const Watched& engine) {
  // With the whole song on disk there is nothing to wait for: the copy takes over where
  // the stream ran dry.
  if (!_streamed(engine.song) || !_hooks.hasDownloadedCopy(*engine.song)) return false;
  _bufferingSince.reset();
  hold("the buffered music ran out", active.position(), true);
  // After hold, which plans its first check in 1 s; this brings it forward, so the gap stays
  // short.
  checkIn(Duration::zero());
  return true;
}

bool HoldSupervisor::stuckBuffering() const {
  return _bufferingSince && _now() - *_bufferingSince > 8s;
}

bool HoldSupervisor::mayRecover() const {
  if (_recovering || _holding) return false;
  // The 30 s run from the start of the last recovery, not from its end.
  return !_lastRecoveryAt || _now() - *_lastRecoveryAt >= 30s;
}

void HoldSupervisor::recoveryStarted() {
  _recovering = true;
  _lastRecoveryAt = _now();
  // Gives the recovered player a full 20 s before it can count as stuck again.
  _lastProgressAt = _now();
}

// --- The probes ---

Task<bool> HoldSupervisor::internetUp(TrackRef song) {
  if (song->isPc()) {
    std::string base = _servers ? _servers->relayBaseUrl() : std::string();
    while (!base.empty() && base.back() == '/') base.pop_back();
    // With no relay address there is nothing to probe, so the way counts as open and the attempt
    // itself shows whether it works.
    if (base.empty()) co_return true;
    co_return co_await answersHttp(_http, "GET", base + "/", 6s);
  }
  if (song->isRemote()) co_return co_await answersHttp(_http, "HEAD", song->path(), 6s);
  if (song->isSftp()) {
    // An accepted TCP connection is enough here; nothing is logged in to or opened.
    const auto target = sshHostOf(song->path());
    try {
      auto connecting = withTimeout(_tcp.connect(target.host, target.port, 6s), 6s);
      co_await connecting;
      co_return true;
    } catch (const std::exception&) {
      co_return false;
    }
  }
  co_return true;
}

Task<bool> HoldSupervisor::sourceReachable(TrackRef song) {
  auto asking = sourceAnswer(std::move(song));
  co_return (co_await std::move(asking)).reachable;
}

Task<HoldSupervisor::SourceAnswer> HoldSupervisor::sourceAnswer(TrackRef song) {
  if (song->isRemote() && _web) {
    // Kept in a local, so the object lives through the wait even if the member is replaced. The
    // SFTP link below is held the same way.
    const auto web = _web;
    try {
      auto asking = withTimeout(web->answer(song->path()), 10s);
      const WebAnswer answer = co_await std::move(asking);
      co_return SourceAnswer{.reachable = answer.answered, .refusal = answer.refusal};
    } catch (const std::exception&) {
      co_return SourceAnswer{};
    }
  }
  if (song->isPc()) {
    auto connection = _servers ? _servers->connectionForTrack(*song) : nullptr;
    // No connection to ask means no evidence against the source, so it is reported as reachable; a
    // missing SFTP link is treated alike.
    if (!connection) co_return SourceAnswer{.reachable = true};
    connection->clearCooldown();
    try {
      auto hello = withTimeout(connection->hello(), 15s);
      co_await hello;
      co_return SourceAnswer{.reachable = true};
    } catch (const std::exception&) {
      co_return SourceAnswer{};
    }
  }
  if (song->isSftp()) {
    if (!_sftp) co_return SourceAnswer{.reachable = true};
    const auto sftp = _sftp;
    try {
      auto opening = withTimeout(sftp->serverAnswers(song->path()), 15s);
      const bool answers = co_await opening;
      co_return SourceAnswer{.reachable = answers};
    } catch (const std::exception&) {
      co_return SourceAnswer{};
    }
  }
  // Comes into play for web songs only when _web is not set. Any HTTP answer counts as reachable,
  // and no refusal is reported.
  if (song->isRemote()) {
    const bool answers = co_await answersHttp(_http, "HEAD", song->path(), 10s);
    co_return SourceAnswer{.reachable = answers};
  }
  co_return SourceAnswer{.reachable = true};
}

}  // namespace hv
