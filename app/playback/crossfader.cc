/*
 * Holds two players in fixed slots and an index that says which one is heard. Both slots are
 * subscribed to alike, and the handlers ask at the time of an event whether their player is the
 * heard one, so changing players needs only a new index. A fade is a repeating timer that moves
 * both volumes; it takes its two players from the index when it starts, so makeActive has to come
 * before fadeIn. Quiet stops and disposals run as time-limited tasks handed to the engine.
 */
#include "app/playback/crossfader.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "app/async/timers.h"

namespace hv {

using namespace std::chrono_literals;
using platform::AudioPlayer;
using platform::ProcessingState;

namespace {

constexpr auto kFadeStep = 50ms;
// A player that does not answer must not hold up the engine.
constexpr auto kStopLimit = 5s;

// The player is taken by value, so the coroutine itself keeps it alive while the stop is under
// way, even if its slot gets another player.
Task<void> stopWithin(std::shared_ptr<AudioPlayer> player, Duration limit) {
  try {
    co_await withTimeout(player->stop(), limit);
  } catch (const std::exception&) {
    // Not waited on any longer.
  }
}

// Keeps the player alive until it has let go of its resources (or the limit passed).
Task<void> disposeWithin(std::shared_ptr<AudioPlayer> player, Duration limit) {
  try {
    co_await withTimeout(player->dispose(), limit);
  } catch (const std::exception&) {
    // Same: never wait on a player that does not answer.
  }
}

}  // namespace

Crossfader::Crossfader(platform::AudioPlayerFactory& factory, platform::PlayerSettings settings,
                       Events events)
    : _factory(factory), _settings(std::move(settings)), _events(std::move(events)) {
  for (int slot = 0; slot < 2; ++slot) {
    _slots[slot].player = _factory.create(_settings);
    _attach(slot);
  }
}

// Clearing the subscriptions first cuts off the player that was in this slot before. The handlers
// hold a plain pointer, used only to tell which player spoke, and so do not prolong the player's
// life. The state is read before subscribing, so the first change has something to be compared
// with.
void Crossfader::_attach(int slot) {
  auto& entry = _slots[slot];
  AudioPlayer* player = entry.player.get();
  entry.lastState = player->processingState();
  player->setLevelling(_levelling);
  entry.subscriptions.clear();
  entry.subscriptions.push_back(
      player->onStateChanged([this, player] { _onStateChanged(player); }));
  entry.subscriptions.push_back(player->onError([this, player](const platform::PlayerError& error) {
    _events.error(*player, error.message);
  }));
  entry.subscriptions.push_back(player->onDuration([this, player](Duration reported) {
    if (reported > Duration::zero() && isActive(*player)) _events.activeDuration(reported);
  }));
  entry.subscriptions.push_back(player->onNextStarted([this, player] {
    if (isActive(*player)) _events.activeContinued();
  }));
  entry.subscriptions.push_back(player->onStreamTitle([this, player](const std::string& title) {
    if (isActive(*player)) _events.activeStreamTitle(title);
  }));
}

void Crossfader::_onStateChanged(const AudioPlayer* player) {
  for (auto& entry : _slots) {
    if (entry.player.get() != player) continue;
    // Recorded for the idle player too, so an end it reached while idle is not taken for a new one
    // once it is heard. Completion is reported only on the change into that state, not when it is
    // announced again.
    const auto previous = std::exchange(entry.lastState, player->processingState());
    if (!isActive(*player)) return;
    _events.activeStateChanged();
    if (entry.lastState == ProcessingState::completed && previous != ProcessingState::completed)
      _events.activeCompleted();
    return;
  }
}

// A player that renew has replaced matches neither slot, and the index stays as it was.
void Crossfader::makeActive(const std::shared_ptr<AudioPlayer>& player) {
  for (int slot = 0; slot < 2; ++slot)
    if (_slots[slot].player == player) _active = slot;
}

void Crossfader::fadeIn(Duration fade) {
  struct Fade {
    std::shared_ptr<AudioPlayer> from, to;
    long long steps = 1;
    long long k = 0;
  };
  // A fade of 3 s gives 3000 / 50 = 60 steps. At step 30, t is 0.5 and both volumes are about
  // 0.71, whose squares add up to 1, so the loudness does not dip halfway. A fade shorter than one
  // step, or of zero, still gets one step and ends at the first tick.
  auto state = std::make_shared<Fade>(Fade{
      idle(), activeShared(),
      std::max<long long>(1, std::chrono::duration_cast<std::chrono::milliseconds>(fade).count() /
                                 kFadeStep.count()),
      0});
  _fadeTimer = currentScheduler().every(kFadeStep, [this, state] {
    // Held here: ending the fade releases the timer and with it this closure.
    const auto fadeState = state;
    const double t = std::min(1.0, double(++fadeState->k) / double(fadeState->steps));
    fadeState->to->setVolume(std::sin(t * std::numbers::pi / 2));
    fadeState->from->setVolume(std::cos(t * std::numbers::pi / 2));
    if (fadeState->k < fadeState->steps) return;
    _fadeTimer.cancel();
    stopQuietly(fadeState->from);
    // The player is silent by now; full volume makes it ready to be heard with its next song.
    fadeState->from->setVolume(1);
  });
}

void Crossfader::cancelFade() {
  // Without a fade the idle player may already hold the next song, so it must not be stopped here.
  if (!_fadeTimer) return;
  _fadeTimer.cancel();
  stopQuietly(idle());
  for (auto& slot : _slots) slot.player->setVolume(1);
}

void Crossfader::stopBoth() {
  _fadeTimer.cancel();
  for (auto& slot : _slots) stopQuietly(slot.player);
}

Task<void> Crossfader::stopAll() {
  // Own references, so both players outlive the waits even when renew replaces them meanwhile.
  // Unlike stopBoth, this sets no time limit.
  auto first = _slots[0].player;
  auto second = _slots[1].player;
  co_await first->stop();
  co_await second->stop();
}

void Crossfader::stopQuietly(std::shared_ptr<AudioPlayer> player) {
  _events.start(stopWithin(std::move(player), kStopLimit), "stopping a player");
}

void Crossfader::setLevelling(platform::Levelling levelling) {
  _levelling = levelling;
  for (auto& slot : _slots) slot.player->setLevelling(levelling);
}

void Crossfader::renew() {
  _fadeTimer.cancel();
  for (int slot = 0; slot < 2; ++slot) {
    // The new player takes the slot before the old one is disposed of, and _attach drops the old
    // subscriptions, so nothing the old player still reports reaches the engine.
    auto old = std::exchange(_slots[slot].player, _factory.create(_settings));
    _attach(slot);
    _events.start(disposeWithin(std::move(old), kStopLimit), "disposing of a player");
  }
  _active = 0;
}

}  // namespace hv
