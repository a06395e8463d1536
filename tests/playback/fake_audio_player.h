// A scripted audio player on virtual time, and the factory that makes and remembers them.
#pragma once

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/async/completer.h"
#include "app/async/timers.h"
#include "app/platform/audio_player.h"

namespace hv::test {

/// How a load of one input ends: after `delay`, ready with `duration`, or failing with
/// `error` (for its first `failures` loads, or every load when `failures` is 0), or never.
struct LoadScript {
  // An input without a script gets these defaults: it is ready at once and lasts four minutes. An
  // empty duration leaves a ready player with no end to reach.
  std::optional<Duration> duration = std::chrono::minutes(4);
  Duration delay{};
  std::string error{};
  // Counted down by the factory's take(). With `failures` = 2, loads one and two throw and the
  // third succeeds, because the error is cleared once the count reaches 0.
  int failures = 0;
  // Wins over `delay` and `error`, since load() tests it first.
  bool hang = false;
};

// Declared ahead because the player keeps a reference to the factory, while the factory's create()
// needs the complete player. That is also why load() is defined below both.
class FakeAudioPlayerFactory;

/// Plays on the scheduler's clock: while playing and ready, the position moves with time and
/// the player completes at the duration. Tests can freeze it or force its state.
class FakeAudioPlayer final : public platform::AudioPlayer {
 public:
  explicit FakeAudioPlayer(FakeAudioPlayerFactory& factory) : _factory(factory) {}
  // The timer's callback captures `this`, so it must not outlive the player.
  ~FakeAudioPlayer() override { _endTimer.cancel(); }

  std::vector<std::string> loaded;
  /// The measured loudness each loaded or readied input came with, by its text.
  std::map<std::string, std::optional<platform::Loudness>> loudness;
  /// The input readied to follow without a gap, if any.
  std::optional<std::string> next;
  /// Whether inputs of this player may be readied to follow.
  bool gapless = true;
  platform::Levelling levelling = platform::Levelling::off;
  std::vector<double> volumes;
  int stops = 0;
  bool disposed = false;
  // Nothing in this class clears it again: a frozen player stands still through later loads and
  // plays too.
  bool frozen = false;

  Task<std::optional<Duration>> load(platform::AudioInput input) override;
  void play() override {
    _settle();
    _playing = true;
    _since = currentScheduler().now();
    _scheduleEnd();
    _notify();
  }
  void pause() override {
    _settle();
    _playing = false;
    _endTimer.cancel();
    _notify();
  }
  Task<void> stop() override {
    _settle();
    ++stops;
    _playing = false;
    _endTimer.cancel();
    ++_loadGeneration;
    _state = platform::ProcessingState::idle;
    next.reset();
    _notify();
    co_return;
  }
  Task<void> seek(Duration to) override {
    _settle();
    _position = to;
    _since = currentScheduler().now();
    if (_state == platform::ProcessingState::completed) _state = platform::ProcessingState::ready;
    _scheduleEnd();
    co_return;
  }
  void setVolume(double value) override {
    _volume = value;
    volumes.push_back(value);
  }
  double volume() const override { return _volume; }
  Task<void> dispose() override {
    disposed = true;
    _playing = false;
    _endTimer.cancel();
    co_return;
  }
  Duration position() const override {
    if (!_moving()) return _position;
    return std::min(_position + (currentScheduler().now() - _since), _duration.value_or(kFar));
  }
  Duration bufferedPosition() const override { return _duration.value_or(position()); }
  std::optional<Duration> duration() const override { return _duration; }
  double speed() const override { return 1.0; }
  bool playing() const override { return _playing; }
  platform::ProcessingState processingState() const override { return _state; }

  Subscription onStateChanged(std::function<void()> listener) override {
    return _stateListeners.subscribe(std::move(listener));
  }
  Subscription onError(std::function<void(const platform::PlayerError&)> listener) override {
    return _errorListeners.subscribe(std::move(listener));
  }
  Subscription onDuration(std::function<void(Duration)> listener) override {
    return _durationListeners.subscribe(std::move(listener));
  }
  Subscription onStreamTitle(std::function<void(const std::string&)> listener) override {
    return _titleListeners.subscribe(std::move(listener));
  }
  bool setNext(platform::AudioInput input) override;
  bool clearNext() override {
    next.reset();
    return true;
  }
  void setLevelling(platform::Levelling value) override { levelling = value; }
  Subscription onNextStarted(std::function<void()> listener) override {
    return _nextListeners.subscribe(std::move(listener));
  }

  // Test controls.
  void setState(platform::ProcessingState state) {
    // Settles under the old state, since time stops counting once the state is no longer ready.
    // Setting ready here does not restart the end timer; play() or seek() does.
    _settle();
    _state = state;
    _endTimer.cancel();
    _notify();
  }
  void freeze() {
    // Must come before `frozen` is set, or the position would fall back to the last settled one.
    // Listeners are not told: the player still claims to be playing and ready, and only its
    // position gives the stall away.
    _settle();
    frozen = true;
    _endTimer.cancel();
  }
  /// Reports a playback error: the player goes idle, as a real one does.
  void fail(const std::string& message) {
    // The state changes before the listeners are called, so an error listener already sees a
    // stopped, idle player.
    _settle();
    _playing = false;
    _state = platform::ProcessingState::idle;
    _endTimer.cancel();
    _errorListeners.notify(platform::PlayerError{platform::PlayerError::kSourceFailed, message});
    _notify();
  }
  void announceTitle(const std::string& title) { _titleListeners.notify(title); }

