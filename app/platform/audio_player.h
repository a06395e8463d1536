// The audio player: two instances at a time play, cross-fade and report their state.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>

#include "app/async/listeners.h"
#include "app/async/scheduler.h"
#include "app/async/task.h"
#include "app/platform/loudness_meter.h"
#include "app/platform/streaming_source.h"

namespace hv::platform {

/// Where a player stands:
/// - idle: no input (new, stopped, after a failed load or an error, disposed);
/// - loading: an input was given and is not ready to play yet;
/// - buffering: a network input ran short of data and waits for more;
/// - ready: the input plays, or can play at once;
/// - completed: playback reached the end of the input.
enum class ProcessingState { idle, loading, buffering, ready, completed };

/// What a player is given to play: a local path, a web URL, a content URI, or a stream.
struct LocalFile {
  std::string path;
  /// Levels the song when its tags carry no gain.
  std::optional<Loudness> loudness{};
  /// Levels it in album levelling when its tags carry no album gain.
  std::optional<Loudness> albumLoudness{};
};
struct WebAddress {
  std::string url;
};
struct ContentUri {
  std::string uri;
};
using AudioInput =
    std::variant<LocalFile, WebAddress, ContentUri, std::shared_ptr<StreamingAudioSource>>;

/// A player's failure while loading or playing, as its error channel reports it. `message`
/// is the failing layer's own text (a stream source's sentence comes through unchanged).
struct PlayerError {
  /// The input could not be opened or read (missing file, HTTP failure, a stream source's
  /// error).
  static constexpr int kSourceFailed = 1;
  /// The bytes are not audio this player can decode.
  static constexpr int kUnplayable = 2;
  /// Anything else that went wrong inside the player.
  static constexpr int kInternal = 3;
  /// The load was abandoned because another input, `stop` or `dispose` came first.
  static constexpr int kInterrupted = 4;

  int code = 0;
  std::string message;
};

/// What `load` raises.
class PlayerException : public std::runtime_error {
 public:
  explicit PlayerException(PlayerError error)
      : std::runtime_error(error.message), _error(std::move(error)) {}
  const PlayerError& error() const noexcept { return _error; }

 private:
  PlayerError _error;
};

/// Loudness levelling: no gain, each song's own gain, or its album's gain (each song's
/// where its album's is not known). Gains bring songs to the same loudness (−18 LUFS) and
/// never lift a song's peak above full scale.
enum class Levelling { off, song, album };

/// Settings every player of the process carries.
struct PlayerSettings {
  /// How the player names itself to the sound server.
  std::string applicationName = "Harmovia";
  /// The User-Agent of its HTTP requests.
  std::string userAgent = "Harmovia/1.0";
};

/// One audio player. Operations and listeners run on the loop; implementations marshal
/// their own threads' events there. A disposed player reports nothing more and ignores
/// every operation.
///
/// `playing` is the wish to play: `play` sets it and `pause` and `stop` clear it; it
/// survives a new input (the player starts that input once it is loaded) and the end of
/// an input (a seek after `completed` plays on from there).
class AudioPlayer {
 public:
  virtual ~AudioPlayer() = default;

  /// Replaces the input. Completes once the input is ready to play, with its duration when
  /// already known (a live stream has none; some formats tell it only while playing, see
  /// `onDuration`). Raises `PlayerException` when the input cannot be played, also
  /// reported to `onError`, or when another `load`, `stop` or `dispose` comes first
  /// (`kInterrupted`, not reported). Has no time limit of its own.
  virtual Task<std::optional<Duration>> load(AudioInput input) = 0;
  virtual void play() = 0;
  virtual void pause() = 0;
  /// Stops and releases the input; the player is idle afterwards, at the same position.
  virtual Task<void> stop() = 0;
  /// Completes once playback continues from `position` (at once when idle; a seek during
  /// loading is applied when the input is ready). Raises `PlayerException` when the input
  /// cannot seek (a live stream, a server without range requests).
  virtual Task<void> seek(Duration position) = 0;
  /// 0 (silent) to 1 (full); takes effect at once.
  virtual void setVolume(double volume) = 0;
  virtual double volume() const = 0;
  /// Stops for good and frees the player's resources, without blocking the loop.
  virtual Task<void> dispose() = 0;

  virtual Duration position() const = 0;
  /// How far the input is available ahead of the position (the duration for local files).
  virtual Duration bufferedPosition() const = 0;
  virtual std::optional<Duration> duration() const = 0;
  virtual double speed() const = 0;
  virtual bool playing() const = 0;
  virtual ProcessingState processingState() const = 0;

  /// Hears playback events: a change of the playing flag or the processing state, and a
  /// finished seek.
  virtual Subscription onStateChanged(std::function<void()> listener) = 0;
  /// Hears errors reported while loading or playing; the player is idle afterwards.
  virtual Subscription onError(std::function<void(const PlayerError&)> listener) = 0;
  /// Hears a duration that became known or changed after the input was given.
  virtual Subscription onDuration(std::function<void(Duration)> listener) = 0;
  /// Hears the title of a live radio stream (ICY "StreamTitle"), as the stream reaches
  /// that point; only web addresses announce titles.
  virtual Subscription onStreamTitle(std::function<void(const std::string&)> listener) = 0;

  /// Readies `input` to follow the current input without a gap: when the current one ends,
  /// the player goes on with it on the next sample instead of completing, and tells
  /// `onNextStarted`. Replaces an input readied before. Gives false when this player
  /// cannot continue into such an input (the caller then loads it when the current one
  /// completes), and when it is too late: the input readied before is on its way in and
  /// will begin. A new input, `stop` or an error forgets it.
  virtual bool setNext(AudioInput /*input*/) { return false; }
  /// Forgets the input readied by `setNext`. Gives false when it is too late for that, as
  /// above.
  virtual bool clearNext() { return true; }
  /// Hears that the input readied by `setNext` began: position and duration are now its own.
  virtual Subscription onNextStarted(std::function<void()> /*listener*/) { return {}; }
  /// Applied apart from `setVolume`, so fades keep their shape. A change between song and
  /// album gain takes effect at once; turning levelling on or off, from the next input.
  virtual void setLevelling(Levelling /*levelling*/) {}
};

/// Makes audio players (the media plugin provides the desktop one).
class AudioPlayerFactory {
 public:
  static constexpr const char* kFacility = "audio-player";
  virtual ~AudioPlayerFactory() = default;
  virtual std::unique_ptr<AudioPlayer> create(const PlayerSettings& settings) = 0;
};

}  // namespace hv::platform
