// HoldSupervisor: holding a network song through a lost connection, and the watchdog that
// notices a song that stopped making progress.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/async/listeners.h"
#include "app/async/scheduler.h"
#include "app/async/task.h"
#include "app/library/track.h"
#include "app/platform/audio_player.h"
#include "app/platform/http_client.h"
#include "app/playback/playback_links.h"

namespace hv {

/// Owned by the engine, which calls it from its tick (`watch`), from its transport and from
/// its loads. While a song is held the players are stopped and the supervisor checks, at a
/// growing interval, whether the way to the song's source works again; then it asks the
/// engine to continue the song where it was held (`Hooks::continueHeld`). Loop thread only.
class HoldSupervisor {
 public:
  static constexpr const char* kHoldMessage =
      "No connection. Continues from here as soon as it\u2019s back.";

  /// What the supervisor asks of the engine.
  struct Hooks {
    std::function<TrackRef()> currentSong;
    /// Whether a downloaded copy of the song can play without a connection.
    std::function<bool(const Track&)> hasDownloadedCopy;
    /// Stops both players, with a limit, not waited for.
    std::function<void()> stopPlayers;
    /// Publishes the playback state again.
    std::function<void()> broadcast;
    /// Fresh players and connection, then the held song loaded from `at`, playing or not.
    std::function<Task<void>(Duration at, bool playing)> continueHeld;
    /// Ends the running load as if it never started.
    std::function<void()> abandonLoad;
    /// Rebuilds the players and connections and reloads the song (a local or stuck song).
    std::function<void(std::string reason)> recover;
    std::function<void(const std::string&)> log;
    /// Starts a task the engine keeps until it ends (or the engine goes).
    std::function<void(Task<void> task, std::string what)> start;
  };

  /// What the watchdog reads of the engine at each tick.
  struct Watched {
    bool loading = false;
    std::optional<TimePoint> loadStartedAt;
    TrackRef song;
    Duration lastGoodPosition{};
  };

  HoldSupervisor(Hooks hooks, platform::HttpClient& http, platform::TcpConnector& tcp,
                 Observable<std::optional<std::string>>& message);
  HoldSupervisor(const HoldSupervisor&) = delete;
  HoldSupervisor& operator=(const HoldSupervisor&) = delete;

  void setLinks(std::shared_ptr<SshLink> sftp, std::shared_ptr<ComputerLinks> servers);
  /// The web source, which tells a server that refuses an address from one that is away.
  void setWeb(std::shared_ptr<WebLink> web) { _web = std::move(web); }

  /// What a song's own source said when asked for the song.
  struct SourceAnswer {
    bool reachable = false;
    /// The source's sentence when its server is there and refuses the song for good.
    std::optional<std::string> refusal{};
  };

  bool holding() const { return _holding; }
  Duration heldPosition() const { return _heldPosition; }
  /// Whether the held song is to play once it continues.
  bool holdPlaying() const { return _holdPlaying; }
  void setHoldPlaying(bool playing) { _holdPlaying = playing; }
  /// How long the song has been held.
  Duration heldFor() const;
  /// Connection attempts since the hold began.
  int attempts() const { return _attempts; }

  /// Holds the current song at `at`: the hold message shows, the players stop, and the
  /// checks begin a second later.
  void hold(const std::string& reason, Duration at, bool playing);
  void stopHolding();
  /// The next check runs after `delay` (`checkIn(0)`: as soon as the loop is free).
  void checkIn(Duration delay);
  /// One supervision step: checks the connection when due and continues the song when it
  /// works. Runs every 2 s while holding and whenever a check falls due; `play` runs it at
  /// once.
  Task<void> supervise();

  /// The watchdog, on every tick: a load over 45 s, buffering or playback stuck for long
  /// hold a network song and recover any other.
  void watch(platform::AudioPlayer& active, const Watched& engine);
  /// The heard player's state changed: a streamed song that runs dry while its downloaded
  /// copy is complete goes on from the copy at once.
  void activeStateChanged(platform::AudioPlayer& active, const Watched& engine);
  /// Whether the heard player has been buffering for over 8 s.
  bool stuckBuffering() const;

  // Recovery: at most one at a time, and at most one every 30 s.
  bool recovering() const { return _recovering; }
  bool mayRecover() const;
  void recoveryStarted();
  void recoveryEnded() { _recovering = false; }

  /// Whether the network is there for the song at all: the relay for a computer song, the
  /// server for a web song, the SSH port for an SSH song.
  Task<bool> internetUp(TrackRef song);
  /// Whether the song's own server answers: the computer's hello, the SSH file, the web
  /// address.
  Task<bool> sourceReachable(TrackRef song);
  /// The same probe, and for a web song also whether its server refuses it for good.
  Task<SourceAnswer> sourceAnswer(TrackRef song);

 private:
  static bool _streamed(const TrackRef& song);
  /// Holds the song to go on from its complete copy at once; false when it has none.
  bool _continueFromCopy(platform::AudioPlayer& active, const Watched& engine);
  TimePoint _now() const { return currentScheduler().now(); }

  Hooks _hooks;
  platform::HttpClient& _http;
  platform::TcpConnector& _tcp;
  Observable<std::optional<std::string>>& _message;
  std::shared_ptr<SshLink> _sftp;
  std::shared_ptr<ComputerLinks> _servers;
  std::shared_ptr<WebLink> _web;

  // The hold.
  bool _holding = false;
  Duration _heldPosition{};
  bool _holdPlaying = true;
  TimerHandle _superviseTimer;
  // The next check, when it is due.
  TimerHandle _checkTimer;
  std::optional<TimePoint> _holdStartedAt;
  TimePoint _nextCheckAt;
  bool _attemptRunning = false;
  std::optional<TimePoint> _attemptStartedAt;
  std::uint64_t _attemptToken = 0;
  int _attempts = 0;
  bool _probing = false;
  std::optional<TimePoint> _lastStillLogAt;

  // The watchdog.
  Duration _lastSeenPosition{};
  TimePoint _lastProgressAt;
  std::optional<TimePoint> _bufferingSince;
  std::optional<TimePoint> _lastRecoveryAt;
  bool _recovering = false;
};

}  // namespace hv