 private:
  static constexpr Duration kFar = std::chrono::hours(1000);

  bool _moving() const { return _playing && !frozen && _state == platform::ProcessingState::ready; }
  void _settle() {
    _position = position();
    _since = currentScheduler().now();
  }
  void _scheduleEnd() {
    _endTimer.cancel();
    if (!_moving() || !_duration) return;
    _endTimer = currentScheduler().after(*_duration - _position, [this] {
      _settle();
      if (next) {
        _continueIntoNext();
        return;
      }
      _state = platform::ProcessingState::completed;
      _notify();
    });
  }
  void _notify() { _stateListeners.notify(); }
  void _continueIntoNext();

  FakeAudioPlayerFactory& _factory;
  bool _playing = false;
  double _volume = 1.0;
  Duration _position{};
  TimePoint _since{};
  std::optional<Duration> _duration;
  platform::ProcessingState _state = platform::ProcessingState::idle;
  int _loadGeneration = 0;
  TimerHandle _endTimer;
  ListenerList<> _stateListeners;
  ListenerList<const platform::PlayerError&> _errorListeners;
  ListenerList<Duration> _durationListeners;
  ListenerList<const std::string&> _titleListeners;
  ListenerList<> _nextListeners;
};

/// Makes fake players and keeps every one it made, in order; scripts apply by input text.
class FakeAudioPlayerFactory final : public platform::AudioPlayerFactory {
 public:
  // Keyed by what inputText() gives: a path, a URL, a content URI or "stream:" and an id.
  std::map<std::string, LoadScript> scripts;
  // Not owned: whoever called create() owns the player, and an entry is valid only as long as that
  // player lives.
  std::vector<FakeAudioPlayer*> made;
  /// The player given the latest input.
  FakeAudioPlayer* lastLoader = nullptr;

  std::unique_ptr<platform::AudioPlayer> create(const platform::PlayerSettings&) override {
    auto player = std::make_unique<FakeAudioPlayer>(*this);
    made.push_back(player.get());
    return player;
  }
  /// The script for an input, counting the load.
  LoadScript take(const std::string& input) {
    auto it = scripts.find(input);
    if (it == scripts.end()) return LoadScript{};
    // Copied before the countdown, so the load that uses up the last failure still gets the error.
    LoadScript script = it->second;
    if (it->second.failures > 0 && --it->second.failures == 0) it->second.error.clear();
    return script;
  }
};

inline std::string inputText(const platform::AudioInput& input) {
  if (auto* file = std::get_if<platform::LocalFile>(&input)) return file->path;
  if (auto* web = std::get_if<platform::WebAddress>(&input)) return web->url;
  if (auto* content = std::get_if<platform::ContentUri>(&input)) return content->uri;
  return "stream:" + std::get<std::shared_ptr<platform::StreamingAudioSource>>(input)->id();
}

inline std::optional<platform::Loudness> loudnessOf(const platform::AudioInput& input) {
  if (auto* file = std::get_if<platform::LocalFile>(&input)) return file->loudness;
  return std::nullopt;
}

inline Task<std::optional<Duration>> FakeAudioPlayer::load(platform::AudioInput input) {
  const auto text = inputText(input);
  loudness[text] = loudnessOf(input);
  loaded.push_back(text);
  _factory.lastLoader = this;
  const auto script = _factory.take(text);
  _settle();
  _endTimer.cancel();
  next.reset();
  const int generation = ++_loadGeneration;
  _state = platform::ProcessingState::loading;
  _position = Duration::zero();
  _duration.reset();
  _notify();
  if (script.hang) {
    Completer<void> never;
    co_await never;
  }
  if (script.delay > Duration::zero()) co_await sleep(script.delay);
  if (generation != _loadGeneration)
    throw platform::PlayerException({platform::PlayerError::kInterrupted, "interrupted"});
  if (!script.error.empty()) {
    _state = platform::ProcessingState::idle;
    _notify();
    throw platform::PlayerException({platform::PlayerError::kSourceFailed, script.error});
  }
  _duration = script.duration;
  _state = platform::ProcessingState::ready;
  _since = currentScheduler().now();
  _scheduleEnd();
  _notify();
  co_return _duration;
}

inline bool FakeAudioPlayer::setNext(platform::AudioInput input) {
  if (!gapless || _state == platform::ProcessingState::idle) return false;
  next = inputText(input);
  loudness[*next] = loudnessOf(input);
  return true;
}

// Goes on at once, on the same player, as a gapless transition does.
inline void FakeAudioPlayer::_continueIntoNext() {
  const auto text = *std::exchange(next, std::nullopt);
  loaded.push_back(text);
  _position = Duration::zero();
  _duration = _factory.take(text).duration;
  _scheduleEnd();
  _nextListeners.notify();
}

}  // namespace hv::test
