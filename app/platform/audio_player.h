// The audio player: two instances at a time play, cross-fade and report their state.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "app/async/listeners.h"
#include "app/async/scheduler.h"
#include "app/async/task.h"
#include "app/platform/streaming_source.h"

namespace hv::platform {

enum class ProcessingState { idle, loading, buffering, ready, completed };

/// What a player is given to play: a local path, a web URL, a content URI, or a stream.
struct LocalFile {
  std::string path;
};
struct WebAddress {
  std::string url;
};
struct ContentUri {
  std::string uri;
};
using AudioInput =
    std::variant<LocalFile, WebAddress, ContentUri, std::shared_ptr<StreamingAudioSource>>;

/// A player's failure while loading or playing, as its error channel reports it.
struct PlayerError {
  int code = 0;
  std::string message;
};

/// One audio player. Operations and listeners run on the loop; implementations marshal
/// their own threads' events there. `load` completes with the duration once the input is
/// ready to play (and raises on failure). Disposed players report nothing more.
class AudioPlayer {
 public:
  virtual ~AudioPlayer() = default;

  virtual Task<std::optional<Duration>> load(AudioInput input) = 0;
  virtual void play() = 0;
  virtual void pause() = 0;
  virtual Task<void> stop() = 0;
  virtual Task<void> seek(Duration position) = 0;
  /// 0 (silent) to 1 (full).
  virtual void setVolume(double volume) = 0;
  virtual Task<void> dispose() = 0;

  virtual Duration position() const = 0;
  virtual Duration bufferedPosition() const = 0;
  virtual std::optional<Duration> duration() const = 0;
  virtual double speed() const = 0;
  virtual bool playing() const = 0;
  virtual ProcessingState processingState() const = 0;

  /// Hears changes of the playing flag or the processing state.
  virtual Subscription onStateChanged(std::function<void()> listener) = 0;
  /// Hears errors reported while loading or playing.
  virtual Subscription onError(std::function<void(const PlayerError&)> listener) = 0;
  /// Hears the title of a live radio stream (ICY "StreamTitle").
  virtual Subscription onStreamTitle(std::function<void(const std::string&)> listener) = 0;
};

/// Makes audio players (the media plugin provides the desktop one).
class AudioPlayerFactory {
 public:
  static constexpr const char* kFacility = "audio-player";
  virtual ~AudioPlayerFactory() = default;
  virtual std::unique_ptr<AudioPlayer> create() = 0;
};

}  // namespace hv::platform
