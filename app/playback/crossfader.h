// Crossfader: the engine's two audio players, which one is heard, and the equal-power fade
// from one to the other.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/async/listeners.h"
#include "app/async/scheduler.h"
#include "app/async/task.h"
#include "app/platform/audio_player.h"

namespace hv {

/// Owned by the engine. One player is heard (`active`); the other is idle, or fading out
/// while the heard one fades in. The engine loads the next song into the idle player and
/// then makes it the heard one, with or without a fade. Player events reach the engine
/// through `Events`, those of the idle player only where they matter. Loop thread only.
class Crossfader {
 public:
  struct Events {
    /// The heard player's state changed.
    std::function<void()> activeStateChanged;
    /// The heard player reached the end of its song.
    std::function<void()> activeCompleted;
    /// The heard player went on without a gap into the song it was readied with.
    std::function<void()> activeContinued;
    /// Either player failed.
    std::function<void(const platform::AudioPlayer& failed, const std::string& error)> error;
    /// The heard player learned its song's length.
    std::function<void(Duration)> activeDuration;
    /// The heard player's radio stream announced a title.
    std::function<void(const std::string&)> activeStreamTitle;
    /// Starts a task the engine keeps until it ends (or the engine goes).
    std::function<void(Task<void> task, std::string what)> start;
  };

  Crossfader(platform::AudioPlayerFactory& factory, platform::PlayerSettings settings,
             Events events);
  Crossfader(const Crossfader&) = delete;
  Crossfader& operator=(const Crossfader&) = delete;

  platform::AudioPlayer& active() const { return *_slots[_active].player; }
  /// The heard player, kept alive by the caller through a change of players.
  std::shared_ptr<platform::AudioPlayer> activeShared() const { return _slots[_active].player; }
  std::shared_ptr<platform::AudioPlayer> idle() const { return _slots[1 - _active].player; }
  bool isActive(const platform::AudioPlayer& candidate) const { return &candidate == &active(); }
  /// Makes `player` the heard one, when it is still one of the two.
  void makeActive(const std::shared_ptr<platform::AudioPlayer>& heard);

  bool fading() const { return static_cast<bool>(_fadeTimer); }
  /// Fades the heard player in and the other out over `fade`, then stops the other.
  void fadeIn(Duration fade);
  /// Ends a fade at once: the other player stops, and both are at full volume.
  void cancelFade();

  /// Stops both players, with a limit, not waited for.
  void stopBoth();
  /// Stops both players and waits for them.
  Task<void> stopAll();
  /// Stops `player`, with a limit, not waited for.
  void stopQuietly(std::shared_ptr<platform::AudioPlayer> stopped);
  /// Two new players; the old ones let go of their resources in the background.
  void renew();
  /// The loudness levelling of both players, kept for players made later.
  void setLevelling(platform::Levelling levelling);

 private:
  struct Slot {
    std::shared_ptr<platform::AudioPlayer> player;
    std::vector<Subscription> subscriptions;
    platform::ProcessingState lastState = platform::ProcessingState::idle;
  };

  void _attach(int slot);
  void _onStateChanged(const platform::AudioPlayer* player);

  platform::AudioPlayerFactory& _factory;
  platform::PlayerSettings _settings;
  Events _events;
  std::array<Slot, 2> _slots;
  int _active = 0;
  TimerHandle _fadeTimer;
  platform::Levelling _levelling = platform::Levelling::song;
};

}  // namespace hv
