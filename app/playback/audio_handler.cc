#include "app/playback/audio_handler.h"

#include "app/async/timers.h"

namespace hv {

using namespace std::chrono_literals;
using platform::AudioPlayer;
using platform::MediaAction;
using platform::MediaControl;
using platform::MediaPlaybackState;
using platform::MediaProcessingState;
using platform::ProcessingState;

HarmoviaAudioHandler::HarmoviaAudioHandler(Collaborators collaborators)
    : _c(std::move(collaborators)),
      _library(_c.library),
      _lookup(_c.lookup),
      _nextCheckAt(_now()),
      _lastProgressAt(_now()) {
  for (int slot = 0; slot < 2; ++slot) {
    _players[slot].player = _c.playerFactory.create(_c.playerSettings);
    _attach(slot);
  }
  _tickTimer = currentScheduler().every(250ms, [this] { _tick(); });
  _libraryListener = _library.addListener([this] { _onLibraryChanged(); });
  if (!_library.tracks().empty()) _onLibraryChanged();
}

HarmoviaAudioHandler::~HarmoviaAudioHandler() {
  _tickTimer.cancel();
  _fadeTimer.cancel();
  _superviseTimer.cancel();
  for (auto& task : _tasks) task.cancel();
}

void HarmoviaAudioHandler::_log(const std::string& line) const {
  if (_c.playLog) _c.playLog(line);
}

// The engine lives for the process; its handles only matter to a test that ends it.
void HarmoviaAudioHandler::_start(Task<void> task, std::string what) {
  std::erase_if(_tasks, [](const SpawnHandle& handle) { return handle.done(); });
  _tasks.push_back(spawn(std::move(task), std::move(what)));
}

namespace {

Task<void> stopWithin(std::shared_ptr<AudioPlayer> player, Duration limit) {
  try {
    co_await withTimeout(player->stop(), limit);
  } catch (const std::exception&) {
    // A wedged player must not hold up the engine.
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

void HarmoviaAudioHandler::_stopQuietly(std::shared_ptr<AudioPlayer> player) {
  _start(stopWithin(std::move(player), 5s), "stopping a player");
}

void HarmoviaAudioHandler::_disposeQuietly(std::shared_ptr<AudioPlayer> player) {
  _start(disposeWithin(std::move(player), 5s), "disposing of a player");
}

void HarmoviaAudioHandler::_attach(int slot) {
  auto& entry = _players[slot];
  AudioPlayer* player = entry.player.get();
  entry.lastState = player->processingState();
  entry.subscriptions.clear();
  entry.subscriptions.push_back(
      player->onStateChanged([this, player] { _onStateChanged(player); }));
  entry.subscriptions.push_back(player->onError([this, player](const platform::PlayerError& error) {
    _onPlayerError(player, error.message);
  }));
  entry.subscriptions.push_back(player->onDuration([this, player](Duration reported) {
    if (reported > Duration::zero() && player == &_activePlayer()) _onDuration(reported);
  }));
  entry.subscriptions.push_back(player->onStreamTitle(
      [this, player](const std::string& title) { _onStreamTitle(player, title); }));
}

void HarmoviaAudioHandler::_onStateChanged(const AudioPlayer* player) {
  for (auto& entry : _players) {
    if (entry.player.get() != player) continue;
    const auto previous = std::exchange(entry.lastState, player->processingState());
    _broadcastFrom(player);
    if (player == &_activePlayer() && entry.lastState == ProcessingState::completed &&
        previous != ProcessingState::completed)
      _onTrackCompleted();
    return;
  }
}

void HarmoviaAudioHandler::_broadcastFrom(const AudioPlayer* player) {
  if (player == &_activePlayer()) _broadcast();
}

void HarmoviaAudioHandler::_publishState(const std::function<void(MediaPlaybackState&)>& change) {
  auto state = mediaSession.playbackState.value();
  change(state);
  mediaSession.playbackState.set(std::move(state));
}

namespace {

MediaProcessingState mapped(ProcessingState state) {
  switch (state) {
    case ProcessingState::idle:
      return MediaProcessingState::idle;
    case ProcessingState::loading:
      return MediaProcessingState::loading;
    case ProcessingState::buffering:
      return MediaProcessingState::buffering;
    case ProcessingState::ready:
      return MediaProcessingState::ready;
    case ProcessingState::completed:
      return MediaProcessingState::completed;
  }
  return MediaProcessingState::idle;
}

}  // namespace

void HarmoviaAudioHandler::_broadcast() {
  const auto& active = _activePlayer();
  const bool playing = _holding ? _holdPlaying : active.playing();
  const auto now = _now();
  _publishState([&](MediaPlaybackState& state) {
    state.processingState =
        _holding ? MediaProcessingState::buffering : mapped(active.processingState());
    state.playing = playing;
    state.controls = {
        {MediaAction::skipToPrevious, "media-skip-backward-symbolic", "Previous", ""},
        playing ? MediaControl{MediaAction::pause, "media-playback-pause-symbolic", "Pause", ""}
                : MediaControl{MediaAction::play, "media-playback-start-symbolic", "Play", ""},
        {MediaAction::skipToNext, "media-skip-forward-symbolic", "Next", ""},
        _shuffle
            ? MediaControl{MediaAction::custom, "drawable/ic_shuffle_on", "Shuffle on", "shuffle"}
            : MediaControl{MediaAction::custom, "drawable/ic_shuffle", "Shuffle off", "shuffle"},
    };
    state.systemActions = {MediaAction::seek, MediaAction::seekForward, MediaAction::seekBackward,
                           MediaAction::setShuffleMode};
    state.compactActionIndices = {0, 1, 2};
    state.position = _holding ? _heldPosition : active.position();
    state.updateTime = now;
    state.bufferedPosition = active.bufferedPosition();
    state.speed = active.speed();
    state.queueIndex = _order.empty() ? std::nullopt : std::optional<int>(_displayIndex());
    state.shuffleMode = _shuffle ? platform::ShuffleMode::all : platform::ShuffleMode::none;
    state.errorCode.reset();
    state.errorMessage.clear();
  });
}

void HarmoviaAudioHandler::_tick() {
  // A copy: the watchdog may replace the players while this tick still reads one.
  const auto active = _players[_active].player;
  position.set(active->position());
  if (active->playing() && active->processingState() == ProcessingState::ready)
    _lastGoodPosition = active->position();
  _watchdog(*active);
  _maybePrefetch(*_players[_active].player);
  _maybeCrossfadeAdvance(*_players[_active].player);
}

}  // namespace hv
