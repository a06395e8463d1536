// The desktop audio player: one GStreamer playbin per player.
#pragma once

#include <gst/gst.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/async/completer.h"
#include "app/async/listeners.h"
#include "app/platform/audio_player.h"
#include "plugins/media/gst/appsrc_feeder.h"
#include "plugins/media/gst/bus_watch.h"
#include "plugins/media/gst/gst_refs.h"
#include "plugins/media/gst/replay_gain.h"

namespace hv::media {

class SourceSetup;

/// Plays one input at a time through its own playbin (audio only), into `audioSink`, a
/// pipeline description ("autoaudiosink"; tests use "fakesink sync=true"). Local files
/// and content URIs play by URI, web addresses through the HTTP source, streaming sources
/// through appsrc (see AppSrcFeeder). Each input has a playbin of its own, whose bus is
/// watched from the loop; a new input, a stop or an error hands the old one to a thread that
/// takes it down (going to NULL waits for its streaming threads, which a wedged source can
/// hold up), and starts a new generation, so what the old input's coroutines learn late is
/// dropped.
///
/// Processing states: loading until the pipeline prerolled (ASYNC_DONE); buffering while
/// a web input refills its network buffer (BUFFERING below 100 %; the pipeline waits
/// paused meanwhile), or while a streaming source leaves the sink without data (the
/// position stands still and appsrc waits); ready otherwise; completed at end-of-stream;
/// idle without an input, after `stop` and after an error. Needs gst_init. Loop thread
/// only.
class GstAudioPlayer final : public platform::AudioPlayer {
 public:
  GstAudioPlayer(platform::PlayerSettings settings, const std::string& audioSink);
  /// Prefer `dispose`, which tells when the pipeline has let go of its resources.
  ~GstAudioPlayer() override;
  GstAudioPlayer(const GstAudioPlayer&) = delete;
  GstAudioPlayer& operator=(const GstAudioPlayer&) = delete;

  Task<std::optional<Duration>> load(platform::AudioInput input) override;
  void play() override;
  void pause() override;
  Task<void> stop() override;
  Task<void> seek(Duration position) override;
  void setVolume(double volume) override;
  double volume() const override { return _volume; }
  Task<void> dispose() override;

  Duration position() const override;
  Duration bufferedPosition() const override;
  std::optional<Duration> duration() const override { return _duration; }
  double speed() const override { return 1.0; }
  bool playing() const override { return _playing; }
  platform::ProcessingState processingState() const override { return _state; }

  Subscription onStateChanged(std::function<void()> listener) override;
  Subscription onError(std::function<void(const platform::PlayerError&)> listener) override;
  Subscription onDuration(std::function<void(Duration)> listener) override;
  Subscription onStreamTitle(std::function<void(const std::string&)> listener) override;

  /// Files and content URIs follow a file gaplessly: the playbin takes the next URI when
  /// it is about to finish the current one, in the same pipeline, so no sample is lost or
  /// added between them. Web and streamed inputs, and inputs after them, are not readied.
  bool setNext(platform::AudioInput input) override;
  bool clearNext() override;
  Subscription onNextStarted(std::function<void()> listener) override;
  /// By the ReplayGain tags the decoders find (ID3v2 TXXX frames, Vorbis comments), through
  /// the playbin's audio filter; songs without them play unchanged.
  void setLevelling(platform::Levelling levelling) override;

  /// The playbin of the current input (or of the next, after a stop), for inspection (tests
  /// read what reaches the sink); null once disposed.
  GstElement* pipeline() const { return _playbin.get(); }

  /// The input readied to follow, shared with the playbin's streaming thread, which takes it
  /// when the current input is about to finish.
  struct NextInput {
    std::mutex lock;
    std::string uri;
    std::optional<platform::Loudness> loudness, albumLoudness;
    // The levelling of the pipeline, when it has one.
    std::shared_ptr<ReplayGain::State> gain;
    // Given to the playbin; its stream has not begun yet.
    bool taken = false;
  };

 private:
  enum class Kind { none, file, web, stream };

  // Control (gst_audio_player.cc).
  void _buildPipeline();
  void _restart();
  void _setState(platform::ProcessingState state);
  void _applyTargetState();
  void _interruptWaiters(const char* why);
  void _watchStarvation();
  void _checkStarvation();

  // Bus messages (gst_audio_player_bus.cc).
  void _onMessage(GstMessage* message);
  void _onAsyncDone();
  void _onEndOfStream();
  void _onErrorMessage(GstMessage* message);
  void _onBuffering(GstMessage* message);
  void _onTag(GstMessage* message);
  void _onStreamStart();
  void _refreshDuration();
  void _fail(platform::PlayerError error);

  platform::PlayerSettings _settings;
  const std::string _audioSink;
  ElementRef _playbin;
  // The playbin was given an input; the next one gets a fresh playbin.
  bool _pipelineUsed = false;
  std::shared_ptr<SourceSetup> _setup;
  std::shared_ptr<NextInput> _next = std::make_shared<NextInput>();
  std::unique_ptr<BusWatch> _watch;
  std::unique_ptr<AppSrcFeeder> _feeder;

  std::uint64_t _generation = 0;
  Kind _kind = Kind::none;
  platform::ProcessingState _state = platform::ProcessingState::idle;
  bool _playing = false;
  bool _disposed = false;
  // A web input paused the pipeline to fill its buffer.
  bool _waitingForBuffer = false;
  int _bufferPercent = 100;
  double _volume = 1.0;
  platform::Levelling _levelling = platform::Levelling::song;
  // The playbin's levelling; none while levelling is off.
  std::unique_ptr<ReplayGain> _gain;
  std::optional<Duration> _duration;
  std::string _lastTitle;
  mutable Duration _position{};
  std::optional<Duration> _seekTarget;
  std::optional<Duration> _seekAfterLoad;
  std::optional<Completer<std::optional<Duration>>> _loadDone;
  std::vector<Completer<void>> _seekWaiters;
  TimerHandle _starvationTimer;
  Duration _lastTickPosition{};
  // Expires with the player, so code that notified listeners can tell it was destroyed.
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);

  ListenerList<> _stateListeners;
  ListenerList<const platform::PlayerError&> _errorListeners;
  ListenerList<Duration> _durationListeners;
  ListenerList<const std::string&> _titleListeners;
  ListenerList<> _nextListeners;
};

}  // namespace hv::media
