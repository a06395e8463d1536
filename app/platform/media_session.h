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

struct MediaPlaybackState {
  MediaProcessingState processingState = MediaProcessingState::idle;
  bool playing = false;
  Duration position{};
  Duration bufferedPosition{};
  double speed = 1.0;
  std::optional<int> queueIndex;
  std::optional<int> errorCode;
  std::string errorMessage;
  bool operator==(const MediaPlaybackState&) const = default;
};

/// The three values the playback engine publishes for a host's media controls.
struct MediaSession {
  Observable<MediaPlaybackState> playbackState;
  Observable<std::vector<MediaItem>> queue;
  Observable<std::optional<MediaItem>> mediaItem;
};

}  // namespace hv::platform
