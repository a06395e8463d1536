// The media-session values a host can publish: playback state, queue and current item.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/async/listeners.h"
#include "app/async/scheduler.h"
#include "app/platform/audio_player.h"

namespace hv::platform {

struct MediaItem {
  std::string id;
  std::string title;
  std::string artist;
  std::string album;
  std::string genre;
  std::optional<Duration> duration;
  bool playable = true;
  std::string artUri;
  std::map<std::string, std::string> extras;
  bool operator==(const MediaItem&) const = default;
};

enum class MediaProcessingState { idle, loading, buffering, ready, completed, error };

/// What a media control or a system action asks the engine to do.
enum class MediaAction {
  skipToPrevious,
  play,
  pause,
  skipToNext,
  custom,
  seek,
  seekForward,
  seekBackward,
  setShuffleMode,
};

/// A button a host shows; a custom one names its action in `customAction`.
struct MediaControl {
  MediaAction action = MediaAction::custom;
  std::string icon;
  std::string label;
  std::string customAction;
  bool operator==(const MediaControl&) const = default;
};

enum class ShuffleMode { none, all };

struct MediaPlaybackState {
  MediaProcessingState processingState = MediaProcessingState::idle;
  bool playing = false;
  Duration position{};
  Duration bufferedPosition{};
  double speed = 1.0;
  std::optional<int> queueIndex;
  std::optional<int> errorCode;
  std::string errorMessage;
  std::vector<MediaControl> controls;
  std::vector<MediaAction> systemActions;
  /// Indices into `controls` of the ones a compact view shows.
  std::vector<int> compactActionIndices;
  ShuffleMode shuffleMode = ShuffleMode::none;
  /// When `position` was taken, on the scheduler's clock.
  TimePoint updateTime{};
  bool operator==(const MediaPlaybackState&) const = default;
};

/// The three values the playback engine publishes for a host's media controls.
struct MediaSession {
  Observable<MediaPlaybackState> playbackState;
  Observable<std::vector<MediaItem>> queue;
  Observable<std::optional<MediaItem>> mediaItem;
};

}  // namespace hv::platform
